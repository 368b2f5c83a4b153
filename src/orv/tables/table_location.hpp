#pragma once

#include <filesystem>
#include <string>

#include "orv/tables/file_descriptors.hpp"

// Where a save finds its table. The kernel follows the links to it, under its own rules
// (fs.protected_symlinks refuses a link another user planted in a shared sticky folder), as
// for the host's open(path, "w"); every later step of the save goes through the folder found
// here, so nothing swapped into the path meanwhile sends a step elsewhere.
namespace orv::tables::files::detail {

struct TableLocation {
    // The table open for writing, as the host's open(path, "w") reaches it but not truncated;
    // none where its name is missing (the end of a dangling link is made by that open).
    Fd table;
    // The folder holding the table's name, and the name in it: beside the file a plain open
    // writes, at the end of the links (`end`, for messages). None where it could not be
    // opened.
    Fd folder;
    std::string name;
    std::filesystem::path end;
    // Whether `folder` is the table's: it held `table` under `name` when checked, or, for a
    // new table, it is where the table is made. Where it is not (a path changed under the
    // save), only the open table is sure to be the file a plain open writes.
    bool inFolder = false;
};

// Finds the table named `path`. Fails as the host's open(path, "w") would fail (a table the
// user may not write, a link the kernel will not follow, a missing folder), with EISDIR for a
// folder and ENXIO for a FIFO, a device or a socket, which no save may replace or write.
TableLocation locateTable(const std::filesystem::path& path);

// Whether the open table still has the name the save found it under. Where the path changed
// under the save that name is not known, and any name counts. A table that has none lost it to
// another save's rename: nobody reads such a file again.
bool stillNamed(const TableLocation& at);

}  // namespace orv::tables::files::detail
