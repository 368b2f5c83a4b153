// How the TCP link reads a command's reply: what it drops before the command goes out, and
// how it gathers the reply and tells the answer from what else the instrument sends.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cstdint>

#include "orv/base/clock.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_reader.hpp"
#include "orv/links/tcp_command_form.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

constexpr int kBlankReplies = 3;  // blank lines that make an empty answer
// A reply still arriving is gathered on for at most this many time-outs: a peer that sends a
// byte now and then never holds a command for good.
constexpr double kReplyBoundTimeouts = 10;
constexpr std::size_t kReadBlock = std::size_t{1} << 16;  // a large reply at a socket's pace

bool wantsText(RspType t) { return t == RspType::RSP_STRING || t == RspType::RSP_LIST; }

// The reply time-out of a socket: its own time-out, none (below zero) being endless.
double replyTimeout(const net::Socket& socket) {
    return socket.timeout() < 0 ? 1e10 : socket.timeout();
}

// The reply bytes as one unsigned big-endian number, of any size.
Value replyInteger(std::string_view data) {
    data.remove_prefix(std::min(data.find_first_not_of('\0'), data.size()));
    if (data.size() < sizeof(std::int64_t) ||
        (data.size() == sizeof(std::int64_t) && static_cast<std::uint8_t>(data[0]) < 0x80)) {
        std::int64_t n = 0;
        for (char c : data) n = (n << 8) | static_cast<std::uint8_t>(c);
        return Value(n);
    }
    return Value::integer(big_int::fromBigEndian(data));
}

}  // namespace

// The connection's bytes as the reply reader takes them: large reads, each acknowledged at
// once.
class TcpConnection::Source final : public ReplySource {
public:
    // `awaiting`: the wait it serves, which a command started inside it may finish.
    explicit Source(TcpConnection& link, const Awaiting* awaiting = nullptr)
        : link_(link), awaiting_(awaiting) {}
    std::string read(double seconds) override {
        if (finishedElsewhere()) return {};
        net::Socket& socket = *link_.socket_;
        // Nothing there and no wait: no poll, no time-out error.
        if (seconds <= 0 && socket.waiting() == 0) return {};
        return taken([&] { return socket.recvWithin(kReadBlock, seconds); });
    }
    std::string readBy(const PollDeadline& end, bool fresh) override {
        if (finishedElsewhere()) return {};
        return taken([&] { return link_.socket_->recvBy(kReadBlock, end, fresh); });
    }
    bool ended() const override { return ended_; }
    double roundTrip() override { return link_.socket_->roundTrip(); }

private:
    template <class Receive>
    std::string taken(Receive receive) {
        if (ended_) return {};
        std::string data;
        try {
            data = receive();
        } catch (const net::SocketError& e) {
            if (e.isTimeout()) return {};
            throw;
        }
        link_.acknowledge();
        // A read that waits comes back empty only at the end of the stream: the peer has
        // closed, and what it sent before is all that will come.
        ended_ = data.empty();
        return data;
    }

    bool finishedElsewhere() const { return awaiting_ && awaiting_->heard; }

    TcpConnection& link_;
    const Awaiting* awaiting_;
    bool ended_ = false;
};

ReplyRules TcpConnection::rules(double user_delay) const {
    ReplyRules r;
    r.timeout = replyTimeout(*socket_);
    r.bound = kReplyBoundTimeouts * r.timeout;
    r.blankAnswers = kBlankReplies;
    r.blankPause = user_delay;
    r.refusalByte = true;
    return r;
}

void TcpConnection::acknowledge() {
#ifdef TCP_QUICKACK
    // Linux delays acknowledgements to ride on the next command; an instrument that holds the
    // rest of a reply under Nagle until then would answer the next command with it.
    try {
        socket_->setOption(IPPROTO_TCP, TCP_QUICKACK, 1);
    } catch (const OSError&) {  // a broken socket shows in the next operation
    }
#endif
}

std::string TcpConnection::receive(double seconds, bool trace) {
    std::string data = socket_->recvWithin(BUF_SIZE, seconds);
    acknowledge();
    if (trace) logger_.write(log::DEBUG, "[CMD][RECV] " + pysem::bytesRepr(data));
    // A read that waits comes back empty only at the end of the stream: the peer has
    // closed and no reply will come, which is the connection's failure.
    if (data.empty()) throw net::SocketError::closedByPeer();
    return data;
}

