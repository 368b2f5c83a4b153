#pragma once

#include <string_view>

namespace orv {

// Whether a name from outside (a serial number, a kit or table name) may become part of a
// file name: only [A-Za-z0-9._-], not empty, no "..", so it cannot leave its folder or act as
// a wildcard.
bool isSafeFileName(std::string_view name);

}  // namespace orv
