#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

// Status and reference readings of the up/down converter, as both the converter module and the
// slot module's converter report them: pure functions, no I/O. Failures are the host errors
// the drivers let through to their callers.
namespace orv::drivers::common {

// Status integers carry an error or unlocked state in the bit of weight 16.
inline constexpr std::int64_t kStateErrorBit = 16;

// The text of a reply; AttributeError (as `reply.split` would raise) for anything else.
const std::string& replyText(const Value& reply);
// The comma-separated fields of a text reply as integers of any size; ValueError for a
// field that is no decimal integer.
ValueList integerFields(const Value& reply);

// Status integers: a value with the bit of weight 16 set becomes 16 minus the value, every
// other value passes (so 17 gives -1, and -1 gives 17: never transform twice). A list is
// transformed element by element into a new list. TypeError for anything but integers.
Value transformFWState(const Value& value);
// A status reply, an integer or text of comma-separated integers, transformed: an integer,
// or a list of them when the text holds several fields.
Value convertUDState(const Value& state);

// The member a converted status integer stands for; ValueError "<value> is not a valid
// <Enum>" for anything else (a list of several fields included).
template <OrvEnum E>
E memberOf(const Value& value) {
    const EnumType& type = EnumTraits<E>::type();
    if (!value.isInt() || !type.hasValue(pysem::clampedInt(value))) {
        throw ValueError(pysem::repr(value) + " is not a valid " + type.name);
    }
    return static_cast<E>(value.asInt());
}

// UD_REF(source): a member as it is, an integer selects the member of that value;
// ValueError otherwise.
UD_REF udRefOf(const Value& source);

}  // namespace orv::drivers::common
