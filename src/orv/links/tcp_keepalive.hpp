#pragma once

#include <string>
#include <string_view>

#include "orv/links/socket.hpp"
#include "orv/log/log.hpp"

namespace orv::net {

// The operating system's name as Python's platform.system() gives it: "Linux", "Darwin",
// "Windows", ...
std::string systemName();

struct KeepAlive {
    int idleSec = 10;
    int intervalSec = 5;
    int maxFails = 4;
};

// Turns on keep-alive probes the way each system takes them, so a silent instrument is
// found dead in about half a minute. Errors are left to the caller, which counts them as a
// failed connect.
void applyKeepAlive(Socket& socket, std::string_view system, const KeepAlive& k,
                    const log::Logger& logger);

}  // namespace orv::net
