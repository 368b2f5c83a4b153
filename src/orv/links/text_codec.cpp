/*
 * Strips ASCII white space from byte strings, encodes text through pysem, and decodes backslash
 * escapes into UTF-8. decodeUnicodeEscape walks the input, passing each backslash to decodeEscape,
 * which appends the result and returns the position where the walk resumes. The hex and octal
 * helpers advance that same position as they consume digits, and a malformed escape leaves through
 * badEscape as a ValueError, so no partial text is returned.
 */
#include "orv/links/text_codec.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/text/unicode.hpp"

namespace orv::text {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `end` is exclusive, while the message shows the last position included, hence the subtraction.
[[noreturn]] void badEscape(std::size_t start, std::size_t end, const char* reason) {
    throw ValueError(fmt::format("'unicodeescape' codec can't decode bytes in position {}-{}: {}",
                                 start, end - 1, reason));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of `digits` hex digits after data[pos]; pos ends past them.
char32_t hexEscape(std::string_view data, std::size_t escape_start, std::size_t& pos, int digits,
                   const char* reason) {
    std::uint32_t cp = 0;
    for (int i = 0; i < digits; ++i, ++pos) {
        // Running out of input counts as a bad digit, so a cut-off escape fails like a malformed
        // one.
        int d = pos < data.size() ? hexDigit(data[pos]) : -1;
        if (d < 0) badEscape(escape_start, pos + (pos < data.size() ? 1 : 0), reason);
        cp = cp * 16 + static_cast<std::uint32_t>(d);
    }
    // Eight digits just fit the 32 bits, so nothing is lost before this check; only the \U form
    // can exceed the limit, as \U00110000 does.
    if (cp > 0x10FFFF) badEscape(escape_start, pos, "illegal Unicode character");
    return cp;
}

// Takes at most three digits and stops early at a non-octal one: \1012 gives 'A' (octal 101) and
// leaves the '2' as text. The largest, \777, is code point 511, not cut to a byte.
char32_t octalEscape(std::string_view data, std::size_t& pos) {
    char32_t cp = 0;
    for (int i = 0; i < 3 && pos < data.size() && data[pos] >= '0' && data[pos] <= '7'; ++i) {
        cp = cp * 8 + static_cast<char32_t>(data[pos++] - '0');
    }
    return cp;
}

// Zero means "not a simple escape", which is unambiguous because none of these yields code point
// 0; \0 is handled as octal.
char32_t simpleEscape(char c) {
    switch (c) {
        case '\\':
            return '\\';
        case '\'':
            return '\'';
        case '"':
            return '"';
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 't':
            return 9;
        case 'n':
            return 10;
        case 'v':
            return 11;
        case 'f':
            return 12;
        case 'r':
            return 13;
        default:
            return 0;
    }
}

// Decodes the escape whose backslash is at data[start]; appends its character(s).
std::size_t decodeEscape(std::string_view data, std::size_t start, std::string& out) {
    std::size_t pos = start + 1;
    if (pos >= data.size()) badEscape(start, pos, "\\ at end of string");
    const char c = data[pos++];
    char32_t cp;
    if (c == '\n') return pos;  // line continuation
    if (char32_t simple = simpleEscape(c)) {
        cp = simple;
    } else if (c >= '0' && c <= '7') {
        // Steps back first, since the digit already read into `c` is part of the number.
        cp = octalEscape(data, --pos);
    } else if (c == 'x') {
        cp = hexEscape(data, start, pos, 2, "truncated \\xXX escape");
    } else if (c == 'u') {
        cp = hexEscape(data, start, pos, 4, "truncated \\uXXXX escape");
    } else if (c == 'U') {
        cp = hexEscape(data, start, pos, 8, "truncated \\UXXXXXXXX escape");
    } else if (c == 'N') {
        badEscape(start, pos, "unknown Unicode character name");
    } else {  // not an escape: both characters stay
        // The backslash goes out here and the character through the shared append below, so \q
        // stays \q.
        unicode::appendUtf8(out, '\\');
        cp = static_cast<unsigned char>(c);
    }
    // A surrogate escape stays one code point, in the 3-byte form the binding hands to Python
    // as the lone surrogate the host's own decoder gives; a pair of them is not joined.
    unicode::appendUtf8(out, cp);
    return pos;
}

}  // namespace

std::string stripBytes(std::string_view data, bool left) {
    // The end is trimmed first, so for all-blank input `end` reaches 0 and the result is empty.
    std::size_t first = 0, end = data.size();
    while (end > 0 && isAsciiSpace(data[end - 1])) --end;
    if (left) {
        while (first < end && isAsciiSpace(data[first])) ++first;
    }
    return std::string(data.substr(first, end - first));
}

std::string_view encodeUtf8(std::string_view utf8) { return pysem::utf8Encode(utf8); }

std::string decodeUnicodeEscape(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t pos = 0; pos < data.size();) {
        if (data[pos] == '\\') {
            pos = decodeEscape(data, pos, out);
        } else {
            // The cast keeps bytes above 127 from turning negative where char is signed: 0xE9
            // becomes U+00E9, two bytes in UTF-8.
            unicode::appendUtf8(out, static_cast<unsigned char>(data[pos++]));
        }
    }
    return out;
}

}  // namespace orv::text
