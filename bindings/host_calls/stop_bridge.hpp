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

// A stop the thread kept while a call was failing (a Ctrl-C seen in a log handler the failure
// ran) is what that call raises, in place of its failure, as plain Python raises the
// KeyboardInterrupt from the call it came in; kept, it went off inside the caller's next call
// of the library. Only where the call returns to its caller: a call nested in Python code the
// outer one runs (the log handler's own calls) leaves it for the outer one. Installed after
// every other exception translation, so that it is tried first.
void letKeptStopWin();

}  // namespace orv::binding
