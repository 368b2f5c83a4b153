#include "orv/pysem/key_cache.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace orv {

namespace {

// Sets of two slots by the text's hash, the newer key first; a key of another text pushes the
// older out. Field names recur and stay; names met once (beam ids, row names) pass through.
// Longer texts are made apart, and a str subclass keeps its own key for its name.
constexpr std::size_t kSets = 128;
constexpr std::size_t kLongestShared = 64;

using Slots = std::array<std::optional<SharedKey>, 2 * kSets>;

// On the heap: a module loaded into a running interpreter has little static room per thread.
thread_local std::unique_ptr<Slots> recent;

bool holds(const std::optional<SharedKey>& slot, std::string_view text) {
    return slot && slot->value().asStr() == text;
}

// The set of slots `text` belongs to.
std::optional<SharedKey>* setOf(std::string_view text) {
    if (!recent) recent = std::make_unique<Slots>();
    return &(*recent)[2 * (std::hash<std::string_view>{}(text) % kSets)];
}

// The key of `set` that holds `text`, made the set's newer; null when neither does.
const SharedKey* recentIn(std::optional<SharedKey>* set, std::string_view text) {
    if (holds(set[0], text)) return &*set[0];
    if (!holds(set[1], text)) return nullptr;
    std::swap(set[0], set[1]);
    return &*set[0];
}

const SharedKey& remember(std::optional<SharedKey>* set, Value key) {
    set[1] = std::move(set[0]);
    set[0].emplace(std::move(key));
    return *set[0];
}

}  // namespace

SharedKey keyFor(Value key) {
    if (!key.isPlainText() || key.asStr().size() > kLongestShared) return SharedKey(std::move(key));
    std::optional<SharedKey>* set = setOf(key.asStr());
    if (const SharedKey* known = recentIn(set, key.asStr())) return *known;
    return remember(set, std::move(key));
}

SharedKey keyFor(std::string_view text) {
    if (text.size() > kLongestShared) return SharedKey(Value(text));
    std::optional<SharedKey>* set = setOf(text);
    if (const SharedKey* known = recentIn(set, text)) return *known;
    return remember(set, Value(text));
}

}  // namespace orv
