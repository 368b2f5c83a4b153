#include "orv/text/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::vector<char32_t> decodeAll(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(unicode::next(text, pos));
    return out;
}

// Expected values are bytes.decode("utf-8", "surrogateescape") in CPython, but for a
// surrogate's 3-byte form, which reads as that surrogate as "surrogatepass" reads it: the
// binding carries a Python str's lone surrogates in that form.
TEST(Utf8, DecodesLikeSurrogateEscape) {
    struct Case {
        std::string bytes;
        std::vector<char32_t> codePoints;
    };
    const Case cases[] = {
        {"A\x7F", {0x41, 0x7F}},
        {"\xC3\xA9", {0xE9}},
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}},
        {"\xC0\xAF", {0xDCC0, 0xDCAF}},                          // overlong
        {"\xF0\x8F\xBF\xBF", {0xDCF0, 0xDC8F, 0xDCBF, 0xDCBF}},  // overlong, four bytes
        {"\xED\xA0\x80", {0xD800}},                              // encoded surrogate
        {"\xED\xB3\xBF\xED\xBF\xBF", {0xDCFF, 0xDFFF}},          // encoded surrogates
        {"\xED\xB3", {0xDCED, 0xDCB3}},                          // a surrogate cut short
        {"\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},  // beyond U+10FFFF
        {"\xE2\x82"
         "A",
         {0xDCE2, 0xDC82, 0x41}},        // cut short
        {"\x80\xFF", {0xDC80, 0xDCFF}},  // no lead byte
        {"\xC3", {0xDCC3}},              // ends inside a sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeAll(c.bytes), c.codePoints) << ::testing::PrintToString(c.bytes);
    }
}

TEST(Utf8, CountsCodePoints) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xFF";  // a, e-acute, emoji, stray byte
    EXPECT_EQ(unicode::length(text), 4u);
    EXPECT_EQ(unicode::prefixBytes(text, 2), 3u);
    EXPECT_EQ(unicode::prefixBytes(text, 3), 7u);
    EXPECT_EQ(unicode::prefixBytes(text, 99), text.size());
}

TEST(Utf8, EncodesEveryLength) {
    std::string out;
    for (char32_t c : {0x24u, 0xA2u, 0x20ACu, 0x10348u}) unicode::appendUtf8(out, c);
    EXPECT_EQ(out, "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88");
}

}  // namespace
}  // namespace orv
