#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

#include "host_calls/python_call.hpp"

namespace py = pybind11;

namespace orv::binding {

// A string literal as a template argument: each attribute name then gets a Python str of its
// own, made once, where it is used.
template <std::size_t N>
struct AttrName {
    char text[N];
    constexpr AttrName(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT
};

// `name` as an interned str, made once for the process's life. Needs the GIL.
template <AttrName name>
PyObject* internedName() {
    static PyObject* const key = [] {
        PyObject* str = PyUnicode_InternFromString(name.text);
        if (!str) throwPythonError();
        return str;
    }();
    return key;
}

// object.<name>, the name kept as an interned str: reading logging's state at every
// operation's entry would otherwise build each name's str again, or search for it. Needs the
// GIL.
template <AttrName name>
py::object internedAttr(py::handle object) {
    return throughGate([&] { return PyObject_GetAttr(object.ptr(), internedName<name>()); });
}

}  // namespace orv::binding
