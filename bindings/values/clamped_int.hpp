#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "host_calls/python_call.hpp"
#include "orv/pysem/pytext.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

// An integer argument the core only compares with bounds or counts down (a port, a number of
// attempts): any Python int is taken, one past int64 as the nearest int64 (pysem::clampedInt),
// so it meets the operation's own range check instead of a conversion error.
struct ClampedInt {
    std::int64_t value = 0;
    operator std::int64_t() const { return value; }
};

// int() of a Python value, kept whole (past int64 the exact integer), with int()'s own errors.
inline Value wholeIntOf(pybind11::handle value) { return fromPython(intOf(value)); }

}  // namespace orv::binding

namespace pybind11::detail {

template <>
struct type_caster<orv::binding::ClampedInt> {
    PYBIND11_TYPE_CASTER(orv::binding::ClampedInt, const_name("int"));

    // Not an integer: TypeError as Python's own integer arguments word it.
    bool load(handle src, bool) {
        value.value = orv::pysem::clampedInt(orv::binding::fromPython(src));
        return true;
    }
    static handle cast(orv::binding::ClampedInt n, return_value_policy, handle) {
        return PyLong_FromLongLong(n.value);
    }
};

}  // namespace pybind11::detail
