#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace py = pybind11;

namespace orv::binding {

// json.loads(text) for a str `text`, made straight into Python objects as json.loads makes
// them (the same values, the same errors at the same positions), with no tree of the core's
// in between. Integers follow the interpreter's digit limit of the time; nesting counts
// against its recursion limit. GIL held.
py::object jsonToPython(py::handle text);

// json.loads(data) for bytes, decoded as json.loads decodes them (orv/json/json_bytes.hpp).
// With a deadline the read stops at it, throwing orv::json::scan::Overdue. GIL held.
py::object jsonBytesToPython(
    std::string_view data,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace orv::binding
