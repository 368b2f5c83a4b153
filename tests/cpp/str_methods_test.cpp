// Python's str.strip / str.split / str.replace / bytes.decode as the core applies them to device
// fields.
#include "orv/pysem/str_methods.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

// Runs each row through both strip and stripInPlace, so the two cannot drift apart. White space is
// matched as whole UTF-8 sequences: a lone A0 is not U+00A0, so it stays and also shields the
// blank behind it.
TEST(StrMethods, StripUsesPythonWhiteSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\x1c\x1f"
         "x\x0b\x0c",
         "x"},  // separators count as space in Python
        {"\xc2\xa0"
         "x\xe3\x80\x80",
         "x"},                               // U+00A0 and U+3000
        {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not space
        {" \t ", ""},
        {"", ""},
        // Either end at a byte of a longer sequence, or malformed bytes there.
        {"\xe3\x80\x80 a\xc3\xa9 \r\n", "a\xc3\xa9"},
        {"\xc2\xa0\xc2\xa0", ""},
        {" x \xc2\x85", "x"},  // U+0085 is space too
        {"x\xe3\x80 ", "x\xe3\x80"},
        {"\xa0 x\xc3", "\xa0 x\xc3"},
        {"\xe3\x80 \xe3\x80\x80", "\xe3\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(pysem::strip(in), out) << in;
        // The row is const and stripInPlace changes its argument, hence the copy.
        std::string in_place = in;
        pysem::stripInPlace(in_place);
        EXPECT_EQ(in_place, out) << in;
    }
    // Only the right end is cut: the line end goes, then U+3000, while the leading blank stays.
    EXPECT_EQ(pysem::rstrip(" a b\xe3\x80\x80\r\n"), " a b");
    EXPECT_EQ(pysem::rstrip(" \t "), "");
}

// The number of fields is the number of separators plus one, so empty fields keep their place and
// even an empty text gives one empty field.
TEST(StrMethods, SplitKeepsEveryField) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"SN,10.0.0.2,5", {"SN", "10.0.0.2", "5"}},
        {"a,,b", {"a", "", "b"}},
        {",a,", {"", "a", ""}},
        {"a", {"a"}},
        {"", {""}},
        {",", {"", ""}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pysem::split(in, ','), out) << in;
    EXPECT_EQ(pysem::split("1.2.11", '.'), (std::vector<std::string>{"1", "2", "11"}));
}

TEST(StrMethods, ReplaceEveryOccurrence) {
    EXPECT_EQ(pysem::replace("S-4410-4410", "-4410", ""), "S");
    EXPECT_EQ(pysem::replace("RVM-4410", "RVM", ""), "-4410");
    // Matches are taken from the left without overlap: the first two letters become b and the
    // third stays.
    EXPECT_EQ(pysem::replace("aaa", "aa", "b"), "ba");
    // An empty search text leaves the input unchanged, whereas Python would insert the replacement
    // around every character.
    EXPECT_EQ(pysem::replace("abc", "", "x"), "abc");
}

TEST(Utf8Check, AcceptsWellFormedAndNamesTheFirstBadByte) {
    // Covers sequences of two, three and four bytes along with ASCII.
    EXPECT_NO_THROW(pysem::checkUtf8("VER,2.0.0\nSN,Größe €𝄞\n"));
    // The message says "byte" with its value for a single bad byte, and "bytes" with an inclusive
    // range for several. In the row with two ASCII runs, 8 + 2 + 8 bytes come first, so the cut
    // sequence is at 18-19.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"ab\xff", "byte 0xff in position 2: invalid start byte"},
        {"\xc3", "byte 0xc3 in position 0: unexpected end of data"},
        {"x\xe2\x28\xa1", "byte 0xe2 in position 1: invalid continuation byte"},
        {"\xe2\x82\n", "bytes in position 0-1: invalid continuation byte"},
        {"\xf0\x9f\x98(", "bytes in position 0-2: invalid continuation byte"},
        {"\xed\xa0\x80", "byte 0xed in position 0: invalid continuation byte"},      // surrogate
        {"\xc0\xaf", "byte 0xc0 in position 0: invalid start byte"},                 // overlong
        {"\xf0\x8f\xbf\xbf", "byte 0xf0 in position 0: invalid continuation byte"},  // overlong
        {"\xf4\x90\x80\x80", "byte 0xf4 in position 0: invalid continuation byte"},  // > U+10FFFF
        // after whole words of ASCII, and inside one
        {"0123456789abcdef\xff", "byte 0xff in position 16: invalid start byte"},
        {"abcdefgh\xc3\xa9ijklmnop\xe2\x82", "bytes in position 18-19: unexpected end of data"},
        {"0123456\xe2\x82", "bytes in position 7-8: unexpected end of data"},
    };
    for (const auto& [text, why] : bad) {
        try {
            pysem::checkUtf8(text);
            // ADD_FAILURE does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted " << why;
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode " + why);
            EXPECT_EQ(e.object(), text);
        }
    }
}

// A reader that checks a text piece by piece still reports the position in the whole of it.
TEST(Utf8Check, APieceIsPlacedInTheWholeText) {
    const std::string text = "ok\n\xc3\xa9,1\nx\xe2\x82";
    // The first eight bytes are two complete lines, 3 + 5 bytes, so the cut sequence after them is
    // not looked at.
    EXPECT_NO_THROW(pysem::checkUtf8(text, 0, 8));
    try {
        // Checking starts at offset 8, yet positions are counted from the start of the text: x is
        // at 8, so the cut sequence starts at 9. The end, 11, is exclusive and equals the text's
        // size.
        pysem::checkUtf8(text, 8);
        ADD_FAILURE() << "accepted a cut sequence";
    } catch (const UnicodeDecodeError& e) {
        EXPECT_EQ(e.encoding(), "utf-8");
        EXPECT_EQ(e.object(), text);
        EXPECT_EQ(e.start(), 9u);
        EXPECT_EQ(e.end(), 11u);
        EXPECT_EQ(e.reason(), "unexpected end of data");
    }
}

// Decoding returns the same UTF-8 bytes when they are well formed. The refused inputs are a bad
// start byte, a cut sequence, a surrogate and an overlong form.
TEST(StrMethods, DecodeRefusesMalformedUtf8) {
    EXPECT_EQ(pysem::decodeUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_THROW(pysem::decodeUtf8(bad), UnicodeDecodeError) << bad;
    }
}

}  // namespace
}  // namespace orv
