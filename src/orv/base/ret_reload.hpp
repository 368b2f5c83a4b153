#pragma once

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

// The checks reload() makes of the document it read, as Python's would, for every reader of
// it (the core's parseReload, the binding's read into Python objects).
namespace orv::ret_form {

// A document that is no object, refused with the TypeError of subscripting it with a text key.
[[noreturn]] void refuseNonObject(const Value& parsed);

// The member whose number `raw_code` equals (6.0 and True find members too), else ValueError.
RetCode reloadedCode(const Value& raw_code);

}  // namespace orv::ret_form
