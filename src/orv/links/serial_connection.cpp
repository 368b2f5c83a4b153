#include "orv/links/serial_connection.hpp"

#include <algorithm>
#include <cmath>

#include "orv/base/clock.hpp"
#include "orv/base/restore_on_exit.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/serial_lines.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv {

namespace {

constexpr int kAttempts = 3;
constexpr int kReadyReads = 5;

std::string commandText(const Value& cmd) { return cmd.isStr() ? cmd.asStr() : pysem::str(cmd); }

// The detector wraps every value in a list; one element is handed on as itself. Fails as the
// host's len() and [0] fail: TypeError without a length, KeyError for a one-entry object.
void unwrapSingle(Value& data) {
    switch (data.kind()) {
        case Value::Kind::Str:  // a one-letter text is its own first element
            return;
        case Value::Kind::Bytes:
            if (data.asBytes().size() == 1)
                data = Value(static_cast<unsigned char>(data.asBytes()[0]));
            return;
        case Value::Kind::List:
        case Value::Kind::Tuple:
            if (data.items().size() == 1) data = Value(data.items()[0]);
            return;
        case Value::Kind::Dict:
            if (data.asDict().size() == 1) {
                const Value* first = data.asDict().find(Value(0));
                if (!first) throw KeyError("0", Value(0));
                data = Value(*first);
            }
            return;
        default:
            throw TypeError("object of type '" + data.typeName() + "' has no len()");
    }
}

}  // namespace

ComPortConn::ComPortConn(Value dev_port, std::shared_ptr<SerialSystem> system)
    : devPort_(std::move(dev_port)), system_(std::move(system)) {
    reader_.onLine = [this](const ReplyLines::Line& line, LineVerdict verdict) {
        if (verdict != LineVerdict::NotText) {
            logger_.info("Read ComPort: {}", pysem::strip(line.bytes));
        }
    };
}

ComPortConn::~ComPortConn() {
    if (port_) port_->close();
}

SerialSystem& ComPortConn::system() { return system_ ? *system_ : *serialSystem(); }

bool ComPortConn::portReady() const { return port_ && port_->isOpen() && ready_ == true; }

void ComPortConn::openPort(bool reboot) {
    if (!portReady()) {
        if (!devPort_.isNone() && !devPort_.isStr()) {
            throw TypeError("port name must be text, not " + devPort_.typeName());
        }
        std::optional<std::string> name;
        if (devPort_.isStr()) name = devPort_.asStr();
        // The old object lets go of the port before a new one takes it.
        if (awaiting_ && port_) {
            port_->close();
            retired_.push_back(std::move(port_));
        }
        port_.reset();
        port_ = system().makePort(name, kBaudrate, kReadTimeout);
    }
    port_->setDtr(reboot);
    // A ready link keeps its open port: opening it a second time would only be refused.
    if (!port_->isOpen()) {
        port_->open();
        // Opening drops the input: nothing of the old stream, nor any answer it owed, follows.
        reader_.reset();
        reader_.forget();
    }
    logger_.debug("FlowCtl:{}, RTS/CTS:{}, DSR:{}/DTR:{}", int(port_->xonxoff()),
                  int(port_->rtscts()), int(port_->dsr()), int(port_->dtr()));
}

std::optional<std::string> ComPortConn::awaitLine() {
    for (int i = 0; i < kReadyReads; ++i) {
        SerialSource source(*port_);
        if (auto line = reader_.lineOrWhatCame(source, port_->timeout())) {
            return line;
        }
        logger_.debug("Timedout, retry for reboot ready msg");
    }
    return std::nullopt;
}

bool ComPortConn::initConnection(bool reboot) {
    std::lock_guard lock(mutex_);
    std::string port_text = pysem::str(devPort_);
    try {
        openPort(reboot);
        if (reboot) {
            if (auto line = awaitLine()) {
                logger_.debug("Got reboot ready msg: {}", pysem::bytesRepr(*line));
            }
        }
        logger_.info("ComPort connected to {}{}", port_text, reboot ? " with rebooting" : "");
        ready_ = true;
        return true;
    } catch (const SerialError& e) {
        log::logFailure(logger_, fmt::format("ComPort exception while connecting to {}: {}",
                                             port_text, e.what()));
    } catch (const std::exception&) {
        log::logFailure(logger_, "ComPort exception while connecting to " + port_text);
    }
    return false;
}

ReplyRules ComPortConn::rules() const {
    ReplyRules r;
    r.timeout = port_->timeout();
    // One read of a reply line, as a port's read time-out bounds it: lines passed over and
    // a line still arriving end with it too, and the next attempt reads on.
    r.bound = r.timeout;
    return r;
}

