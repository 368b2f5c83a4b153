#pragma once

#include <pybind11/pybind11.h>

#include "orv/base/stop.hpp"

namespace py = pybind11;

// Interrupts and exit requests between Python and the core (see orv/base/stop.hpp).
namespace orv::binding {

// Sets the Python error `stop` carries (see throwPythonError()) as Python's current one:
// KeyboardInterrupt for a stop a C++ host requested. Needs the GIL.
void raiseStop(const StopRequest& stop);

// Installs the rule at the binding's edge (a stop, and a PythonError, raised again as the
// Python error it carries) and the core's stop check: on Python's main thread the core's
// waits take the GIL at every check and run the signal handlers Python has queued
// (PyErr_CheckSignals()); what one raises (the default SIGINT handler's KeyboardInterrupt)
// stops the operation and reaches the caller. Other threads are never interrupted, as in
// Python. A stop a teardown could not pass on is reported through sys.unraisablehook.
void installStopBridge(py::module_& m);

}  // namespace orv::binding
