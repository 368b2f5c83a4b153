#pragma once

#include <cstddef>
#include <cstdint>

#include "orv/pysem/value.hpp"

// The generator's command line once its options are parsed: the built-in presets by
// frequency, the record it computes from and the run itself. Option values arrive as the
// parser produced them (a default keeps its own kind: --feed's default distances are ints).
namespace orv::drivers::surface {

// The command line's bounds, refused as usage errors before the work starts: beyond them a
// run only exhausts memory or time. 64 x 64 modules of 32 x 32 elements are some 4 million
// elements, a surface several metres wide at 28 GHz; its CSV grid of one-digit cells is
// about 8 MB.
inline constexpr std::int64_t kMaxCommandLineModules = 4096;
inline constexpr std::size_t kMaxCsvInputBytes = std::size_t{16} << 20;

struct GeneratorOptions {
    Value freq;         // GHz
    Value feed;         // incident and reflection distances, m
    Value inc;          // incidence angles (theta, phi), degrees
    Value ref;          // reflection angles
    Value moduleMn;     // modules along x and y
    Value edgeGapSize;  // left, right, up, down, mm
};

// The record the command line computes from.
Value commandLineConfig(const GeneratorOptions& options);

// Prints the header, computes in array mode (falling back to plain mode when a host library
// is missing), prints the elapsed time. The pattern itself is neither printed nor written.
void runGenerator(const GeneratorOptions& options);

}  // namespace orv::drivers::surface
