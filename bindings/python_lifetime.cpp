/*
 * Tells bridges whether Python may still be used, and registers the hook that ends that time. The
 * flag is needed besides the interpreter's own state because atexit hooks run before CPython marks
 * itself as finalising.
 */
#include "python_lifetime.hpp"

#include <atomic>

namespace orv::binding {

namespace {
std::atomic<bool> exitStarted{false};
}  // namespace

bool pythonFinalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;  // public from 3.13 on, under the name above
#endif
}

bool pythonUsable() { return !exitStarted.load() && Py_IsInitialized() && !pythonFinalizing(); }

void atPythonExit(py::module_& m, const char* name, std::function<void()> restore) {
    m.def(name, [restore = std::move(restore)] {
        // Set before restore() runs, so code reached from there already sees pythonUsable() as
        // false.
        exitStarted = true;
        restore();
    });
    py::module_::import("atexit").attr("register")(m.attr(name));
}

}  // namespace orv::binding
