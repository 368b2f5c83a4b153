#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/pysem/value.hpp"

// Argument conversions shared by the fast-beam entries and tables, with Python's rules:
// a real number is int, float or bool; anything else is a TypeError.
namespace orv::drivers::fastbeam {

// int(x) of a real number (toward zero), whole at any size: for a value stored, sent or printed.
Value wholeArg(const Value& v, std::string_view what);
// int(x) of a real number where only its order against int64 bounds matters (a range check,
// a count): past int64 it stands as the nearest int64 (pysem::clampedInt).
std::int64_t integralArg(const Value& v, std::string_view what);
// float(x) of a real number.
double realArg(const Value& v, std::string_view what);

// lowest <= v <= highest; a value that is no number cannot be compared (TypeError).
bool inRange(const Value& v, double lowest, double highest);

}  // namespace orv::drivers::fastbeam
