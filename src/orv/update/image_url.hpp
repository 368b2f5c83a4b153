#pragma once

#include <string>
#include <string_view>

// Telling an image URL from a local path, as a generic-syntax URL split reads it.
namespace orv::update {

struct UrlParts {
    std::string scheme;  // lower case
    std::string netloc;  // the authority after "//"
    std::string path;    // without query and fragment
};

UrlParts splitUrl(std::string_view url);

// A scheme and a network location: "C:\fw.bin" (a drive letter, no "//") and
// "file:///x.bin" (an empty authority) are paths.
bool isUrl(std::string_view text);

}  // namespace orv::update
