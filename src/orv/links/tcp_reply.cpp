// How the TCP link reads a command's reply: what it drops before the command goes out, and
// how it gathers the reply and tells the answer from what else the instrument sends.
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>

#include "orv/base/clock.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_screen.hpp"
#include "orv/links/stale_reply.hpp"
#include "orv/links/tcp_command_form.hpp"
#include "orv/links/tcp_connection.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

constexpr int kBlankReplies = 3;         // blank lines that make an empty answer
constexpr std::uint8_t kRefusal = 0xFF;  // the instrument's answer to a command it rejects

bool wantsText(RspType t) { return t == RspType::RSP_STRING || t == RspType::RSP_LIST; }

// The reply time-out of a socket: its own time-out, none (below zero) being endless.
double replyTimeout(const net::Socket& socket) {
    return socket.timeout() < 0 ? 1e10 : socket.timeout();
}

// The start of a line the instrument never ended, when it is text: an instrument that ends no
// line has sent its whole answer once the time-out passes.
bool unendedAnswer(std::string_view partial) {
    return !unicode::firstUtf8Fault(partial) && !pysem::strip(partial).empty();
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

bool isRefusal(std::string_view data) {
    data.remove_prefix(std::min(data.find_first_not_of('\0'), data.size()));
    return data.size() == 1 && static_cast<std::uint8_t>(data[0]) == kRefusal;
}

}  // namespace

// What a text reply's lines brought while no answer came yet.
struct TcpConnection::Gathered {
    int blanks = 0;
    std::optional<std::string> unreadable;  // a line that is no text: the answer may be it
    // An answer an earlier command still owed was dropped: this command's own may come as
    // late as that one did, or may have been the line dropped.
    bool droppedOwed = false;
    bool extended = false;  // the time-out was waited twice for this command's own answer
};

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
    // A read that waits for data comes back empty only at the end of the stream: the peer
    // has closed and no reply will come, which is the connection's failure.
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
            data = socket_->recvWithin(BUF_SIZE, window.secondsLeft());
        } catch (const net::SocketError& e) {
            if (e.isTimeout()) break;
            throw;
        }
        if (data.empty()) break;  // the peer closed: the check before the write finds it
        acknowledge();
        dropUnread(data);
        dropped += data.size();
    }
    if (dropped > 0) logger_.info("Dropped {} bytes sent on connect", dropped);
}

void TcpConnection::dropStaleReply() {
    std::lock_guard lock(mutex_);
    if (ready_ != true) return;
    drainGreeting();
    // Only what is there now: a peer that keeps sending must not hold the command back.
    std::size_t left = socket_->waiting();
    std::size_t dropped = 0;
    while (left > 0) {
        std::string got = socket_->recv(left);
        if (got.empty()) break;
        acknowledge();
        dropUnread(got);
        dropped += got.size();
        left -= std::min(got.size(), left);
    }
    if (dropped > 0) logStaleReplyDropped(logger_, dropped);
}

void TcpConnection::dropRest() {
    const std::string rest = lines_.takeRest();
    owed_.dropped(rest);
    if (!rest.empty()) logStaleReplyDropped(logger_, rest.size());
}

void TcpConnection::dropUnread(std::string_view data) {
    lines_.dropped(data);
    owed_.dropped(data);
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
                                int unanswered, bool& wrote) {
    const std::string_view payload = tcp_command::payload(cmd, rspType);
    owed_.writing(unanswered);
    socket_->sendAll(payload);
    if (rspType == RspType::RSP_NONE) return RetType();
    if (!wantsText(rspType)) return readOnce(cmd, rspType, trace);
    wrote = true;
    return gatherText(cmd, payload, user_delay, trace, unanswered);
}

// Integers and truth values are binary: one read is the reply, however it came.
RetType TcpConnection::readOnce(const Value& cmd, RspType rspType, bool trace) {
    std::string data = receive(replyTimeout(*socket_), trace);
    lines_.reset();  // binary bytes leave no line open
    // More than one read holds: what came is not the whole reply, and its rest is dropped
    // before the next command.
    if (data.size() == BUF_SIZE && socket_->waiting() > 0) return cutReply(cmd, BUF_SIZE);
    if (isRefusal(data)) return refusal(cmd);
    RetType r;
    r.data = rspType == RspType::RSP_BOOL ? Value(data[0] != 0) : replyInteger(data);
    return r;
}

