#include "support/gil.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>

#include "python_lifetime.hpp"

namespace orv::binding {

// Signals stay with the threads that still run: the interpreter handles them on its main
// thread.
void parkForGood() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

namespace {

std::terminate_handler previousHandler = nullptr;

thread_local int pythonCalls = 0;  // intoPython's calls the thread is inside

// A forced unwind is no C++ exception: none is current when it meets such a frame. Inside a
// catch block one is (a link logging the time-out it caught), and the C++ runtime ends the
// process as soon as a handler takes the forced unwind, even intoPython's own: a thread
// inside a call into Python is the one the interpreter ends there.
[[noreturn]] void parkOrTerminate() {
    if (finalisingElsewhere() && (pythonCalls > 0 || !std::current_exception())) parkForGood();
    if (previousHandler) previousHandler();
    std::abort();
}

}  // namespace

InsidePython::InsidePython() noexcept { ++pythonCalls; }
InsidePython::~InsidePython() { --pythonCalls; }

// The check first spares the thread the interpreter's wait and its ending; the catch serves
// a thread that was already waiting when the finalisation began. (A forced unwind that is
// caught must not end any other way than by being thrown on: the thread never leaves it.)
void retakeGil(PyThreadState* saved) {
    if (finalisingElsewhere()) parkForGood();
    parkedIfEnded([saved] { PyEval_RestoreThread(saved); });
}

PyGILState_STATE ensureGil() {
    if (finalisingElsewhere()) parkForGood();
    return parkedIfEnded([] { return PyGILState_Ensure(); });
}

void releaseGil(PyGILState_STATE state) {
    if (finalisingElsewhere()) parkForGood();
    PyGILState_Release(state);
}

// The order locks are taken back without the GIL, which their holders may be waiting for; a
// scope nested in Python code that holds the GIL already lets it go for that wait.
GilHeld::~GilHeld() {
    releaseGil(state_);
    if (!host_.letGo()) return;
    if (PyGILState_Check() == 0) {
        host_.takeBack();
        return;
    }
    PyThreadState* saved = PyEval_SaveThread();
    host_.takeBack();
    retakeGil(saved);
}

void parkThreadsEndedAtExit() { previousHandler = std::set_terminate(parkOrTerminate); }

}  // namespace orv::binding
