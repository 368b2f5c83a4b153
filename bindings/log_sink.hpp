#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Routes the core's log records into Python's logging, synchronously under the GIL, and
// back to the C++ stderr sink when the interpreter shuts down.
void installPythonLogSink(py::module_& m);

}  // namespace orv::binding
