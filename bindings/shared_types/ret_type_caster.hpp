#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "orv/base/ret_type.hpp"

namespace py = pybind11;

namespace orv::binding {

// The Python result object: plain attributes holding Python objects, so callers read,
// assign and mutate them as any Python object's.
struct PyRetType {
    py::object name;
    py::object value;
    py::object RetCode;
    py::object RetMsg;
    py::object RetData;
};

py::object retTypeToPython(const RetType& r);
// The same with `data` as its RetData, made by the caller; r.data is not read.
py::object retTypeToPython(const RetType& r, py::object data);
RetType retTypeFromPython(py::handle obj);
// isinstance(obj, RetType): a class's __class__ may be Python code.
bool isRetType(py::handle obj);
// What Python code the core called (an override, a callback, a lent object's operation)
// answered where the core needs a result; a TypeError naming `who` and the type it answered
// otherwise: "<who> must return RetType, not <type>".
RetType retTypeFrom(py::handle answer, std::string_view who);

void registerRetType(py::module_& m);

}  // namespace orv::binding

namespace pybind11::detail {

template <>
struct type_caster<orv::RetType> {
    PYBIND11_TYPE_CASTER(orv::RetType, const_name("RetType"));

    bool load(handle src, bool) {
        if (!orv::binding::isRetType(src)) return false;
        value = orv::binding::retTypeFromPython(src);
        return true;
    }
    static handle cast(const orv::RetType& r, return_value_policy, handle) {
        return orv::binding::retTypeToPython(r).release();
    }
};

}  // namespace pybind11::detail
