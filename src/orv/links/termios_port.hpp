#pragma once

#include <memory>
#include <optional>
#include <string>

#include "orv/links/serial_port.hpp"

namespace orv {

// A POSIX serial port through termios: raw 8N1, no software or hardware flow control, reads
// bounded by the time-out. The port is locked for exclusive use while it is open, so a second
// opener (a scan probing a port a link holds) is refused instead of stealing its replies.
// Tests shorten the write limits by `write_limit_scale`.
std::unique_ptr<SerialPort> makeTermiosPort(const std::optional<std::string>& name, int baudrate,
                                            double timeout, double write_limit_scale = 1.0);

}  // namespace orv
