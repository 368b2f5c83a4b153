#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace py = pybind11;

// The one crossing of text between Python and the core. A Python str may hold lone surrogates
// (names decoded with "surrogateescape", JSON's "\udcff"); the core keeps each as its 3-byte
// form, as the "surrogatepass" handler writes it, so every str comes back unchanged and such
// text compares, keys and prints as Python's own. Core text holding bytes that are no UTF-8
// even so (a file name the system listed) comes back as os.fsdecode gives it.
namespace orv::binding {

std::string textFromPython(py::handle str);  // str only
py::object textToPython(std::string_view text);

}  // namespace orv::binding

namespace pybind11::detail {

// Every std::string argument, result and cast goes through the crossing above; bytes still
// load unchanged, as pybind11's own caster loads them.
template <>
class type_caster<std::string> : public string_caster<std::string> {
public:
    bool load(handle src, bool convert) {
        if (!src || !PyUnicode_Check(src.ptr())) return string_caster::load(src, convert);
        value = orv::binding::textFromPython(src);
        return true;
    }
    static handle cast(const std::string& text, return_value_policy, handle) {
        return orv::binding::textToPython(text).release();
    }
};

}  // namespace pybind11::detail
