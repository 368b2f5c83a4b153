#pragma once

#include <string>

#include "orv/pysem/value.hpp"

// The host's angle and BFIC records (module orvcore.QEXPublic) as the core holds them: fields
// kept as the caller's Values, so each operation converts them where the system does. A Value
// carries one as a native object; its text is the host record's repr.
namespace orv {

struct AzElAngle {
    Value azimuth;
    Value elevation;
};

struct ThetaPhiAngle {
    Value theta;
    Value phi;
};

// One beamformer IC: per-element flags, gains and phases, and the common gain (dB).
struct BFICICConfig {
    Value enable;
    Value com_gain_db;
    Value ele_gain_db;
    Value phase_deg;
};

// "tx" and "rx", each polarisation key -> IC identifier -> BFICICConfig.
struct BFICConfig {
    Value tx = Dict{};
    Value rx = Dict{};
};

Value recordValue(AzElAngle angle);
Value recordValue(ThetaPhiAngle angle);
Value recordValue(BFICICConfig config);
Value recordValue(BFICConfig config);

template <>
std::string NativeObject<AzElAngle>::repr() const;
template <>
std::string NativeObject<ThetaPhiAngle>::repr() const;
template <>
std::string NativeObject<BFICICConfig>::repr() const;
template <>
std::string NativeObject<BFICConfig>::repr() const;

}  // namespace orv