void ComPortConn::dropStaleReply() {
    // A command started inside the settling (a signal handler's) may leave answers owed
    // after its wait for them: they are waited for too.
    bool again = false;
    do {
        SerialSource source(*port_);
        again = reader_.settle(source, port_->timeout());
    } while (again && portReady());
}

void ComPortConn::sendUnlessAnswered(const std::string& cmd, Writes& writes) {
    const bool sent = writes.made > 0;
    // Answers owed (handed over by a command started inside this one's wait, its own writes'
    // among them) come first: what waits is theirs, and they are waited for before a write.
    const bool owing = reader_.owed() > 0;
    if (sent && !owing && (port_->waiting() > 0 || reader_.holds())) return;
    if (!sent || owing) dropStaleReply();
    port_->write(cmd, &writeStop_);
    if (++writes.made == 1) writes.sinceFirst.emplace();
}

void ComPortConn::oweUnpaid(Writes& writes, std::string_view cmd, double timeout, int kept,
                            bool waitedAll) {
    const int owed = writes.unpaid() - kept;
    if (owed <= 0) return;
    // Each owed result is waited for the time-out, or this one's wait and half a time-out
    // more, and never longer than the five reads of a ready line the next command's first
    // attempt is spared (its port is open): the call, that wait included, keeps its bound.
    const double longest = (kReadyReads - 0.5) * timeout;
    const double waited = writes.sinceFirst ? writes.sinceFirst->seconds() : 0.0;
    reader_.owe(owed, cmd, waitedAll ? longest : std::min(waited, longest), timeout);
    writes.settled += owed;
}

RetType ComPortConn::resultFrom(const std::string& line) {
    RetType result;
    result.reload(pysem::strip(line));
    try {
        unwrapSingle(result.data);
    } catch (const Error&) {
        // An error reply keeps the detector's own code even when it carries no list.
        if (result.ok()) throw;
    }
    return result;
}

bool ComPortConn::reconnect() {
    logger_.info("ComPort disconnected, reconnecting");
    if (!initConnection(false)) return false;
    // A re-plugged device boots and announces itself; that line is no reply.
    if (auto line = awaitLine()) logger_.info("Re-plugin then read: {}", pysem::bytesRepr(*line));
    return true;
}

Value ComPortConn::getConnAvailable() {
    std::lock_guard lock(mutex_);
    return ready_ ? Value(*ready_) : Value();
}

void ComPortConn::setConnTimeout(const Value& timeout) {
    std::lock_guard lock(mutex_);
    double seconds = kReadTimeout;  // none or 0 restores the standing time-out
    if (pysem::truthy(timeout)) {
        seconds = timeout.isNumber() ? timeout.asFloat() : -1.0;
        if (!(seconds >= 0)) throw ValueError("Not a valid timeout: " + pysem::repr(timeout));
    }
    // Before the first initConnection there is no port to apply it to, and every port made
    // later starts from the standing time-out anyway.
    if (port_) port_->setTimeout(seconds);
}

RetType ComPortConn::sendCmd(const Value& cmd, RspType rspType, double user_delay) {
    std::lock_guard lock(mutex_);
    if (!ready_) {
        RetType result(RetCode::ERROR_COMM_NOT_INIT,
                       "ComPort connection not ready, please check ComPort status");
        logger_.error("{}", *result.msg);
        return result;
    }
    Writes writes;
    if (!awaiting_) retired_.clear();  // no wait is under way on them any more
    // The device answers what it was sent, whether or not in time, and stop or not: those
    // answers are no later command's, whatever their text. A port closed or opened anew
    // since owes nothing.
    const auto oweTheRest = [&](bool waitedAll) {
        if (cmd.isStr() && portReady())
            oweUnpaid(writes, cmd.asStr(), port_->timeout(), 0, waitedAll);
    };
    try {
        settleAwaiting();
        RetType result = attempts(cmd, rspType, user_delay, writes);
        // A command that reads nothing showed no wait of its own either.
        oweTheRest(!writes.answered && rspType != RspType::RSP_NONE);
        return result;
    } catch (...) {
        oweTheRest(true);
        throw;
    }
}

