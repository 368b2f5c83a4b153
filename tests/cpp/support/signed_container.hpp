#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orv/update/digests.hpp"
#include "orv/update/image_container.hpp"

namespace orv::testing {

inline std::string bigEndianWord(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A ".tbin" container whose digests are keyed with `key`; `gap` filler bytes sit between the
// header area and the image, and the reserved word holds a pattern no reader may depend on.
inline std::string signedContainer(std::string_view header_area, std::string_view image,
                                   std::string_view key, std::size_t gap = 0) {
    const std::size_t start = update::kPreambleSize + header_area.size() + gap;
    return bigEndianWord(static_cast<std::uint32_t>(header_area.size())) +
           bigEndianWord(static_cast<std::uint32_t>(image.size())) +
           bigEndianWord(static_cast<std::uint32_t>(start)) + bigEndianWord(0xA5A5A5A5) +
           update::hmacSha256(key, header_area) + update::hmacSha256(key, image) +
           std::string(header_area) + std::string(gap, '\x7f') + std::string(image);
}

}  // namespace orv::testing
