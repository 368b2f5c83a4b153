// Python byte-string operations of the TCP link, checked against what CPython returns.
#include "orv/links/text_codec.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv::text {
namespace {

TEST(TextCodec, ByteStringsStripAsciiOnlyAndTextEncodesStrictly) {
    EXPECT_EQ(stripBytes("\x1c a \x0b"), "\x1c a");  // bytes.strip() knows ASCII space only
    EXPECT_EQ(stripBytes(" \x05\n", false), " \x05");
    EXPECT_EQ(encodeUtf8("\xc2\xb0"), "\xc2\xb0");
    EXPECT_THROW(encodeUtf8("\xed\xb2\x80"), ValueError);  // a lone surrogate escape
    EXPECT_EQ(encodeUtf8("MODULE_CTRL_0,1,2\xc2\xb0,3"), "MODULE_CTRL_0,1,2\xc2\xb0,3");
    try {  // past a run of ASCII, the position is still the surrogate's
        encodeUtf8("MODULE_CTRL_0,1\xed\xb2\x80");
        ADD_FAILURE() << "a surrogate was encoded";
    } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "'utf-8' codec can't encode character '\\udc80' in position 15: surrogates not "
                  "allowed");
    }
}

TEST(TextCodec, UnicodeEscapeDecodesAsCPython) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\\tb\\x41\xe9\\u00e9 \\q", "a\tbA\xc3\xa9\xc3\xa9 \\q"},
        {"\\101\\0\\1234", std::string("A\0S4", 4)},
        {"line\\\ncont", "linecont"},
        {"\\U0001F600", "\xf0\x9f\x98\x80"},
        {"\\\"\\'\\\\", "\"'\\"},
        {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"},
        {"\\ud800", "\xed\xa0\x80"},                     // a lone surrogate
        {"\\ud83d\\ude00", "\xed\xa0\xbd\xed\xb8\x80"},  // a pair stays two
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(decodeUnicodeEscape(in), out);
    }
    for (const char* bad : {"\\", "\\x4", "\\u12", "\\U00110000", "\\N{BULLET}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeUnicodeEscape(bad), ValueError);
    }
}

}  // namespace
}  // namespace orv::text
