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

}  // namespace orv::binding
