#pragma once

#include <pybind11/pybind11.h>

#include "host_calls/python_call.hpp"

namespace orv::binding {

// bool(value), as Python takes an argument "by its truth value". An exception its __bool__
// or __len__ raises reaches the caller as that exception, never left set behind a result.
inline bool truthy(pybind11::handle value) {
    return throughGate([&] { return PyObject_IsTrue(value.ptr()); }) == 1;
}

}  // namespace orv::binding
