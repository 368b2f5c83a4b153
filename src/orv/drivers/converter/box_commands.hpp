#pragma once

#include "orv/service/command_table.hpp"

namespace orv::drivers::converter {

// Turns the converter's table into the box's: the boot-loader entries go (KeyError when the
// base did not make them), the identity and frequency entries take the box's words, and the
// static-IP and state-string entries are added.
void addBoxCommands(CommandTable& table);

}  // namespace orv::drivers::converter
