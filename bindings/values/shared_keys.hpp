#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace py = pybind11;

namespace orv::binding {

// While one is open, every text key a conversion into Python meets is made into a str once
// and shared by every dict that holds it, as json.loads shares the keys it reads: a table of
// a hundred thousand beams then holds its few dozen field names once each, not millions of
// copies. What it made is let go when it closes. Scopes nest (the innermost serves); GIL
// held, on the thread that opened it.
class SharedKeys {
public:
    SharedKeys();
    ~SharedKeys();
    SharedKeys(const SharedKeys&) = delete;
    SharedKeys& operator=(const SharedKeys&) = delete;

    // The scope open on this thread, or null.
    static SharedKeys* current();
    // The str of `text`, made on its first sight in this scope.
    py::object of(std::string_view text);

private:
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
