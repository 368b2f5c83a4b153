#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/service/ordered_items.hpp"

namespace orv {

struct CommandEntry {
    std::string word;
    RspType rsp = RspType::RSP_NONE;
    // A word sent as a byte string, for a command whose argument is binary data.
    bool bytesWord = false;
    bool operator==(const CommandEntry&) const = default;
};

// A driver's command table: entry name -> (command word, reply type), in registration
// order. A variant replaces its parent's entry under the same name in place.
class CommandTable {
public:
    using Item = OrderedItems<CommandEntry>::Item;

    void set(const std::string& name, CommandEntry entry) { items_.set(name, std::move(entry)); }
    // KeyError when absent: a variant that deletes a parent entry relies on it being there.
    void erase(const std::string& name);
    const CommandEntry* find(std::string_view name) const { return items_.find(name); }
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    const std::vector<Item>& items() const { return items_.items(); }
    std::size_t size() const { return items_.size(); }
    void clear() { items_.clear(); }

private:
    OrderedItems<CommandEntry> items_;
};

}  // namespace orv
