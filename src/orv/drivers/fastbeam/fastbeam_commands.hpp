#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orv/service/command_table.hpp"

namespace orv::drivers::fastbeam {

using CommandList = std::vector<std::pair<std::string, CommandEntry>>;

// The fast-beam command set a driver adds to its table after its own entries; a new list on
// every call.
CommandList fbsCmdDict();

}  // namespace orv::drivers::fastbeam
