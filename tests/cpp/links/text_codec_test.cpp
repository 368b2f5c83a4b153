// Python text operations of the links, checked against what CPython returns.
#include "orv/links/text_codec.hpp"

#include <gtest/gtest.h>

#include "orv/base/errors.hpp"

namespace orv::text {
namespace {

TEST(TextCodec, StripFollowsPythonWhiteSpace) {
    // str.strip() knows Unicode white space (U+3000, U+0085, U+001C); bytes.strip() only ASCII.
    EXPECT_EQ(strip("\xe3\x80\x80 a\x1c\xc2\x85 "), "a");
    EXPECT_EQ(strip(" a b\r\n", Side::Right), " a b");
    EXPECT_EQ(strip(" \t\r\n"), "");
    EXPECT_EQ(stripBytes("\x1c a \x0b"), "\x1c a");
    EXPECT_EQ(stripBytes(" \x05\n", Side::Right), " \x05");
}

TEST(TextCodec, Utf8IsStrict) {
    EXPECT_EQ(decodeUtf8("\xc2\xb0"
                         "C"),
              "\xc2\xb0"
              "C");
    for (const char* bad : {"\xc3\x28", "\xff", "\xed\xa0\x80", "\xc0\xaf", "ok\xe2\x82"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeUtf8(bad), ValueError);
    }
    EXPECT_THROW(encodeUtf8("\xed\xb2\x80"), ValueError);  // a lone surrogate escape
}

TEST(TextCodec, UnicodeEscapeDecodesAsCPython) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\\tb\\x41\xe9\\u00e9 \\q", "a\tbA\xc3\xa9\xc3\xa9 \\q"},
        {"\\101\\0\\1234", std::string("A\0S4", 4)},
        {"line\\\ncont", "linecont"},
        {"\\U0001F600", "\xf0\x9f\x98\x80"},
        {"\\\"\\'\\\\", "\"'\\"},
        {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decodeUnicodeEscape(in), out);
    }
    for (const char* bad : {"\\", "\\x4", "\\u12", "\\U00110000", "\\N{BULLET}", "\\ud800"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeUnicodeEscape(bad), ValueError);
    }
}

}  // namespace
}  // namespace orv::text
