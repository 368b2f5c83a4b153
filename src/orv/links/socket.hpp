#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orv/links/poll_deadline.hpp"
#include "orv/pysem/errors.hpp"

// The operating system's stream sockets behind one small interface, so the TCP link can be
// driven by a scripted socket in tests. Behaviour and error texts follow Python's socket
// module, whose wording ends up in the link's results and log lines.
namespace orv::net {

// An operating-system error of a socket. what() is Python's str() of the error:
// "timed out", "[Errno 111] Connection refused", "[Errno -2] Name or service not known".
class SocketError : public OSError {
public:
    SocketError(std::string text, bool timeout) : OSError(std::move(text)), timeout_(timeout) {}
    static SocketError fromErrno(int err);
    static SocketError timedOut();
    // The end of the stream where a reply was due: the peer will never answer on this socket.
    static SocketError closedByPeer();
    bool isTimeout() const { return timeout_; }

private:
    bool timeout_;
};

// An IPv4 stream socket. A time-out below zero means blocking, as Python's None.
class Socket {
public:
    virtual ~Socket() = default;
    virtual void setTimeout(double seconds) = 0;
    virtual double timeout() const = 0;
    virtual void setOption(int level, int option, int value) = 0;
    // Windows' SIO_KEEPALIVE_VALS control code; other systems refuse it.
    virtual void setKeepAliveValues(bool on, std::uint32_t idle_ms, std::uint32_t interval_ms) = 0;
    virtual void connect(const std::string& host, std::int64_t port) = 0;
    virtual void sendAll(std::string_view data) = 0;
    // One read of at most max_bytes; empty at end of stream.
    virtual std::string recv(std::size_t max_bytes) = 0;
    // recv() that waits at most `seconds` instead of the socket's time-out: a reply gathered
    // over several reads has one time-out for all of them.
    virtual std::string recvWithin(std::size_t max_bytes, double seconds) = 0;
    // recvWithin() up to a deadline made before: a reply's wait that began with its command
    // reads the clock for what is left of it only, and, when the deadline is `fresh` (made
    // just before the read), not at all before its first wait.
    virtual std::string recvBy(std::size_t max_bytes, const PollDeadline& end, bool /*fresh*/) {
        return recvWithin(max_bytes, end.secondsLeft());
    }
    // Without waiting: how many received bytes no read has taken yet.
    virtual std::size_t waiting() = 0;
    // Without waiting: whether the connection is already over (the peer has closed it, or
    // the socket has failed), so that nothing written now would reach an answering peer.
    virtual bool peerClosed() = 0;
    // Without waiting: nothing received is unread and the connection is not over, so that a
    // command may go out at once. One look where the system gives both answers at once (a
    // command's steady state costs no look at each alone); false when unsure.
    virtual bool quiet() { return waiting() == 0 && !peerClosed(); }
    // The kernel's smoothed round trip of the connection in seconds; 0 when unknown.
    virtual double roundTrip() { return 0.0; }
    virtual void close() = 0;
    // Python's repr() of the socket, which the link logs when it drops a lost connection.
    virtual std::string describe() const = 0;
};

using SocketFactory = std::function<std::unique_ptr<Socket>()>;

// New IPv4 stream sockets of the operating system.
SocketFactory systemSockets();

}  // namespace orv::net
