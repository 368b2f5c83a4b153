#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/quarncora/quarncora_enums.hpp"
#include "orv/pysem/value.hpp"

// Step conversions, argument texts, range checks and reply decoding of the dual-polarisation
// beamformer: values in, texts and codes out, no I/O.
namespace orv::drivers::quarncora {

// The family's limits live with the fast-beam entries, which check their fields against them.
using namespace fastbeam::limits;

using Range = std::pair<std::int64_t, std::int64_t>;

// Gain in dB to register steps of the stage `ic` ("UD": 0.25 dB, "BF": 0.5 dB), rounded half
// to even and not clamped. TypeError for a dB that is no number or an ic that is no text,
// ValueError "Unknown IC type: <ic>" for another stage, ValueError/OverflowError for NaN/inf.
std::int64_t dB2Step(const Value& dB, const Value& ic);
// The same for a gain already taken as a number, `per_db` steps to the dB.
std::int64_t gainSteps(double dB, int per_db);
// Degrees to 5.625-degree phase steps, rounded half to even and not wrapped.
std::int64_t deg2Step(const Value& deg);

// The channel code of a physical polarisation in TX or RX; ValueError for any other pair
// (the message shows the arguments as given).
TMode polTRx2TMode(const Value& pol, const Value& rf_mode);

// The channel code of a physical polarisation (0, 1) in TX or RX (0, 1); nullopt otherwise.
std::optional<TMode> chainOf(std::int64_t pol, std::int64_t rf_mode);

// Appends decimal integers joined by "," (the instruments' argument texts) to `out`; at most
// kMaxFields of them.
inline constexpr std::size_t kMaxFields = 16;
void appendFields(std::string& out, std::initializer_list<std::int64_t> fields);

// int() of an integer parameter at any size: a number (toward zero) or an IntEnum member;
// TypeError naming `what` for anything else. A value only looked up or range-checked and then
// printed is compared through pysem::clampedInt and printed whole.
Value integerValue(const Value& v, const char* what);

// "Invalid frequency: f (low - high)" when the int f lies outside the inclusive range.
std::optional<std::string> frequencyRefusal(const Value& freq, const Range& range);

// The first window (LO/8, LO/4, LO/2, LO, each +-(bandwidth + 20 MHz)) holding the IF, as the
// harmonic warning text; nullopt when none does.
std::optional<std::string> harmonicWarning(const Value& lo_freq, const Value& if_freq,
                                           const Value& bandwidth);

// "<tmode>,<attenuation word>" for a UD gain already checked to lie in 0..30 dB.
std::string udAttenuationText(TMode tmode, double gain_db);
void appendUdAttenuation(std::string& out, TMode tmode, double gain_db);

// (low, high) as the tuple Python callers read.
Value rangeValue(const Range& range);

// "text" of a gain in messages: Python's repr of the float (20.0).
std::string gainText(double gain_db);

}  // namespace orv::drivers::quarncora
