// The surface controller's pattern words and hexadecimal pattern text.
#include "orv/drivers/surface/ris_pattern_codec.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

using namespace drivers::surface;

Value row(std::initializer_list<Value> head, std::size_t width) {
    ValueList states(head);
    states.resize(width, Value(0));
    return Value(std::move(states));
}

TEST(RisPatternCodecTest, WordsTakeTheFirstStatesByTruth) {
    const ValueList rows{row({1}, 32), row({Value(2), 0, Value(-1), Value(true)}, 33), row({}, 32)};
    const ValueList words = rowWords(rows, 32);
    EXPECT_EQ(words, (ValueList{Value(0x80000000LL), Value(0xB0000000LL), Value(0)}));
    EXPECT_EQ(hexWordsText(words), "['0x80000000', '0xb0000000', '0x0']");
    EXPECT_THROW(rowWords(ValueList{row({1}, 31)}, 32), IndexError);
}

TEST(RisPatternCodecTest, HexTextReadsTheFirstBitOfEachStretchedElement) {
    // 0xCF: 1100 1111, the pair-stretched row 1, 0, 1, 1.
    const std::string text = "CF000000" + std::string(8, '0') + "80000000";
    EXPECT_EQ(patternFromHex(text, 3, 4, 2),
              Value(ValueList{row({1, 0, 1, 1}, 4), row({}, 4), row({1}, 4)}));
    // Rows past the end of the text read as zeros.
    EXPECT_EQ(patternFromHex("f", 2, 2, 1), Value(ValueList{row({1, 1}, 2), row({}, 2)}));
    EXPECT_THROW(patternFromHex("0x80", 1, 4, 1), ValueError);
}

}  // namespace
}  // namespace orv
