#include "support/gil.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <exception>

#include "support/interpreter_exit.hpp"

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

// Any thread that would end the process while the interpreter finalises on another is parked,
// whatever exception is current or none: the forced unwind that ends a thread in the wait for
// the GIL is no C++ exception (none is current where it meets a frame that may not throw, or
// the exception a catch block handles, such as a link logging the time-out it caught); and a
// thread that terminates for any other reason then (an exception leaving a frame that may not
// throw, on a path no rule foresaw) would take the whole exit down with it, where parking
// costs only the thread, which the exit ends anyway. The finalising thread itself terminates
// as ever: parking it would hang the exit.
[[noreturn]] void parkOrTerminate() {
    if (finalisingElsewhere()) parkForGood();
    if (previousHandler) previousHandler();
    std::abort();
}

}  // namespace

// The thread state that holds the GIL (3.11 keeps one for the whole process), against the
// one this thread takes it with.
bool holdsGil() noexcept {
    PyThreadState* mine = PyGILState_GetThisThreadState();
#if PY_VERSION_HEX >= 0x030D0000
    return mine != nullptr && mine == PyThreadState_GetUnchecked();
#else
    return mine != nullptr && mine == _PyThreadState_UncheckedGet();
#endif
}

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
    if (!holdsGil()) {
        host_.takeBack();
        return;
    }
    PyThreadState* saved = PyEval_SaveThread();
    host_.takeBack();
    retakeGil(saved);
}

void parkThreadsEndedAtExit() { previousHandler = std::set_terminate(parkOrTerminate); }

}  // namespace orv::binding
