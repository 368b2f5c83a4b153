#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

#include "orv/pysem/errors.hpp"

namespace py = pybind11;

namespace orv::binding {

// A Python error as it travels in the core: the core's own HostError, its class's name and
// its text taken where it was caught, inside the gate, with Python's error objects kept to be
// raised again, unchanged, at the binding's edge. The core may describe it on any thread at
// any time, a log record written after the interpreter began to finalise included: what() is
// plain text, and no copy takes the GIL but the last, which lets go of the objects as GilHeld
// takes it (parked at exit) or keeps them for good once the interpreter is gone. pybind11's
// own error takes the GIL and runs str() in its what(), and its last copy takes the GIL in a
// frame that may not throw: the binding never lets one into the core.
class PythonError : public HostError {
public:
    // Takes the error Python has set, as the gate's rule takes it: normalised, its class
    // named and its text read (str(), "<exception str() failed>" when that raises, as a
    // traceback prints it) by Python code run inside the gate. A stop raised while a failure's
    // name or text is taken is the error taken instead; anything else raised then is dropped.
    // Needs the GIL.
    static PythonError fetch();

    py::handle type() const;
    py::handle value() const;
    py::handle trace() const;  // None when the error has no traceback
    // Not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit: what `except Exception`
    // lets through): a request to stop, not a failure (see StopRequest).
    bool isStop() const { return stop_; }
    // `except type` would take it; no Python code runs. Needs the GIL.
    bool matches(PyObject* type) const;
    // Sets it as Python's current error again, as often as asked. Needs the GIL.
    void restore() const;
    // (type, value, traceback) as sys.exc_info() gives it. Needs the GIL.
    py::tuple info() const;

private:
    struct Objects;
    PythonError(std::shared_ptr<const Objects> objects, bool stop, std::string typeName,
                std::string text);

    std::shared_ptr<const Objects> objects_;
    bool stop_;
};

// The error Python has set, normalised inside the gate, as (type, value, traceback). Needs
// the GIL.
py::tuple fetchErrorInfo();

// Drops the error Python has set: its objects, whose __del__ may run, are let go inside the
// gate. Needs the GIL.
void dropError();

// Reports `error` as ignored through sys.unraisablehook, as Python reports an exception raised
// in __del__: "Exception ignored in: 'where'" and the traceback. An error set meanwhile stays
// set. Needs the GIL.
void reportUnraisable(const PythonError& error, std::string_view where);

}  // namespace orv::binding
