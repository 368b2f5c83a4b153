#pragma once

#include <cstddef>
#include <functional>

// Work for the host that the core makes while its thread holds one of its locks (a log record
// bound for Python's handlers, a line for sys.stdout, the last reference to a Python object,
// whose __del__ may run): the host's code must not run under those locks (held_locks.hpp),
// so the work waits on the thread until the thread holds none (the unlock that lets go of
// its last, or the let-go of its order locks before other host code runs), and then runs
// there, in the order it was made. Once a thread has work waiting, its later work waits too,
// so that a file or a stream keeps the thread's order.
//
// Work that runs may call the core again (a log handler that reads an instrument): what those
// calls make is work of their own, run when their locks are let go, before they return to the
// work that made them, as plain Python hands a handler's own records over inside its call. A
// stop of the user's raised by a piece of work ends the run there: what remains of it is told
// so (Delivery::AfterStop) instead of being done as usual, and the host is told once the run
// is over (Host::afterStop).
namespace orv::deferred_work {

enum class Delivery {
    Now,        // as made
    AfterStop,  // a stop ended the hand-over this work was part of: a record is dropped, and
                // counted; what must be done whatever (a last reference) is done
};
using Work = std::function<void(Delivery)>;

// What the host gives the core to run its work (once, at start).
struct Host {
    // Runs one piece of work; true when it ended by a stop of the user's, which the host
    // keeps for the thread (base/stop.hpp).
    bool (*run)(Work& work, Delivery delivery) noexcept = nullptr;
    // A run that a stop ended is over: the host reports what it dropped.
    void (*afterStop)() noexcept = nullptr;
};
void install(Host host) noexcept;

// Whether work made now must wait: the thread holds a lock of the core, or has work waiting.
bool mustWait() noexcept;
// Whether the thread has work waiting (at the depth of runs it is in).
bool hasWaiting() noexcept;

// Queues `work` for the current thread; `bytes` is what it keeps in memory, counted against
// the bound below.
void queue(Work work, std::size_t bytes = 0);

// Whether work of `bytes` fits beside what waits: a loop that makes records under a lock
// without ever letting it go must not grow the thread's queue without bound (4 MiB, as the
// log writer holds back lines a full disk refuses).
bool hasRoomFor(std::size_t bytes) noexcept;

// The thread let go of its last lock of the core: runs what waits, if anything.
void runIfWaiting() noexcept;

// In a child forked on this thread: the work waiting, and the runs of it under way, are the
// parent's, which does them there (a record would be written twice). A child that ends inside
// a handler a run called (a forked child's usual end) never returns to that run, so its own
// work does not wait behind them.
void leaveToParent() noexcept;

}  // namespace orv::deferred_work
