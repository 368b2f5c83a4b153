#include "orv/links/tcp_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orv/base/clock.hpp"
#include "orv/base/restore_on_exit.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/reply_paths.hpp"
#include "orv/links/tcp_command_form.hpp"
#include "orv/links/tcp_keepalive.hpp"
#include "orv/links/text_codec.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

constexpr int kSendAttempts = 3;
constexpr double kSettleAfterConnect = 0.005;
constexpr const char* kNotInit = "TCP connection not init, please init network first";
constexpr const char* kNotReady = "TCP connection not ready, please check network status";

std::string notAnInteger(const Value& v) {
    return "'" + v.typeName() + "' object cannot be interpreted as an integer";
}

// Seconds as Python's socket.settimeout() takes them, with its errors.
double timeoutSeconds(const Value& v) {
    double s;
    if (v.isFloat()) {
        s = v.asFloat();
        if (std::isnan(s)) throw ValueError("Invalid value NaN (not a number)");
    } else if (v.isInt() || v.isBool()) {
        s = static_cast<double>(v.asInt());
    } else {
        throw TypeError(notAnInteger(v));
    }
    if (s < 0) throw ValueError("Timeout value out of range");
    if (s > 9.2e9) throw OverflowError("timestamp out of range for platform time_t");
    return s;
}

std::int64_t strictInt(const Value& v) {
    if (!v.isInt() && !v.isBool()) throw TypeError(notAnInteger(v));
    return v.asInt();
}

int optionValue(const Value& v) {
    std::int64_t n = strictInt(v);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
        throw OverflowError("Python int too large to convert to C int");
    }
    return static_cast<int>(n);
}

std::size_t readSize(const Value& v) {
    std::int64_t n = strictInt(v);
    if (n < 0) throw ValueError("negative buffersize in recv");
    return static_cast<std::size_t>(n);
}

}  // namespace

TcpConnection::Seams TcpConnection::systemSeams() {
    return {net::systemSockets(), net::tcpConnections, net::systemName()};
}

TcpConnection::TcpConnection(Value address, std::int64_t port, Seams seams)
    : logger_("Comm"), host_(std::move(address)), port_(port), seams_(std::move(seams)) {}

Value TcpConnection::host() const {
    std::lock_guard lock(mutex_);
    return host_;
}

void TcpConnection::setHost(Value host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
}

std::int64_t TcpConnection::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

void TcpConnection::setPort(std::int64_t port) {
    std::lock_guard lock(mutex_);
    port_ = port;
}

std::string TcpConnection::hostText() const { return pysem::str(host_); }

std::string TcpConnection::connectFailure(const char* kind) const {
    return fmt::format("{} exception while connecting to {}:{}", kind, hostText(), port_);
}

TcpConnection::~TcpConnection() {
    if (!socket_) return;
    try {
        socket_->close();
    } catch (const std::exception&) {  // nothing to report to from a destructor
    }
}

bool TcpConnection::initConnection(std::int64_t retry) {
    std::lock_guard lock(mutex_);
    for (std::int64_t i = 0; i < retry; ++i) {
        try {
            if (awaiting_ && socket_) retired_.push_back(std::move(socket_));
            socket_ = seams_.sockets();
            socket_->setOption(IPPROTO_TCP, TCP_NODELAY, 1);  // short commands go out at once
            setConnTimeout(Value());
            if (!host_.isStr()) {
                throw TypeError("str, bytes or bytearray expected, not " + host_.typeName());
            }
            socket_->connect(host_.asStr(), port_);
            ready_ = true;
            reader_.reset();
            greeting_ = PollDeadline(reply_paths::onPath(kGreetingWindow, socket_->roundTrip()));
            logger_.info("{}) TCP connected to {}:{}", i, hostText(), port_);
            setTcpKeepalive();
            clock().sleep(kSettleAfterConnect);
            return true;
        } catch (const OSError&) {
            log::logFailure(logger_, connectFailure("TCP"));
        } catch (const std::exception&) {
            log::logFailure(logger_, connectFailure("Other"));
        }
    }
    return false;
}

void TcpConnection::setTcpKeepalive(const Value& after_idle_sec, const Value& interval_sec,
                                    const Value& max_fails) {
    std::lock_guard lock(mutex_);
    net::KeepAlive k{optionValue(after_idle_sec), optionValue(interval_sec),
                     optionValue(max_fails)};
    if (!socket_) throw AttributeError("'NoneType' object has no attribute 'setsockopt'");
    net::applyKeepAlive(*socket_, seams_.system, k, logger_);
}

