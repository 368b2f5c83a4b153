#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv/base/order_mutex.hpp"
#include "orv/links/connection.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/links/reply_reader.hpp"
#include "orv/links/serial_port.hpp"
#include "orv/log/log.hpp"

namespace orv {

// The link to the power detector on a serial port: one command text per write, one line per
// reply holding a result's JSON form. Opening with DTR asserted restarts the device, which
// then writes a ready line.
//
// Every command is answered with its own result or a failure: what is left of earlier
// replies is dropped before a command is first written, and what waits at the port when it
// opens belongs to no command; a reply is read by the reply reader (`reply_reader.hpp`,
// shared with the TCP link) as one JSON result, over as many reads as one time-out allows;
// lines that are no result (blank, not text, the command's echo, status lines) are passed
// over within that time-out, without restarting it, instead of costing a write. Only a
// result pays a write: a line passed over says nothing of whether the result is still to
// come (a status line ahead of a late answer reads as "busy" does), so every write of a
// command that no result paid, whether the command ended answered, failed or stopped, is
// owed, and the next command waits for those results before it is written.
//
// Callers on several threads may share a link: each operation holds the link from a
// command's write to its reply line (and across a reconnect). A close from another thread
// ends a write in progress, and the command with it, instead of waiting for it.
class ComPortConn : public DevConnection, public RebootableLink {
public:
    static constexpr int kBaudrate = 115200;
    static constexpr double kReadTimeout = 1.0;  // every new port object starts with it
    static constexpr double kDefaultUserDelay = 0.01;

    // `dev_port` is the port name (text) or None; `system` defaults to serialSystem().
    explicit ComPortConn(Value dev_port = {}, std::shared_ptr<SerialSystem> system = nullptr);
    ~ComPortConn() override;

    bool initConnection() override { return initConnection(false); }
    bool initConnection(bool reboot) override;
    Value getConnAvailable() override;
    void setConnTimeout(const Value& timeout) override;
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override;
    using DevConnection::sendCmd;
    double defaultUserDelay() const override { return kDefaultUserDelay; }
    bool closeConnection() override;
    void setReplyFraming(ReplyFraming framing) override;

    const Value& devPort() const { return devPort_; }

private:
    // Why an attempt ended without a result of its own.
    enum class Miss { None, Reconnect, NotJson };

    SerialSystem& system();
    bool portReady() const;
    void openPort(bool reboot);
    // Up to 5 line reads; the first line, or none when all timed out.
    std::optional<std::string> awaitLine();
    bool reconnect();
    // A command's writes on the port now open, each owing a result until one pays it.
    struct Writes {
        int made = 0;
        int settled = 0;        // paid by the result taken, or handed to the reader as owed
        bool answered = false;  // a result came: the device showed its pace
        std::optional<Stopwatch> sinceFirst;
        int unpaid() const { return made - settled; }
    };
    // What an earlier command's reply left (a second line, or a line that came after its
    // time-out) would answer the command about to be written: it is read off and dropped.
    void dropStaleReply();
    // Once the command went out, whatever arrives while its attempts run is its answer: a
    // result later than the read time-out. A retry reads what waits instead of writing the
    // command again, which would run it twice.
    void sendUnlessAnswered(const std::string& cmd, Writes& writes);
    RetType attempts(const Value& cmd, RspType rspType, double user_delay, Writes& writes);
    // The results `writes` still owe, but for the last `kept` (a result read and not taken
    // yet), are the next command's to wait for, each about as long as this one waited for its
    // own. Where none came while it waited (it failed, or was stopped), the device is slower
    // than that, and each is waited for as long as a call can spare.
    void oweUnpaid(Writes& writes, std::string_view cmd, double timeout, int kept, bool waitedAll);
    // A command's attempt, from its write on (its pause too). A command started inside it on
    // this link (a signal handler's, run from the port's waits or the logging on the same
    // thread, which keeps the link) finishes its wait on its behalf before it writes its own:
    // the line that comes first is the waiting command's, and the answers its writes still
    // owe (the one whose wait ended unanswered too) are owed to that command, which waits
    // past them.
    struct Awaiting {
        std::string_view command;
        ReplyRules rules;
        Writes* writes;                   // its writes on the port now open
        std::optional<HeardReply> heard;  // the wait is over: nothing more it reads is its
    };
    HeardReply awaitReply(Awaiting& awaiting, double pause);
    void settleAwaiting();
    ReplyRules rules() const;
    RetType resultFrom(const std::string& line);
    RetType finish(const Value& cmd, Miss miss);
    RetType unknownFailure(const Value& cmd);  // inside the catch block of the failure

    // Recursive: an operation calls others of the link (a reconnect inside sendCmd). An order
    // lock: a Python subclass's override the link calls on itself (the reconnect's
    // initConnection) is the application's code and runs without it; the link reads its state
    // again afterwards. Of the host, only a signal handler runs between a command and its reply,
    // with the link kept (Awaiting).
    mutable OrderMutex mutex_;
    log::Logger logger_{"Comm"};
    Value devPort_;
    std::shared_ptr<SerialSystem> system_;
    std::unique_ptr<SerialPort> port_;
    // Ports replaced while a wait was under way on them (a signal handler's command reopened
    // the port inside it): kept, closed, until no wait is, so the waiting read returns from
    // one that still exists.
    std::vector<std::unique_ptr<SerialPort>> retired_;
    Awaiting* awaiting_ = nullptr;  // the innermost wait for a reply under way
    std::optional<bool> ready_;
    WriteStop writeStop_;  // requested while a close waits for the link
    // The text read from the port now open; it keeps what the detector still owes for
    // commands written more than once.
    // Every answer of the instrument on a serial port is a JSON result line.
    ReplyReader reader_{logger_, ReplyFraming::jsonResults()};
};

}  // namespace orv
