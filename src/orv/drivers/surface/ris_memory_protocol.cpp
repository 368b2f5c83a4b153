/*
 * Checks and converts what a caller supplies for a memory slot. A key is turned into a number so
 * that its range can be checked, hex text is decoded to raw bytes, and those bytes are framed for
 * sending. Malformed keys and patterns throw, so a caller that converts every entry first can stop
 * before sending anything.
 */
#include "orv/drivers/surface/ris_memory_protocol.hpp"

#include <limits>

#include "orv/links/block488.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The white space bytes.fromhex() skips between byte pairs.
bool isHexGap(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void refuseHex(std::size_t position) {
    throw ValueError("non-hexadecimal number found in fromhex() arg at position " +
                     std::to_string(position));
}

}  // namespace

std::int64_t memoryKeyIndex(const Value& key) {
    if (!key.isStr()) {
        throw TypeError("pattern index key must be str, not '" + key.typeName() + "'");
    }
    const std::string& text = key.asStr();
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
    // Catches both an empty key and a lone "-", which the digit loop would otherwise accept as 0.
    if (digits.empty()) {
        throw ValueError("pattern index key must be a decimal integer, not " +
                         pysem::strRepr(text));
    }
    constexpr std::int64_t kBound = std::numeric_limits<std::int64_t>::max();
    std::int64_t magnitude = 0;
    for (char c : digits) {
        if (!isDigit(c)) {
            throw ValueError("pattern index key must be a decimal integer, not " +
                             pysem::strRepr(text));
        }
        const int digit = c - '0';
        // Tests before multiplying, so the sum cannot overflow. Once at the bound the value stays
        // there, but the loop goes on, so a stray character further along is still refused. "327"
        // grows as 3, 32, 327.
        magnitude = magnitude > (kBound - digit) / 10 ? kBound : magnitude * 10 + digit;
    }
    return negative ? -magnitude : magnitude;
}

std::string decodePatternHex(const Value& hex) {
    if (!hex.isStr()) {
        throw TypeError("pattern must be str, not '" + hex.typeName() + "'");
    }
    const std::string& text = hex.asStr();
    std::string data;
    data.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size();) {
        if (isHexGap(text[i])) {
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        if (high < 0) refuseHex(i);
        // A pair may not be split: "0 A" is refused at position 1. A lone last digit is refused
        // one past the end, so "ABC" reports position 3.
        const int low = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        if (low < 0) refuseHex(i + 1);
        // For "fF" this is 15 * 16 + 15 = 255, stored as one raw byte.
        data.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return data;
}

// The ending is added after the block, so the length in the block's header counts the pattern
// bytes alone.
std::string memoryDataBlock(std::string_view pattern, std::string_view ending) {
    std::string message = block488::block(pattern);
    message.append(ending);
    return message;
}

}  // namespace orv::drivers::surface
