#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "orv/discovery/udp_socket.hpp"
#include "orv/update/tftp_packets.hpp"

// Our own TFTP write client. The firmware boot loader reads an option of its own ("md5") and
// the options in the order they are sent; the libcurl that Debian ships sends a fixed set of
// options in its own order, and no other C or C++ TFTP client library is packaged.
namespace orv::tftp {

// A transfer the protocol ended: an ERROR packet, options we cannot accept, or no reply in
// time. Failures of the host's sockets stay OSError.
class TftpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nothing answers at the server's address: the host refused the request's datagrams (no
// server listens at the port, or the host is unreachable), known as soon as the refusal came.
class NoServer : public TftpError {
public:
    NoServer(std::string where, std::string reason)
        : TftpError("Nothing answers at " + where + ": " + reason),
          where(std::move(where)),
          reason(std::move(reason)) {}
    std::string where;   // "address:port"
    std::string reason;  // the system's word for the refusal
};

// The server answered, acknowledged part of the data, and then its host refused our
// datagrams: the transfer was broken off, not refused.
class BrokenOff : public TftpError {
public:
    BrokenOff(std::string where, std::string reason, std::uint64_t acknowledged,
              std::uint64_t total)
        : TftpError("Transfer broken off at " + where + ": " + reason),
          where(std::move(where)),
          reason(std::move(reason)),
          acknowledged(acknowledged),
          total(total) {}
    std::string where;
    std::string reason;
    std::uint64_t acknowledged;  // bytes the server had acknowledged
    std::uint64_t total;
};

struct Upload {
    std::string host;  // dotted IPv4 address
    int port = 69;
    std::string filename;
    // Sent in this order; a "blksize" among them is the largest block size the server may
    // choose (512 when absent).
    Options options;
    double timeout = 5.0;  // seconds; bounds each wait for a reply
};

// Bytes the server has acknowledged so far, and the total.
using Progress = std::function<void(std::uint64_t acknowledged, std::uint64_t total)>;

// Writes `data` to the server, one block in flight at a time. The packet that got no reply
// within `timeout` is sent again, three sends in all. Throws TftpError (NoServer when the
// server's host refused our datagrams before it answered, BrokenOff after) or OSError.
void upload(const Upload& request, std::string_view data, const Progress& progress = {},
            const DatagramSocketFactory& sockets = systemDatagramSockets());

}  // namespace orv::tftp
