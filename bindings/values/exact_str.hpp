#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "host_calls/python_call.hpp"
#include "orv/pysem/errors.hpp"
#include "values/py_text.hpp"

namespace py = pybind11;

namespace orv::binding {

// The type error of an argument that is not of the `expected` type.
inline TypeError argumentTypeError(py::handle value, const char* name, const char* expected) {
    return TypeError(std::string("Argument '") + name + "' has incorrect type (expected " +
                     expected + ", got " + typeNameOf(value) + ")");
}

// Serial numbers and client ids must be of exactly the str type: a subclass could change how
// the text compares or hashes in the service's tables.
inline void requireExactStr(py::handle value, const char* name) {
    if (!PyUnicode_CheckExact(value.ptr())) throw argumentTypeError(value, name, "str");
}

inline void requireStr(py::handle value, const char* name) {
    if (!PyUnicode_Check(value.ptr())) throw argumentTypeError(value, name, "str");
}

// A str argument's text; lone surrogates are kept as the library's text holds them.
inline std::string strArgument(py::handle value, const char* name) {
    requireStr(value, name);
    return textFromPython(value);
}

// An argument of one builtin type or a subclass of it, refused as requireStr refuses.
inline void requireType(py::handle value, PyTypeObject* type, const char* name) {
    if (!PyObject_TypeCheck(value.ptr(), type)) throw argumentTypeError(value, name, type->tp_name);
}

}  // namespace orv::binding
