#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

// The machine's TCP connections, of every process, as the kernel lists them.
namespace orv::net {

struct TcpEntry {
    std::string remoteHost;  // text form, as inet_ntop writes it ("::ffff:1.2.3.4" for mapped)
    int remotePort = 0;
    bool established = false;
};

// Reads the system's connection table (on Linux /proc/net/tcp and /proc/net/tcp6).
// OSError when the table cannot be read.
std::vector<TcpEntry> tcpConnections();

// Parses one table in the kernel's /proc/net/tcp (ipv6 false) or tcp6 (true) format.
std::vector<TcpEntry> parseProcNetTcp(std::istream& table, bool ipv6);

using ConnectionTable = std::function<std::vector<TcpEntry>()>;

}  // namespace orv::net
