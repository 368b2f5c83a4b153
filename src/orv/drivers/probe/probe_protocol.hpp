#pragma once

#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

// Command text and reply reading for the probe: lines in, lines out, no I/O.
namespace orv::drivers::probe {

// "SET_LEVEL <level>" with the level as Python's str(float) gives it.
std::string levelCommand(double level);
// "SET_LABEL <label>"; ValueError for a label holding CR, LF or ",".
std::string labelCommand(const std::string& label);
// A set command's integer reply: 0 is accepted; any other number, or a failed exchange,
// becomes ERROR_CMD "<what> refused: <reply code or number>".
RetType acceptance(const RetType& reply, const std::string& what);

}  // namespace orv::drivers::probe