void TcpConnection::drainGreeting() {
    if (!greeting_) return;
    const PollDeadline window = *greeting_;
    greeting_.reset();
    std::size_t dropped = 0;
    while (!window.passed()) {
        std::string data;
        try {
            data = socket_->recvWithin(kReadBlock, window.secondsLeft());
        } catch (const net::SocketError& e) {
            if (e.isTimeout()) break;
            throw;
        }
        if (data.empty()) break;  // the peer closed: the check before the write finds it
        acknowledge();
        dropped += data.size();
        reader_.dropUnread(data);
    }
    if (dropped > 0) logger_.info("Dropped {} bytes sent on connect", dropped);
}

bool TcpConnection::readyToWrite() {
    // Nothing read waits to be settled, and the socket holds nothing and is still connected:
    // then the drop and the look for a closed peer before a write would find nothing, and one
    // look of the socket stands for both.
    return !greeting_ && reader_.owed() == 0 && !reader_.holds() && socket_->quiet();
}

void TcpConnection::dropStaleReply() {
    std::lock_guard lock(mutex_);
    if (ready_ != true) return;
    drainGreeting();
    // A command started inside the settling (a signal handler's) may leave answers owed
    // after its wait for them: they are waited for too.
    bool again = false;
    do {
        Source source(*this);
        again = reader_.settle(source, replyTimeout(*socket_));
    } while (again && ready_ == true);
}

RetType TcpConnection::refusal(const Value& cmd) const {
    std::string msg = "Wrong response(0xFF), please check cmd:" + tcp_command::stripped(cmd, true) +
                      " is valid or not";
    logger_.error("{}", msg);
    return RetType(RetCode::ERROR_SEND_CMD, msg);
}

RetType TcpConnection::cutReply(const Value& cmd, std::size_t size) const {
    std::string msg = fmt::format("TCP reply cut at {} bytes for cmd: {}", size,
                                  tcp_command::stripped(cmd, true));
    logger_.error("{}", msg);
    return RetType(RetCode::ERROR_SEND_CMD, msg);
}

RetType TcpConnection::exchange(const Value& cmd, RspType rspType, double user_delay, bool trace,
                                Unanswered& unanswered, Awaiting& awaiting) {
    const std::string_view payload = tcp_command::payload(cmd, rspType);
    socket_->sendAll(payload);
    if (rspType == RspType::RSP_NONE) return RetType();
    if (!wantsText(rspType)) return readOnce(cmd, rspType, trace, awaiting);
    HeardReply heard = awaitReply(awaiting, payload, user_delay);
    if (trace && !heard.answer.empty()) {
        logger_.write(log::DEBUG, "[CMD][RECV] " + pysem::bytesRepr(heard.answer));
    }
    switch (heard.kind) {
        case HeardReply::Kind::Answer:
            // The command's earlier writes that timed out may still be answered: not for
            // the next command, which waits for those answers first.
            oweUnanswered(unanswered);
            return answerFrom(std::move(heard.answer), heard.textUpTo);
        case HeardReply::Kind::Refusal:
            return refusal(cmd);
        case HeardReply::Kind::TooLong:
            return cutReply(cmd, ReplyReader::kMaxReply);
        case HeardReply::Kind::Silence:
        case HeardReply::Kind::PassedOver:
            break;
    }
    // An answer arrived but cannot be read: the exchange's error, with no further attempt.
    if (heard.unreadable) pysem::decodeUtf8(*heard.unreadable);
    // The peer closed without an answer: the connection's failure, and the write owes none.
    if (heard.streamEnded) throw net::SocketError::closedByPeer();
    if (unanswered.writes == 0) unanswered.since = heard.waitBegan;  // the first unanswered
    unanswered.payload = payload;
    throw net::SocketError::timedOut();
}

void TcpConnection::oweUnanswered(Unanswered& unanswered, double waitedAtLeast) {
    if (unanswered.writes == 0 || unanswered.payload.empty()) return;
    const double waited = unanswered.since == PollDeadline::Clock::time_point{}
                              ? 0.0
                              : Stopwatch(unanswered.since).seconds();
    const double timeout = replyTimeout(*socket_);
    reader_.owe(unanswered.writes, unanswered.payload, std::max(waited, waitedAtLeast), timeout);
    unanswered.writes = 0;
}

