/*
 * Turns on TCP keep-alive for a socket, choosing the options by a system name passed at run time
 * rather than by the build's platform.
 */
#include "orv/links/tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/utsname.h>

namespace orv::net {

namespace {

// Linux's option numbers; the names exist only where the system has the options.
#ifdef TCP_KEEPIDLE
constexpr int kKeepIdle = TCP_KEEPIDLE;
constexpr int kKeepInterval = TCP_KEEPINTVL;
constexpr int kKeepCount = TCP_KEEPCNT;
#else
// The Linux branch below is compiled on other systems too, so these must exist where the headers
// lack the names.
constexpr int kKeepIdle = 4;
constexpr int kKeepInterval = 5;
constexpr int kKeepCount = 6;
#endif
// macOS's TCP_KEEPALIVE: the idle time before the first probe.
constexpr int kDarwinKeepAlive = 0x10;

}  // namespace

std::string systemName() {
#ifdef _WIN32
    return "Windows";
#else
    utsname u{};
    return ::uname(&u) == 0 ? u.sysname : "";
#endif
}

void applyKeepAlive(Socket& socket, std::string_view system, const KeepAlive& k,
                    const log::Logger& logger) {
    if (system == "Windows") {
        // Taken in milliseconds, so 10 s becomes 10000; no probe count is passed, and maxFails has
        // no effect here.
        socket.setKeepAliveValues(true, static_cast<std::uint32_t>(k.idleSec) * 1000,
                                  static_cast<std::uint32_t>(k.intervalSec) * 1000);
    } else {
        socket.setOption(SOL_SOCKET, SO_KEEPALIVE, 1);
        logger.info("Enable keepalive");
        if (system == "Linux") {
            // With the defaults an idle, silent peer is given up after 10 + 4 * 5 = 30 seconds.
            socket.setOption(IPPROTO_TCP, kKeepIdle, k.idleSec);
            socket.setOption(IPPROTO_TCP, kKeepInterval, k.intervalSec);
            socket.setOption(IPPROTO_TCP, kKeepCount, k.maxFails);
        } else if (system == "Darwin") {
            // Interval and count stay at the system's own values.
            socket.setOption(IPPROTO_TCP, kDarwinKeepAlive, k.idleSec);
        }
    }
    logger.debug("[{}] Setting TCP keepalive: idle={}s, interval={}s", system, k.idleSec,
                 k.intervalSec);
}

}  // namespace orv::net
