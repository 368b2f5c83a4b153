// The row reader against what CPython's csv.reader yields for the same text read as a
// text file, with the lines' NULs removed first or kept.
#include "orv/tables/csv_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/pysem/errors.hpp"

namespace orv::tables {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows readAll(std::string_view text, NulRule nul = NulRule::Drop) {
    CsvRows rows(text, nul);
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

TEST(CsvRows, KeptNulsAreCharactersAsCPythonReadsThem) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, Rows>> cases = {
        {"5\0"
         "0\n"s,
         {{"5\0"
           "0"s}}},
        {"a\0b,\0\"q\"\n"s, {{"a\0b"s, "\0\"q\""s}}},
        {"\0\n"s, {{"\0"s}}},
        {"\"a\0\"\"b\"\n"s, {{"a\0\"b"s}}},
        {"\"x\"\0,y\n"s, {{"x\0"s, "y"}}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(readAll(text, NulRule::Keep), expected) << "text: " << text;
    }
}

TEST(CsvRows, EmptyTextHasNoRows) { EXPECT_TRUE(readAll("").empty()); }

TEST(CsvRows, MalformedTextFailsAtItsRow) {
    CsvRows rows("a,b\n\"q\xc3\xa9\",\xc3\xa9\nok,\xff\n", NulRule::Drop);
    std::vector<std::string_view> cells;
    ASSERT_TRUE(rows.next(cells));
    ASSERT_TRUE(rows.next(cells));  // quoted and plain cells with well-formed UTF-8
    EXPECT_EQ(cells, (std::vector<std::string_view>{"q\xc3\xa9", "\xc3\xa9"}));
    try {
        rows.next(cells);
        ADD_FAILURE() << "accepted 0xff";
    } catch (const UnicodeDecodeError& e) {
        EXPECT_STREQ(e.what(),
                     "'utf-8' codec can't decode byte 0xff in position 16: invalid start byte");
        EXPECT_EQ(e.object(), "a,b\n\"q\xc3\xa9\",\xc3\xa9\nok,\xff\n");  // the whole text
    }
}

}  // namespace
}  // namespace orv::tables
