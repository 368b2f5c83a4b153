#include "orv/links/serial_connection.hpp"

#include <cmath>

#include "orv/base/clock.hpp"
#include "orv/base/stop.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/reply_screen.hpp"
#include "orv/links/serial_lines.hpp"
#include "orv/links/stale_reply.hpp"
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
    : devPort_(std::move(dev_port)), system_(std::move(system)) {}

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
        port_.reset();  // the old object lets go of the port before a new one takes it
        port_ = system().makePort(name, kBaudrate, kReadTimeout);
    }
    port_->setDtr(reboot);
    // A ready link keeps its open port: opening it a second time would only be refused.
    if (!port_->isOpen()) {
        port_->open();
        // Opening drops the input: nothing of the old stream, nor any answer it owed, follows.
        lines_.reset();
        owed_.forget();
    }
    logger_.debug("FlowCtl:{}, RTS/CTS:{}, DSR:{}/DTR:{}", int(port_->xonxoff()),
                  int(port_->rtscts()), int(port_->dsr()), int(port_->dtr()));
}

std::optional<std::string> ComPortConn::awaitLine() {
    for (int i = 0; i < kReadyReads; ++i) {
        if (auto line = lineOrWhatCame(*port_, lines_, PollDeadline(port_->timeout()))) {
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

void ComPortConn::dropStaleReply() {
    std::string stale = lines_.takeRest();
    const std::string arrived = port_->readWaiting();
    lines_.dropped(arrived);
    stale += arrived;
    owed_.dropped(stale);
    if (!stale.empty()) logStaleReplyDropped(logger_, stale.size());
}

void ComPortConn::sendUnlessAnswered(const std::string& cmd, bool& sent, int& writes) {
    if (sent && (port_->waiting() > 0 || lines_.holds())) return;
    if (!sent) dropStaleReply();
    owed_.writing(writes);
    port_->write(cmd, &writeStop_);
    sent = true;
    ++writes;
}

ComPortConn::Heard ComPortConn::awaitAnswer(const std::string& cmd) {
    PollDeadline deadline(port_->timeout());
    bool heard = false;         // a line that was not blank
    bool dropped_owed = false;  // an answer an earlier command owed
    bool extended = false;
    for (;;) {
        std::optional<ReplyLines::Line> line = nextLine(*port_, lines_, deadline);
        if (!line) {
            // An earlier command's answer came late: this one's may be as late.
            if (!dropped_owed || extended) break;
            extended = true;
            deadline = PollDeadline(port_->timeout());
            continue;
        }
        const LineVerdict verdict = screenLine(*line, cmd, true);
        if (verdict != LineVerdict::NotText) {
            logger_.info("Read ComPort: {}", pysem::strip(line->bytes));
        }
        if (verdict == LineVerdict::Answer && owed_.payWithAnswer()) {
            logger_.warning("Dropped an answer owed to an earlier command: {}",
                            pysem::bytesRepr(line->bytes));
            dropped_owed = true;
            continue;
        }
        if (verdict == LineVerdict::Answer) return {Heard::Kind::Answer, std::move(line->bytes)};
        logPassedOver(logger_, verdict, line->bytes, cmd);
        heard = heard || verdict != LineVerdict::Blank;
    }
    if (dropped_owed) return {Heard::Kind::NotItsOwn, {}};
    if (heard || !pysem::strip(lines_.partial()).empty()) return {Heard::Kind::NoAnswer, {}};
    logger_.info("Read ComPort: ");
    return {Heard::Kind::Nothing, {}};
}

// What came after the write was an earlier command's answer, or this command's own dropped
// for it: nothing tells which. The command fails rather than take either, and what was owed
// is forgotten.
RetType ComPortConn::noAnswerOfItsOwn(const Value& cmd) {
    owed_.forget();
    RetType failed(RetCode::ERROR_SEND_CMD,
                   "No answer of its own from ComPort for: " + commandText(cmd));
    logger_.error("{}", pysem::strip(*failed.msg));
    return failed;
}

RetType ComPortConn::resultFrom(const std::string& line, int writes) {
    // Each further write of the command owes an answer that is not the next command's; the
    // first of them may be in what was read beyond this one.
    owed_.owe(writes - 1, line);
    const std::string rest = lines_.takeRest();
    owed_.dropped(rest);
    if (!rest.empty()) logStaleReplyDropped(logger_, rest.size());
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
    int writes = 0;  // of this command on the port now open, each owing an answer
    try {
        return attempts(cmd, rspType, user_delay, writes);
    } catch (const StopRequest&) {
        // The device answers what it was sent, stop or not: those answers are no later
        // command's, whatever their text.
        owed_.oweUnheard(writes);
        throw;
    }
}

RetType ComPortConn::attempts(const Value& cmd, RspType rspType, double user_delay, int& writes) {
    RetType result;
    bool recorded = false;
    Miss miss = Miss::None;
    double delay = user_delay;
    bool sent = false;  // this command has gone out on the port now open
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // A close waiting on another thread ends the command: a further attempt would only
        // reopen the port it is about to close.
        if (attempt > 0 && writeStop_.requested()) break;
        try {
            if (!portReady()) {
                sent = false;  // a new port: the earlier writes and their answers are gone
                writes = 0;
                if (!reconnect()) {
                    miss = Miss::Reconnect;
                    continue;
                }
            }
            if (!cmd.isStr()) throw TypeError("command must be text, not " + cmd.typeName());
            sendUnlessAnswered(cmd.asStr(), sent, writes);
            if (rspType == RspType::RSP_NONE) return RetType();
            clock().sleep(checkedPause(delay));
            delay *= 2;
            Heard heard = awaitAnswer(cmd.asStr());
            if (heard.kind == Heard::Kind::Answer) return resultFrom(heard.line, writes);
            if (heard.kind == Heard::Kind::NotItsOwn) return noAnswerOfItsOwn(cmd);
            if (heard.kind == Heard::Kind::NoAnswer) {
                miss = Miss::NotJson;
                continue;
            }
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

}  // namespace orv
