#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "orv/base/value.hpp"

namespace orv {

// Where a text key was found in a dict last time. A lookup made many times a second in a dict
// that seldom changes looks there first and takes the entry when its key is still that text:
// keys are unique, so it is the entry a search would find, whatever the dict went through
// meanwhile. Otherwise it searches and remembers. Shared freely between threads and dicts: a
// stale or foreign position only costs the search.
class KeyHint {
public:
    const Value* find(const Dict& dict, std::string_view key) const {
        const std::size_t hint = at_.load(std::memory_order_relaxed);
        const std::ptrdiff_t i = dict.indexOfText(key, hint);
        if (i < 0) return nullptr;
        const auto at = static_cast<std::size_t>(i);
        // Written only when it moved: threads steering side by side share this line.
        if (at != hint) at_.store(at, std::memory_order_relaxed);
        return &dict.valueAt(at);
    }

private:
    mutable std::atomic<std::size_t> at_{0};
};

}  // namespace orv
