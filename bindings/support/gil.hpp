#pragma once

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <exception>
#include <utility>

#include "orv/base/stop.hpp"
#include "orv/lock_handover/held_locks.hpp"

// The binding's GIL scopes; pybind11's own are not used. A thread that takes the GIL back
// while the interpreter finalises on another thread is ended by CPython 3.11 (pthread_exit,
// from inside the wait for the GIL), and that forced unwind, meeting a destructor or any
// other frame that may not throw, aborts the whole process; where it passes, it lets go of
// Python objects without the GIL while the interpreter is torn down. Here such a thread is
// parked instead, for good, as later CPython versions do, before the unwind reaches what it
// holds where that can be seen: where it takes the GIL back, and around a call into Python
// made from the core's side (the Python code may let the GIL go and want it back).
namespace orv::binding {

// Blocks the calling thread for ever.
[[noreturn]] void parkForGood() noexcept;

// Runs `call`, a call of the interpreter's C API that may run Python code or wait for the GIL
// (its lambda holds nothing with a destructor): a thread the interpreter's finalisation ends
// inside is parked here, and what the caller's frames hold is never let go. (Inside a catch
// block the C++ runtime terminates before this handler is reached: the terminate handler
// parks it.)
template <class Call>
auto parkedIfEnded(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        parkForGood();
    }
}

// parkedIfEnded() for a call that runs Python code, which runs under no lock of the core
// (orv/lock_handover/held_locks.hpp): the GIL's own acquisitions alone take the other.
template <class Call>
auto intoPython(Call&& call) -> decltype(call()) {
    held_locks::checkEnteringHostCode();
    return parkedIfEnded(std::forward<Call>(call));
}

// True where the calling thread holds the GIL. PyGILState_Check() cannot tell: once the
// interpreter finalises it may answer yes on a thread that does not hold it, and a thread that
// acted on that answer would let go of a GIL it does not hold, which ends the process.
bool holdsGil() noexcept;

// PyEval_RestoreThread(saved), or the thread parked for good when the interpreter finalises.
void retakeGil(PyThreadState* saved);

// PyGILState_Ensure(), or the thread parked for good when the interpreter finalises.
PyGILState_STATE ensureGil();

// PyGILState_Release(state), or the thread parked for good when the interpreter finalises.
void releaseGil(PyGILState_STATE state);

// The GIL released for the scope (a core call that may lock or block). The call returns to
// Python at its end: a stop the thread kept meanwhile (held back where it could not be thrown,
// orv/base/stop.hpp) is thrown there, unless the scope ends by an exception already.
class GilReleased {
public:
    GilReleased() : saved_(PyEval_SaveThread()), unwinding_(std::uncaught_exceptions()) {
        ++openScopes;
    }
    ~GilReleased() noexcept(false) {
        retakeGil(saved_);
        --openScopes;
        if (std::uncaught_exceptions() == unwinding_) throwKeptStop();
    }
    // Whether a scope is open on the calling thread: a call of the library made from Python
    // code that an outer call runs (a log handler, a callback) is not where that outer call
    // returns to its caller.
    static bool anyOpen() { return openScopes > 0; }
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

private:
    static inline thread_local int openScopes = 0;
    PyThreadState* saved_;
    int unwinding_;
};

// The GIL held for the scope, by a thread that may or may not hold it already (a log record,
// a call into Python from the core). Left while the interpreter finalises elsewhere, the
// scope is being unwound by the thread's ending inside the Python code it called (it cannot
// hold the GIL then): the thread stays here, and the core's locks and objects further up
// are never unwound.
//
// Python code runs under no lock of the core: the order locks the thread holds (a driver's
// operation) are let go for the scope and taken back after it, without the GIL; any other
// lock held here is a fault the check reports (orv/lock_handover/held_locks.hpp). A PlatformCall
// scope given to the constructor marks a call that is the platform's own, made under the locks
// held.
class GilHeld {
public:
    GilHeld() : state_(ensureGil()) {}
    // `platform_reason` says why the call is the platform's (see held_locks::PlatformCall).
    explicit GilHeld(const char* platform_reason)
        : platform_(platform_reason), state_(ensureGil()) {}
    ~GilHeld();
    GilHeld(const GilHeld&) = delete;
    GilHeld& operator=(const GilHeld&) = delete;

private:
    held_locks::PlatformCall platform_{nullptr};
    held_locks::HostCode host_;  // before the GIL: the locks go before it is waited for
    PyGILState_STATE state_;
};

// Makes the process's terminate handler park any thread that would terminate while the
// interpreter finalises on another, whatever exception is current: one the finalisation ends
// where no scope above can (pybind11's own GIL acquisitions, in the deleters of the references
// it hands out, run inside frames that may not throw; a forced unwind taken by a handler inside
// a catch block), and one that fails for any other reason meanwhile.
void parkThreadsEndedAtExit();

}  // namespace orv::binding
