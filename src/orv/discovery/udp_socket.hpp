#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/pysem/errors.hpp"

namespace orv {

struct Datagram {
    std::string data;
    std::string senderIp;  // dotted text
    int senderPort = 0;
};

// Datagrams this socket sent came back refused (an ICMP "unreachable"): the socket watches
// for these only when asked to (DatagramSocket::watchUnreachable).
class PeerUnreachable : public OSError {
public:
    struct Endpoint {
        std::string ip;
        int port = 0;
    };
    PeerUnreachable(int err, std::vector<Endpoint> refused);
    bool refused(const std::string& ip, int port) const;
    int error() const { return err_; }

private:
    int err_;
    std::vector<Endpoint> refused_;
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
    // From now on a peer that refuses a datagram (nothing listens at its port, the host is
    // unreachable) makes the next receive or send throw PeerUnreachable at once, instead of
    // the refusal going unheard. A broadcast leaves this off: one host's refusal is no
    // reason to stop listening to the others.
    virtual void watchUnreachable() {}
};

// Opens a broadcast-capable socket whose receives wait at most `timeout` seconds.
using DatagramSocketFactory = std::function<std::unique_ptr<DatagramSocket>(double timeout)>;

DatagramSocketFactory systemDatagramSockets();

}  // namespace orv
