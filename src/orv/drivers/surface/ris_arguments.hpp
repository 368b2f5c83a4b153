#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orv/pysem/value.hpp"

// The integer arguments of the surface controller's operations: any number, cut toward zero;
// text and None are refused before anything is sent.
namespace orv::drivers::surface {

// int(value) for a number (bool and IntEnum members included), exact at any size; TypeError
// naming `name` for anything else.
Value integerValue(const Value& value, std::string_view name);
// The same where only its order against int64 bounds matters (a range check): past int64,
// the nearest int64.
std::int64_t integerArgument(const Value& value, std::string_view name);

// An optional module number, exact: None and 0 both mean the port already selected (nullopt).
std::optional<Value> optionalModuleNumber(const Value& module_number);

}  // namespace orv::drivers::surface
