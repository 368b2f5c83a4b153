#include "stop_bridge.hpp"

#include <exception>
#include <memory>

#include "orv/base/stop.hpp"
#include "python_call.hpp"
#include "python_lifetime.hpp"
#include "support/gil.hpp"

namespace orv::binding {

namespace {

class PythonStopCheck : public StopCheck {
public:
    explicit PythonStopCheck(unsigned long mainThread) : mainThread_(mainThread) {}

    // Waits ask here whatever the thread holds, as Python runs its signal handlers between
    // any two bytecodes: a handler that waits for the thread's own locks would hang plain
    // Python's threads too.
    void check() override {
        if (!onMainThread()) return;
        orv::binding::GilHeld gil("Python's signal handlers, run where the interpreter would");
        raisePending();
    }

    // The GIL is kept from the check into the call: a signal that came while it was waited
    // for would otherwise go off on the first line of the host's code. The host's code runs
    // next, so the thread's order locks go first.
    void checkThen(const std::function<void()>& call) override {
        if (!onMainThread()) return call();
        orv::binding::GilHeld gil;
        raisePending();
        call();
    }

private:
    bool onMainThread() const {
        return PyThread_get_thread_ident() == mainThread_ && pythonUsable();
    }
    static void raisePending() {
        if (PyErr_CheckSignals() == 0) return;
        throw StopRequest(std::make_exception_ptr(py::error_already_set()));
    }

    unsigned long mainThread_;
};

// Sets the Python error a stop carries, KeyboardInterrupt for one requested in C++. A stop
// the thread kept meanwhile (met where it could not be thrown) asked for the same: the caller
// hears one.
void raise(const StopRequest& stop) {
    dropKeptStop();
    if (stop.hostError()) {
        try {
            std::rethrow_exception(stop.hostError());
        } catch (const py::error_already_set& e) {
            // Not e.restore(): a stop may pass the edge twice (an operation called inside a
            // callback), and pybind11 restores one fetched error only once.
            PyErr_Restore(e.type().inc_ref().ptr(), e.value().inc_ref().ptr(),
                          e.trace().inc_ref().ptr());
            return;
        } catch (...) {
        }
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
}

}  // namespace

void passStop(const py::error_already_set& e) {
    bool stop = false;
    {
        orv::binding::GilHeld gil;  // held already, except past a trampoline's own scope
        stop = !e.matches(PyExc_Exception);
    }
    if (stop) throw StopRequest(std::make_exception_ptr(e));
}

void installStopBridge(py::module_& m) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const StopRequest& stop) {
            raise(stop);
        }
    });
    const py::object main =
        callPython(attrOf(importModule("threading"), "main_thread"), py::tuple());
    const py::int_ ident = intOf(attrOf(main, "ident"));
    const unsigned long mainIdent = PyLong_AsUnsignedLong(ident.ptr());  // runs no Python code
    if (PyErr_Occurred()) throwPythonError();
    setStopCheck(std::make_shared<PythonStopCheck>(mainIdent));
    atPythonExit(m, "_restore_cpp_stop_check", [] { setStopCheck(nullptr); });
}

}  // namespace orv::binding
