#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/links/connection.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/raw_channel_link.hpp"
#include "orv/links/reply_reader.hpp"
#include "orv/links/socket.hpp"
#include "orv/links/tcp_table.hpp"
#include "orv/log/log.hpp"

namespace orv {

// The command link to a networked instrument: text commands over TCP (port 5025), each reply
// converted by the caller's reply type. The link adds no framing to a command: it carries its
// own terminator. A text reply is taken by the reply reader (`reply_reader.hpp`, shared with
// the serial link) as the driver declares its instrument's framing, guessed where none did;
// integer and truth-value replies are one read each.
//
// Every command is answered with its own reply or a failure, whatever else the instrument
// sends: what waits before a command goes out is dropped (a line sent on connect too, waited
// for a short while after connecting); what the link reads is acknowledged at once, so an
// instrument holding bytes under Nagle sends them before the next command; what follows its
// answers (a status line, a prompt), and the answers still owed for a command sent more than
// once, are waited for before the next command goes out. An answer the peer sent before it
// closed is that answer; a close with none fails the exchange as a reset would (the end of
// the stream is no empty reply), and a connection the peer has already closed is replaced
// before a command is written to it.
//
// Callers on several threads may share a link: each operation holds the link from a
// command's send to its reply (and across a reconnect), so no reply reaches another caller.
class TcpConnection : public DevConnection, public RawChannelLink {
public:
    static constexpr std::size_t BUF_SIZE = 1024;
    // Kept for callers that read them; no operation of the link does.
    static constexpr bool delay = true;
    static constexpr double win_min_delay = 0.015;
    static constexpr int worst_perf_time = 0;

    static constexpr const char* kDefaultAddress = "192.168.100.100";
    static constexpr std::int64_t kDefaultPort = 5025;
    static constexpr double kDefaultUserDelay = 0.01;
    // How long after connecting a line the instrument sends on its own (a greeting) is waited
    // for before the first command, so that it cannot pass for that command's answer; over a
    // far path, two round trips more.
    static constexpr double kGreetingWindow = 0.1;

    // What the link talks to the outside through; tests replace them.
    struct Seams {
        net::SocketFactory sockets;
        net::ConnectionTable connections;
        std::string system;  // the operating system's name, for the keep-alive settings
    };
    static Seams systemSeams();

    // An address that is not text is kept as given; connecting to it fails.
    explicit TcpConnection(Value address = kDefaultAddress, std::int64_t port = kDefaultPort,
                           Seams seams = systemSeams());
    ~TcpConnection() override;

    bool initConnection() override { return initConnection(3); }
    // `retry` connect attempts, each on a new socket, without pauses between them.
    bool initConnection(std::int64_t retry);
    // Looks for an established connection to HOST:PORT among all of the machine's; without
    // one the link is closed. Returns the ready flag. OSError when the table is unreadable.
    Value getConnAvailable() override;
    // Needs a socket (AttributeError before the first initConnection). A value the socket
    // refuses raises the host's error and changes nothing.
    void setConnTimeout(const Value& timeout) override;
    void setTcpKeepalive(const Value& after_idle_sec = 10, const Value& interval_sec = 5,
                         const Value& max_fails = 4);
    // `cmd`: text; a byte string for RSP_LIST; or a list of these, sent one by one up to the
    // first failure. ValueError for an empty list.
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override;
    using DevConnection::sendCmd;
    double defaultUserDelay() const override { return kDefaultUserDelay; }
    bool closeConnection() override;

    // Reads off and drops what an earlier reply left unread, so it cannot answer the command
    // about to go out (logged at warning with its size); on a new connection, first what the
    // instrument sends within kGreetingWindow of the connect. Socket errors reach the caller.
    void dropStaleReply();

    // The raw channel: no trace lines, no retries, no reconnection; needs a ready link. Its
    // command, like sendCmd's, first drops what an earlier reply left.
    std::optional<RetType> pureSendTcpCmd(const Value& cmd) override;
    // The receive decoded as "unicode-escape"; a closed peer reads as OK with empty text.
    RetType pureRecvTcp(const Value& bufSize = static_cast<std::int64_t>(BUF_SIZE));
    RawReceipt receiveRaw(std::size_t maxBytes) override;
    Value connTimeout() const override { return timeout_; }
    std::unique_lock<OrderMutex> holdExclusive() override { return std::unique_lock(mutex_); }
    // TypeError unless `data` is a byte string.
    bool sendRawBytes(const Value& data);
    std::string recvRawBytes(const Value& bufSize = static_cast<std::int64_t>(BUF_SIZE));

    // How the instrument frames its text replies, where its driver knows it; without it the
    // reader tells a line, a JSON document and a listing apart by what comes.
    void setReplyFraming(ReplyFraming framing) override;

