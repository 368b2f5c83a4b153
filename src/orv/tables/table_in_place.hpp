#pragma once

#include <filesystem>
#include <string_view>

namespace orv::tables::files::detail {

// Writes `content` over the table open for writing as `fd`, as the host's open(path, "w")
// does for a table the save cannot replace. The new size is reserved before the first byte
// changes, so a full disk or a quota fails the save with the old table whole; a write that
// fails after that leaves only what was written (no old bytes after new ones). Either way
// the failure raises OSError naming `path`.
void writeInPlace(int fd, std::string_view content, const std::filesystem::path& path);

}  // namespace orv::tables::files::detail
