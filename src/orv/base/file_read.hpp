#pragma once

#include <cstddef>
#include <limits>
#include <string>

// Reading a file the core only looks at (a system table, a device attribute, a release file):
// through a descriptor that is close-on-exec from the call that opens it, as Python's open()
// makes it, so that a program another thread starts meanwhile takes nothing along. A C++
// stream cannot be opened so.
namespace orv::files {

struct FileRead {
    std::string bytes;
    int error = 0;  // errno of the open or a read that failed; 0 when it was read
};

// Up to `maxBytes` of the file at `path` (a system path, already encoded).
FileRead readFile(const std::string& path,
                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

}  // namespace orv::files
