#pragma once

#include "orv/service/command_table.hpp"

// The surface controller's command words, one line per entry.
namespace orv::drivers::surface {

// The controller's entries, replacing base entries of the same name.
void addControllerCommands(CommandTable& table);
// The R&D tool has no loader to ask for its version.
void removeRdtoolCommands(CommandTable& table);

}  // namespace orv::drivers::surface
