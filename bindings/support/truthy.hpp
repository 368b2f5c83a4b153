#pragma once

#include <pybind11/pybind11.h>

namespace orv::binding {

// bool(value), as Python takes an argument "by its truth value". An exception its __bool__
// or __len__ raises reaches the caller as that exception, never left set behind a result.
inline bool truthy(pybind11::handle value) {
    const int answer = PyObject_IsTrue(value.ptr());
    if (answer < 0) throw pybind11::error_already_set();
    return answer == 1;
}

}  // namespace orv::binding
