// The row reader against what CPython's csv.reader yields for the same text read as a
// text file (lines with NULs removed).
#include "orv/tables/csv_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/pysem/errors.hpp"

namespace orv::tables {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows readAll(std::string_view text) {
    CsvRows rows(text);
    std::vector<std::string_view> cells;
    Rows out;
    while (rows.next(cells)) out.emplace_back(cells.begin(), cells.end());
    return out;
}

TEST(CsvRows, MatchesCPythonReader) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"a,b,c\n", {{"a", "b", "c"}}},
        {"\n", {{}}},
        {",\n", {{"", ""}}},
        {"a,\n", {{"a", ""}}},
        {"a", {{"a"}}},
        {"\"a,b\",c\n", {{"a,b", "c"}}},
        {"\"a\"\"b\"\n", {{"a\"b"}}},
        {"\"ab\"c,d\n", {{"abc", "d"}}},
        {"x\"y\",z\n", {{"x\"y\"", "z"}}},
        {" \"a\",b\n", {{" \"a\"", "b"}}},
        {"\"multi\nline\",x\n", {{"multi\nline", "x"}}},
        {"\"multi\r\nline\"\n", {{"multi\nline"}}},
        {"\"open", {{"open"}}},
        {"a\r\nb\rc\n", {{"a"}, {"b"}, {"c"}}},
        {"a\0b,\0\"q\"\n"s, {{"ab", "q"}}},
        {"\0\n"s, {{}}},
        {"a,b\n\nc\n", {{"a", "b"}, {}, {"c"}}},
        {" 1 , 2 \n", {{" 1 ", " 2 "}}},
        // Long rows cross the sixteen-byte blocks of the fast path.
        {"DATA,TX,BOARD,1,CHIP,1,CH,1,GAIN,DB,3.5,PHASE,45\nEND",
         {{"DATA", "TX", "BOARD", "1", "CHIP", "1", "CH", "1", "GAIN", "DB", "3.5", "PHASE", "45"},
          {"END"}}},
        {"0123456789abcdef\"q\",x\n", {{"0123456789abcdef\"q\"", "x"}}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(readAll(text), expected) << "text: " << text;
    }
}

TEST(CsvRows, EmptyTextHasNoRows) { EXPECT_TRUE(readAll("").empty()); }

TEST(Utf8Check, AcceptsWellFormedAndNamesTheFirstBadByte) {
    EXPECT_NO_THROW(checkUtf8("VER,2.0.0\nSN,Größe €𝄞\n"));
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"ab\xff", "byte 0xff in position 2: invalid start byte"},
        {"\xc3", "byte 0xc3 in position 0: unexpected end of data"},
        {"x\xe2\x28\xa1", "byte 0xe2 in position 1: invalid continuation byte"},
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
            checkUtf8(text);
            ADD_FAILURE() << "accepted " << why;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode " + why);
        }
    }
}

TEST(CsvRows, MalformedTextFailsAtItsRow) {
    CsvRows rows("a,b\n\"q\xc3\xa9\",\xc3\xa9\nok,\xff\n");
    std::vector<std::string_view> cells;
    ASSERT_TRUE(rows.next(cells));
    ASSERT_TRUE(rows.next(cells));  // quoted and plain cells with well-formed UTF-8
    EXPECT_EQ(cells, (std::vector<std::string_view>{"q\xc3\xa9", "\xc3\xa9"}));
    try {
        rows.next(cells);
        ADD_FAILURE() << "accepted 0xff";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "'utf-8' codec can't decode byte 0xff in position 16: invalid start byte");
    }
}

}  // namespace
}  // namespace orv::tables
