#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orv/base/enums.hpp"
#include "orv/pysem/value.hpp"

// Power detector replies and the EIRP estimate of the dual-polarisation beamformer: texts
// and numbers in, results out, no I/O.
namespace orv::drivers::quarncora {

// A detector reply "<status>,<dBm>,<dBm>,...": a flagged status (exact texts "1", "2", "3")
// gives its warning and no values; any other status gives the values as floats.
struct PowerReply {
    std::optional<RetCode> warning;
    ValueList values;
};
// ValueError for a reply without a comma or with a value float() refuses (an empty one too).
PowerReply parsePowerReply(const std::string& reply);

// 10*log10 of the summed milliwatts; -inf when nothing is summed.
double totalPowerDbm(const ValueList& dbm);

// The scan loss (dB, never positive) of a beam whose direction magnitudes are `azimuth` and
// `elevation`, with the LO band choosing the slope; the corner direction takes a fixed
// -14 dB, where the formula would fall to its floor.
double scanLossDb(double azimuth, double elevation, std::int64_t lo_khz);

}  // namespace orv::drivers::quarncora
