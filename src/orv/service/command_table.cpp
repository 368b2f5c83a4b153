#include "orv/service/command_table.hpp"

#include <algorithm>

#include "orv/base/errors.hpp"
#include "orv/base/pytext.hpp"

namespace orv {

void CommandTable::set(const std::string& name, CommandEntry entry) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& item) { return item.first == name; });
    if (it != items_.end()) {
        it->second = std::move(entry);
    } else {
        items_.emplace_back(name, std::move(entry));
    }
}

void CommandTable::erase(const std::string& name) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& item) { return item.first == name; });
    if (it == items_.end()) throw KeyError(py::strRepr(name), Value(name));
    items_.erase(it);
}

const CommandEntry* CommandTable::find(std::string_view name) const {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const Item& item) { return item.first == name; });
    return it == items_.end() ? nullptr : &it->second;
}

}  // namespace orv
