#pragma once

#include <cstdint>

#include "orv/pysem/value.hpp"

// What a loaded beam table must hold before any operation reads it: every RF mode's section
// a mapping of beam entries, each entry one the lookup, the editor and the beam
// synchronisation can use as it stands.
namespace orv::tables::beam_shape {

// ValueError naming the first fault of a table in the current form: a mode section that is
// missing or no mapping; an entry that is no mapping or whose "beam_type" is no BeamType; a
// steering entry without finite numbers "db", "theta", "phi" in "beam_config"; a channel
// entry without "board_1" ... "board_<groups>" in "channel_config", each holding
// "common_db" (a finite number or null) and "channel_1" ... "channel_<perIc>" with an
// integer "sw" and finite numbers "db" and "deg". Ids and other members are not checked.
void check(const Value& table, std::int64_t groups, std::int64_t perIc);

}  // namespace orv::tables::beam_shape
