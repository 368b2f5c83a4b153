#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace orv::binding {

// Translates the core's host-error types into the Python exceptions of the same name.
void registerErrorTranslations(py::module_& m);

}  // namespace orv::binding
