#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orv/pysem/value.hpp"

// The Linux distribution's identity from its os-release file, read as Python 3.11's
// platform.freedesktop_os_release() reads it, so that the probe sees what the host
// interpreter would.
namespace orv::os_release {

// Where the file is looked for, in order.
const std::vector<std::string>& standardFiles();

// A dict of text to text: NAME, ID and PRETTY_NAME default to "Linux", "linux", "Linux".
Dict parse(std::string_view text);

// Reads the first of `files` that can be opened. OSError when none can; ValueError when the
// file is not UTF-8.
Dict read(const std::vector<std::string>& files);

}  // namespace orv::os_release
