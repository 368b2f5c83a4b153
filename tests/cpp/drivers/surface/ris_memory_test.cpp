// The pattern-memory messages of the surface controller: index keys, pattern text and the
// data block of one slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "orv/drivers/surface/ris_memory_protocol.hpp"
#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

using namespace drivers::surface;

TEST(RisMemoryTest, KeysAreOptionalMinusAndAsciiDigits) {
    EXPECT_EQ(memoryKeyIndex(Value("007")), 7);
    EXPECT_EQ(memoryKeyIndex(Value("-1")), -1);
    EXPECT_EQ(memoryKeyIndex(Value("32767")), 32767);
    // Digits beyond 64 bits are clamped rather than refused. The negative side stops at minus the
    // maximum, one above the type's true minimum.
    EXPECT_EQ(memoryKeyIndex(Value("123456789012345678901234567890")),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(memoryKeyIndex(Value("-123456789012345678901234567890")),
              -std::numeric_limits<std::int64_t>::max());
    // Forms that a lenient integer parser might take are refused: spaces, a plus sign,
    // underscores, a hex prefix. The last entry is a non-ASCII digit in UTF-8.
    for (const char* bad : {"", "-", " 7", "7 ", "+7", "1_0", "7\n", "0x7", "--1", "\xd9\xa3"}) {
        EXPECT_THROW(memoryKeyIndex(Value(bad)), ValueError) << bad;
    }
    EXPECT_THROW(memoryKeyIndex(Value(7)), TypeError);
}

TEST(RisMemoryTest, PatternTextDecodesByPairs) {
    // White space may stand between pairs but not inside one, so "0 0" fails below. Upper and
    // lower case are equal.
    EXPECT_EQ(decodePatternHex(Value("00ff7F a0\n\t0B ")), std::string("\x00\xff\x7f\xa0\x0b", 5));
    EXPECT_EQ(decodePatternHex(Value("")), "");
    for (const char* bad : {"0", "0 0", "0x00", "g0", "00-11"}) {
        EXPECT_THROW(decodePatternHex(Value(bad)), ValueError) << bad;
    }
    EXPECT_THROW(decodePatternHex(Value::bytes("00")), TypeError);
}

TEST(RisMemoryTest, DataBlockDeclaresItsCountAndCarriesTheEnding) {
    // Data made of line feeds shows that bytes resembling the ending pass unchanged. The count
    // covers the 128 data bytes and leaves out the ending.
    const std::string pattern(128, '\n');
    EXPECT_EQ(memoryDataBlock(pattern, "\r\n"), "#3128" + pattern + "\r\n");
    EXPECT_EQ(memoryDataBlock("ab", "\n"), "#12ab\n");
}

}  // namespace
}  // namespace orv
