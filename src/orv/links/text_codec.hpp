#pragma once

#include <string>
#include <string_view>

// Python's byte-string operations the TCP link applies to commands and replies, with
// Python's results: the link's messages and replies must read as the instruments' users
// know them. Text methods (strip, decode) are in pysem/str_methods.hpp.
namespace orv::text {

// bytes.strip() / bytes.rstrip(): ASCII white space only.
std::string stripBytes(std::string_view data, bool left = true);

// str.encode("utf-8") of text that may hold lone surrogates (from the surrogate escapes of
// the value model): UnicodeEncodeError (a ValueError) for those, as the strict encoder
// refuses them.
std::string_view encodeUtf8(std::string_view utf8);

// bytes.decode("unicode-escape"): bytes as Latin-1 with Python's backslash escapes replaced;
// ValueError for a malformed escape. \N{name} escapes are refused, there is no name table.
std::string decodeUnicodeEscape(std::string_view data);

}  // namespace orv::text
