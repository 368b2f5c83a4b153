#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// File names as Python hands them to the system: os.fsencode, with the UTF-8 file-system
// encoding and "surrogateescape". The core holds a Python str's lone surrogates in their 3-byte
// form; a name must not reach the system in that form.
namespace orv::pysem {

// A surrogate U+DC80..U+DCFF (how "surrogateescape" holds an undecodable byte) becomes that
// byte; any other surrogate raises UnicodeEncodeError "surrogates not allowed" over its run of
// surrogates, from the first one that has no byte. Other bytes pass unchanged.
std::string fsEncode(std::string_view name);

// The same for a path about to be handed to the system.
std::filesystem::path fsPath(const std::filesystem::path& path);

// Whether fsPath takes the path: tests such as os.path.exists answer false for one it refuses.
bool fsEncodable(const std::filesystem::path& path);

}  // namespace orv::pysem
