#pragma once

#include <cstdint>

#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/value.hpp"

// Frequency arithmetic with Python's number rules, since the driver compares the caller's
// numbers unchanged: int with int stays an exact int, a float on either side makes a float,
// bool counts as int, anything else is a TypeError naming the operator.
namespace orv::drivers::converter {

using pyops::add;
using pyops::subtract;
// a / divisor, always a float.
double divide(const Value& a, std::int64_t divisor);
// lower <= x <= upper, comparing exact values.
bool within(double lower, const Value& x, double upper);
// int(x) of a number, cut toward zero.
std::int64_t truncated(const Value& x);

}  // namespace orv::drivers::converter
