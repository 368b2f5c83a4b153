#pragma once

#include <cstdint>
#include <utility>

// Limits of the dual-polarisation beamformer, shared by its driver and its fast-beam entries
// (and re-exported to Python as orvcore.qexdev.constants).
namespace orv::quarncora {

inline constexpr std::int64_t kRfFreqMinKhz = 26000000;
inline constexpr std::int64_t kRfFreqMaxKhz = 29000000;
inline constexpr std::int64_t kAzMaxDeg = 60;
inline constexpr std::int64_t kElMaxDeg = 30;
// The driver narrows theta further per phi; this is only the outer bound.
inline constexpr std::int64_t kThetaMaxDeg = 90;
// Inclusive: stored directions such as 359.7 must pass.
inline constexpr std::int64_t kPhiMaxDeg = 360;

// (lowest, highest) in dB.
inline constexpr std::pair<std::int64_t, std::int64_t> kComGainMinMaxDb{0, 5};
inline constexpr std::pair<std::int64_t, std::int64_t> kEleGainMinMaxDb{0, 5};
// Chosen so a fast-beam gain step equals the steering command's step for the same gain.
inline constexpr std::pair<double, double> kRestrictedComEleGainMinMaxDb{1.5, 6.5};

}  // namespace orv::quarncora
