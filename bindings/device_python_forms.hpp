#pragma once

#include <pybind11/pybind11.h>

#include "python_call.hpp"

namespace py = pybind11;

// Ways into Python the driver classes' binding needs beside the gate's own (python_call.hpp),
// each through the gate the same way.
namespace orv::binding {

// getattr(object, name, fallback): only an AttributeError the read raised falls back, as
// Python's own getattr, so a stop raised in the read's Python code is not swallowed.
py::object attrOr(py::handle object, const char* name, py::object fallback);

// container[key] and container[index]: a subclass's __getitem__, and a key's __eq__, are
// Python code.
py::object itemOf(py::handle container, py::handle key);
py::object itemOf(py::handle container, Py_ssize_t index);

// key in mapping, for a dict (a subclass too) as dict.__contains__ answers it: a stored key's
// __eq__ is Python code.
bool dictHas(py::handle dict, py::handle key);

// float(object) in full: a float (a subclass too) as it is, else its __float__ or __index__,
// or a text's digits.
double floatFrom(py::handle object);

}  // namespace orv::binding
