#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Routes the core's log records into Python's logging, synchronously under the GIL, and
// back to the C++ stderr sink when the interpreter shuts down.
void installPythonLogSink(py::module_& m);
// Python's logging was configured by other means than a level change (fileConfig):
// the sink asks Python again what is enabled.
void loggingChanged();
// Writes how many of the thread's records a stop kept from Python's handlers (they were made
// under a lock of the core and waited), once the hand-over it ended is over. Needs no GIL.
void reportRecordsDroppedAtStop();

}  // namespace orv::binding
