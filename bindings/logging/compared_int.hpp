#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "host_calls/python_call.hpp"
#include "orv/pysem/pytext.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

// A number the logging module only compares with ints (a level, a size limit), read as that
// comparison sees it: an int past int64 as its nearest int64, a float as the least int not
// below it (`n >= x` holds for the same ints; NaN, which no int reaches, as the largest),
// anything else through float() once Python itself has compared it with 0, so a value that
// does not compare fails with Python's own TypeError rather than a conversion error.
inline std::int64_t comparedAsInt(pybind11::handle value) {
    PyObject* v = value.ptr();
    if (PyLong_Check(v)) return pysem::clampedInt(fromPython(value));
    if (PyIndex_Check(v)) {
        // __index__ may raise, or answer no int
        return pysem::clampedInt(fromPython(throughGate([&] { return PyNumber_Index(v); })));
    }
    if (!PyFloat_Check(v)) {
        const pybind11::object zero = pybind11::int_(0);
        throughGate([&] { return PyObject_RichCompare(v, zero.ptr(), Py_GT); });
    }
    const double d = PyFloat_Check(v) ? PyFloat_AS_DOUBLE(v) : throughGate([&] {
        return PyFloat_AsDouble(v);  // __float__
    });
    if (std::isnan(d) || d >= 9223372036854775807.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(std::ceil(d));
}

// The same within int, for the native side's int levels and counts.
inline int comparedAsCInt(pybind11::handle value) {
    return static_cast<int>(std::clamp<std::int64_t>(comparedAsInt(value), INT_MIN, INT_MAX));
}

}  // namespace orv::binding