void TcpConnection::setConnTimeout(const Value& timeout) {
    std::lock_guard lock(mutex_);
    if (!socket_) throw AttributeError("'NoneType' object has no attribute 'settimeout'");
    if (pysem::truthy(timeout)) {
        socket_->setTimeout(timeoutSeconds(timeout));
        timeout_ = timeout;
    } else {
        socket_->setTimeout(timeoutSeconds(timeout_));
    }
    logger_.debug("Setting timeout to {} sec", static_cast<std::int64_t>(socket_->timeout()));
}

RetType TcpConnection::sendCmd(const Value& cmd, RspType rspType, double user_delay) {
    // Asked once per call, before the link is held: asked under a lock of the core, the
    // answer is always yes (the host's logging decides later), and a large reply's trace
    // record then costs more than reading it.
    const bool trace = logger_.enabled(log::DEBUG);
    std::lock_guard lock(mutex_);
    if (!ready_) {
        logger_.error("{}", kNotInit);
        return RetType(RetCode::ERROR_COMM_NOT_INIT, kNotInit);
    }
    if (!cmd.isList()) return sendOneCmd(cmd, rspType, user_delay, trace);
    const ValueList& batch = cmd.items();
    if (batch.empty()) throw ValueError("sendCmd() got an empty command list");
    RetType last;
    for (const Value& one : batch) {
        last = sendOneCmd(one, rspType, user_delay, trace);
        if (!last.ok()) {
            logger_.error("[BatchCmd]: {}", last.msg.value_or("None"));
            return last;
        }
    }
    return last;
}

RetType TcpConnection::sendOneCmd(const Value& cmd, RspType rspType, double user_delay,
                                  bool trace) {
    if (trace) {
        logger_.write(log::DEBUG, "[CMD][SEND] \"" + tcp_command::stripped(cmd, false) + "\"");
    }
    try {
        return attempts(cmd, rspType, user_delay, trace);
    } catch (const StopRequest&) {
        // The reply may still come; it must not pass for the next command's. The stop may
        // come while a failure is handled (its log line), before that closes the connection.
        closeConnection();
        throw;
    }
}

// Three attempts; a lost, closed or silent peer costs one attempt and a reconnect: the
// command may not have arrived, or its answer was lost on the way. An answer that did arrive
// but cannot be read, or a command of the wrong form, fails this one command at once: sending
// it again would make the instrument run it again, and it would fail the same way.
RetType TcpConnection::attempts(const Value& cmd, RspType rspType, double user_delay, bool trace) {
    RetType result;
    // Writes of the command whose attempt timed out, answered or not in the end: the
    // instrument may answer them yet (a serial bridge delivers on the new connection). A
    // write into a connection that then failed owes nothing: its answer went with it.
    Unanswered unanswered;
    if (!awaiting_) retired_.clear();  // no wait is under way on them any more
    for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
        Awaiting awaiting;
        awaiting.outer = awaiting_;
        const RestoreOnExit<Awaiting*> ends(awaiting_);
        try {
            settleAwaiting();
            awaiting_ = &awaiting;
            if (ready_ == true && !readyToWrite()) {
                // Every attempt after the first runs on a new connection: what waits before
                // the write came before it.
                dropStaleReply();
                // A command written after the peer has closed is lost without an error, and
                // an RSP_NONE command would even report it sent: take a new connection first.
                if (socket_->peerClosed()) closeConnection();
            }
            if (ready_ == false) {
                logger_.info("Socket disconnected, reconnecting");
                // A failed reconnect leaves an unconnected socket: the send below fails on it
                // and that failure is the attempt's.
                if (initConnection()) dropStaleReply();
            }
            return exchange(cmd, rspType, user_delay, trace, unanswered, awaiting);
        } catch (const StopRequest&) {
            oweOnStop(unanswered, awaiting);
            throw;
        } catch (const OSError& e) {
            const auto* socket_error = dynamic_cast<const net::SocketError*>(&e);
            const bool timedOut = socket_error && socket_error->isTimeout();
            if (awaiting.begun && !awaiting.handedOn && timedOut) ++unanswered.writes;
            result = RetType(RetCode::ERROR_SEND_CMD_TIMEOUT,
                             std::string("TCP cmd exception: ") + e.what());
            log::logFailure(logger_,
                            std::string(e.what()) + ", trying to disconnect then reconnnect");
            closeConnection();
        } catch (const std::exception&) {
            RetType failed(RetCode::ERROR_SEND_CMD,
                           "TCP cmd exception: " + tcp_command::shown(cmd));
            log::logFailure(logger_, *failed.msg);
            return failed;
        }
    }
    oweUnanswered(unanswered);
    return result;
}

