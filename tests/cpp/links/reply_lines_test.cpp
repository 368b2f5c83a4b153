// Where reply lines end, however the bytes are cut into reads.
#include "orv/links/reply_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// The lines and what is left unended once every piece was fed, one piece per read; a line
// marked "~" is the rest of a line that began before.
struct LinesCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string unended;
};

std::vector<std::string> readAll(ReplyLines& lines, const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        lines.feed(piece);
        while (std::optional<ReplyLines::Line> line = lines.next()) {
            out.push_back((line->restOfEarlier ? "~" : "") + line->bytes);
        }
    }
    return out;
}

TEST(ReplyLines, LinesEndAtAnyLineEndAndObjectsAtTheirClosingBrace) {
    const std::vector<LinesCase> cases = {
        {"line ends of each kind", {"a\r\nb\nc\rd"}, {"a\r\n", "b\n", "c\r"}, "d"},
        {"a CR LF split between reads", {"a\r", "\nb\r\n"}, {"a\r", "b\r\n"}, ""},
        {"a CR alone, then a CR", {"a\r", "\rb\n"}, {"a\r", "\r", "b\n"}, ""},
        {"one line over many reads", {"1", ".2", ".11\r", "\n"}, {"1.2.11\r"}, ""},
        {"blank lines are lines", {"\r\n\r\nx\n"}, {"\r\n", "\r\n", "x\n"}, ""},
        {"an object without a line end", {"{\"a\": {\"b\": 1}}"}, {"{\"a\": {\"b\": 1}}"}, ""},
        {"an object's line end belongs to it", {"{}", "\r", "\nx\n"}, {"{}", "x\n"}, ""},
        {"braces and quotes inside strings",
         {"{\"a\": \"}\\\"{\", 'b': '}'}\r\nx\n"},
         {"{\"a\": \"}\\\"{\", 'b': '}'}", "x\n"},
         ""},
        // json.loads of such a line finds "Extra data": the object alone is not what came.
        {"more after an object on its line",
         {std::string("{\"a\": 1}\0{}\r\n", 13), "{} x\n"},
         {std::string("{\"a\": 1}\0{}\r\n", 13), "{} x\n"},
         ""},
        // Its rest, written apart, belongs to it: taken as a line of its own, it answered the
        // next command, and every command after it.
        {"more after an object, in a later read",
         {"{\"a\": 1}", " x\n", "y\n"},
         {"{\"a\": 1}", "~ x\n", "y\n"},
         ""},
        {"objects without line ends, one after another",
         {"{\"a\": 1}", " {\"b\": 2}"},
         {"{\"a\": 1}", " {\"b\": 2}"},
         ""},
        {"an unclosed object ends at its line end",
         {"{\"a\": 1\r\nb\n"},
         {"{\"a\": 1\r\n", "b\n"},
         ""},
        {"a pretty-printed object spans its lines",
         {"{\n  \"a\": [\n    1,\n    {}\n  ]\n}\r\nx\n"},
         {"{\n  \"a\": [\n    1,\n    {}\n  ]\n}", "x\n"},
         ""},
        {"a pretty-printed object over many reads",
         {"{\r\n", "  \"a\": 1", "\r\n", "}", "\r\n"},
         {"{\r\n  \"a\": 1\r\n}"},
         ""},
        {"an object broken inside a string",
         {"{\"a\": \"b\r\n{\"c\": 1}\n"},
         {"{\"a\": \"b\r\n", "{\"c\": 1}"},
         ""},
        {"an object broken after a comma, another after it",
         {"{\"a\": 1,\n{\"c\": 1}\n"},
         {"{\"a\": 1,\n", "{\"c\": 1}"},
         ""},
        {"an object broken before text", {"{\"a\": 1\nok\n"}, {"{\"a\": 1\n", "ok\n"}, ""},
        {"a brace inside a line is text", {"ok {x}\n"}, {"ok {x}\n"}, ""},
        {"leading blanks before an object", {"  {\"a\": 1}  \r\n"}, {"  {\"a\": 1}", "  \r\n"}, ""},
    };
    for (const LinesCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyLines lines;
        EXPECT_EQ(readAll(lines, c.pieces), c.lines);
        EXPECT_EQ(lines.partial(), c.unended);
    }
}

TEST(ReplyLines, WhatWasDroppedDecidesWhereTheNextLineStarts) {
    struct DropCase {
        const char* name;
        std::string dropped;
        std::vector<std::string> lines;  // of "K\r\nnext\r\n" read after the drop
    };
    const std::vector<DropCase> cases = {
        {"whole lines", "a\r\nb\r\n", {"K\r\n", "next\r\n"}},
        {"a line cut short", "a\r\nO", {"~K\r\n", "next\r\n"}},
        {"only the start of a line", "O", {"~K\r\n", "next\r\n"}},
        {"a CR whose LF is still to come", "a\r", {"K\r\n", "next\r\n"}},
        {"a binary reply", std::string("\x00\x01", 2), {"K\r\n", "next\r\n"}},
        {"the refusal", "\xff", {"K\r\n", "next\r\n"}},
        {"a whole object", "{\"RetCode\": 0}", {"~K\r\n", "next\r\n"}},
        {"a whole object and its line end", "{\"RetCode\": 0}\r\n", {"K\r\n", "next\r\n"}},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyLines lines;
        lines.dropped(c.dropped);
        EXPECT_EQ(readAll(lines, {"K\r\nnext\r\n"}), c.lines);
    }

    // The rest of an exchange is dropped the same way; a new stream starts clean.
    ReplyLines lines;
    lines.feed("a\r\nb");
    ASSERT_TRUE(lines.next());
    EXPECT_EQ(lines.takeRest(), "b");
    lines.feed("K");
    EXPECT_FALSE(lines.partialMayBeAnswer());
    lines.reset();
    EXPECT_EQ(readAll(lines, {"K\r\n"}), std::vector<std::string>{"K\r\n"});

    // An answer taken without its line end: its rest is marked when its line end comes, and
    // what comes without one may be the next answer of an instrument that ends no line.
    lines.feed("A ");
    EXPECT_EQ(lines.takeUnended(), "A ");
    lines.feed("0");
    EXPECT_TRUE(lines.partialMayBeAnswer());
    EXPECT_EQ(readAll(lines, {"\r\nnext\r\n"}), (std::vector<std::string>{"~0\r\n", "next\r\n"}));
}

TEST(ReplyLines, AnEndlessLineIsToldAtItsBound) {
    ReplyLines lines;
    const std::string piece(ReplyLines::kMaxLine / 2, 'x');
    lines.feed(piece);
    lines.feed(piece);
    EXPECT_FALSE(lines.next());
    EXPECT_FALSE(lines.tooLong());
    lines.feed("x");
    EXPECT_TRUE(lines.tooLong());
}

}  // namespace
}  // namespace orv
