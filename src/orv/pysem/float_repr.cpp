#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "orv/pysem/pytext.hpp"

namespace orv::pysem {

namespace {

// The shortest digits that read back as the same double, and where the decimal point goes:
// value = 0.DIGITS * 10**pointPos, as CPython's dtoa reports them.
struct ShortestDigits {
    std::string digits;
    int pointPos = 0;
};

ShortestDigits shortestDigits(double magnitude) {
    char buf[64];
    // Scientific form without a precision gives the shortest round-trip digits, nearest to the
    // value, which is what CPython's repr uses.
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    ShortestDigits out;
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits += c;
    }
    out.pointPos = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
    return out;
}

std::string exponentForm(const ShortestDigits& d) {
    std::string out(1, d.digits[0]);
    if (d.digits.size() > 1) out += '.' + d.digits.substr(1);
    const int exp = d.pointPos - 1;
    out += exp < 0 ? "e-" : "e+";
    const int mag = std::abs(exp);
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
}

std::string positionalForm(const ShortestDigits& d) {
    const int n = static_cast<int>(d.digits.size());
    if (d.pointPos <= 0) return "0." + std::string(-d.pointPos, '0') + d.digits;
    if (d.pointPos >= n) return d.digits + std::string(d.pointPos - n, '0') + ".0";
    return d.digits.substr(0, d.pointPos) + '.' + d.digits.substr(d.pointPos);
}

}  // namespace

std::string floatRepr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string sign = std::signbit(d) ? "-" : "";
    if (d == 0) return sign + "0.0";
    const ShortestDigits digits = shortestDigits(std::fabs(d));
    // CPython switches to the exponent form outside 1e-4 <= |d| < 1e16.
    const bool useExponent = digits.pointPos < -3 || digits.pointPos > 16;
    return sign + (useExponent ? exponentForm(digits) : positionalForm(digits));
}

}  // namespace orv::pysem
