#include "orv/pysem/errors.hpp"

#include <fmt/format.h>

#include <cstring>

#include "orv/pysem/pytext.hpp"

namespace orv {

OSError::OSError(int err, const std::string& filename)
    : Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " +
            pysem::strRepr(filename)),
      errno_(err),
      filename_(filename) {}

namespace {

std::string decodeErrorText(const std::string& encoding, const std::string& object,
                            std::size_t start, std::size_t end, const std::string& reason) {
    const std::string codec = "'" + encoding + "' codec can't decode ";
    if (end - start == 1) {
        return codec +
               fmt::format("byte 0x{:02x} in position {}: ",
                           static_cast<unsigned char>(object[start]), start) +
               reason;
    }
    return codec + fmt::format("bytes in position {}-{}: ", start, end - 1) + reason;
}

}  // namespace

UnicodeDecodeError::UnicodeDecodeError(std::string encoding, std::string object, std::size_t start,
                                       std::size_t end, std::string reason)
    : ValueError(decodeErrorText(encoding, object, start, end, reason)),
      encoding_(std::move(encoding)),
      object_(std::move(object)),
      start_(start),
      end_(end),
      reason_(std::move(reason)) {}

}  // namespace orv
