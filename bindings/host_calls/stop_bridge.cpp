#include "host_calls/stop_bridge.hpp"

#include <atomic>
#include <exception>
#include <memory>

#include "host_calls/python_call.hpp"
#include "host_calls/python_work.hpp"
#include "support/gil.hpp"
#include "support/python_lifetime.hpp"

namespace orv::binding {

namespace {

// The Python error a stop carries: KeyboardInterrupt for one a C++ host requested.
PythonError hostErrorOf(const StopRequest& stop) {
    if (stop.hostError()) {
        try {
            std::rethrow_exception(stop.hostError());
        } catch (const PythonError& error) {
            return error;
        } catch (...) {
        }
    }
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    return PythonError::fetch();
}

class PythonStopCheck : public StopCheck {
public:
    explicit PythonStopCheck(unsigned long mainThread) : mainThread_(mainThread) {}

    void check() override {
        if (!onMainThread() || !handlersMayRunHere()) return;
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

    // Whatever thread the teardown ran on, as Python reports an exception raised in a
    // __del__ on any thread. Nothing is left to tell of a report that fails.
    void ignored(const StopRequest& stop, std::string_view where) noexcept override {
        python_work::noteStopDelivered();
        if (!pythonUsable()) return;
        try {
            orv::binding::GilHeld gil;
            reportUnraisable(hostErrorOf(stop), where);
        } catch (abi::__forced_unwind&) {
            parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
        } catch (...) {
        }
    }

    // A child forked on any thread has that thread for its main one: Python runs the
    // child's signal handlers there.
    void takeCallingThreadAsMain() noexcept {
        mainThread_.store(PyThread_get_thread_ident(), std::memory_order_relaxed);
    }

private:
    // Waits ask under the order locks the thread holds, kept, as Python runs its signal
    // handlers between any two bytecodes of code that holds an RLock: a handler's own calls
    // take them again. Under any other lock of the core the handlers wait for a check outside
    // it (a record queued under such a lock is a stop point too, so this is no fault).
    static bool handlersMayRunHere() { return !held_locks::holdsLockThatStays(); }
    bool onMainThread() const {
        return PyThread_get_thread_ident() == mainThread_.load(std::memory_order_relaxed) &&
               pythonUsable();
    }
    // Whatever a signal handler raises stops the operation, an Exception too.
    static void raisePending() {
        held_locks::checkRunningSignalHandlers();
        if (PyErr_CheckSignals() == 0) return;
        python_work::noteStopRaised();
        throw StopRequest(std::make_exception_ptr(PythonError::fetch()));
    }

    std::atomic<unsigned long> mainThread_;
};

// Python names the forking thread the child's main one in its own hook after a fork, which
// os.register_at_fork runs, as it runs this one: a child of a fork that Python does not
// make (a C++ host's) keeps the main thread Python keeps.
void followMainThroughForks(const std::shared_ptr<PythonStopCheck>& check) {
    py::dict hooks;
    setItemOf(hooks, py::str("after_in_child"),
              py::cpp_function([check] { check->takeCallingThreadAsMain(); }));
    callPython(attrOf(importModule("os"), "register_at_fork"), py::tuple(), hooks);
}

}  // namespace

// Not restored from one fetched error by pybind11's own: a stop may pass the edge twice (an
// operation called inside a callback), and pybind11 restores one fetched error only once. A
// stop the thread kept meanwhile (met where it could not be thrown) asked for the same: the
// caller hears one.
void raiseStop(const StopRequest& stop) {
    python_work::noteStopDelivered();
    dropKeptStop();
    hostErrorOf(stop).restore();
}

void installStopBridge(py::module_& m) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const StopRequest& stop) {
            raiseStop(stop);
        } catch (const PythonError& error) {
            error.restore();
        }
    });
    const py::object main =
        callPython(attrOf(importModule("threading"), "main_thread"), py::tuple());
    const py::int_ ident = intOf(attrOf(main, "ident"));
    const unsigned long mainIdent = PyLong_AsUnsignedLong(ident.ptr());  // runs no Python code
    if (PyErr_Occurred()) throwPythonError();
    auto check = std::make_shared<PythonStopCheck>(mainIdent);
    followMainThroughForks(check);
    setStopCheck(check);
    atPythonExit(m, "_restore_cpp_stop_check", [] { setStopCheck(nullptr); });
}

void letKeptStopWin() {
    // pybind11 tries the translators registered last first, and the next one when a
    // translator throws the exception again.
    py::register_exception_translator([](std::exception_ptr p) {
        if (!hasKeptStop() || GilReleased::anyOpen()) std::rethrow_exception(p);
        raiseStop(*takeKeptStop());
    });
}

}  // namespace orv::binding
