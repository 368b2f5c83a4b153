/*
 * Builds the messages of the errors whose text is composed from their parts: failed file calls and
 * codec failures. Each message is finished in the constructor's initializer list, since
 * std::runtime_error takes it at construction, and the parts are stored beside it for later use.
 */
#include "orv/pysem/errors.hpp"

#include <fmt/format.h>

#include <cstring>

#include "orv/pysem/pytext.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

// The code is kept as well as printed, because hostTypeName picks the subclass from it: ENOENT
// becomes FileNotFoundError.
OSError::OSError(int err, const std::string& filename)
    : Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
            pysem::strRepr(filename)),
      errno_(err),
      filename_(filename) {}

namespace {

std::string decodeErrorText(const std::string& encoding, const std::string& object,
                            std::size_t start, std::size_t end, const std::string& reason) {
    const std::string codec = "'" + encoding + "' codec can't decode ";
    // The range is half-open, but the text names its last byte: start 3 and end 5 print "3-4". A
    // single byte is shown by value, so start must lie inside object.
    if (end - start == 1) {
        return codec +
               fmt::format("byte 0x{:02x} in position {}: ",
                           static_cast<unsigned char>(object[start]), start) +
               reason;
    }
    return codec + fmt::format("bytes in position {}-{}: ", start, end - 1) + reason;
}

// "character '\ud800' in position 1" or "characters in position 0-1", as Python words it.
std::string encodeErrorText(const std::string& encoding, std::string_view object, std::size_t start,
                            std::size_t end, const std::string& reason) {
    const std::string codec = "'" + encoding + "' codec can't encode ";
    if (end - start != 1) {
        return codec + fmt::format("characters in position {}-{}: {}", start, end - 1, reason);
    }
    // Here start counts characters while object is indexed in bytes. For the second character of
    // "é€", the first call gives offset 2 and the second a length of 3.
    const std::size_t at = unicode::prefixBytes(object, start);
    const std::string one(object.substr(at, unicode::prefixBytes(object.substr(at), 1)));
    return codec +
           fmt::format("character {} in position {}: {}", pysem::strRepr(one), start, reason);
}

}  // namespace

UnicodeCodecError::UnicodeCodecError(const std::string& message, std::string encoding,
                                     std::string object, std::size_t start, std::size_t end,
                                     std::string reason)
    : UnicodeError(message),
      encoding_(std::move(encoding)),
      object_(std::move(object)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

// The strings are copied, not moved, into the base call: its arguments have no fixed evaluation
// order, so a move could empty them before decodeErrorText reads them.
UnicodeDecodeError::UnicodeDecodeError(std::string encoding, std::string object, std::size_t start,
                                       std::size_t end, std::string reason)
    : UnicodeCodecError(decodeErrorText(encoding, object, start, end, reason), encoding, object,
                        start, end, reason) {}

UnicodeEncodeError::UnicodeEncodeError(std::string encoding, std::string object, std::size_t start,
                                       std::size_t end, std::string reason)
    : UnicodeCodecError(encodeErrorText(encoding, object, start, end, reason), encoding, object,
                        start, end, reason) {}

}  // namespace orv
