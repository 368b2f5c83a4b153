#pragma once

#include <optional>
#include <string>
#include <string_view>

// The key both image readers check container digests with: an 8-digit prefix followed by the
// header's device-type codes. The prefix is a setting, so that a site signing its own images
// can use its own; it is never logged.
namespace orv::update {

inline constexpr std::string_view kDefaultImageKeyPrefix = "47120583";
inline constexpr const char* kImageKeyPrefixEnv = "ORV_IMAGE_KEY_PREFIX";
inline constexpr const char* kInvalidPrefixMessage = "Image key prefix setting is invalid";

// A prefix set here wins over the environment; nullopt returns to the environment (and, when
// that is unset, to the default). The value is checked when an image is read, not here.
void setImageKeyPrefix(std::optional<std::string> prefix);

// The prefix in force for one read: the setter's, else ORV_IMAGE_KEY_PREFIX as it is now,
// else the default. nullopt when that value is not exactly 8 ASCII digits.
std::optional<std::string> imageKeyPrefix();

// The key of one container: the prefix followed by the device-type code text.
std::string imageKey(std::string_view prefix, std::string_view type_codes);

}  // namespace orv::update
