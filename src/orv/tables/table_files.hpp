#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/pysem/str_methods.hpp"

// File access of the table managers. Names that become paths are checked, and files are
// replaced through a temporary file so a failure never leaves a half-written table.
namespace orv::tables::files {

// The entries of `dir` whose names start with `prefix` and end with `suffix` (as the pattern
// prefix*suffix), in directory order, as "dir/name". A missing directory lists nothing.
std::vector<std::string> listMatching(const std::filesystem::path& dir, std::string_view prefix,
                                      std::string_view suffix);

// The whole file; OSError "[Errno N] text: 'path'" when it cannot be read. Only a regular
// file is read: a FIFO, a device, a socket or a directory under the name fails before a
// byte is read (a FIFO would wait for a writer, a device may never end).
std::string readText(const std::filesystem::path& path);

// `text` with each "\r\n" and each lone "\r" read as "\n", as a text file's universal newlines
// give them: a JSON reader's error positions count a line ending as one character.
std::string withUniversalNewlines(std::string text);

// The same read as a host's open(path).read() reads text: UnicodeDecodeError, positioned in
// the whole file, where it is not UTF-8.
inline std::string readDecodedText(const std::filesystem::path& path) {
    std::string text = readText(path);
    pysem::checkUtf8(text);
    return withUniversalNewlines(std::move(text));
}

// The same for a file of at most `maxBytes`; none for a longer one. A regular file's size is
// checked before anything is read; a stream (a pipe, a device) is read up to one byte past
// the bound.
std::optional<std::string> readTextWithin(const std::filesystem::path& path, std::size_t maxBytes);

// Creates or truncates `path` and writes `content` to it, as a host's open(path, "w") does:
// text holding a lone surrogate fails with UnicodeEncodeError after the truncation. Names
// are encoded as os.fsencode does, here and below.
void writeText(const std::filesystem::path& path, std::string_view content);

// Writes `content` to a temporary file and renames it over `path`. The kernel follows a
// symbolic link, under its own rules as for open(path, "w"), and the file at its end is
// replaced, through the folder it was found in, beside it: the link stays, and a link whose
// target's folder is missing fails the write untouched. A FIFO, a device or a socket there
// fails with ENXIO and is left as it is. The replacement keeps the owner, group, mode,
// extended attributes and inode flags of the file it replaces. A table the caller may not
// write fails as open(path, "w") would, with nothing made; the table is written in place,
// its new size reserved first, where a replacement would lose what it has (other names, an
// owner or attribute the caller cannot give), where the path changed under the save, and
// where the system refuses the replacement but not a plain write (a folder that takes no new
// file, a bind-mounted table, a full disk); in an append-only folder, which would keep every
// temporary name, the table is written in place or made under its own name; a table whose
// name leaves no room for a temporary name beside it is too (a new one appears complete where
// the file system allows). Saves racing one another end as os.replace calls do: the last
// rename wins, a save never writes into a file its name no longer holds (it finds the table
// again), and a race it lost is not its failure. The temporary file has no name until
// complete where the file system allows, and each save clears what killed saves of the same
// table left beside it. Text the UTF-8 file cannot hold fails before anything is written.
void writeAtomically(const std::filesystem::path& path, std::string_view content);

// Removes the file; OSError as readText when it cannot.
void remove(const std::filesystem::path& path);

}  // namespace orv::tables::files