Value TcpConnection::getConnAvailable() {
    std::lock_guard lock(mutex_);
    const std::vector<net::TcpEntry> entries = seams_.connections();
    const bool found = std::any_of(entries.begin(), entries.end(), [&](const net::TcpEntry& e) {
        return e.established && host_.isStr() && e.remoteHost == host_.asStr() &&
               e.remotePort == port_;
    });
    if (!found) {
        logger_.error("Remote connection({}:{}) not found", hostText(), port_);
        closeConnection();
        logger_.debug("{}", describeSocket());
    }
    return ready_ ? Value(*ready_) : Value();
}

bool TcpConnection::closeConnection() {
    std::lock_guard lock(mutex_);
    if (!ready_) {
        logger_.debug("Socket not init, skip closing");
        return true;
    }
    try {
        socket_->close();
        logger_.debug("Closed socket");
        ready_ = false;
        return true;
    } catch (const OSError& e) {
        log::logFailure(logger_, std::string("exception: ") + e.what());
        return false;
    }
}

RetType TcpConnection::notReady() const {
    logger_.error("{}", kNotReady);
    return RetType(RetCode::ERROR_COMM_NOT_INIT, kNotReady);
}

std::optional<RetType> TcpConnection::pureSendTcpCmd(const Value& cmd) {
    std::lock_guard lock(mutex_);
    if (ready_ != true) return notReady();
    try {
        dropStaleReply();
        // Written to a connection the peer has closed, the command would be lost unseen.
        if (socket_->peerClosed()) throw net::SocketError::closedByPeer();
        socket_->sendAll(tcp_command::encodedText(cmd));
        return std::nullopt;
    } catch (const std::exception&) {
        std::string msg = "TCP cmd exception: " + tcp_command::shown(cmd);
        log::logFailure(logger_, msg);
        return RetType(RetCode::ERROR_SEND_CMD, msg);
    }
}

RetType TcpConnection::pureRecvTcp(const Value& bufSize) {
    std::lock_guard lock(mutex_);
    if (ready_ != true) return notReady();
    try {
        RawReceipt receipt = receiveRaw(readSize(bufSize));
        if (receipt.kind == RawReceipt::Kind::Closed)
            return RetType(RetCode::OK, std::nullopt, Value(""));
        if (receipt.kind != RawReceipt::Kind::Data) return receipt.failure;
        return RetType(RetCode::OK, std::nullopt, text::decodeUnicodeEscape(receipt.bytes));
    } catch (const std::exception&) {
        return recvFailure();
    }
}

RawReceipt TcpConnection::receiveRaw(std::size_t maxBytes) {
    using Kind = RawReceipt::Kind;
    if (ready_ != true) return {Kind::Failed, {}, notReady()};
    try {
        // Raw reads take the stream as it comes: where its lines stand is no longer known.
        reader_.reset();
        std::string data = socket_->recv(maxBytes);
        if (data.empty()) return {Kind::Closed, {}, RetType()};
        return {Kind::Data, std::move(data), RetType()};
    } catch (const std::exception& e) {
        const auto* socket_error = dynamic_cast<const net::SocketError*>(&e);
        if (socket_error && socket_error->isTimeout()) {
            logger_.info("TCP recv timeout");
            return {Kind::TimedOut, {}, RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout")};
        }
        return {Kind::Failed, {}, recvFailure()};
    }
}

RetType TcpConnection::recvFailure() const {
    log::logFailure(logger_, "TCP recv exception");
    return RetType(RetCode::ERROR_SEND_CMD, "TCP recv exception");
}

bool TcpConnection::sendRawBytes(const Value& data) {
    std::lock_guard lock(mutex_);
    if (!data.isBytes()) {
        throw TypeError("sendRawBytes() argument 'data' must be bytes, not " + data.typeName());
    }
    if (ready_ != true) {
        logger_.error("TCP connection not ready for sendRawBytes");
        return false;
    }
    try {
        socket_->sendAll(data.asBytes());
        return true;
    } catch (const std::exception& e) {
        log::logFailure(logger_, std::string("sendRawBytes exception: ") + e.what());
        return false;
    }
}

std::string TcpConnection::recvRawBytes(const Value& bufSize) {
    std::lock_guard lock(mutex_);
    if (ready_ != true) {
        logger_.error("TCP connection not ready for recvRawBytes");
        return {};
    }
    try {
        reader_.reset();
        return socket_->recv(readSize(bufSize));
    } catch (const std::exception& e) {
        log::logFailure(logger_, std::string("recvRawBytes exception: ") + e.what());
        return {};
    }
}

void TcpConnection::setReplyFraming(ReplyFraming framing) {
    std::lock_guard lock(mutex_);
    reader_.setFraming(framing);
}

std::string TcpConnection::describeSocket() const { return socket_ ? socket_->describe() : "None"; }

}  // namespace orv
