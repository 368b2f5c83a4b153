#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct Datagram {
    std::string data;
    std::string senderIp;  // dotted text
    int senderPort = 0;
};

// A UDP socket as the LAN discovery and the TFTP client use it. Failures of the system are
// thrown as OSError.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;
    virtual void bind(const std::string& ip, int port) = 0;
    virtual void sendTo(std::string_view data, const std::string& ip, int port) = 0;
    // One datagram of at most max_bytes (the rest of a longer one is lost); nullopt when
    // nothing arrived within the socket's receive time-out.
    virtual std::optional<Datagram> receive(std::size_t max_bytes) = 0;
    // Replaces the receive time-out the socket was opened with.
    virtual void setTimeout(double seconds) = 0;
};

// Opens a broadcast-capable socket whose receives wait at most `timeout` seconds.
using DatagramSocketFactory = std::function<std::unique_ptr<DatagramSocket>(double timeout)>;

DatagramSocketFactory systemDatagramSockets();

}  // namespace orv
