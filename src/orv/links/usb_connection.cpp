#include "orv/links/usb_connection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "orv/base/clock.hpp"
#include "orv/base/restore_on_exit.hpp"
#include "orv/base/stop.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/lasting.hpp"

namespace orv {

namespace {

constexpr std::string_view kSerialSuffix = "-4410";
const Lasting<std::string> kLibraryMissingAtInit{std::string(spi::kLibraryMissing) + "==1.8.1"};
constexpr std::string_view kUsbNotReady = "USB connection not ready, please check USB status";

std::string bridgeSerial(const Value& sn) {
    if (!sn.isStr()) {
        throw AttributeError("'" + sn.typeName() + "' object has no attribute 'replace'");
    }
    return pysem::replace(sn.asStr(), kSerialSuffix, "");
}

const std::string& commandBytes(const Value& cmd) {
    if (!cmd.isBytes()) {
        throw TypeError("expected a byte string, not '" + cmd.typeName() + "'");
    }
    return cmd.asBytes();
}

// Seconds to pause, checked as time.sleep checks its argument.
double pauseSeconds(const Value& delay) {
    if (!delay.isNumber()) {
        throw TypeError("pause must be a number of seconds, not '" + delay.typeName() + "'");
    }
    return checkedPause(delay.asFloat());
}

}  // namespace

UsbConnection::UsbConnection(const Value& sn) : usbSerial_(bridgeSerial(sn)) {
    try {
        ft4222_ = spi::loadLibrary();
    } catch (const spi::LibraryNotFound&) {
        log::logFailure(logger_, spi::kLibraryMissing);
    }
}

UsbConnection::~UsbConnection() {
    if (ready_.value_or(false)) {
        comm_.reset();
        ready_ = false;
    }
}

bool UsbConnection::initConnection() {
    std::lock_guard lock(mutex_);
    logger_.info("initUSBConnection");
    if (!ft4222_) {
        logger_.error("{}", *kLibraryMissingAtInit);
        return false;
    }
    try {
        // The bridge's library reads the serial number only up to a NUL, and would open the
        // bridge the part before it names.
        if (usbSerial_.find('\0') != std::string::npos) throw ValueError("embedded null byte");
        std::unique_ptr<spi::Device> device = ft4222_->openBySerial(usbSerial_);
        device->spiMasterInit(spi::MasterSetup{});
        spi::dumpFrame(logger_, device->singleReadWrite(spi::kReadRequestHeader, true),
                       SpiTracSeq::SEQ_ORIGINAL);
        ready_ = true;
        comm_ = std::move(device);
        logger_.debug("initUSBConnection for USB/SPI OK");
        return true;
    } catch (const std::exception&) {
        log::logFailure(logger_, fmt::format("USB exception while connecting to {}", usbSerial_));
        return false;
    }
}

Value UsbConnection::getConnAvailable() {
    std::lock_guard lock(mutex_);
    return ready_ ? Value(*ready_) : Value();
}

void UsbConnection::setConnTimeout(const Value& timeout) {
    timeout_ = pysem::truthy(timeout) ? checkedSeconds(timeout, "timeout") : kDefaultTimeout;
}

RetType UsbConnection::sendCmd(const Value& cmd, RspType, double user_delay) {
    return sendCmd(cmd, Value(user_delay));
}

RetType UsbConnection::sendCmd(const Value& cmd, const Value& user_delay) {
    std::lock_guard lock(mutex_);
    if (!ready_) {
        logger_.error("{}", kUsbNotReady);
        return RetType(RetCode::ERROR_COMM_NOT_INIT, std::string(kUsbNotReady));
    }
    try {
        if (cmd.isBytes() && cmd.asBytes().empty()) return RetType();
        return transact(commandBytes(cmd), user_delay);
    } catch (const std::exception& e) {
        std::string message = std::string("USB/SPI cmd exception: ") + e.what();
        log::logFailure(logger_, message);
        return RetType(RetCode::ERROR_SEND_CMD, message);
    }
}

RetType UsbConnection::transact(const std::string& cmd, const Value& userDelay) {
    finishOuter();
    spi::dumpFrame(logger_, cmd, SpiTracSeq::SEQ_ORIGINAL);
    Transaction t;
    t.cmdId = spi::header(cmd);
    t.cmdLength = cmd.size();
    t.write = spi::writeFrame(cmd);
    spi::dumpFrame(logger_, t.write, SpiTracSeq::SEQ_WRITE_SEND);
    t.pause = pauseSeconds(userDelay);
    t.outer = transaction_;
    const RestoreOnExit<Transaction*> ends(transaction_);
    transaction_ = &t;
    try {
        return rest(t);
    } catch (const FinishedElsewhere&) {
        return *t.result;
    }
}

RetType UsbConnection::rest(Transaction& t) {
    if (!t.written) {
        if (!writeTaken(t)) return stillBusy(false);
        t.written = true;
    }
    if (t.cmdId == spi::kWriteOnlyCommand) return RetType();
    return readReply(t);
}

void UsbConnection::finishOuter() {
    Transaction* outer = transaction_;
    if (!outer || outer->result) return;
    try {
        outer->result = rest(*outer);
    } catch (...) {
        // Whatever comes after this, none of it is the waiting command's.
        outer->result = RetType(RetCode::ERROR_SEND_CMD,
                                "USB/SPI cmd exception: the command "
                                "started inside it failed");
        throw;
    }
}

// Only a write the module acknowledged was taken; one it ignored is written again once the
// module is ready.
bool UsbConnection::writeTaken(Transaction& t) {
    const double deadline = clock().monotonic() + timeout_;
    for (;;) {
        Dict ack =
            spi::dumpFrame(logger_, transfer(t, t.write, t.pause), SpiTracSeq::SEQ_WRITE_ACK);
        if (ack.at("header") == Value(spi::kAckHeader)) return true;
        unacknowledged_ = ack.at("header").asInt();
        if (!awaitReady(t, deadline)) return false;
    }
}

// A read without the acknowledgement header came from a module still busy with the command
// it took; it is asked again once the module is ready, and does not count as a try.
RetType UsbConnection::readReply(Transaction& t) {
    const std::string request = spi::readRequest(t.cmdLength);
    spi::dumpFrame(logger_, request, SpiTracSeq::SEQ_READ_SEND);
    const double deadline = clock().monotonic() + timeout_;
    RetType ret;
    for (int tries = 0; tries < kReadTries;) {
        Dict readAck =
            spi::dumpFrame(logger_, transfer(t, request, t.pause), SpiTracSeq::SEQ_READ_ACK);
        if (readAck.at("header") != Value(spi::kAckHeader)) {
            unacknowledged_ = readAck.at("header").asInt();
            if (!awaitReady(t, deadline)) return stillBusy(true);
            continue;
        }
        ret = spi::checkReadback(logger_, readAck, Value(t.cmdId));
        if (ret.ok()) return RetType(RetCode::OK, std::nullopt, readAck.at("payload"));
        // The device answered and refused: asking again would not change its answer.
        if (ret.code == RetCode::ERROR) return ret;
        ++tries;
    }
    return ret;
}

// Polls with the bare read-request header, which runs nothing on the module, until it is
// acknowledged or `deadline` has passed. The polls are not traced one by one: a module busy
// for its whole time-out would fill the log.
bool UsbConnection::awaitReady(const Transaction& t, double deadline) {
    const double start = clock().monotonic();
    const double pollPause = std::max(t.pause, kMinPollPause);
    while (clock().monotonic() < deadline) {
        checkStop();
        if (t.result) throw FinishedElsewhere{};
        std::string answer = transfer(t, std::string(spi::kReadRequestHeader), pollPause);
        if (spi::header(answer) == spi::kAckHeader) {
            logger_.info("USB module busy, ready after {:.3f} s", clock().monotonic() - start);
            return true;
        }
    }
    return false;
}

// The module still answers without its acknowledgement at the end of the wait: busy, when it
// answers as a busy module does, and then whether it took the command matters to the caller.
RetType UsbConnection::stillBusy(bool taken) const {
    std::string message = spi::notAcknowledged(unacknowledged_, taken, timeout_);
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_SEND_CMD, std::move(message));
}

