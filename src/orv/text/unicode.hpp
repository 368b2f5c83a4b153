#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Code-point level access to the core's UTF-8 text, with CPython's character properties.
namespace orv::unicode {

// Bytes that are not well-formed UTF-8 decode one by one to U+DC80..U+DCFF, as Python's
// "surrogateescape" handler does: text from a device stays printable and nothing is lost.
inline constexpr char32_t kEscapeBase = 0xDC00;

// Decodes the code point starting at text[pos] and moves pos past it. pos < text.size().
// A surrogate's 3-byte form (a Python str's lone surrogate, carried as "surrogatepass" writes
// it) reads as that surrogate. Checks of bytes as Python's strict decoder reads them use
// firstUtf8Fault, which refuses those forms.
char32_t next(std::string_view text, std::size_t& pos);

// The first byte at or after `pos` that is not ASCII (text.size() where none is), 32 and then
// eight bytes at a time: nearly all of the core's text (command lines, log lines, tables, long
// replies) is ASCII.
inline std::size_t skipAscii(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    for (std::uint64_t four[4]; text.size() - pos >= sizeof four; pos += sizeof four) {
        std::memcpy(four, text.data() + pos, sizeof four);
        if ((four[0] | four[1] | four[2] | four[3]) & kHighBits) break;
    }
    for (std::uint64_t eight = 0; text.size() - pos >= sizeof eight; pos += sizeof eight) {
        std::memcpy(&eight, text.data() + pos, sizeof eight);
        if (eight & kHighBits) break;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

// Where `text` stops being well-formed UTF-8 as Python's strict decoder reads it: the bytes
// the decoder names (the offending sequence's lead and the continuation bytes valid so far;
// all of a sequence cut short by the end) and its reason ("invalid start byte", "unexpected
// end of data", "invalid continuation byte"); none where all of it is well formed.
struct Utf8Fault {
    std::size_t at;
    std::size_t end;  // one past the last byte named
    const char* reason;
};
std::optional<Utf8Fault> firstUtf8Fault(std::string_view text);

// The first byte `next` reads as a stray byte: UTF-8 as "surrogatepass" decodes it stops
// there. A surrogate's 3-byte form is a character here, as in a Python str.
std::optional<std::size_t> firstStrayByte(std::string_view text);

// The surrogate whose 3-byte form starts at text[pos], if one does.
std::optional<char32_t> surrogateAt(std::string_view text, std::size_t pos);

// Appends cp as UTF-8; surrogates are written as three bytes, as "surrogatepass" does.
void appendUtf8(std::string& out, char32_t cp);

// len(str): the number of code points.
std::size_t length(std::string_view text);

// Byte length of the first `count` code points (all of text if it has fewer).
std::size_t prefixBytes(std::string_view text, std::size_t count);

bool isPrintable(char32_t cp);  // str.isprintable() of one character
bool isSpace(char32_t cp);      // str.isspace() of one character
int decimalValue(char32_t cp);  // unicodedata.decimal(ch, -1)

}  // namespace orv::unicode
