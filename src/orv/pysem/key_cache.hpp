#pragma once

#include <string_view>

#include "orv/pysem/value.hpp"

namespace orv {

// The key a dict stores for `key`. A text key made recently on this thread is shared, not made
// again: a table of a million records, or a command's arguments made call after call, names
// its fields a few dozen ways, and each name is then held once (as json.loads and Python's own
// literals share their key strings), with no allocation per record.
SharedKey keyFor(Value key);
// The same for the text `text`, made into a value only when no recent key holds it.
SharedKey keyFor(std::string_view text);

}  // namespace orv
