#pragma once

#include <cstdint>
#include <string>

#include "orv/base/enums.hpp"
#include "orv/drivers/common/ud_status.hpp"
#include "orv/drivers/converter/converter_enums.hpp"
#include "orv/pysem/value.hpp"

// The reference-clock configuration index the module takes and reports, and its meaning as
// a source plus an option, as pure functions. Failures are host errors.
namespace orv::drivers::converter {

// The index a "GET_REF_CONFIG" reply carries, as its member; ValueError for an index the
// driver cannot read back (5, bypass synchronisation, or anything outside 0 to 4).
RefType refTypeOfIndex(const Value& index);

// The configuration as [source value, option index]: for the internal source the option is
// 0 (no output), 1 (10 MHz out) or 2 (100 MHz out); for the external one 0 (10 MHz in) or 1
// (100 MHz in).
struct RefConfig {
    UD_REF source;
    std::int64_t option;
};
RefConfig refConfigOf(RefType type);
ValueList refConfigList(const RefConfig& config);
// The configuration list back as source and option; the list is the driver's own.
RefConfig refConfigOfList(const Value& list);

// Whether the configuration puts the internal reference out; an external input never does.
bool outputsInternal(const RefConfig& config);

// The reference frequency in kHz a read-back configuration stands for: 0 for the internal
// source without output.
std::int64_t refConfigFreqKHz(const RefConfig& config);

using common::udRefOf;  // shared with the slot module's converter

// The index for a source and a frequency: frequency 0 is the plain internal configuration
// whatever the source; 100000 kHz picks the 100 MHz option, any other frequency 10 MHz.
RefType refTypeFor(const Value& source, const Value& ref_freq);

// The "SET_REF_CONFIG" argument: an integer index 0 to 4 (TypeError for anything that is no
// integer, ValueError outside the range), so only a configuration the module knows is sent.
std::int64_t refConfigIndexArgument(const Value& type_idx);

}  // namespace orv::drivers::converter
