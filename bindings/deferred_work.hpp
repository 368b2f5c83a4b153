#pragma once

#include <cstddef>
#include <functional>

// Work for Python that the core makes while its thread holds one of its locks (a log record
// bound for Python's handlers, a line for sys.stdout, the last reference to a Python object,
// whose __del__ may run): Python code must not run under those locks
// (orv/host_code/held_locks.hpp), so the work waits on the thread until the thread holds none
// (the unlock that lets go of its last, or the let-go of its order locks before other Python
// code runs), and then runs there, in the order it was made. Once a thread has work waiting,
// its later work waits too, so that a file or a stream keeps the thread's order.
namespace orv::binding::deferred_work {

// Whether work made now must wait: the thread holds a lock of the core, or has work waiting.
bool mustWait();

// Queues `work` (which takes the GIL itself) for the current thread; `bytes` is what it
// keeps in memory, counted against the bound below. A stop it raises is kept for the thread
// (orv/base/stop.hpp); Python's other errors are reported as unraisable, as Python reports an
// error that has no caller left.
void queue(std::function<void()> work, std::size_t bytes = 0);

// Whether work of `bytes` fits beside what waits: a loop that makes records under a lock
// without ever letting it go must not grow the thread's queue without bound (4 MiB, as the
// log writer holds back lines a full disk refuses).
bool hasRoomFor(std::size_t bytes);

// Makes the core run the queued work (once, at import).
void install();

}  // namespace orv::binding::deferred_work
