#include "host_calls/python_work.hpp"

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "host_calls/python_call.hpp"
#include "host_calls/python_error.hpp"
#include "logging/log_sink.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/after_fork.hpp"
#include "orv/lock_handover/deferred_work.hpp"
#include "orv/lock_handover/held_locks.hpp"
#include "orv/text/lasting.hpp"
#include "support/gil.hpp"

namespace orv::binding::python_work {

namespace {

void leaveWorkToParent(void*, std::thread::id) noexcept { deferred_work::leaveToParent(); }

const Lasting<AfterFork> workOfTheParent{nullptr, &leaveWorkToParent};

thread_local bool stopOnItsWay = false;

// What Python's code raised in a piece of work: the piece's handing over stands for the call
// that logged, so it reaches the caller of the operation as a stop carrying it, and ends the
// hand-over as a Ctrl-C there does (the rest is dropped and counted). In a hand-over a stop
// ended already, the stop is what reaches the caller, and this one has no caller left.
bool passOn(const PythonError& raised, deferred_work::Delivery delivery) {
    if (delivery == deferred_work::Delivery::Now) {
        keepStop(StopRequest(std::make_exception_ptr(raised)));
        return true;
    }
    orv::binding::GilHeld gil;
    reportUnraisable(raised, "work for Python made under a lock of the core");
    return false;
}

// A stop kept from earlier work (a handler that raised KeyboardInterrupt) is for the call that
// ran the work: seen by a later piece's own call of the library, it went off there, in code
// whose `except BaseException` lost it, as plain Python never runs that code.
bool runOne(deferred_work::Work& work, deferred_work::Delivery delivery) noexcept {
    // A stop on its way to Python (raised in a wait whose lock this run follows, or kept
    // from a handler) ends the hand-over as one raised here would.
    if (delivery == deferred_work::Delivery::Now && (stopOnItsWay || hasKeptStop())) {
        runOne(work, deferred_work::Delivery::AfterStop);
        return true;
    }
    // Taken out of the way of the work's own calls of the library.
    std::optional<StopRequest> earlier = takeKeptStop();
    bool stopped = false;
    try {
        work(delivery);
        // Kept by the piece itself: a signal handler's error where it entered Python.
        stopped = delivery == deferred_work::Delivery::Now && hasKeptStop();
    } catch (const StopRequest& stop) {
        keepStop(stop);
        stopped = true;
    } catch (const PythonError& e) {
        stopped = passOn(e, delivery);
    } catch (abi::__forced_unwind&) {
        parkForGood();  // ended by the interpreter's finalisation: nothing above may unwind
    } catch (...) {
        // Nothing is left to report it to.
    }
    if (earlier) {
        dropKeptStop();
        keepStop(*std::move(earlier));
    }
    return stopped;
}

// The run the stop ended is over; the stop goes on to Python.
void afterStop() noexcept {
    stopOnItsWay = false;
    deferred_work::Work report = [](deferred_work::Delivery) {
        try {
            reportRecordsDroppedAtStop();
        } catch (const PythonError&) {
            // The handlers that ended the hand-over refuse its warning too: the caller hears
            // what they raised first, as the stop.
        }
    };
    runOne(report, deferred_work::Delivery::AfterStop);
}

// The Python stack of a thread that entered Python under a lock of the core, for the check's
// report: written as faulthandler writes it, without the GIL or any allocation.
extern "C" void _Py_DumpTraceback(int fd, PyThreadState* tstate);

void reportPythonStack() noexcept {
    if (PyThreadState* state = PyGILState_GetThisThreadState()) _Py_DumpTraceback(2, state);
}

}  // namespace

bool signalHandlersPassed() {
    try {
        throughGate([] { return PyErr_CheckSignals(); });
        return true;
    } catch (const StopRequest& stop) {
        keepStop(stop);
    } catch (const PythonError& raised) {
        keepStop(StopRequest(std::make_exception_ptr(raised)));
    }
    return false;
}

void noteStopRaised() noexcept { stopOnItsWay = true; }
void noteStopDelivered() noexcept { stopOnItsWay = false; }

void install() {
    deferred_work::install({&runOne, &afterStop});
    held_locks::setFaultReporter(&reportPythonStack);
}

}  // namespace orv::binding::python_work
