#pragma once

#include <string_view>

#include "orv/links/reply_lines.hpp"
#include "orv/log/log.hpp"

namespace orv {

// What a reply line is to the command waiting for its answer. Only an Answer can be one; the
// others are passed over and the link reads on for the same command: an instrument that
// echoes, prints status lines or sends noise must not answer a command with them, nor push
// the real answer onto the next command.
enum class LineVerdict {
    Answer,
    Blank,          // white space only
    NotText,        // not UTF-8
    Echo,           // the command itself, echoed by a console
    NoResult,       // on a link whose answers are results: no JSON object with a RetCode
    RestOfEarlier,  // the end of a line that began before the command was written
};

// `command`: the bytes the command went out as. `json_result`: the link answers with a
// result's JSON form, so anything else is a status line.
LineVerdict screenLine(const ReplyLines::Line& line, std::string_view command, bool json_result);

// The warning for a line passed over, naming the command it did not answer.
void logPassedOver(const log::Logger& logger, LineVerdict why, std::string_view line,
                   std::string_view command);

}  // namespace orv
