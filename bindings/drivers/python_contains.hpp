#pragma once

#include <pybind11/pybind11.h>

#include "python_call.hpp"

namespace orv::binding {

// `item in container`: a __contains__, or the walk Python falls back on, is Python code.
inline bool containsOf(py::handle container, py::handle item) {
    return throughGate([&] { return PySequence_Contains(container.ptr(), item.ptr()); }) == 1;
}

}  // namespace orv::binding
