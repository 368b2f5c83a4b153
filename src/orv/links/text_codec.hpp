#pragma once

#include <string>
#include <string_view>

// The few Python text operations the links apply to commands and replies, with Python's
// results: the links' messages and replies must read as the instruments' users know them.
namespace orv::text {

enum class Side { Both, Right };

// str.strip() / str.rstrip() of UTF-8 text: Unicode white space, as str.isspace().
std::string strip(std::string_view utf8, Side side = Side::Both);

// bytes.strip() / bytes.rstrip(): ASCII white space only.
std::string stripBytes(std::string_view data, Side side = Side::Both);

// bytes.decode("utf-8") in strict mode: ValueError when the bytes are not well-formed.
std::string decodeUtf8(std::string_view data);

// str.encode("utf-8") of text that may hold lone surrogates (from the surrogate escapes of
// the value model): ValueError for those, as the strict encoder refuses them.
std::string_view encodeUtf8(std::string_view utf8);

// bytes.decode("unicode-escape"): bytes as Latin-1 with Python's backslash escapes replaced;
// ValueError for a malformed escape. \N{name} escapes are refused, there is no name table.
std::string decodeUnicodeEscape(std::string_view data);

}  // namespace orv::text
