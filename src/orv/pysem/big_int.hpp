#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Integers past 64 bits as the value model carries them: their decimal text, "-" for a
// negative one, no "+" and no leading zero. They arrive from JSON and from the host, and leave
// the same way, unchanged; the core's arithmetic with them is the sums and remainders below.
namespace orv::big_int {

// The integer the text holds, when it lies within int64.
std::optional<std::int64_t> toInt64(std::string_view decimal);

// float(n): the nearest double; OverflowError "int too large to convert to float" beyond it.
double toDouble(std::string_view decimal);

// The exact decimal text of a double that holds a whole number; none for NaN, an infinity or
// a fraction.
std::optional<std::string> wholeFloatText(double d);

// a + b and a - b, exact (in the form the value model keeps: the caller makes an int64 of a
// result that fits).
std::string sum(std::string_view a, std::string_view b);
std::string difference(std::string_view a, std::string_view b);

// n % m with Python's sign rule (the result lies in [0, m)), for a modulus m >= 1.
std::int64_t floorMod(std::string_view decimal, std::int64_t m);
// n // m (toward minus infinity), for a divisor m >= 1, in the value model's form.
std::string floorDiv(std::string_view decimal, std::int64_t m);

// int.from_bytes(bytes, "big"): the bytes as one unsigned big-endian number, "0" for none.
std::string fromBigEndian(std::string_view bytes);

// -1, 0 or 1 as a is less than, equal to or greater than b.
int compare(std::string_view a, std::string_view b);

// The same for an integer against a double, by exact value; none when d is NaN (Python's
// comparisons with NaN are all false).
std::optional<int> compareWithFloat(std::string_view decimal, double d);

}  // namespace orv::big_int
