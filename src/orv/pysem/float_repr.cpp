#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/pysem/pytext.hpp"

// Log lines render many floats per steering call, so the digits are laid out from one stack
// buffer straight into the caller's text, with no string made on the way.
namespace orv::pysem {

namespace {

// The shortest digits that read back as the same double, and where the decimal point goes:
// value = 0.DIGITS * 10**pointPos, as CPython's dtoa reports them.
struct ShortestDigits {
    char digits[24];
    int count = 0;
    int pointPos = 0;
};

int exponentOf(std::string_view text) {
    int exp = 0;
    std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), text.data() + text.size(), exp);
    return exp;
}

ShortestDigits shortestDigits(double magnitude) {
    char buf[40];
    // Scientific form without a precision gives the shortest round-trip digits, nearest to the
    // value, which is what CPython's repr uses.
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    ShortestDigits out;
    for (char c : text.substr(0, e)) {
        if (c != '.') out.digits[out.count++] = c;
    }
    out.pointPos = exponentOf(text.substr(e + 1)) + 1;
    return out;
}

void appendExponentForm(std::string& out, const ShortestDigits& d) {
    out += d.digits[0];
    if (d.count > 1) {
        out += '.';
        out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
    }
    const int exp = d.pointPos - 1;
    out += exp < 0 ? "e-" : "e+";
    const int mag = std::abs(exp);
    if (mag < 10) out += '0';
    appendInt(out, mag);
}

void appendPositionalForm(std::string& out, const ShortestDigits& d) {
    const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
    if (d.pointPos <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.pointPos), '0');
        out += digits;
    } else if (d.pointPos >= d.count) {
        out += digits;
        out.append(static_cast<std::size_t>(d.pointPos - d.count), '0');
        out += ".0";
    } else {
        const auto point = static_cast<std::size_t>(d.pointPos);
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    }
}

// A steering line repeats one gain for every channel: the digits of the last magnitude are
// kept on the thread, as finding them is most of a float's repr.
const ShortestDigits& shortestDigitsOf(double magnitude) {
    struct Last {
        std::uint64_t bits = 0;  // 0.0, which never comes here
        ShortestDigits digits;
    };
    thread_local Last last;
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    if (bits != last.bits) {
        last.digits = shortestDigits(magnitude);
        last.bits = bits;
    }
    return last.digits;
}

}  // namespace

void appendFloatRepr(std::string& out, double d) {
    if (std::isnan(d)) {
        out += "nan";
        return;
    }
    if (std::signbit(d)) out += '-';
    if (std::isinf(d)) {
        out += "inf";
        return;
    }
    if (d == 0) {
        out += "0.0";
        return;
    }
    const ShortestDigits& digits = shortestDigitsOf(std::fabs(d));
    // CPython switches to the exponent form outside 1e-4 <= |d| < 1e16.
    if (digits.pointPos < -3 || digits.pointPos > 16) {
        appendExponentForm(out, digits);
    } else {
        appendPositionalForm(out, digits);
    }
}

std::string floatRepr(double d) {
    std::string out;
    appendFloatRepr(out, d);
    return out;
}

}  // namespace orv::pysem