std::string UsbConnection::transfer(const Transaction& t, const std::string& data, double pause) {
    clock().sleep(pause);
    if (t.result) throw FinishedElsewhere{};
    const std::shared_ptr<spi::Device> device = comm_;
    if (!device) throw RuntimeError("the USB bridge is not open");
    std::string answer = device->singleReadWrite(data, true);
    if (t.result) throw FinishedElsewhere{};
    return answer;
}

bool UsbConnection::closeConnection() {
    std::lock_guard lock(mutex_);
    try {
        if (!ready_) {
            logger_.debug("USB connection not init, skip closing");
            return true;
        }
        logger_.info("closeUSBConn");
        comm_.reset();
        ready_ = false;
        return true;
    } catch (const std::exception&) {
        log::logFailure(logger_, "exception");
        return false;
    }
}

Value UsbConnection::dumpBytesArray(const Value& byteArray, const Value& seq) const {
    if (!seq.isEnum<SpiTracSeq>()) {
        throw TypeError("seq must be a _SPITracSeq member, not '" + seq.typeName() + "'");
    }
    return Value(spi::dumpFrame(logger_, commandBytes(byteArray), seq.as<SpiTracSeq>()));
}

RetType UsbConnection::checkReadback(const Value& readback, const Value& cmdId) const {
    return spi::checkReadback(logger_, readback.asDict(), cmdId);
}

}  // namespace orv
