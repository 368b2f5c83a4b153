#pragma once

#include <cstddef>
#include <cstdint>

// Layout defaults, storage sizes and firmware gates of the beamformer family.
namespace orv::drivers::quarn {

// A plain beamformer until a model says otherwise: one board, one IC of four channels.
inline constexpr std::int64_t kDefaultFreqGHz = 28;
inline constexpr std::int64_t kDefaultBoards = 1;
inline constexpr std::int64_t kDefaultIcsPerBoard = 1;
inline constexpr std::int64_t kDefaultChannelsPerIc = 4;
inline constexpr std::int64_t kDefaultChannelsPerRow = 4;
inline constexpr std::int64_t kSinglePolarization = 1;

// Beam ids per RF mode (1 to 64), and how many consecutive ids one store command carries.
inline constexpr std::int64_t kBeamStorageLimit = 64;
inline constexpr std::int64_t kBeamSavingCount = 2;

// Steps per IC of a temperature-compensation entry: TXC, TXQ, RXC, RXQ.
inline constexpr std::int64_t kTcStepsPerIc = 4;

// A chain's read-back reply holds one block per IC: the temperature sensor's ADC value, then
// the four power-detector readings.
inline constexpr std::int64_t kPowerDetectorsPerIc = 4;
inline constexpr std::int64_t kReadbackValuesPerIc = 1 + kPowerDetectorsPerIc;

// The instrument's log memory: 256 KB sectors of 2 KB pages. The dump command names the
// pages to send, all but the first.
inline constexpr std::int64_t kLogSectorKB = 256;
inline constexpr std::int64_t kLogPageKB = 2;
// The dump ends when the instrument falls silent for this long.
inline constexpr double kDumpSilence = 0.1;
inline constexpr std::size_t kDumpReadSize = 1024;
// Bounds of one dump, well above what the log memory holds, so an instrument that never
// falls silent cannot hold the caller or its memory for ever.
inline constexpr std::size_t kDumpByteLimit = 1024 * 1024;
inline constexpr double kDumpTimeLimit = 30.0;

// Single-polarisation firmware older than these does not know the identity queries; the
// driver answers "unknown" rather than send them.
inline constexpr const char* kHwVersionSince = "1.2.11";  // below: unknown
inline constexpr const char* kMacKnownAfter = "1.2.9";    // at or below: unknown
inline constexpr const char* kUnknownIdentity = "unknown";
// Firmware at or below this has no beam memory: no beam table, no fast parallel mode.
inline constexpr const char* kNoBeamMemoryUpTo = "1.2.9";

}  // namespace orv::drivers::quarn
