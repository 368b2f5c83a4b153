/*
 * Refuses to instantiate a class that still takes a listed operation from the interface: the
 * __new__ installed there checks the requested type, then calls the base's __new__.
 */
#include "objects/abstract_check.hpp"

#include <algorithm>

#include "host_calls/python_call.hpp"

namespace orv::binding {

void refuseAbstract(py::handle type, py::handle interface,
                    const std::vector<std::string>& operations) {
    std::vector<std::string> missing;
    const py::tuple mro = tupleOf(attrOf(type, "__mro__"));
    for (const std::string& name : operations) {
        // The first class in MRO order whose own dict has the name decides: for D(Base, Interface)
        // with the operation in Base, the search stops at Base and nothing is missing. A name
        // found in no class is not reported.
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
    throw py::type_error("Can't instantiate abstract class " + strOf(attrOf(type, "__name__")) +
                         " with abstract method" + (missing.size() > 1 ? "s " : " ") + names);
}

void installAbstractCheck(py::handle interface, std::vector<std::string> operations) {
    py::object base_new = attrOf(attrOf(interface, "__base__"), "__new__");
    py::object cls = py::reinterpret_borrow<py::object>(interface);
    const py::cpp_function checked_new(
        [base_new, cls, operations = std::move(operations)](py::handle type, py::args, py::kwargs) {
            // Throws before any object is made. Only the type goes on to the base's __new__; the
            // arguments are accepted but dropped.
            refuseAbstract(type, cls, operations);
            return callPythonWith(base_new, type);
        },
        py::name("__new__"));
    setAttrOf(interface, "__new__", py::staticmethod(checked_new));
}

}  // namespace orv::binding
