#pragma once

#include <string>
#include <string_view>

namespace orv::pysem {

// `name`, kept once for the life of the process: a value converted from a Python subclass of
// int, float, str, list, tuple or dict refers to its class's name by this pointer, so it stays
// as small as any other. Null past a bound on the names kept (a program making classes without
// end); such a value is then named by its base type.
const std::string* keptSubclassName(std::string_view name);

}  // namespace orv::pysem
