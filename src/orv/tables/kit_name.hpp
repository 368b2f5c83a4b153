#pragma once

#include <algorithm>
#include <string_view>

namespace orv::tables {

// Whether a kit name may become part of a kit file's name ("TESSEL_" + name + ".csv"): only
// [A-Za-z0-9._+-], not empty, no "..", so it cannot leave the files directory. "+" and "-"
// are allowed because every time-stamped custom-kit name ends in a UTC offset.
inline bool isSafeKitName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // Spelled out rather than std::isalnum, which depends on the C locale.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

}  // namespace orv::tables
