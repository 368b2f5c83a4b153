#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Integers past 64 bits as the value model carries them: their decimal text, "-" for a
// negative one, no "+" and no leading zero. They arrive from JSON and from the host, and leave
// the same way, unchanged; the core does no arithmetic with them.
namespace orv::big_int {

// The integer the text holds, when it lies within int64.
std::optional<std::int64_t> toInt64(std::string_view decimal);

// float(n): the nearest double; OverflowError "int too large to convert to float" beyond it.
double toDouble(std::string_view decimal);

// The exact decimal text of a double that holds a whole number; none for NaN, an infinity or
// a fraction.
std::optional<std::string> wholeFloatText(double d);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(std::string_view a, std::string_view b);

// The same for an integer against a double, by exact value; none when d is NaN (Python's
// comparisons with NaN are all false).
std::optional<int> compareWithFloat(std::string_view decimal, double d);

}  // namespace orv::big_int
