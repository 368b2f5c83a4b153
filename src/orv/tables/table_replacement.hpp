#pragma once

#include <filesystem>
#include <string_view>

#include "orv/tables/file_descriptors.hpp"
#include "orv/tables/table_leftovers.hpp"
#include "orv/tables/table_location.hpp"

// The new content of a table made complete, synced and locked before it takes any name the
// table's readers look at. Each step works through the folder the table was found in.
namespace orv::tables::files::detail {

// Thrown where the replacement cannot be given what the table has.
struct CannotCarryOver {};

// The complete new content under a temporary name beside the table, still locked by its
// writer.
struct Replacement {
    TemporaryName name;
    Fd file;
};

// The replacement of the table found as `at`, given the table's owner, group, mode, attributes
// and inode flags before its content. Written with no name where the file system and /proc
// allow (a kill then leaves nothing), else under its temporary name; which of the two is
// known before the content is written. Throws CannotCarryOver, or OSError naming `path` for a
// step the system refused.
Replacement makeReplacement(const TableLocation& at, std::string_view content,
                            const std::filesystem::path& path);

// Removes a replacement that will not be renamed.
void discard(int folder, const Replacement& made);

// Makes the new table of `at` under its own name: complete before the name appears where the
// file system gives a nameless file, else made empty (O_EXCL) and written there, as a plain
// write makes it. OSError EEXIST where another writer took the name meanwhile.
void makeUnderOwnName(const TableLocation& at, std::string_view content,
                      const std::filesystem::path& path);

}  // namespace orv::tables::files::detail
