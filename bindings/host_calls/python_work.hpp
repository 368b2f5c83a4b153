#pragma once

// Runs the work for Python that the core defers while its thread holds a lock
// (orv/lock_handover/deferred_work.hpp). What the application's code raises there (a log handler,
// a filter, a signal handler's watchdog) is what the call that made the work raises, as the
// logging call would raise it in plain Python: it is kept for the thread as a stop, raised
// where the call returns to Python, and ends the hand-over (the records left are dropped and
// counted). Only an error raised in a hand-over a stop already ended has no caller left: it
// is reported as unraisable, as Python reports one.
namespace orv::binding::python_work {

// Makes the core run the deferred work through Python (once, at import).
void install();

// Runs Python's pending signal handlers where a piece of the hand-over is about to enter
// Python: plain Python would have run them in the operation, before the piece was made, and
// a handler's or filter's `except Exception` must not take what they raise. What one raises is
// kept for the thread and ends the hand-over: false then, and the piece is not run. Needs the
// GIL.
bool signalHandlersPassed();

// A stop of the user's was raised on this thread (a Ctrl-C a wait of the library took, a
// KeyboardInterrupt out of Python code it called). Until it reaches Python, work for Python
// that the thread hands over on its way out is a hand-over the stop ended: records are dropped
// and counted, as a Ctrl-C in a handler drops the rest.
void noteStopRaised() noexcept;
// The stop reached Python (raised there), or no longer goes there (reported as ignored).
void noteStopDelivered() noexcept;

}  // namespace orv::binding::python_work
