#pragma once

#include <string>

#include "orv/pysem/value.hpp"

namespace orv::pysem {

// str(v) appended to `out`: a line built from many values (a command and its fields) takes no
// text of its own for each.
void appendStr(std::string& out, const Value& v);

}  // namespace orv::pysem
