#pragma once

#include <string>
#include <string_view>

// json.loads's reading of bytes, before any JSON is read: the encoding json.detect_encoding
// names (a UTF-8, UTF-16 or UTF-32 byte-order mark, else the zero bytes of BOM-less UTF-16
// and UTF-32, else UTF-8), decoded with "surrogatepass" as json.loads decodes it. A server's
// reply in any of these reads as Python's own json reads it.
namespace orv::json {

// The text of `bytes` as UTF-8 (a lone surrogate in its 3-byte form): a view of `bytes`, its
// BOM skipped, where they are UTF-8 already, else written into `storage`. Throws
// UnicodeDecodeError with the codec's name, positions and reason where Python's codec refuses.
std::string_view textOfBytes(std::string_view bytes, std::string& storage);

}  // namespace orv::json
