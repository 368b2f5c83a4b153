#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Reads comma-separated rows the way a default CSV reader over a text file does: lines end
// at "\n", "\r\n" or "\r"; a NUL is a character like any other, as Python's csv keeps it
// (or dropped before splitting, for the one table whose lines lose their NULs); double quotes
// quote a cell ("" inside is one quote, a quoted cell may span lines, text after a closing
// quote is kept); cells are not trimmed. An empty line is a row without cells. Text must be
// UTF-8, decoded as a text file's reader decodes it, in chunks of 8192 bytes: a malformed
// sequence throws UnicodeDecodeError when the first row that needs its chunk is reached,
// naming its position in the whole text.
namespace orv::tables {

enum class NulRule { Drop, Keep };

class CsvRows {
public:
    CsvRows(std::string_view text, NulRule nul) : text_(text), dropNul_(nul == NulRule::Drop) {}

    // Fills `cells` with the next row; false once the text is exhausted. The views stay
    // valid until the next call.
    bool next(std::vector<std::string_view>& cells);

private:
    // A cell that quoting or dropped NULs changed: its text lives in the row's arena.
    struct Copied {
        std::size_t cell;
        std::size_t start;
        std::size_t size;
    };

    bool plainRow(std::vector<std::string_view>& cells);
    void decodedThrough(std::size_t end);
    bool generalRow(std::vector<std::string_view>& cells);
    void readCell(std::vector<std::string_view>& cells);
    void readQuoted(std::string& copy);
    bool atLineEnd() const;
    void skipLineEnd();
    char peekSkippingNul();
    bool droppedNul(char c);

    std::string_view text_;
    const bool dropNul_;
    std::size_t pos_ = 0;
    std::size_t decoded_ = 0;  // the text before it was checked
    std::string arena_;
    std::vector<Copied> copied_;
};

}  // namespace orv::tables
