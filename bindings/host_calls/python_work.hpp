#pragma once

// Runs the work for Python that the core defers while its thread holds a lock
// (orv/lock_handover/deferred_work.hpp): a stop it raises is kept for the thread and ends the
// hand-over; Python's other errors are reported as unraisable, as Python reports an error that
// has no caller left.
namespace orv::binding::python_work {

// Makes the core run the deferred work through Python (once, at import).
void install();

// A stop of the user's was raised on this thread (a Ctrl-C a wait of the library took, a
// KeyboardInterrupt out of Python code it called). Until it reaches Python, work for Python
// that the thread hands over on its way out is a hand-over the stop ended: records are dropped
// and counted, as a Ctrl-C in a handler drops the rest.
void noteStopRaised() noexcept;
// The stop reached Python (raised there), or no longer goes there (reported as ignored).
void noteStopDelivered() noexcept;

}  // namespace orv::binding::python_work
