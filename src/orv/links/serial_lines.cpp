/*
 * Takes lines off a serial port by one deadline: lines already buffered go out first, and the port
 * is read only when there are none.
 */
#include "orv/links/serial_lines.hpp"

namespace orv {

std::optional<ReplyLines::Line> nextLine(SerialPort& port, ReplyLines& lines,
                                         const PollDeadline& deadline) {
    for (;;) {
        if (std::optional<ReplyLines::Line> line = lines.next()) return line;
        const std::string data = port.readAvailable(deadline.secondsLeft());
        if (data.empty()) return std::nullopt;
        lines.feed(data);
    }
}

std::optional<std::string> lineOrWhatCame(SerialPort& port, ReplyLines& lines,
                                          const PollDeadline& deadline) {
    if (std::optional<ReplyLines::Line> line = nextLine(port, lines, deadline)) {
        return std::move(line->bytes);
    }
    // A read brought nothing, so the start of an unfinished line is handed over as it stands.
    std::string came = lines.takeRest();
    if (came.empty()) return std::nullopt;
    return came;
}

}  // namespace orv
