// Python's str.strip / str.split / str.replace / bytes.decode as the core applies them to device
// fields.
#include "orv/pysem/str_methods.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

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
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pysem::strip(in), out) << in;
    EXPECT_EQ(pysem::rstrip(" a b\xe3\x80\x80\r\n"), " a b");
    EXPECT_EQ(pysem::rstrip(" \t "), "");
}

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
    EXPECT_EQ(pysem::replace("aaa", "aa", "b"), "ba");
    EXPECT_EQ(pysem::replace("abc", "", "x"), "abc");
}

TEST(StrMethods, DecodeRefusesMalformedUtf8) {
    EXPECT_EQ(pysem::decodeUtf8("caf\xc3\xa9"), "caf\xc3\xa9");
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_THROW(pysem::decodeUtf8(bad), ValueError) << bad;
    }
}

}  // namespace
}  // namespace orv