    Value host() const;
    void setHost(Value host);
    std::int64_t port() const;
    void setPort(std::int64_t port);

private:
    // `trace`: the command and its reply are logged at DEBUG.
    RetType sendOneCmd(const Value& cmd, RspType rspType, double user_delay, bool trace);
    RetType attempts(const Value& cmd, RspType rspType, double user_delay, bool trace);
    // A command's writes whose attempt timed out, and when it first went out.
    // The time is the reply wait's own start, so a command that is answered reads no clock
    // for it.
    struct Unanswered {
        int writes = 0;
        PollDeadline::Clock::time_point since{};
        std::string_view payload;  // the text command they went out as (binary ones owe none)
    };
    // A command's wait for its text reply, from its write until its attempt ends. A command
    // started inside it on this link (a signal handler's, on the waiting thread, which keeps
    // the link) finishes that wait on its behalf before it writes its own: the answer that
    // comes first is the waiting command's, and a wait that ends unanswered gives the
    // connection up, as the waiting command does.
    struct Awaiting {
        bool begun = false;   // the command went out with a reply due...
        bool binary = false;  // ...one read of bytes, not text
        std::string_view payload;
        ReplyRules rules;
        std::optional<HeardReply> heard;  // the wait is over: nothing more it reads is its
        Awaiting* outer = nullptr;        // the wait this one began inside, if any
        bool handedOn = false;  // ended unanswered inside, its answer owed by the link already
    };
    // The answers `unanswered` writes may still bring are the next commands' to wait past:
    // a serial-to-Ethernet bridge delivers them on the next connection.
    void oweUnanswered(Unanswered& unanswered, double waitedAtLeast = 0.0);
    // A stop ends the command: its wait under way goes unanswered too.
    void oweOnStop(Unanswered& unanswered, const Awaiting& awaiting);
    // One write and its reply; `awaiting.begun` tells whether it went out with a text reply
    // due (a wait for it that ends unanswered notes its start in `unanswered`).
    RetType exchange(const Value& cmd, RspType rspType, double user_delay, bool trace,
                     Unanswered& unanswered, Awaiting& awaiting);
    RetType readOnce(const Value& cmd, RspType rspType, bool trace, Awaiting& awaiting);
    // The one read of a binary reply, or what a command started inside its wait read for it.
    std::string receiveAwaited(Awaiting& awaiting, bool trace);
    HeardReply awaitReply(Awaiting& awaiting, std::string_view payload, double user_delay);
    // Before a command goes out inside another's wait.
    void settleAwaiting();
    void finishAwaiting(Awaiting& awaiting);
    class Source;
    ReplyRules rules(double user_delay) const;
    // The answer of a text command; its first `text_up_to` bytes were already found to be text.
    RetType answerFrom(std::string reply, std::size_t text_up_to);
    std::string receive(double seconds, bool trace);  // one read, acknowledged at once
    void acknowledge();
    // Whether a command may go out with nothing dropped first and no new connection: the
    // steady state, told by one look at the socket.
    bool readyToWrite();
    void drainGreeting();
    RetType refusal(const Value& cmd) const;                     // logged at error level
    RetType cutReply(const Value& cmd, std::size_t size) const;  // logged at error level
    RetType notReady() const;                                    // logged at error level
    RetType recvFailure() const;                                 // logs the failure being handled
    std::string hostText() const;
    std::string connectFailure(const char* kind) const;
    std::string describeSocket() const;

    // Recursive: an operation calls others of the link (a reconnect inside sendCmd). An order
    // lock: a Python subclass's override the link calls on itself (the reconnect's
    // initConnection) is the application's code and runs without it; the link reads its state
    // again afterwards. Of the host, only a signal handler runs between a command and its
    // reply, with the link kept (Awaiting).
    mutable OrderMutex mutex_;
    log::Logger logger_;
    Value host_;
    std::int64_t port_;
    Seams seams_;
    std::unique_ptr<net::Socket> socket_;  // replaced by every connect attempt
    // Sockets replaced while a wait was under way on them (a signal handler's command
    // reconnected inside it): kept until no wait is, so the waiting read returns from one
    // that still exists.
    std::vector<std::unique_ptr<net::Socket>> retired_;
    Value timeout_ = 3;          // applied to every new socket
    std::optional<bool> ready_;  // none until the first successful connect
    // Text replies; it keeps what the instrument still owes for commands sent more than once.
    ReplyReader reader_{logger_, ReplyFraming::guessed()};
    // The window in which a new connection's greeting is waited for; none once it was.
    std::optional<PollDeadline> greeting_;
    Awaiting* awaiting_ = nullptr;  // the innermost wait for a reply under way
};

}  // namespace orv
