#pragma once

#include <cstdint>

#include "orv/drivers/surface/phase_synth.hpp"
#include "orv/pysem/value.hpp"

// Reading the generator's input record. Keys, unpacking, indexing and kinds are checked in
// the order the computation first touches them, so a record with several faults fails on the
// same one, with the same host error, whichever mode runs.
namespace orv::drivers::surface::detail {

struct SurfaceGeometry {
    double waveLen = 0;           // m
    double incidentDistance = 0;  // m
    double reflectDistance = 0;   // m
    double dx = 0, dy = 0;        // element pitch, mm: along x (columns) and along y (rows)
    std::int64_t modulesX = 0, modulesY = 0;
    std::int64_t rowCnt = 0, colCnt = 0;
    double gap[4] = {0, 0, 0, 0};                               // mm: left, right, up, down
    double incTheta = 0, incPhi = 0, refTheta = 0, refPhi = 0;  // degrees
};

SurfaceGeometry readGeometry(const Value& ptnConfig, Arithmetic arithmetic);

// The error of taking the largest phase of a surface without elements, worded per mode.
[[noreturn]] void failEmptySurface(Arithmetic arithmetic);

}  // namespace orv::drivers::surface::detail
