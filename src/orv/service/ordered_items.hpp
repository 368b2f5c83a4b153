#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// Entries under text keys, in the order their keys were first set: the order in which a
// driver's commands or a scan's devices were registered is the order callers see. Such
// tables hold tens of entries, so a linear search serves.
template <class Entry>
class OrderedItems {
public:
    using Item = std::pair<std::string, Entry>;

    // A key already present keeps its place and takes the new entry.
    void set(const std::string& key, Entry entry) {
        auto it = locate(items_, key);
        if (it != items_.end()) {
            it->second = std::move(entry);
        } else {
            items_.emplace_back(key, std::move(entry));
        }
    }
    // False when the key is absent.
    bool erase(std::string_view key) {
        auto it = locate(items_, key);
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    const Entry* find(std::string_view key) const {
        auto it = locate(items_, key);
        return it == items_.end() ? nullptr : &it->second;
    }
    const std::vector<Item>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }

private:
    template <class Items>
    static auto locate(Items& items, std::string_view key) {
        return std::find_if(items.begin(), items.end(),
                            [&](const Item& item) { return item.first == key; });
    }

    std::vector<Item> items_;
};

}  // namespace orv
