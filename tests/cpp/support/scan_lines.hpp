#pragma once

#include <string>
#include <vector>

#include "orv/base/ret_type.hpp"

namespace orv::testing {

// A scan result's lines as plain strings, so one comparison shows every line that differs.
inline std::vector<std::string> scanLines(const RetType& r) {
    std::vector<std::string> out;
    for (const Value& v : r.data.items()) out.push_back(v.asStr());
    return out;
}

}  // namespace orv::testing
