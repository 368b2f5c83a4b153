/*
 * Looks a text key up by slot, then in the map by full text, and makes it only when both miss,
 * leaving it in the slot for the next record.
 */
#include "orv/pysem/key_memo.hpp"

namespace orv {

std::size_t KeyMemo::recentSlot(std::string_view text, std::size_t position) {
    if (text.empty()) return position % kRecent;
    const auto first = static_cast<unsigned char>(text.front());
    const auto last = static_cast<unsigned char>(text.back());
    // "id" at position 2 gives 262 + 62 + 735 + 100 = 1159, slot 135.
    return (position * 131 + text.size() * 31 + first * 7 + last) % kRecent;
}

SharedKey KeyMemo::share(Value key, std::size_t position) {
    // Text is the key of documents; another kind is rare enough to be held on its own.
    if (!key.isStr() || ++seen_ <= kPlainKeys) return SharedKey(std::move(key));
    if (!known_) known_ = std::make_unique<Known>();
    return known(*known_, std::move(key), position);
}

SharedKey KeyMemo::known(Known& memo, Value key, std::size_t position) {
    std::optional<SharedKey>& last = memo.recent[recentSlot(key.asStr(), position)];
    // Different texts can land in one slot, so the whole text decides.
    if (last && last->value().asStr() == key.asStr()) return *last;
    if (const auto found = memo.byText.find(key.asStr()); found != memo.byText.end()) {
        last = found->second;
        return found->second;
    }
    SharedKey made(std::move(key));
    // The view comes from made, since key has been moved from.
    memo.byText.emplace(made.value().asStr(), made);
    last = made;
    return made;
}

}  // namespace orv
