/*
 * Converts between element states held in lists and the forms the controller exchanges. Going out,
 * rowWords packs each row into one integer; coming in, patternFromHex spreads hexadecimal text
 * into bits and picks one per element. traverseList turns nested module numbers into one sorted
 * list, and two small helpers shape text for the log. The functions share no state, so they can be
 * called in any order.
 */
#include "orv/drivers/surface/ris_pattern_codec.hpp"

#include <cstdio>
#include <vector>

#include "orv/drivers/surface/ris_limits.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::surface {

namespace {

void flattenInto(const Value& values, ValueList& flat) {
    for (const Value& value : values.items()) {
        if (value.isList()) {
            flattenInto(value, flat);
        } else {
            flat.push_back(value);
        }
    }
}

int hexDigitOrRefuse(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw ValueError("invalid literal for int() with base 16: " +
                     pysem::strRepr(std::string(1, c)));
}

}  // namespace

ValueList rowWords(const ValueList& physicalRows, std::int64_t width) {
    ValueList words;
    words.reserve(physicalRows.size());
    for (const Value& row : physicalRows) {
        if (!row.isSequence()) throw TypeError("a pattern row must be a list");
        const ValueList& states = row.items();
        if (static_cast<std::int64_t>(states.size()) < width) {
            throw IndexError("list index out of range");
        }
        // Shifting before each OR puts the first state highest: with width 4, the states 1, 0, 1,
        // 1 build up 1, 2, 5, 11. The word has 32 bits, so a larger width would push the first
        // states out.
        std::uint32_t word = 0;
        for (std::int64_t i = 0; i < width; ++i) {
            word = (word << 1) | (pysem::truthy(states[static_cast<std::size_t>(i)]) ? 1U : 0U);
        }
        words.emplace_back(static_cast<std::int64_t>(word));
    }
    return words;
}

std::string rowLabel(std::size_t number) {
    std::string text = std::to_string(number);
    return text.size() < 2 ? " " + text : text;
}

std::string hexWordsText(const ValueList& words) {
    std::string text = "[";
    char buffer[24];
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "'0x%llx'",
                      static_cast<unsigned long long>(words[i].asInt()));
        text += (i ? ", " : "") + std::string(buffer);
    }
    return text + "]";
}

ValueList traverseList(const Value& values) {
    ValueList flat;
    if (values.isDict()) {
        // A dict contributes its keys, as iterating over one does in Python.
        flattenInto(Value(values.asDict().keys().list()), flat);
    } else if (values.isSequence()) {
        flattenInto(values, flat);
    } else {
        throw TypeError("'" + values.typeName() + "' object is not iterable");
    }
    ValueList sorted;
    sorted.reserve(flat.size());
    for (std::size_t index : pysem::sortedOrder(flat)) sorted.push_back(flat[index]);
    return sorted;
}

Value patternFromHex(const std::string& hex, std::int64_t rows, std::int64_t columns,
                     std::int64_t ratio) {
    // Each digit adds four bits, highest first, so bit 0 is the top bit of the first digit.
    std::vector<bool> bits;
    bits.reserve(hex.size() * 4);
    for (char c : hex) {
        const int digit = hexDigitOrRefuse(c);
        for (int shift = 3; shift >= 0; --shift) bits.push_back(((digit >> shift) & 1) != 0);
    }
    ValueList pattern;
    for (std::int64_t i = 0; i < rows; ++i) {
        ValueList row;
        for (std::int64_t j = 0; j < columns; ++j) {
            // With rows of 32 bits and ratio 2, element 3 of row 1 is bit 32 + 6 = 38, which is
            // the bit worth 2 in the tenth digit.
            const auto position = static_cast<std::size_t>(kPhysicalSize * i + j * ratio);
            row.emplace_back(position < bits.size() && bits[position] ? 1 : 0);
        }
        pattern.emplace_back(std::move(row));
    }
    return Value(std::move(pattern));
}

}  // namespace orv::drivers::surface
