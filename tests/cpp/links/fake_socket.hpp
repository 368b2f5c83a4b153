#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "orv/links/socket.hpp"

namespace orv::testing {

// A scripted peer for the TCP link: every socket the link creates talks to this one
// network. Reads take the scripted results in order (an empty one is the end of the stream);
// a reply arrives once a command has been sent on the connection, a greeting at once. With
// nothing arrived a read times out at once, as it would against a silent instrument.
struct FakeNetwork {
    struct Read {
        std::string data;
        std::optional<net::SocketError> error;
        bool unasked = false;  // sent by the instrument on its own, before any command
    };

    std::deque<Read> reads;
    std::deque<std::optional<std::string>> connectErrors;  // per connect; none = success
    bool otherConnectError = false;                        // a non-socket error on connect

    int created = 0;
    int connects = 0;
    int closedByPeer = 0;           // the connection (by its connect count) the peer closed
    std::vector<std::string> sent;  // what reached the peer
    std::vector<std::tuple<int, int, int>> options;  // level, option, value
    std::vector<double> timeouts;                    // every time-out applied

    void reply(std::string data) { reads.push_back({std::move(data), std::nullopt}); }
    void greet(std::string data) { reads.push_back({std::move(data), std::nullopt, true}); }
    void fail(net::SocketError error) { reads.push_back({{}, std::move(error)}); }
    void timeOut() { fail(net::SocketError::timedOut()); }
    void reset() { fail(net::SocketError("[Errno 104] Connection reset by peer", false)); }
    // The peer closes the current connection: what is written to it is lost, reads end.
    void hangUp() { closedByPeer = connects; }

    net::SocketFactory factory();
};

class FakeSocket : public net::Socket {
public:
    explicit FakeSocket(FakeNetwork& n) : net_(n) { ++net_.created; }

    void setTimeout(double s) override {
        timeout_ = s;
        net_.timeouts.push_back(s);
    }
    double timeout() const override { return timeout_; }
    void setOption(int level, int option, int value) override {
        net_.options.emplace_back(level, option, value);
    }
    void setKeepAliveValues(bool on, std::uint32_t idle, std::uint32_t interval) override {
        net_.options.emplace_back(-1, on ? 1 : 0, static_cast<int>(idle + interval));
    }
    void connect(const std::string&, std::int64_t) override {
        ++net_.connects;
        if (net_.otherConnectError) throw OverflowError("connect(): port must be 0-65535.");
        std::optional<std::string> err;
        if (!net_.connectErrors.empty()) {
            err = net_.connectErrors.front();
            net_.connectErrors.pop_front();
        }
        if (err) throw net::SocketError(*err, false);
        connection_ = net_.connects;
    }
    void sendAll(std::string_view data) override {
        if (closed_) throw net::SocketError("[Errno 9] Bad file descriptor", false);
        if (connection_ == 0) throw net::SocketError("[Errno 32] Broken pipe", false);
        if (peerClosed()) return;
        net_.sent.emplace_back(data);
        ++sends_;
    }
    std::string recvWithin(std::size_t max, double) override { return recv(max); }
    std::string recv(std::size_t max) override {
        if (closed_) throw net::SocketError("[Errno 9] Bad file descriptor", false);
        if (peerClosed()) return {};
        if (!leftover_.empty()) return take(leftover_, max);
        if (net_.reads.empty() || (sends_ == 0 && !net_.reads.front().unasked)) {
            throw net::SocketError::timedOut();
        }
        FakeNetwork::Read r = net_.reads.front();
        net_.reads.pop_front();
        if (r.error) throw *r.error;
        return take(r.data, max);
    }
    // Only what a read left over: the script's later replies have not been sent yet.
    std::size_t waiting() override { return leftover_.size(); }
    bool peerClosed() override { return connection_ != 0 && connection_ == net_.closedByPeer; }
    void close() override { closed_ = true; }
    std::string describe() const override {
        return closed_ ? "<fake socket [closed]>" : "<fake socket>";
    }

private:
    // The first `max` bytes; the rest waits for the next read, as a socket keeps it.
    std::string take(std::string data, std::size_t max) {
        leftover_ = data.size() > max ? data.substr(max) : std::string();
        data.resize(std::min(data.size(), max));
        return data;
    }

    FakeNetwork& net_;
    std::string leftover_;
    double timeout_ = -1;
    int connection_ = 0;  // which connect made this socket's connection; 0: none
    int sends_ = 0;       // commands sent on this connection
    bool closed_ = false;
};

inline net::SocketFactory FakeNetwork::factory() {
    return [this] { return std::unique_ptr<net::Socket>(std::make_unique<FakeSocket>(*this)); };
}

}  // namespace orv::testing