// Reads lines until one can be the answer, within one time-out from the write. The time-out
// ends the attempt, unless what came settles it: an answer owed to an earlier command, the
// start of a line the instrument never ended, or a line that is no text.
RetType TcpConnection::gatherText(const Value& cmd, std::string_view payload, double user_delay,
                                  bool trace, int unanswered) {
    PollDeadline deadline(replyTimeout(*socket_));
    Gathered gathered;
    for (;;) {
        if (std::optional<RetType> done = takeLines(payload, user_delay, unanswered, gathered)) {
            return *done;
        }
        if (isRefusal(lines_.partial())) {
            dropRest();
            return refusal(cmd);
        }
        if (lines_.tooLong()) {
            dropRest();
            return cutReply(cmd, ReplyLines::kMaxLine);
        }
        try {
            lines_.feed(receive(deadline.secondsLeft(), trace));
        } catch (const net::SocketError& e) {
            if (!e.isTimeout()) throw;
            // An earlier command's answer came late: this one's may be as late.
            if (!gathered.droppedOwed || gathered.extended) {
                return endOfTime(cmd, unanswered, gathered);
            }
            gathered.extended = true;
            deadline = PollDeadline(replyTimeout(*socket_));
        }
    }
}

// Lines that cannot be the answer (blank, not text, the echo) are passed over with a warning;
// an answer still owed to an earlier command is dropped ahead of this one's.
std::optional<RetType> TcpConnection::takeLines(std::string_view payload, double user_delay,
                                                int unanswered, Gathered& gathered) {
    while (std::optional<ReplyLines::Line> line = lines_.next()) {
        const LineVerdict verdict = screenLine(*line, payload, false);
        if (verdict == LineVerdict::Answer && owed_.payWithAnswer()) {
            logger_.warning("Dropped an answer owed to an earlier command: {}",
                            pysem::bytesRepr(line->bytes));
            gathered.droppedOwed = true;
            continue;
        }
        if (verdict == LineVerdict::Answer) return answerFrom(line->bytes, unanswered);
        logPassedOver(logger_, verdict, line->bytes, payload);
        if (verdict == LineVerdict::NotText) gathered.unreadable = line->bytes;
        if (verdict != LineVerdict::Blank) continue;
        // A blank line: the instrument may not have answered yet; three make the answer
        // empty, as its own blank replies always did.
        logger_.debug("retry due to zero size of recv_data: {}", pysem::bytesRepr(line->bytes));
        clock().sleep(checkedPause(user_delay));
        if (++gathered.blanks == kBlankReplies) return answerFrom("", unanswered);
    }
    return std::nullopt;
}

RetType TcpConnection::endOfTime(const Value& cmd, int unanswered, Gathered& gathered) {
    if (gathered.droppedOwed) return noAnswerOfItsOwn(cmd);
    const std::string unended(lines_.partial());
    if (!unended.empty() && lines_.partialMayBeAnswer()) {
        if (unendedAnswer(unended)) {
            // The repeat of an earlier command's answer comes so too, when nothing ends it:
            // nothing tells it apart from this command's own.
            if (owed_.count() > 0) return noAnswerOfItsOwn(cmd);
            // An instrument that ends no line, or one whose line end comes late: the rest
            // of the line, when one comes, must not answer the next command.
            lines_.takeUnended();
            return answerFrom(unended, unanswered);
        }
        if (unicode::firstUtf8Fault(unended)) gathered.unreadable = unended;
    }
    // An answer arrived but cannot be read: the exchange's error, with no further attempt.
    if (gathered.unreadable) pysem::decodeUtf8(*gathered.unreadable);
    throw net::SocketError::timedOut();
}

// What came after the write was an earlier command's answer, or this command's own dropped
// for it: nothing tells which. The command fails rather than take either; what was owed is
// forgotten, and a new connection leaves nothing of this one to answer a later command.
RetType TcpConnection::noAnswerOfItsOwn(const Value& cmd) {
    owed_.forget();
    dropRest();
    logger_.error("No answer of its own for cmd: {}", tcp_command::stripped(cmd, true));
    closeConnection();
    return RetType(RetCode::ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: timed out");
}

RetType TcpConnection::answerFrom(const std::string& line, int unanswered) {
    // The command's earlier sends that timed out may still be answered: not for the next
    // command. Their answers may already be in what this read brought beyond this one.
    owed_.owe(unanswered, line);
    dropRest();
    RetType r;
    r.data = pysem::strip(pysem::decodeUtf8(line));
    return r;
}

}  // namespace orv
