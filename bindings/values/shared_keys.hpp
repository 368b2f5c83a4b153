#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace py = pybind11;

namespace orv {
class Value;
}  // namespace orv

namespace orv::binding {

// While one is open, every text key a conversion into Python meets is made into a str once
// and shared by every dict that holds it, as json.loads shares the keys it reads: a table of
// a hundred thousand beams then holds its few dozen field names once each, not millions of
// copies. What it made is let go when it closes. Scopes nest (the innermost serves); GIL
// held, on the thread that opened it. The values converted while it is open stay alive and
// unchanged until it closes: a key is known again by where it is held (a dict's keys of one
// text are mostly one shared key, see keyFor), before its text is looked up.
class SharedKeys {
public:
    SharedKeys();
    ~SharedKeys();
    SharedKeys(const SharedKeys&) = delete;
    SharedKeys& operator=(const SharedKeys&) = delete;

    // The scope open on this thread, or null.
    static SharedKeys* current();
    // The str of text key `key`, made on its first sight in this scope.
    py::object of(const Value& key);

private:
    py::object ofText(std::string_view text);

    // The keys met last, by where they are held: a table names its fields a few dozen
    // ways, each held by one key shared by its records, which skip the text's hash.
    struct Seen {
        const Value* key = nullptr;
        PyObject* made = nullptr;  // held by made_
    };
    static constexpr std::size_t kSeen = 256;
    std::array<Seen, kSeen> seen_{};

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, py::object, Hash, std::equal_to<>> made_;
    SharedKeys* outer_;
};

}  // namespace orv::binding
