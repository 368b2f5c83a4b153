#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"

namespace py = pybind11;

// Fast-beam entry types as the tables take them from Python.
namespace orv::binding::patterns {

// None gives no kind; the bound entry classes give their C++ kinds; any other subclass of
// BasePattern is served through its own create/from_dict. Anything else is a TypeError.
std::shared_ptr<const orv::drivers::fastbeam::PatternKind> kindFromPython(const py::object& cls);
// The class a kind was made from (None for none).
py::object classOf(const std::shared_ptr<const orv::drivers::fastbeam::PatternKind>& kind);

}  // namespace orv::binding::patterns
