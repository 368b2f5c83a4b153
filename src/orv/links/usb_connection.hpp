#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orv/base/order_mutex.hpp"
#include "orv/links/connection.hpp"
#include "orv/links/spi_bridge.hpp"
#include "orv/links/spi_frames.hpp"
#include "orv/log/log.hpp"

namespace orv {

// The link to an up/down-converter module behind a USB-to-SPI bridge. The link is the SPI
// master and carries each command frame the caller built as one transaction: a write phase,
// then (for nearly every command) a read phase of up to three tries, every transfer checked
// against the device's acknowledgement. The reply bytes come back as a list of byte values;
// the reply type is accepted and ignored.
//
// A module that is busy (relocking, saving to flash after a set) answers every transfer
// without its acknowledgement header and ignores what is written meanwhile. So a write it
// did not acknowledge was not taken, and a read it did not acknowledge is no answer: in
// either phase the link polls until the module is ready again, for at most its time-out,
// then writes or reads again; it fails the command when the module stays busy. The read
// phase runs only for a write the module took, so no command takes the acknowledgement of
// an earlier one.
class UsbConnection : public DevConnection {
public:
    static constexpr double kDefaultUserDelay = 0.01;
    static constexpr int kReadTries = 3;
    // How long each phase waits for a busy module, unless setConnTimeout says otherwise.
    static constexpr double kDefaultTimeout = 1.0;
    // The shortest pause between two polls of a busy module, so that a caller's zero pause
    // does not turn the wait into a stream of transfers.
    static constexpr double kMinPollPause = 0.005;
    // Declared by the link's interface for its users; the link itself reads none of them.
    static constexpr bool kDelay = true;
    static constexpr double kWinMinDelay = 0.015;
    static constexpr int kWorstPerfTime = 0;
    static constexpr int kBufSize = 256;

    // `sn` is the module's serial number from the USB scan, the bridge's serial followed by
    // "-4410"; the bridge is opened by the serial without that suffix. AttributeError when
    // `sn` is not text. Loads the bridge library; an absent one is logged and makes every
    // later initConnection fail, any other failure to load it is thrown.
    explicit UsbConnection(const Value& sn = Value(""));
    ~UsbConnection() override;

    bool initConnection() override;
    Value getConnAvailable() override;  // None until initialised, then true, false once closed
    // Seconds each phase of a command waits for a busy module; None or 0 restores the
    // standing second. TypeError, ValueError or OverflowError for a value that is no wait.
    void setConnTimeout(const Value& timeout) override;
    RetType sendCmd(const Value& cmd, RspType rspType, double user_delay) override;
    using DevConnection::sendCmd;
    double defaultUserDelay() const override { return kDefaultUserDelay; }
    // sendCmd with the pause as the caller passed it: a pause that is not a non-negative
    // number fails the command like any other failure of the transaction.
    RetType sendCmd(const Value& cmd, const Value& user_delay);
    bool closeConnection() override;

    const std::string& usbSerial() const { return usbSerial_; }

    // The trace and the acknowledgement check of a transaction, on caller-supplied values:
    // TypeError unless `byteArray` is bytes and `seq` a _SPITracSeq member, or `readback` a
    // dict.
    Value dumpBytesArray(const Value& byteArray, const Value& seq) const;
    RetType checkReadback(const Value& readback, const Value& cmdId) const;

private:
    // A transaction under way. A command started inside it on this link (a signal handler's,
    // run from its waits or its transfers on the same thread, which keeps the link) finishes
    // it on its behalf before its own: the module answers the command written last, so the
    // read-back the waiting command is owed comes first.
    struct Transaction {
        std::string write;  // the command's write frame
        std::size_t cmdLength = 0;
        std::int64_t cmdId = 0;
        double pause = 0.0;
        bool written = false;           // the module took the write: its read-back is left
        std::optional<RetType> result;  // finished on its behalf
        Transaction* outer = nullptr;   // the one this began inside, if any
    };
    // Thrown into a transaction's own steps once another command finished it.
    struct FinishedElsewhere {};

    RetType transact(const std::string& cmd, const Value& userDelay);
    RetType rest(Transaction& t);  // what is left of it
    void finishOuter();
    bool writeTaken(Transaction& t);
    RetType readReply(Transaction& t);
    bool awaitReady(const Transaction& t, double deadline);
    // `taken`: the module acknowledged the command's write.
    RetType stillBusy(bool taken) const;
    std::string transfer(const Transaction& t, const std::string& data, double pause);

    log::Logger logger_{"Comm"};
    std::string usbSerial_;
    std::shared_ptr<spi::Library> ft4222_;
    // Shared with the transfer under way: a signal handler run inside it (between two
    // bytecodes of the bridge's package) may close or reopen the link.
    std::shared_ptr<spi::Device> comm_;
    std::optional<bool> ready_;
    // The header of the answer without the acknowledgement that made the command wait for
    // the module: what the failure says when the module stays so (spi::notAcknowledged).
    std::int64_t unacknowledged_ = spi::kBusyHeader;
    // Not under the link's lock: a caller setting it must not wait behind a busy module.
    std::atomic<double> timeout_{kDefaultTimeout};
    // Python threads may share a link; one transaction at a time. An order lock: the
    // thread's own signal handlers, run from the link's waits, use the link through it.
    mutable OrderMutex mutex_;
    Transaction* transaction_ = nullptr;  // the innermost one under way
};

}  // namespace orv
