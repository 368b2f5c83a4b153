#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The surface controller's fixed numbers: its pattern geometry, the module bands it knows and
// the description of each band's module for controllers too old to report one.
namespace orv::drivers::surface {

// The highest index of a module's pattern memory.
inline constexpr std::int64_t kMaxMemoryPatternsIndex = 32767;

// Bytes of one pattern-memory slot: one physical pattern, a row word per physical row.
inline constexpr std::size_t kMemoryPatternBytes = 128;

// Rows sent per module, and element bits per row word.
inline constexpr std::int64_t kPhysicalSize = 32;

// Ports behind one controller; the module keys are "1" to kMaxModules.
inline constexpr int kMaxModules = 4;

// Sizes a module may report: anything beyond would make every later pattern operation
// allocate and send without bound.
inline constexpr std::int64_t kMinGridSize = 1;
inline constexpr std::int64_t kMaxGridSize = 64;

// Lengths a module may report, in µm. Elements sit about half a wavelength apart (5.4 mm at
// 28 GHz, 42 mm at 3.5 GHz) and the edge gaps are some 50 to 65 mm: a metre is far beyond any
// module, and a pitch under a hundredth of the shortest wavelength of the bands (10 mm at
// 30 GHz) puts every element on one spot. Outside these, or at NaN or an infinity, steering
// computes a pattern of nothing but zeros. A gap may be 0, for elements that reach the edge.
inline constexpr double kMinPitchUm = 100;
inline constexpr double kMinGapUm = 0;
inline constexpr double kMaxLengthUm = 1e6;

// A module band, all in MHz.
struct FreqRange {
    std::int64_t central;
    std::int64_t min;
    std::int64_t max;
    std::int64_t step;
};

inline constexpr std::array<FreqRange, 3> kFreqRanges{{
    {28000, 26000, 30000, 100},
    {4700, 4200, 5200, 100},
    {3500, 3300, 3600, 100},
}};

// The module of a band as controllers before module reporting describe it; lengths in µm.
struct BuiltInModule {
    std::int64_t band;
    const char* moduleSn;
    std::array<std::int64_t, 2> elementSpacing;
    std::array<std::int64_t, 2> antennaSize;
    std::array<std::int64_t, 2> driverSize;
    std::array<std::int64_t, 4> edgeGapSize;
};

inline constexpr std::array<BuiltInModule, 3> kBuiltInModules{{
    {28000, "BUILTIN-28000", {5400, 5400}, {32, 32}, {32, 32}, {49100, 50500, 49760, 49840}},
    {4700, "BUILTIN-4700", {27000, 27000}, {16, 16}, {16, 32}, {50180, 51820, 51590, 50410}},
    {3500, "BUILTIN-3500", {42000, 42000}, {10, 10}, {10, 20}, {63800, 65200, 64390, 64610}},
}};

}  // namespace orv::drivers::surface
