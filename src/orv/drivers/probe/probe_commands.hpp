#pragma once

#include "orv/service/command_table.hpp"

// The probe: the library's own test instrument, the worked example of a driver family.
namespace orv::drivers::probe {

// The probe's command words, one line per entry; a variant adds to them.
void addCommands(CommandTable& table);

}  // namespace orv::drivers::probe
