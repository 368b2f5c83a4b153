#pragma once

#include <optional>
#include <string_view>

#include "orv/pysem/value.hpp"

namespace orv {

// The operating-status record of a "STAT:OPER?" reply (16 comma-separated integers):
// {"pdet": {"horizon": [4], "vertical": [4]}, "temperature": degrees C,
//  "power": {"vddPa": {"V", "I", "P"}, "vdd1v8": {"V", "I", "P"}}}.
// nullopt when the reply does not hold exactly 16 numbers; ValueError (the host's int()
// message) for a piece that is not an integer.
std::optional<Dict> operStatusRecord(std::string_view reply);

}  // namespace orv
