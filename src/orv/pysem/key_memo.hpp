#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "orv/pysem/value.hpp"

namespace orv {

// The keys of one document, made once per text: the objects of a document that name a field
// alike share that key, as json.loads shares its key strings. A table of a million records
// then holds a field's name once, not once a record.
class KeyMemo {
public:
    // `position`: where the key stands in its object. Records of one shape name their fields
    // in one order, so the key last seen at a position with the same length and ends is
    // nearly always the one asked for, found without hashing the whole text.
    SharedKey share(Value key, std::size_t position);

private:
    // A small document (a reply, a command's arguments) makes its few keys plainly: the memo
    // pays for itself only over many records, and is made when they come.
    static constexpr std::size_t kPlainKeys = 64;
    static constexpr std::size_t kRecent = 1024;
    static std::size_t recentSlot(std::string_view text, std::size_t position);

    struct Known {
        // Views into the shared keys' own text, which lives as long as the memo holds the key.
        std::unordered_map<std::string_view, SharedKey> byText;
        std::array<std::optional<SharedKey>, kRecent> recent;
    };
    SharedKey known(Known& memo, Value key, std::size_t position);

    std::size_t seen_ = 0;
    std::unique_ptr<Known> known_;
};

}  // namespace orv
