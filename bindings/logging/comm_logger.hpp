#pragma once

#include "host_calls/python_call.hpp"

namespace orv::binding {

// logging.getLogger("Comm"), the logger the links' and scanners' `_logger` name.
inline py::object commLogger() { return methodOf(importModule("logging"), "getLogger")("Comm"); }

}  // namespace orv::binding
