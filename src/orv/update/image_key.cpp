/*
 * Finds the prefix in force and joins it with type codes into a digest key. The stored setting is
 * shared and guarded by its mutex, while the environment and default are consulted afresh on each
 * call.
 */
#include "orv/update/image_key.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/fork/on_first_use.hpp"

namespace orv::update {

namespace {

struct PrefixSetting {
    ForkSafeMutex mutex;
    std::optional<std::string> value;
};

PrefixSetting& setting() {
    static constinit OnFirstUse<PrefixSetting> s;
    return *s;
}

bool isEightDigits(std::string_view text) {
    return text.size() == 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void setImageKeyPrefix(std::optional<std::string> prefix) {
    std::lock_guard lock(setting().mutex);
    setting().value = std::move(prefix);
}

std::optional<std::string> imageKeyPrefix() {
    std::string prefix;
    {
        std::lock_guard lock(setting().mutex);
        if (setting().value) {
            prefix = *setting().value;
        } else if (const char* env = std::getenv(kImageKeyPrefixEnv)) {
            prefix = env;
        } else {
            prefix = kDefaultImageKeyPrefix;
        }
    }
    // A malformed value does not fall back to the next source: a bad prefix from the setter gives
    // nullopt even when the environment holds a good one.
    if (!isEightDigits(prefix)) return std::nullopt;
    return prefix;
}

// Checks neither part; 8 digits and "009012" make 14 characters.
std::string imageKey(std::string_view prefix, std::string_view type_codes) {
    std::string key(prefix);
    key += type_codes;
    return key;
}

}  // namespace orv::update
