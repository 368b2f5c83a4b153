#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

// int() and float() of text, following CPython's own steps: non-ASCII white space and decimal
// digits become their ASCII forms first, then ASCII white space is stripped and the rest must
// be one literal, with single underscores allowed between digits.
namespace orv::pysem {

namespace {

constexpr std::size_t kMaxIntDigits = 4300;  // sys.get_int_max_str_digits() default

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// _PyUnicode_TransformDecimalAndSpaceToASCII: anything else non-ASCII becomes '?', which no
// literal accepts.
std::string asciiNumberText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::next(text, pos);
        if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (unicode::isSpace(c)) {
            out += ' ';
        } else if (int digit = unicode::decimalValue(c); digit >= 0) {
            out += static_cast<char>('0' + digit);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string_view stripAsciiSpace(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The text as the caller gave it, quoted by error messages only.
struct Source {
    std::string_view original;
    bool isBytes;
    std::string repr() const { return isBytes ? bytesRepr(original) : strRepr(original); }
};

// ---- int() -----------------------------------------------------------------------------

[[noreturn]] void invalidIntLiteral(const Source& src) {
    // CPython shows at most 200 characters of the repr (%.200R).
    const std::string shown = src.repr();
    throw ValueError("invalid literal for int() with base 10: " +
                     shown.substr(0, unicode::prefixBytes(shown, 200)));
}

[[noreturn]] void tooManyDigits(std::size_t digits) {
    throw ValueError("Exceeds the limit (" + std::to_string(kMaxIntDigits) +
                     " digits) for integer string conversion: value has " + std::to_string(digits) +
                     " digits; use sys.set_int_max_str_digits() to increase the limit");
}

std::int64_t toInt64(std::string_view digits, bool negative) {
    // The magnitude is parsed unsigned so that the most negative int64 is reachable.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    const std::uint64_t limit = (std::uint64_t{1} << 63) - (negative ? 0 : 1);
    if (ec == std::errc::result_out_of_range || magnitude > limit) {
        throw OverflowError("Python int too large to convert to C long");
    }
    return negative ? static_cast<std::int64_t>(0 - magnitude)
                    : static_cast<std::int64_t>(magnitude);
}

struct IntLiteral {
    bool negative = false;
    std::string digits;  // underscores removed, leading zeros kept
};

// PyLong_FromString for base 10, checks in CPython's order.
IntLiteral readAsciiInt(std::string_view s, const Source& src) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    IntLiteral lit;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        lit.negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !isDigit(s.front())) invalidIntLiteral(src);
    std::size_t i = 0;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
        if (s[i] == '_' && s[i - 1] == '_') invalidIntLiteral(src);
        if (s[i] != '_') lit.digits += s[i];
    }
    if (s[i - 1] == '_') invalidIntLiteral(src);
    if (lit.digits.size() > kMaxIntDigits) tooManyDigits(lit.digits.size());
    if (!stripAsciiSpace(s.substr(i)).empty()) invalidIntLiteral(src);
    return lit;
}

std::int64_t parseAsciiInt(std::string_view s, const Source& src) {
    const IntLiteral lit = readAsciiInt(s, src);
    return toInt64(lit.digits, lit.negative);
}

// str() of the literal's integer: no sign for zero, no leading zeros.
std::string decimalText(const IntLiteral& lit) {
    const std::size_t first = lit.digits.find_first_not_of('0');
    if (first == std::string::npos) return "0";
    return (lit.negative ? "-" : "") + lit.digits.substr(first);
}

bool isAsciiBelowDel(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x7F; });
}

// ---- float() ---------------------------------------------------------------------------

// _Py_string_to_number_with_underscores: an underscore must sit between two digits.
bool removeUnderscores(std::string_view s, std::string& out) {
    char prev = '\0';
    for (char c : s) {
        if (c == '_' && !isDigit(prev)) return false;
        if (c != '_' && prev == '_' && !isDigit(c)) return false;
        if (c != '_') out += c;
        prev = c;
    }
    return prev != '_';
}

bool equalsIgnoreCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lowerB[i]) return false;
    }
    return true;
}

std::size_t skipDigits(std::string_view s, std::size_t i) {
    while (i < s.size() && isDigit(s[i])) ++i;
    return i;
}

// digits [. digits] [e [sign] digits], with at least one mantissa digit.
bool isDecimalLiteral(std::string_view s) {
    std::size_t i = skipDigits(s, 0);
    std::size_t mantissaDigits = i;
    if (i < s.size() && s[i] == '.') {
        const std::size_t after = skipDigits(s, i + 1);
        mantissaDigits += after - i - 1;
        i = after;
    }
    if (mantissaDigits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t after = skipDigits(s, i);
        if (after == i) return false;
        i = after;
    }
    return i == s.size();
}

// Decimal exponent of the first significant digit; from_chars leaves the choice between
// infinity and zero to the caller when the literal is out of range.
bool overflows(std::string_view s) {
    const std::size_t expAt = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, expAt);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return false;
    long long lead = first < point ? static_cast<long long>(point - first) - 1
                                   : -static_cast<long long>(first - point);
    if (expAt != std::string_view::npos) {
        std::string_view e = s.substr(expAt + 1);
        const bool negExp = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        long long exp = 0;
        for (char c : e) exp = std::min(exp * 10 + (c - '0'), 1000000LL);
        lead += negExp ? -exp : exp;
    }
    return lead >= 0;
}

double decimalValue(std::string_view s) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc::result_out_of_range) {
        return overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return d;
}

// _PyOS_ascii_strtod on a literal that must be consumed whole.
bool parseAsciiFloat(std::string_view s, double& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double magnitude = 0;
    if (equalsIgnoreCase(s, "inf") || equalsIgnoreCase(s, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (equalsIgnoreCase(s, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (isDecimalLiteral(s)) {
        magnitude = decimalValue(s);
    } else {
        return false;
    }
    out = negative ? -magnitude : magnitude;
    return true;
}

double parseFloatText(std::string_view ascii, const Source& src) {
    const std::string_view s = stripAsciiSpace(ascii);
    std::string cleaned;
    double d = 0;
    const bool ok = s.find('_') == std::string_view::npos
                        ? parseAsciiFloat(s, d)
                        : removeUnderscores(s, cleaned) && parseAsciiFloat(cleaned, d);
    if (!ok) throw ValueError("could not convert string to float: " + src.repr());
    return d;
}

}  // namespace

std::int64_t parseInt(std::string_view text) {
    // Text of ASCII below DEL is its own transform: no copy for the usual device reply.
    if (isAsciiBelowDel(text)) return parseAsciiInt(text, Source{text, false});
    return parseAsciiInt(asciiNumberText(text), Source{text, false});
}

std::string intText(std::string_view text) {
    const Source src{text, false};
    if (isAsciiBelowDel(text)) return decimalText(readAsciiInt(text, src));
    return decimalText(readAsciiInt(asciiNumberText(text), src));
}

double parseFloat(std::string_view text) {
    return parseFloatText(asciiNumberText(text), Source{text, false});
}

double decimalLiteralValue(std::string_view literal) {
    const bool negative = !literal.empty() && literal.front() == '-';
    const double magnitude = decimalValue(literal.substr(negative ? 1 : 0));
    return negative ? -magnitude : magnitude;
}

std::int64_t parseIntBytes(std::string_view data) {
    return parseAsciiInt(data, Source{data, true});
}

std::string intTextBytes(std::string_view data) {
    return decimalText(readAsciiInt(data, Source{data, true}));
}

double parseFloatBytes(std::string_view data) { return parseFloatText(data, Source{data, true}); }

}  // namespace orv::pysem