void TcpConnection::oweOnStop(Unanswered& unanswered, const Awaiting& awaiting) {
    const bool answered = awaiting.heard && awaiting.heard->kind == HeardReply::Kind::Answer;
    const bool stoppedWait = awaiting.begun && !awaiting.binary && !awaiting.handedOn && !answered;
    if (stoppedWait) {
        ++unanswered.writes;
        unanswered.payload = awaiting.payload;
    }
    // The wait under way showed no pace: its answer may be a whole time-out away.
    oweUnanswered(unanswered, stoppedWait ? replyTimeout(*socket_) : 0.0);
}

HeardReply TcpConnection::awaitReply(Awaiting& awaiting, std::string_view payload,
                                     double user_delay) {
    awaiting.begun = true;
    awaiting.payload = payload;
    awaiting.rules = rules(user_delay);
    Source source(*this, &awaiting);
    HeardReply heard = reader_.await(source, payload, awaiting.rules);
    heard.streamEnded = source.ended();
    if (!awaiting.heard) awaiting.heard = std::move(heard);
    // Its kind stays for a command started before the attempt ends; its bytes go on.
    return std::move(*awaiting.heard);
}

void TcpConnection::settleAwaiting() {
    if (!awaiting_ || !awaiting_->begun) return;
    Awaiting& awaiting = *awaiting_;
    if (!awaiting.heard) finishAwaiting(awaiting);
    // Unanswered, the waiting command gives the connection up: an answer later than its
    // wait goes with it, or, through a bridge, comes on the next connection, owed.
    if (awaiting.heard->kind != HeardReply::Kind::Answer && ready_ == true) {
        if (!awaiting.binary) {
            reader_.owe(1, awaiting.payload, awaiting.rules.timeout, awaiting.rules.timeout);
            awaiting.handedOn = true;
        }
        closeConnection();
    }
}

void TcpConnection::finishAwaiting(Awaiting& awaiting) {
    Source source(*this);
    try {
        if (awaiting.binary) {
            awaiting.heard = HeardReply{};
            awaiting.heard->answer = receive(awaiting.rules.timeout, false);
            awaiting.heard->kind = HeardReply::Kind::Answer;
            return;
        }
        HeardReply heard = reader_.await(source, awaiting.payload, awaiting.rules);
        heard.streamEnded = source.ended();
        awaiting.heard = std::move(heard);
    } catch (const net::SocketError& e) {
        awaiting.heard = HeardReply{};  // whatever comes after this, none of it is its
        if (!e.isTimeout()) throw;
    } catch (...) {
        awaiting.heard = HeardReply{};
        throw;
    }
}

std::string TcpConnection::receiveAwaited(Awaiting& awaiting, bool trace) {
    awaiting.begun = true;
    awaiting.binary = true;
    awaiting.rules.timeout = replyTimeout(*socket_);
    std::string data;
    try {
        data = receive(awaiting.rules.timeout, trace);
    } catch (const net::SocketError&) {
        if (!awaiting.heard) throw;
    }
    if (!awaiting.heard) return data;
    // A command started inside the wait read the reply for it; what came after that is
    // that command's or later, and no part of it.
    if (awaiting.heard->kind != HeardReply::Kind::Answer) throw net::SocketError::timedOut();
    return std::move(awaiting.heard->answer);
}

// Integers and truth values are binary: one read is the reply, however it came.
RetType TcpConnection::readOnce(const Value& cmd, RspType rspType, bool trace, Awaiting& awaiting) {
    std::string data = receiveAwaited(awaiting, trace);
    reader_.reset();  // binary bytes leave no line open
    // More than one read holds: what came is not the whole reply, and its rest is dropped
    // before the next command.
    if (data.size() == BUF_SIZE && socket_->waiting() > 0) return cutReply(cmd, BUF_SIZE);
    if (isRefusal(data)) return refusal(cmd);
    RetType r;
    r.data = rspType == RspType::RSP_BOOL ? Value(data[0] != 0) : replyInteger(data);
    return r;
}

RetType TcpConnection::answerFrom(std::string reply, std::size_t text_up_to) {
    // A reply of a table's size at a socket's pace: checked once, stripped where it lies.
    pysem::checkUtf8(reply, text_up_to);
    pysem::stripInPlace(reply);
    RetType r;
    r.data = Value(std::move(reply));
    return r;
}

}  // namespace orv
