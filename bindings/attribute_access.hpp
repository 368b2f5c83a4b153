#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// Attribute and item access on an application's object, through the gate (python_call.hpp):
// a __getattribute__, __setattr__, __delattr__, descriptor or __getitem__ is Python code.
namespace orv::binding {

// getattr(object, name, fallback): as Python's own, only an AttributeError gives the fallback,
// so a stop raised in the read's Python code is not lost.
py::object attrOr(py::handle object, const char* name, py::handle fallback);

// setattr(object, name, value) and delattr(object, name), the name a Python object (a
// state's key: any object, refused with Python's own TypeError when it is no str).
void setAttrOf(py::handle object, py::handle name, py::handle value);
void delAttrOf(py::handle object, py::handle name);

// container[key].
py::object itemOf(py::handle container, py::handle key);

}  // namespace orv::binding
