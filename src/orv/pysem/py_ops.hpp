#pragma once

#include <string>
#include <string_view>

#include "orv/pysem/value.hpp"

// The few Python operations the tables and the drivers perform on dynamic values, with the
// errors Python raises for them: lookups walk trees that callers, instruments and the remote
// database shape, so a wrong shape must fail the way the library's users know.
namespace orv::pyops {

// isinstance(v, int): int, bool and IntEnum members; intOf gives the number.
bool isInt(const Value& v);
std::int64_t intOf(const Value& v);
// An int of any size as its decimal text, the form big_int works on.
std::string intDecimal(const Value& v);

// An int key as a list index: IndexError "cannot fit 'int' into an index-sized integer" past
// int64 (past Py_ssize_t too), as Python's lookup raises before it checks the range.
std::int64_t sequenceIndex(const Value& key);

// c[key] for a dict, list or tuple (negative indexes count from the end).
const Value& item(const Value& c, const Value& key);
Value& item(Value& c, const Value& key);

// The `name` of an enum member; AttributeError for anything else.
const std::string& memberName(const Value& v);

// a + b where b must be text: TypeError 'can only concatenate str (not "int") to str'.
std::string concat(std::string_view a, const Value& b);

// sep.join(items) where every item must be text.
std::string join(std::string_view sep, const Value& items);

// a + b and a - b on numbers: int with int stays an exact int, a float on either side makes
// a float, bool counts as int; anything else is a TypeError naming the operator.
Value add(const Value& a, const Value& b);
Value subtract(const Value& a, const Value& b);

}  // namespace orv::pyops
