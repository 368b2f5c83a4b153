#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/drivers/common/ud_status.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

// The converter module's replies and argument texts, as pure functions: no I/O, no driver
// state. Failures are the host errors the driver lets through to its caller.
namespace orv::drivers::converter {

// A "GET_LO_CAPABILITY"/"GET_LO_RANGE" reply ("min,max" in Hz, more fields allowed) as a
// {"min", "max"} record in kHz. Every field must be a decimal integer (ValueError), at
// least two are needed (IndexError); a reply that is no text is an AttributeError.
Dict freqBounds(const Value& reply);

// The "SET_LO_FREQ" argument: the UD frequency in kHz as whole Hz, cut toward zero.
std::string loFreqArgument(const Value& freq_ud);

// A "GET_LO_FREQ" reply (Hz, or empty) as the UD frequency in kHz: a float, or the integer
// 0 when the module reports none.
Value udFreqOfReply(const Value& reply);

// The status integer of a frequency reply on a text link: its last comma-separated field.
Value frequencyStatus(const Value& reply);

// The result a frequency status stands for; `harmonic` is the harmonic check's result,
// handed back as WARNING_HARMONIC when it found one. ValueError for a status that is no
// RetCode value.
RetType frequencyStatusResult(const Value& status, RetType harmonic);

// The first harmonic window (UD / 8, 4, 2, 1, each widened by bandwidth + 20 MHz) that
// holds `freq_if`, as its bounds; nullopt when none does.
struct Window {
    double lower;
    double upper;
};
std::optional<Window> harmonicWindow(const Value& freq_ud, const Value& freq_if,
                                     const Value& bandwidth);
std::string harmonicWarning(const Value& freq_ud, const Value& freq_if, const Window& window);

// The status readings the slot module's converter shares (convertUDState, memberOf, ...).
using common::convertUDState;
using common::memberOf;
using common::transformFWState;

}  // namespace orv::drivers::converter
