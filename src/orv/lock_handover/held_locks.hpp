#pragma once

#include <memory>
#include <utility>
#include <vector>

// What the current thread holds of the core's locks, so that the host's own code (a Python
// callback, a log handler, a C++ host's callback) never runs under one of them. A host that
// calls back into the core from any thread, or waits there for another thread that does,
// would otherwise wait for a lock its own caller holds, for good.
//
// Every core lock is a ForkSafe one, which counts itself here for the thread holding it. Two
// kinds are told apart:
// - order locks (OrderLock below) keep the order of one thing's work (a device's commands,
//   the scans, a link's exchanges), and their holder keeps no reference into what they guard
//   across a call of the host's code: a thread about to run the host's code lets go of them
//   wholly and takes them back after, in the order it took them;
// - every other lock guards state, and the host's code must not run while it is held: work
//   for the host made under one (a log record bound for Python's handlers, the last reference
//   to a host object) is deferred until the thread holds no lock (deferred_work.hpp), and entering
//   the host's code under one is a fault the check below reports.
namespace orv::held_locks {

// A ForkSafe lock was taken (its first hold by this thread) or let go (its last).
void noteTaken() noexcept;
void noteReleased() noexcept;

// Core locks the current thread holds, each counted once whatever its depth.
unsigned count() noexcept;
// Whether one of them is no order lock (HostCode would not let it go).
bool holdsLockThatStays() noexcept;
// The host's signal handlers are about to run on this thread, which keeps its order locks
// for them: under any other lock that is the fault the check reports, inside a call of the
// platform too (a wait of a link is one).
void checkRunningSignalHandlers() noexcept;

// A lock that only keeps an order of work. The thread holding it lets it go wholly while the
// host's code runs, and takes it back after, keeping what its own work needs (its depth, the
// link its operation started with).
class OrderLock {
public:
    virtual ~OrderLock() = default;

    // What the thread needs to take the lock back as it held it.
    struct Kept {
        unsigned depth = 0;
        std::shared_ptr<void> state;
    };

protected:
    OrderLock() = default;
    // The outermost hold of the current thread began or ended (ForkSafe counts the lock too).
    void noteEntered() noexcept;
    void noteLeft() noexcept;

private:
    friend class HostCode;
    // Let go wholly by the holding thread; takeBack() restores what letGo() kept. takeBack
    // waits without throwing: a stop met there is kept for the thread (see base/stop.hpp).
    virtual Kept letGo() noexcept = 0;
    virtual void takeBack(Kept kept) noexcept = 0;
};

// The current thread is about to run the host's own code: it lets go of its order locks when
// it holds no other core lock, and takes them back at the end of the scope (or at takeBack()).
// Holding another core lock there is a fault (when checking is on), unless a PlatformCall
// scope says why the call is the platform's rather than the application's.
class HostCode {
public:
    HostCode() noexcept;
    ~HostCode() { takeBack(); }
    HostCode(const HostCode&) = delete;
    HostCode& operator=(const HostCode&) = delete;

    // True when the scope let go of locks that takeBack() takes back.
    bool letGo() const { return !kept_.empty(); }
    void takeBack() noexcept;

private:
    std::vector<std::pair<OrderLock*, OrderLock::Kept>> kept_;  // in the order they were taken
};

// The host call inside it is the platform's, not the application's (a bridge library's
// stand-in, Python's signal handlers, a read of a class's own dictionary): it runs under the
// locks held, which it neither lets go nor reports. `reason` says why, for the reader; a
// null one marks nothing (a scope that is a platform call only sometimes).
class PlatformCall {
public:
    explicit PlatformCall(const char* reason) noexcept;
    ~PlatformCall();
    PlatformCall(const PlatformCall&) = delete;
    PlatformCall& operator=(const PlatformCall&) = delete;

private:
    bool marks_;
};

// Whether the thread is inside a PlatformCall.
bool insidePlatformCall() noexcept;

// The host's code is entered here (the binding's gate into Python): with checking on, a core
// lock held now that HostCode did not let go of is reported and the process aborted.
void checkEnteringHostCode() noexcept;

// Checking is on when the environment's ORV_LOCK_CHECK is set to a non-empty value other than
// "0" (the test suites set it), or after setChecking(true).
void setChecking(bool on) noexcept;
bool checking() noexcept;

// Reports a breach of the rule and ends the process; the binding adds the host's own stack.
using FaultReporter = void (*)() noexcept;
void setFaultReporter(FaultReporter report) noexcept;

}  // namespace orv::held_locks
