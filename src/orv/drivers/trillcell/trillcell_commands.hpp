#pragma once

#include "orv/service/command_table.hpp"

namespace orv::drivers::trillcell {

// The module's twelve entries, over the beamformer's table.
void addCommands(CommandTable& table);

}  // namespace orv::drivers::trillcell
