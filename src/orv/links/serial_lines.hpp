#pragma once

#include <optional>
#include <string>

#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_lines.hpp"
#include "orv/links/serial_port.hpp"

namespace orv {

// The next line from a serial port, read over as many reads as it takes until `deadline`;
// none when the deadline passes first (what came of an unended line stays in `lines`).
std::optional<ReplyLines::Line> nextLine(SerialPort& port, ReplyLines& lines,
                                         const PollDeadline& deadline);

// A line as a serial device's reads have always been taken: the next line, or, when the
// deadline passes first, whatever came of one (a device may not end its last line); none when
// nothing came.
std::optional<std::string> lineOrWhatCame(SerialPort& port, ReplyLines& lines,
                                          const PollDeadline& deadline);

}  // namespace orv
