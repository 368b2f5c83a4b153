/*
 * Each part is cut off the front of one shrinking view: scheme, then authority, then whatever is
 * left as the path. Only the characters of the scheme are checked, and nothing is percent-decoded.
 */
#include "orv/update/image_url.hpp"

#include "orv/text/ascii.hpp"

namespace orv::update {

namespace {

bool isSchemeChar(char c) { return ascii::isAlnum(c) || c == '+' || c == '-' || c == '.'; }

}  // namespace

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    const std::size_t colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0 && ascii::isAlpha(url[0])) {
        bool valid = true;
        for (char c : url.substr(0, colon)) valid = valid && isSchemeChar(c);
        // A bad scheme leaves the text whole: "a/b:c" stays a path, colon included.
        if (valid) {
            parts.scheme = ascii::lower(url.substr(0, colon));
            url.remove_prefix(colon + 1);
        }
    }
    if (url.substr(0, 2) == "//") {
        const std::size_t end = url.find_first_of("/?#", 2);
        // In "//host/x" end is 6, counted from the slashes, hence the length 6 - 2.
        parts.netloc = std::string(url.substr(2, end == std::string_view::npos ? end : end - 2));
        url.remove_prefix(end == std::string_view::npos ? url.size() : end);
    }
    parts.path = std::string(url.substr(0, url.find_first_of("?#")));
    return parts;
}

bool isUrl(std::string_view text) {
    const UrlParts parts = splitUrl(text);
    return !parts.scheme.empty() && !parts.netloc.empty();
}

}  // namespace orv::update
