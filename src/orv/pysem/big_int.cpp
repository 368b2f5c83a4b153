#include "orv/pysem/big_int.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "orv/pysem/errors.hpp"

namespace orv::big_int {

namespace {

bool isNegative(std::string_view decimal) { return !decimal.empty() && decimal[0] == '-'; }

std::string_view magnitude(std::string_view decimal) {
    return isNegative(decimal) ? decimal.substr(1) : decimal;
}

int compareMagnitudes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return (c > 0) - (c < 0);
}

}  // namespace

std::optional<std::int64_t> toInt64(std::string_view decimal) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(decimal.data(), decimal.data() + decimal.size(), n);
    if (ec != std::errc() || end != decimal.data() + decimal.size()) return std::nullopt;
    return n;
}

double toDouble(std::string_view decimal) {
    // strtod rounds correctly; the text is short-lived and small, so the copy is harmless.
    const std::string text(decimal);
    const double d = std::strtod(text.c_str(), nullptr);
    if (std::isinf(d)) throw OverflowError("int too large to convert to float");
    return d;
}

std::optional<std::string> wholeFloatText(double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // A whole double has at most 309 digits, and "%.0f" prints it exactly.
    char buf[330];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    std::string text(buf);
    if (text == "-0") text = "0";
    return text;
}

int compare(std::string_view a, std::string_view b) {
    if (isNegative(a) != isNegative(b)) return isNegative(a) ? -1 : 1;
    const int c = compareMagnitudes(magnitude(a), magnitude(b));
    return isNegative(a) ? -c : c;
}

std::optional<int> compareWithFloat(std::string_view decimal, double d) {
    if (std::isnan(d)) return std::nullopt;
    if (std::isinf(d)) return d > 0 ? -1 : 1;
    // Past 2**53 every double is whole; below it, the fraction cannot decide against an
    // integer past 64 bits, so the whole part compares the same.
    const int c = compare(decimal, *wholeFloatText(std::trunc(d)));
    if (c != 0 || d == std::trunc(d)) return c;
    return d > 0 ? -1 : 1;
}

}  // namespace orv::big_int
