#include "python_lifetime.hpp"

#include <atomic>

namespace orv::binding {

namespace {
std::atomic<bool> exitStarted{false};
}  // namespace

bool pythonUsable() { return !exitStarted.load() && Py_IsInitialized() && !_Py_IsFinalizing(); }

void atPythonExit(py::module_& m, const char* name, std::function<void()> restore) {
    m.def(name, [restore = std::move(restore)] {
        exitStarted = true;
        restore();
    });
    py::module_::import("atexit").attr("register")(m.attr(name));
}

}  // namespace orv::binding
