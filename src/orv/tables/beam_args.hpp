#pragma once

#include <cstdint>

#include "orv/pysem/enum_type.hpp"
#include "orv/pysem/value.hpp"

// The enumeration arguments of the beam-table operations, which callers give as members or
// as their integer values.
namespace orv::tables::beam_args {

// The member of `type` with an integer's value (ValueError "N is not a valid X" when none
// has it); anything else passes unchanged.
Value memberOf(const EnumType& type, const Value& v);

// The bits of a flag set given as a member of `type` or an integer; ValueError for bits the
// set does not define, TypeError for any other value.
std::int64_t flagBits(const EnumType& type, const Value& v);

}  // namespace orv::tables::beam_args
