#pragma once

#include "orv/pysem/value.hpp"

namespace orv::tables {

// The calibration table of the dual-polarisation units: one board of four channels, both
// RF modes, both polarisations. Built once; nothing writes into it.
const Value& builtinDualPolTable();

}  // namespace orv::tables
