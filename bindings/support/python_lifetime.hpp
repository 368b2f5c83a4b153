#pragma once

#include <pybind11/pybind11.h>

#include <functional>

#include "support/interpreter_exit.hpp"

namespace py = pybind11;

namespace orv::binding {

// Registers `restore` (putting a bridge's C++ form back) to run at interpreter exit, as the
// module function `name`; after it ran, pythonUsable() is false.
void atPythonExit(py::module_& m, const char* name, std::function<void()> restore);

}  // namespace orv::binding
