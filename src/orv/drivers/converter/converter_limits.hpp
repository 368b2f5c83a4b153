#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Fixed numbers of the up/down converter module. Frequencies at the driver's interface are
// in kHz; the module's own frequency texts are in Hz.
namespace orv::drivers::converter {

inline constexpr std::int64_t kHzPerKHz = 1000;

// The IF side of the module, fixed in hardware: its record in both frequency tables.
inline constexpr std::int64_t kIfMinKHz = 1000000;
inline constexpr std::int64_t kIfMaxKHz = 8000000;

// Harmonic check: the IF must keep `bandwidth` plus this margin away from UD / divisor, for
// each divisor in this order (the first window that holds the IF is the one reported).
inline constexpr std::int64_t kHarmonicMarginKHz = 20000;
inline constexpr std::int64_t kDefaultBandwidthKHz = 100000;
inline constexpr std::array<std::int64_t, 4> kHarmonicDivisors{8, 4, 2, 1};

// Frequency-setting status bytes beside the RetCode values the module shares.
inline constexpr std::int64_t kStatusDone = 255;
inline constexpr std::int64_t kStatusPloCrc = 254;

// Reference clock set-up values, in kHz.
inline constexpr std::array<std::int64_t, 2> kInternalRefOutputsKHz{10000, 100000};
inline constexpr std::array<std::int64_t, 1> kExternalRefInputsKHz{10000};
inline constexpr std::int64_t kDefaultRefKHz = 10000;
// The module may report an external 100 MHz input (index 4) that the driver does not offer
// to set: reading it back, the option index picks from this list.
inline constexpr std::array<std::int64_t, 2> kExternalRefReadKHz{10000, 100000};
// Configuration indexes from the internal source without output up to the external
// 100 MHz input; the first external one counts the external options from 0.
inline constexpr std::int64_t kLastRefConfigIndex = 4;
inline constexpr std::int64_t kFirstExternalRefIndex = 3;
inline constexpr std::int64_t kRefOutput100MKHz = 100000;

// Argument bytes one command frame carries; the read acknowledgement has the same room for
// the reply.
inline constexpr std::size_t kFramePayloadBytes = 32;

}  // namespace orv::drivers::converter
