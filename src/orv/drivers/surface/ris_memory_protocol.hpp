#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orv/pysem/value.hpp"

// What goes to and comes from a surface module's pattern memory: index keys, pattern text and
// the data block of one slot. Values in, values out, no I/O.
namespace orv::drivers::surface {

// The memory index a pattern key names. A key is text of an optional "-" and ASCII digits,
// nothing else, since it is sent to the controller as written ("007" stays "007"). TypeError
// for a key that is no text, ValueError for any other text. An index too large for 64 bits
// is held at the nearest bound: it is out of range either way.
std::int64_t memoryKeyIndex(const Value& key);

// The bytes of a pattern given as hexadecimal text: two digits per byte, either case, white
// space allowed between byte pairs. TypeError for a value that is no text, ValueError for any
// other character or a lone digit.
std::string decodePatternHex(const Value& hex);

// The data of one memory slot as the controller takes it: a definite-length block of the
// pattern bytes, then `ending`.
std::string memoryDataBlock(std::string_view pattern, std::string_view ending);

}  // namespace orv::drivers::surface
