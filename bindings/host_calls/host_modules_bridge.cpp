#include "host_calls/host_modules_bridge.hpp"

#include <string>

#include "host_calls/python_call.hpp"
#include "orv/base/host_modules.hpp"
#include "orv/pysem/errors.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"

namespace orv::binding {

namespace {

void importByName(const std::string& name) {
    orv::binding::GilHeld gil;
    try {
        importModule(name.c_str());
    } catch (const PythonError& e) {
        if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        // The module that is missing may be a parent or a dependency of the one asked for.
        py::object missing = attrOf(e.value(), "name");
        throw ModuleNotFoundError(e.what(), missing.is_none() ? name : missing.cast<std::string>());
    }
}

}  // namespace

void installHostModuleLoader(py::module_& m) {
    host_modules::setLoader(importByName);
    atPythonExit(m, "_restore_cpp_host_modules", [] { host_modules::setLoader(nullptr); });
}

}  // namespace orv::binding
