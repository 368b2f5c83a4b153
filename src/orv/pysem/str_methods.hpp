#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Python's text methods the library applies to names and device fields, with CPython's
// character rules.
namespace orv::pysem {

// data.decode("utf-8"): UnicodeDecodeError on malformed bytes, as Python's strict decoder
// words it.
std::string decodeUtf8(std::string_view data);

// The check behind it for the bytes data[from, to) alone, for a reader that decodes a text as
// it goes: the error still names its position in the whole of `data`, which is its object.
void checkUtf8(std::string_view data, std::size_t from = 0,
               std::size_t to = std::string_view::npos);

// text.strip(): white space as str.isspace() sees it, at both ends.
std::string strip(std::string_view text);
// text.rstrip(): the same, at the end only.
std::string rstrip(std::string_view text);
// strip() of a text its owner gives up: a long one is not copied.
void stripInPlace(std::string& text);

// text.split(separator): every field, empty ones included, so "" gives one empty field.
std::vector<std::string> split(std::string_view text, char separator);

// text.replace(old, new); an empty `old` leaves the text as it is.
std::string replace(std::string_view text, std::string_view old, std::string_view replacement);

}  // namespace orv::pysem
