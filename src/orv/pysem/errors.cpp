#include "orv/pysem/errors.hpp"

#include <fmt/format.h>

#include <cstring>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

OSError::OSError(int err, const std::string& filename)
    : Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
            pysem::strRepr(filename)),
      errno_(err),
      filename_(filename) {}

namespace {

// "character '\ud800' in position 1" or "characters in position 0-1", as Python words it.
std::string encodeErrorText(std::string_view text, std::size_t start, std::size_t end,
                            const std::string& reason) {
    if (end - start != 1) {
        return fmt::format("'utf-8' codec can't encode characters in position {}-{}: {}", start,
                           end - 1, reason);
    }
    const std::size_t at = unicode::prefixBytes(text, start);
    const std::string one(text.substr(at, unicode::prefixBytes(text.substr(at), 1)));
    const std::string shown = pysem::strRepr(one);
    return fmt::format("'utf-8' codec can't encode character {} in position {}: {}", shown, start,
                       reason);
}

}  // namespace

UnicodeEncodeError::UnicodeEncodeError(std::string text, std::size_t start, std::size_t end,
                                       std::string reason)
    : ValueError(encodeErrorText(text, start, end, reason)),
      text_(std::move(text)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

}  // namespace orv
