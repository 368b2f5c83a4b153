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

// The rows a text file's reader hands out before a malformed byte: those of the 8192-byte
// chunks before the one holding it, as CPython's reader gives them (counted there).
TEST(CsvRows, MalformedTextFailsWhereATextFileReaderFails) {
    std::string lines;
    for (int i = 0; i < 2048; ++i) lines += "a,b\n";  // one chunk exactly
    const std::string cut = lines.substr(0, lines.size() - 4) + "a,\xe2\x82\xac\n";
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"a,b\n\"q\xc3\xa9\",\xc3\xa9\nok,\xff\n", 0},
        {lines + "ok,\xff\n", 2048},
        {std::string(lines).replace(8191, 1, "\r") + "ok,\xff\n", 2047},  // "\r" waits for "\n"
        {cut + "ok,\xff\n", 2047},  // the cut character's row needs the next chunk
    };
    for (const auto& [text, readable] : cases) {
        CsvRows rows(text, NulRule::Drop);
        std::vector<std::string_view> cells;
        std::size_t read = 0;
        try {
            while (rows.next(cells)) ++read;
            ADD_FAILURE() << "accepted 0xff";
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(e.object(), text);  // the whole text, with positions in it
            EXPECT_EQ(e.start(), text.size() - 2);
        }
        EXPECT_EQ(read, readable) << text.substr(0, 20);
    }
}

}  // namespace
}  // namespace orv::tables
