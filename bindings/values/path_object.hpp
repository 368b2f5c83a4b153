#pragma once

#include <filesystem>

#include "host_calls/python_call.hpp"

namespace orv::binding {

// pathlib.Path(p), the class read from its module when asked, as Python code reads it.
inline py::object pathObject(const std::filesystem::path& p) {
    return methodOf(importModule("pathlib"), "Path")(p.string());
}

}  // namespace orv::binding
