#pragma once

// The helpers moved to base/py_ops.hpp, where the drivers reach them too. This header keeps
// table code written against the old place building while parallel work lands; include
// "orv/base/py_ops.hpp" in new code.
#include "orv/base/py_ops.hpp"

namespace orv::tables {
namespace pyops = ::orv::pyops;
}  // namespace orv::tables
