#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Sends the lines the core prints to Python's sys.stdout, so they interleave with the
// interpreter's own output (and test captures see them); plain stdout again at exit.
void installPythonConsole(py::module_& m);

}  // namespace orv::binding
