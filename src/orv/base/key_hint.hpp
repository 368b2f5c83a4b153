#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

#include "orv/pysem/value.hpp"

namespace orv {

// Where a text key was found in a dict last time. A lookup made many times a second in a dict
// that seldom changes looks there first and takes the entry when its key is still that text:
// keys are unique, so it is the entry a search would find, whatever the dict went through
// meanwhile. Otherwise it searches and remembers. Shared freely between threads and dicts: a
// stale or foreign position only costs the search.
class KeyHint {
public:
    const Value* find(const Dict& dict, std::string_view key) const {
        const std::ptrdiff_t i = indexIn(dict, key);
        return i < 0 ? nullptr : &dict.valueAt(static_cast<std::size_t>(i));
    }
    Value* find(Dict& dict, std::string_view key) const {
        const std::ptrdiff_t i = indexIn(dict, key);
        return i < 0 ? nullptr : &dict.valueAt(static_cast<std::size_t>(i));
    }

private:
    std::ptrdiff_t indexIn(const Dict& dict, std::string_view key) const {
        const std::size_t hint = at_.load(std::memory_order_relaxed);
        const std::ptrdiff_t i = dict.indexOfText(key, hint);
        // Written only when it moved: threads steering side by side share this line.
        if (i >= 0 && static_cast<std::size_t>(i) != hint) {
            at_.store(static_cast<std::size_t>(i), std::memory_order_relaxed);
        }
        return i;
    }

    mutable std::atomic<std::size_t> at_{0};
};

}  // namespace orv
