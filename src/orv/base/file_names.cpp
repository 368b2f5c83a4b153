#include "orv/base/file_names.hpp"

#include <algorithm>

namespace orv {

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    // Spelled out rather than std::isalnum, which depends on the C locale.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

}  // namespace orv
