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
    intoPython([saved] { PyEval_RestoreThread(saved); });
}

PyGILState_STATE ensureGil() {
    if (finalisingElsewhere()) parkForGood();
    return intoPython([] { return PyGILState_Ensure(); });
}

void releaseGil(PyGILState_STATE state) {
    if (finalisingElsewhere()) parkForGood();
    PyGILState_Release(state);
}

void parkThreadsEndedAtExit() { previousHandler = std::set_terminate(parkOrTerminate); }

}  // namespace orv::binding
