#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

namespace py = pybind11;

namespace orv::binding {

// object.<name> for a name already held as a Python str.
inline py::object attrNamed(py::handle object, PyObject* name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name);
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// object.<name> with the name kept as an interned str: reading logging's state at every
// operation's entry would otherwise build each name's str again. `name` must be a string
// literal (its address is the key). Needs the GIL.
inline py::object internedAttr(py::handle object, const char* name) {
    static auto* names = new std::vector<std::pair<const char*, PyObject*>>();  // leaked
    PyObject* key = nullptr;
    for (const auto& [text, str] : *names) {
        if (text == name) key = str;
    }
    if (!key) {
        key = PyUnicode_InternFromString(name);
        if (!key) throw py::error_already_set();
        names->emplace_back(name, key);
    }
    return attrNamed(object, key);
}

}  // namespace orv::binding
