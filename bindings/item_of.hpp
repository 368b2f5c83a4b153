#pragma once

#include "python_call.hpp"

namespace orv::binding {

// container[key]: a mapping's __getitem__ (a dict subclass's __missing__ too) is Python code.
inline py::object itemOf(py::handle container, py::handle key) {
    return throughGate([&] { return PyObject_GetItem(container.ptr(), key.ptr()); });
}

}  // namespace orv::binding
