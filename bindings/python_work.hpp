#pragma once

// Runs the work for Python that the core defers while its thread holds a lock
// (orv/host_code/deferred_work.hpp): a stop it raises is kept for the thread and ends the
// hand-over; Python's other errors are reported as unraisable, as Python reports an error that
// has no caller left.
namespace orv::binding::python_work {

// Makes the core run the deferred work through Python (once, at import).
void install();

}  // namespace orv::binding::python_work
