#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"

// The store lines of the dual-polarisation beamformer's fast-beam pattern memory: the
// in-memory tables in, argument texts out, two entries per line. No I/O.
namespace orv::drivers::quarncora {

// "BEAM_PATTERN_STORE_FBS_BEAM" arguments for every phase entry, chunk 0 first: slot, chunk,
// position (START, OTHER, END), then per entry the frequency in Hz and theta and phi, each
// cut toward zero (an azimuth/elevation entry converted first).
std::vector<std::string> phaseStoreTexts(fastbeam::LobeTableKeeper& keeper, std::int64_t slot);

// "BEAM_PATTERN_STORE_TDBS_BEAM" arguments for every gain entry, the keeper's RF modes in
// order: slot, RF mode code (value + 1), chunk, position, then per entry the disable flag
// and the common and element attenuation in 0.5 dB steps.
std::vector<std::string> gainStoreTexts(fastbeam::LobeTableKeeper& keeper, std::int64_t slot);

}  // namespace orv::drivers::quarncora