RetType ComPortConn::attempts(const Value& cmd, RspType rspType, double user_delay,
                              Writes& writes) {
    RetType result;
    bool recorded = false;
    Miss miss = Miss::None;
    double delay = user_delay;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A close waiting on another thread ends the command: a further attempt would only
        // reopen the port it is about to close.
        if (attempt > 0 && writeStop_.requested()) break;
        Awaiting awaiting{{}, {}, &writes, std::nullopt};
        const RestoreOnExit<Awaiting*> ends(awaiting_);
        try {
            if (!portReady()) {
                writes = Writes();  // a new port: the earlier writes and their answers are gone
                if (!reconnect()) {
                    miss = Miss::Reconnect;
                    continue;
                }
            }
            if (!cmd.isStr()) throw TypeError("command must be text, not " + cmd.typeName());
            sendUnlessAnswered(cmd.asStr(), writes);
            if (rspType == RspType::RSP_NONE) return RetType();
            // From here to the attempt's end, a command started inside it finishes its wait.
            awaiting.command = cmd.asStr();
            awaiting.rules = rules();
            awaiting_ = &awaiting;
            const HeardReply heard = awaitReply(awaiting, delay);
            delay *= 2;
            if (heard.kind == HeardReply::Kind::Answer) {
                ++writes.settled;
                writes.answered = true;
                return resultFrom(heard.answer);
            }
            // A line that is no result pays no write: a result may follow it after the
            // time-out, and is owed.
            if (heard.kind == HeardReply::Kind::PassedOver) {
                miss = Miss::NotJson;
                continue;
            }
            logger_.info("Read ComPort: ");
            result = RetType(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!");
            logger_.error("{}", *result.msg);
            recorded = true;
        } catch (const SerialError& e) {
            result = RetType(RetCode::ERROR_SEND_CMD, "ComPort exception(" + std::string(e.what()) +
                                                          ") for: " + commandText(cmd));
            log::logFailure(logger_, pysem::strip(*result.msg));
            closeConnection();
            recorded = true;
        } catch (const std::exception&) {
            return unknownFailure(cmd);
        }
    }
    return recorded ? result : finish(cmd, miss);
}

HeardReply ComPortConn::awaitReply(Awaiting& awaiting, double pause) {
    clock().sleep(checkedPause(pause));
    if (!awaiting.heard) {
        SerialSource source(*port_, &awaiting.heard);
        HeardReply heard = reader_.await(source, awaiting.command, awaiting.rules);
        if (!awaiting.heard) awaiting.heard = std::move(heard);
    }
    return *awaiting.heard;
}

void ComPortConn::settleAwaiting() {
    if (!awaiting_ || !portReady()) return;
    Awaiting& awaiting = *awaiting_;
    if (!awaiting.heard) {
        SerialSource source(*port_);
        try {
            awaiting.heard = reader_.await(source, awaiting.command, awaiting.rules);
        } catch (...) {
            awaiting.heard = HeardReply{};  // whatever comes after this, none of it is its
            throw;
        }
    }
    // Its writes may be answered yet, but for one whose result came: not for this command,
    // which waits for those answers first.
    const bool answered = awaiting.heard->kind == HeardReply::Kind::Answer;
    oweUnpaid(*awaiting.writes, awaiting.command, awaiting.rules.timeout, answered ? 1 : 0,
              !answered);
}

RetType ComPortConn::finish(const Value& cmd, Miss miss) {
    // No attempt got as far as a reply: that is no success, whatever the fresh result says.
    RetType failed = miss == Miss::Reconnect
                         ? RetType(RetCode::ERROR_COMM_INIT,
                                   "ComPort reconnection failed for: " + commandText(cmd))
                         : RetType(RetCode::ERROR_SEND_CMD,
                                   "No JSON reply from ComPort for: " + commandText(cmd));
    logger_.error("{}", pysem::strip(*failed.msg));
    return failed;
}

RetType ComPortConn::unknownFailure(const Value& cmd) {
    RetType failed(RetCode::ERROR_SEND_CMD, "ComPort unknown exception for: " + commandText(cmd));
    log::logFailure(logger_, pysem::strip(*failed.msg));
    return failed;
}

bool ComPortConn::closeConnection() {
    // A command stuck writing to a device that stopped reading holds the link; the hold ends
    // that write instead of waiting behind it.
    WriteStop::Hold stopping(writeStop_);
    std::lock_guard lock(mutex_);
    if (!ready_) {
        logger_.debug("ComPort connection not init, skip closing");
        return true;
    }
    try {
        logger_.info("closeComPortConn");
        if (port_) port_->close();
        ready_ = false;
        return true;
    } catch (const std::exception&) {
        log::logFailure(logger_, "exception");
        return false;
    }
}

void ComPortConn::setReplyFraming(ReplyFraming framing) {
    std::lock_guard lock(mutex_);
    reader_.setFraming(std::move(framing));
}

}  // namespace orv
