/*
 * Finds a text key's str by the key's address in a small table, then by its text in the map that
 * owns each str.
 */
#include "values/shared_keys.hpp"

#include <cstdint>

#include "orv/pysem/value.hpp"
#include "values/py_text.hpp"

namespace orv::binding {

namespace {

thread_local SharedKeys* innermost = nullptr;

}  // namespace

SharedKeys::SharedKeys() : outer_(innermost) { innermost = this; }

// Scopes must close in reverse order of opening, or `innermost` would point at a closed one.
SharedKeys::~SharedKeys() { innermost = outer_; }

SharedKeys* SharedKeys::current() { return innermost; }

py::object SharedKeys::of(const Value& key) {
    const auto where = reinterpret_cast<std::uintptr_t>(&key);
    // Keys 256 * alignof(Value) bytes apart share a slot; the later overwrites the earlier,
    // costing only a lookup by text.
    Seen& seen = seen_[(where / alignof(Value)) % kSeen];
    if (seen.key == &key) return py::reinterpret_borrow<py::object>(seen.made);
    py::object made = ofText(key.asStr());
    seen = {&key, made.ptr()};
    return made;
}

py::object SharedKeys::ofText(std::string_view text) {
    // The transparent hash lets a hit go without building a std::string.
    if (auto it = made_.find(text); it != made_.end()) return it->second;
    py::object made = textToPython(text);
    made_.emplace(std::string(text), made);
    return made;
}

}  // namespace orv::binding
