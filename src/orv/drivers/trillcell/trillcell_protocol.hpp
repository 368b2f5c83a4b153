#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

// The dual-polarisation module's replies and the values its operations keep: lines in,
// values out, no I/O.
namespace orv::drivers::trillcell {

// Values one IC sends per polarisation in a "QUERY_MODULE_CH_CONFIG" reply, and per IC.
inline constexpr std::size_t kBlockValues = 13;
inline constexpr std::size_t kIcValues = 2 * kBlockValues;

// CellRFMode(mode): a member as it is, an integer by value; ValueError for anything else.
Value cellRfModeOf(const Value& mode);
// POLARIZATION(polar): a member as it is, an integer by its bits (ValueError for bits the
// flag does not define, TypeError for anything else).
Value polarisationOf(const Value& polar);
// The _OPType value of an RF mode and a polarisation ("RX" + "_" + "VERTICAL"); none for
// STANDBY or DUAL.
std::optional<std::int64_t> opTypeOf(const Value& mode, const Value& polar);

// The upper-cased last comma field of a "QUERY_TDD" reply: the name of the IC mode.
std::string icModeName(std::string_view reply);

// The slot module's "QUERY_TDD" reply: one IC mode value per slot, empty fields skipped, each
// as its CellRFMode member. ValueError for a field int() refuses or no IC mode has, KeyError
// for an IC mode with no RF mode of its name (SLEEP).
ValueList slotModes(std::string_view reply);

// Every comma field of a reply read as Python's int() reads it (ValueError otherwise).
ValueList integerFields(std::string_view reply);

// One polarisation's block of an IC, from `values[start]`: {"DISABLE": [4], "GAIN": [4],
// "COM_STEP": n, "PHASE": [4]}; IndexError when the reply ends before it.
Dict configBlock(const ValueList& values, std::size_t start);

// delta % 360 as Python computes it: an integer stays one, a float stays a float;
// TypeError for anything that is no number.
Value reducedDeltaPhase(const Value& delta);

// The azimuth field of "SETBEAM": (phi + 180) floor-modulo 360, an integer staying one.
Value beamPhi(const Value& phi);

// The slot module's "SETBEAM" fields: gain step, theta, phi, operating type, then the slot
// mask (an integer) or the four values of two (start, end) pairs. Nullopt for a range that
// is not exactly two pairs of two numbers.
std::optional<Value> slotBeamFields(const Value& gain, const Value& theta, const Value& phi,
                                    std::int64_t opType, const Value& beamRange);

// "AMP_IC_CTRL": mask, IC mode, then per polarisation (H, V) four element values and the
// common value; a polarisation `polarBits` does not hold gets zeros.
Value ampAttenuationFields(std::int64_t mask, std::int64_t icMode, std::int64_t polarBits,
                           const Value& attCom, const Value& attEle);

// The synthesised polarisation whose delta phase equals `delta` (270.0 counts as 270).
std::optional<POLAR_SYNTHESIS> synthesisOf(const Value& delta);

// "Set polarization synthesis to 045", with " -> <member>" when a member has the value.
std::string synthesisLogLine(const Value& delta);

}  // namespace orv::drivers::trillcell
