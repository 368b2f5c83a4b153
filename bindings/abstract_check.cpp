/*
 * Makes a bound interface class refuse instantiation while one of its operations is not
 * overridden, as Python's ABCs do: a replaced __new__ checks the type being created, then hands
 * over to the base class's __new__.
 */
#include "abstract_check.hpp"

#include <algorithm>

#include "python_call.hpp"

namespace orv::binding {

void refuseAbstract(py::handle type, py::handle interface,
                    const std::vector<std::string>& operations) {
    std::vector<std::string> missing;
    py::tuple mro = type.attr("__mro__");
    for (const std::string& name : operations) {
        // The first class in the MRO that defines the name decides. For class A(Mixin, Interface),
        // a Mixin that defines it comes before the interface and satisfies the check; listed after
        // the interface, it would not.
        for (py::handle cls : mro) {
            const py::object own = attrOf(cls, "__dict__");
            if (intoPython([&] { return PyMapping_HasKeyString(own.ptr(), name.c_str()); })) {
                if (cls.is(interface)) missing.push_back(name);
                break;
            }
        }
    }
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());
    std::string names;
    for (const auto& n : missing) names += (names.empty() ? "" : ", ") + n;
    throw py::type_error("Can't instantiate abstract class " +
                         py::str(type.attr("__name__")).cast<std::string>() +
                         " with abstract method" + (missing.size() > 1 ? "s " : " ") + names);
}

void installAbstractCheck(py::handle interface, std::vector<std::string> operations) {
    py::object base_new = interface.attr("__base__").attr("__new__");
    py::object cls = py::reinterpret_borrow<py::object>(interface);
    interface.attr("__new__") = py::staticmethod(py::cpp_function(
        [base_new, cls, operations = std::move(operations)](py::handle type, py::args, py::kwargs) {
            refuseAbstract(type, cls, operations);
            // The constructor arguments stop here; Python hands them to __init__ itself.
            return base_new(type);
        },
        py::name("__new__")));
}

}  // namespace orv::binding
