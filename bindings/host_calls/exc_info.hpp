#pragma once

#include <pybind11/pybind11.h>

#include <exception>

namespace py = pybind11;

namespace orv::binding {

// Python's exc_info (type, value, traceback) for a failure caught in the core: the host's own
// exception with its traceback when it came from Python, else the translation its C++ type
// has. Interrupt and exit requests are no failures (see throwPythonError()): one that reached a
// record is thrown on as the stop it is rather than described. Needs the GIL.
py::tuple excInfo(std::exception_ptr failure);

}  // namespace orv::binding
