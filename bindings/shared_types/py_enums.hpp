#pragma once

#include <pybind11/pybind11.h>

#include "orv/pysem/value.hpp"

namespace py = pybind11;

// The Python enum classes built from the core's enumeration table, one per EnumType.
namespace orv::binding::enums {

// Creates every class and adds it to `m`; call once at import.
void registerAll(py::module_& m);

// Creates the class of an enumeration declared outside the shared table (one that belongs to
// a single area of the library) and adds it to `m`; call once at import.
py::object registerType(py::module_& m, const EnumType& type);

// The Python member for a core member (Flag combinations included).
py::object member(const EnumMember& m);
py::object member(const EnumType& type, std::int64_t value);

// The core member for a Python member of one of our classes; nullopt for anything else.
std::optional<EnumMember> fromPython(py::handle obj);

py::object classOf(const EnumType& type);

template <OrvEnum E>
py::object member(E e) {
    return member(EnumTraits<E>::type(), static_cast<std::int64_t>(e));
}

}  // namespace orv::binding::enums
