#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Code-point level access to the core's UTF-8 text, with CPython's character properties.
namespace orv::unicode {

// Bytes that are not well-formed UTF-8 decode one by one to U+DC80..U+DCFF, as Python's
// "surrogateescape" handler does: text from a device stays printable and nothing is lost.
inline constexpr char32_t kEscapeBase = 0xDC00;

// Decodes the code point starting at text[pos] and moves pos past it. pos < text.size().
char32_t next(std::string_view text, std::size_t& pos);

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
