#pragma once

#include <pybind11/pybind11.h>

#include "orv/pysem/value.hpp"

namespace py = pybind11;

namespace orv::binding {

// An angle argument: an AzElAngle or ThetaPhiAngle (or a subclass) as the core's record,
// anything else as the value model converts it.
Value angleArgument(py::handle obj);

}  // namespace orv::binding
