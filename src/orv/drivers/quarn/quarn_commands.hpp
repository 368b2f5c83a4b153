#pragma once

#include "orv/service/command_table.hpp"

namespace orv::drivers::quarn {

// The beamformer's command words, one line per entry; added over the device base's table.
void addCommands(CommandTable& table);

}  // namespace orv::drivers::quarn
