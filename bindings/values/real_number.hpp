#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "host_calls/python_call.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::binding {

// A float argument (a delay in seconds): taken as float() takes a number, with the errors a
// C function of Python's taking a double raises, instead of pybind11's overload refusal.
struct RealNumber {
    double value = 0.0;
    operator double() const { return value; }
};

}  // namespace orv::binding

namespace pybind11::detail {

template <>
struct type_caster<orv::binding::RealNumber> {
    PYBIND11_TYPE_CASTER(orv::binding::RealNumber, const_name("float"));

    bool load(handle src, bool) {
        if (!PyFloat_Check(src.ptr()) && !PyNumber_Check(src.ptr())) {
            throw orv::TypeError(std::string("must be real number, not ") +
                                 Py_TYPE(src.ptr())->tp_name);
        }
        // The number's own __float__, and its error.
        value.value = orv::binding::throughGate([&] { return PyFloat_AsDouble(src.ptr()); });
        return true;
    }
    static handle cast(orv::binding::RealNumber n, return_value_policy, handle) {
        return PyFloat_FromDouble(n.value);
    }
};

}  // namespace pybind11::detail
