#pragma once

#include <filesystem>
#include <vector>

#include "orv/links/serial_port.hpp"

namespace orv {

// The serial ports the kernel knows under `class_tty` (normally /sys/class/tty): every tty
// backed by a device, except the platform placeholders of unused UART slots. USB ports carry
// their vendor and product ids in the hardware id, as "USB VID:PID=1A86:7523 SER=..
// LOCATION=1-1.2:1.0"; other ports have "n/a". A missing `class_tty` lists nothing.
std::vector<SerialPortInfo> listSysfsPorts(
    const std::filesystem::path& class_tty = "/sys/class/tty",
    const std::filesystem::path& dev_dir = "/dev");

}  // namespace orv
