/*
 * Validates and trims UTF-8 text. decodeStripped() checks the whole byte string first, so an error
 * names the first bad position in the untrimmed input, and then hands it to strip(), which walks
 * it by code point.
 */
#include "orv/links/serial_text.hpp"

#include <fmt/format.h>

#include <cstddef>

#include "orv/base/errors.hpp"
#include "orv/base/unicode.hpp"

namespace orv::serial_text {

namespace {

// Length of the well-formed UTF-8 sequence at text[pos] (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t sequenceLength(std::string_view text, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    // The bounds test comes first, so a sequence cut off by the end of the text gives 0 without
    // reading past it.
    auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return pos + i < text.size() && byte(i) >= lo && byte(i) <= hi;
    };
    unsigned char b = byte(0);
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // The second byte's range shuts out overlong forms after E0 and surrogates after ED: ED A0
        // 80 would be U+D800, but A0 is above 9F.
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
        unsigned char hi = b == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
        unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

std::string decodeStripped(std::string_view raw) {
    for (std::size_t pos = 0; pos < raw.size();) {
        std::size_t len = sequenceLength(raw, pos);
        if (len == 0) {
            throw ValueError(fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}",
                                         static_cast<unsigned char>(raw[pos]), pos));
        }
        pos += len;
    }
    return strip(raw);
}

std::string strip(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = pos;
        if (!unicode::isSpace(unicode::next(text, pos))) {
            if (!seen) begin = start;
            seen = true;
            // pos already stands after this character, so inner blanks stay: " a b " gives begin
            // 1, end 4 and "a b".
            end = pos;
        }
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

}  // namespace orv::serial_text
