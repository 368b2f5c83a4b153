/*
 * Binds a function that marks the interpreter as exiting before it restores the C++ form, then
 * registers it with atexit.
 */
#include "support/python_lifetime.hpp"

#include <utility>

#include "host_calls/python_call.hpp"

namespace orv::binding {

void atPythonExit(py::module_& m, const char* name, std::function<void()> restore) {
    m.def(name, [restore = std::move(restore)] {
        markPythonExit();
        restore();
    });
    callPythonWith(attrOf(importModule("atexit"), "register"), attrOf(m, name));
}

}  // namespace orv::binding
