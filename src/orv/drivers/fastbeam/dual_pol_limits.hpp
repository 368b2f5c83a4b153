#pragma once

#include <cstdint>
#include <utility>

// Limits of the dual-polarisation beamformer, shared by its driver and its fast-beam entries
// (and re-exported to Python as orvcore.qexdev.constants). They sit with the entries, the
// lower of the two, so the driver's folder and this one do not include each other.
namespace orv::drivers::fastbeam::limits {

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

// Gain stages. The instrument takes attenuation words counted down from a maximum, so a
// larger gain sends a smaller word. UD steps are 0.25 dB, BF steps 0.5 dB.
inline constexpr std::int64_t kMaxUdGainDb = 30;
inline constexpr std::int64_t kMinUdGainSteps = 80;
inline constexpr std::int64_t kMaxUdGainSteps = 200;
inline constexpr std::int64_t kMaxBfGainDb = kComGainMinMaxDb.second + kEleGainMinMaxDb.second;
inline constexpr std::int64_t kMinBfGainSteps = 3;
inline constexpr std::int64_t kMaxBfGainSteps = 13;
// Steps one part (common or element) may take: the word never goes below kMinBfGainSteps.
inline constexpr std::int64_t kMaxBfGainStepPerIc = kMaxBfGainSteps - kMinBfGainSteps;

// IF windows in kHz: firmware above 1.0.0 takes the wide one.
inline constexpr std::pair<std::int64_t, std::int64_t> kNarrowIfKhz{5000000, 8000000};
inline constexpr std::pair<std::int64_t, std::int64_t> kWideIfKhz{4000000, 10000000};

// Terms of the EIRP estimate, in dB.
inline constexpr double kArrayGainDb = 18.06;
inline constexpr double kElementPatternDb = 0.0;

}  // namespace orv::drivers::fastbeam::limits
