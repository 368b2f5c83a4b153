#include "abstract_check.hpp"

#include <algorithm>

namespace orv::binding {

void refuseAbstract(py::handle type, py::handle interface,
                    const std::vector<std::string>& operations) {
    std::vector<std::string> missing;
    py::tuple mro = type.attr("__mro__");
    for (const std::string& name : operations) {
        for (py::handle cls : mro) {
            if (PyMapping_HasKeyString(cls.attr("__dict__").ptr(), name.c_str())) {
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

}  // namespace orv::binding
