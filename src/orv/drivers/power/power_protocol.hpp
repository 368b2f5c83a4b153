#pragma once

#include <string>

#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

// Request lines and reply reading for the power detector: lines in, lines out, no I/O.
namespace orv::drivers::power {

// {"CmdId": <id>, "Data": [<data>]} as json.dumps writes it (non-ASCII as \u escapes), so a
// text in the data can never break the line. TypeError for data JSON cannot carry.
std::string commandLine(const Value& cmd_id, const Value& data);

// The initialisation reply counts as done when it is OK, or when the detector reports an
// error with data 0 (it was initialised already); a failed exchange carries no data.
bool initAccepted(const RetType& reply);

// A reading reply: a failed exchange as it came; OK without a number, ERROR_SEND_CMD; the
// voltage 0 (no signal) and the power -1000 (no calibration) as their own failures.
RetType readingResult(RetType reply, const Value& cmd_id);

// Volts to millivolts; an integer stays an integer, exact at any size.
Value toMillivolts(const Value& volts);

}  // namespace orv::drivers::power
