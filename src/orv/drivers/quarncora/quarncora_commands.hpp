#pragma once

#include "orv/service/command_table.hpp"

// The dual-polarisation beamformer's command words, one line per entry.
namespace orv::drivers::quarncora {

// The driver's own eighteen entries, then the fast-beam set.
void addCommands(CommandTable& table);

}  // namespace orv::drivers::quarncora
