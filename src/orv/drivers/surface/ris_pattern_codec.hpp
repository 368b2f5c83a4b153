#pragma once

#include <cstdint>
#include <string>

#include "orv/pysem/value.hpp"

// Module patterns as the controller takes and returns them: row words out, hexadecimal text
// in, and the module numbers a caller names. Values in, values out, no I/O.
namespace orv::drivers::surface {

// One row word per physical row: the row's first `width` element states, the first in the
// most significant bit. A state counts by its truth, so no value reaches a neighbour's bit.
// IndexError for a row shorter than `width`.
ValueList rowWords(const ValueList& physicalRows, std::int64_t width);

// A row's number as the log shows it: right-aligned in two characters.
std::string rowLabel(std::size_t number);

// The words as the log shows them: ['0x80000000', '0x0', ...].
std::string hexWordsText(const ValueList& words);

// The values in `values` and in the lists nested in it at any depth, sorted; a tuple inside
// is one value. TypeError for values that cannot be ordered together.
ValueList traverseList(const Value& values);

// The pattern of `rows` x `columns` elements in the controller's hexadecimal text: element j
// of row i is bit 32 * i + j * ratio, 0 past the end. ValueError for a character that is no
// hexadecimal digit.
Value patternFromHex(const std::string& hex, std::int64_t rows, std::int64_t columns,
                     std::int64_t ratio);

}  // namespace orv::drivers::surface
