#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace py = pybind11;

// Interrupts and exit requests between Python and the core (see orv/base/stop.hpp).
namespace orv::binding {

// Python code the core called raised `e`. When it is no Exception (KeyboardInterrupt,
// SystemExit, GeneratorExit: what `except Exception` lets through) it is a request to stop, not
// a failure of the operation: it leaves as the core's StopRequest, which no failure handler of
// the core catches, carrying `e`, which the binding raises again unchanged where the operation
// returns to Python. Returns when `e` is an ordinary failure, for the caller to handle or
// throw on.
void passStop(const py::error_already_set& e);

// Installs the rule at the binding's edge and the core's stop check: on Python's main thread
// the core's waits take the GIL at every check and run the signal handlers Python has queued
// (PyErr_CheckSignals()); what one raises (the default SIGINT handler's KeyboardInterrupt) stops
// the operation and reaches the caller. Other threads are never interrupted, as in Python.
void installStopBridge(py::module_& m);

}  // namespace orv::binding
