/*
 * Turns the kernel's text tables of TCP sockets into a list of remote hosts, ports and established
 * flags. tcpConnections reads the IPv4 table and then the IPv6 one through readTable, which
 * appends what parseProcNetTcp finds to the same list. A row that parseLine or decodeAddress
 * rejects is dropped silently, while a table that cannot be read throws OSError, unless it is the
 * optional IPv6 one and does not exist.
 */
#include "orv/links/tcp_table.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "orv/base/file_read.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::net {

namespace {

constexpr const char* kEstablished = "01";  // TCP_ESTABLISHED in the kernel's state column

// The kernel prints each 32-bit word of the address as the hex of its in-memory value, so
// the word's bytes in memory are the address bytes in network order.
bool decodeAddress(const std::string& hex, bool ipv6, std::string& host) {
    const std::size_t words = ipv6 ? 4 : 1;
    if (hex.size() != words * 8) return false;
    unsigned char bytes[16] = {};
    for (std::size_t w = 0; w < words; ++w) {
        auto word = static_cast<std::uint32_t>(std::stoul(hex.substr(w * 8, 8), nullptr, 16));
        std::memcpy(bytes + w * 4, &word, 4);
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, text, sizeof text)) return false;
    host = text;
    return true;
}

bool parseLine(const std::string& line, bool ipv6, TcpEntry& entry) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) return false;
    const auto colon = remote.rfind(':');
    if (colon == std::string::npos) return false;
    try {
        if (!decodeAddress(remote.substr(0, colon), ipv6, entry.remoteHost)) return false;
        // The port is printed as a plain hex number, so it needs no reordering: "1F90" gives 8080.
        entry.remotePort = static_cast<int>(std::stoul(remote.substr(colon + 1), nullptr, 16));
    } catch (const std::exception&) {  // a malformed line is not a connection
        return false;
    }
    entry.established = state == kEstablished;
    return true;
}

void readTable(const char* path, bool ipv6, bool required, std::vector<TcpEntry>& out) {
    const files::FileRead file = files::readFile(path);
    if (file.error != 0) {
        if (!required && !std::filesystem::exists(path)) return;  // no IPv6 on this host
        throw OSError(std::string("[Errno 2] No such file or directory: '") + path + "'");
    }
    std::istringstream table(file.bytes);
    std::vector<TcpEntry> entries = parseProcNetTcp(table, ipv6);
    out.insert(out.end(), entries.begin(), entries.end());
}

}  // namespace

std::vector<TcpEntry> parseProcNetTcp(std::istream& table, bool ipv6) {
    std::vector<TcpEntry> entries;
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        TcpEntry entry;
        // A failed parse may already have set the host, so each line gets a fresh entry, kept only
        // on success.
        if (parseLine(line, ipv6, entry)) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<TcpEntry> tcpConnections() {
#if defined(__linux__)
    std::vector<TcpEntry> entries;
    readTable("/proc/net/tcp", false, true, entries);
    readTable("/proc/net/tcp6", true, false, entries);
    return entries;
#else
    throw OSError("the TCP connection table is read from /proc, which this system lacks");
#endif
}

}  // namespace orv::net
