#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Loads the host modules the core asks for by name with Python's import; a
// ModuleNotFoundError is the core's "absent", any other import failure passes through as is.
void installHostModuleLoader(py::module_& m);

}  // namespace orv::binding
