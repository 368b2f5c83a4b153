#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The core's text encoded for the outside as Python encodes a str. The core holds a Python
// str's lone surrogates in their 3-byte form, and reads a stray byte as the surrogate
// "surrogateescape" gives it; neither may leave in that form.
namespace orv::pysem {

// The first surrogate of the text (a 3-byte form, or a stray byte the core reads as one), as
// text of its own; none where it holds none.
std::optional<std::string> firstSurrogate(std::string_view text);

// str.encode("utf-8"): the text itself, or UnicodeEncodeError "surrogates not allowed" over
// the first run of surrogates.
std::string_view utf8Encode(std::string_view text);

// os.fsencode, with the UTF-8 file-system encoding and "surrogateescape": a surrogate
// U+DC80..U+DCFF becomes its byte; any other raises UnicodeEncodeError over its run of
// surrogates, from the first one that has no byte. Stray bytes are a name already and pass.
std::string fsEncode(std::string_view name);

// The same for a path about to be handed to the system, which would take only the part before
// a NUL: ValueError "embedded null byte" for a path holding one, as open() and os.makedirs()
// refuse it (after the encoding's own error, as they check).
std::filesystem::path fsPath(const std::filesystem::path& path);

// Whether fsPath takes the path: tests such as os.path.exists answer false for one it refuses.
bool fsEncodable(const std::filesystem::path& path);

// os.path.exists: false for a path fsPath refuses and for one the system cannot look up.
bool pathExists(const std::filesystem::path& path);

}  // namespace orv::pysem
