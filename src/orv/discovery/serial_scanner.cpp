#include "orv/discovery/serial_scanner.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "orv/base/clock.hpp"
#include "orv/links/poll_deadline.hpp"
#include "orv/links/serial_lines.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/text/unicode.hpp"

namespace orv {

namespace {

constexpr std::string_view kBridgeIds[] = {"VID:PID=1A86:7523", "VID:PID=2341:0043"};
constexpr int kBaudrate = 115200;
constexpr double kProbeTimeout = 0.5;
constexpr std::string_view kQuery = "IDN?\n";
constexpr int kAttempts = 3;
constexpr std::size_t kSnLength = 11;
constexpr double kPermissionPause = 1.0;

bool knownBridge(const std::string& hwid) {
    return std::any_of(std::begin(kBridgeIds), std::end(kBridgeIds),
                       [&](std::string_view id) { return hwid.find(id) != std::string::npos; });
}

bool refusedByOs(const SerialError& e) { return e.errnum() == EACCES || e.errnum() == EPERM; }

}  // namespace

ComPortScanner::ComPortScanner(std::shared_ptr<SerialSystem> system) : system_(std::move(system)) {}

RetType ComPortScanner::scan() {
    logger_.info("Scan ComPort");
    RetType result;
    clearQueue();
    std::shared_ptr<SerialSystem> system = system_ ? system_ : serialSystem();
    std::vector<SerialPortInfo> entries = system->listPorts();
    std::stable_sort(entries.begin(), entries.end(), portOrder);
    for (const SerialPortInfo& entry : entries) {
        logger_.debug("{}: {} [{}]", entry.device, entry.description, entry.hwid);
        if (!knownBridge(entry.hwid)) continue;
        probe(*system, entry, result);
    }
    result.data = recvQueueValue();
    return result;
}

void ComPortScanner::probe(SerialSystem& system, const SerialPortInfo& entry, RetType& result) {
    std::unique_ptr<SerialPort> port;
    try {
        port = system.makePort(entry.device, kBaudrate, kProbeTimeout);
        port->setDtr(false);  // DTR would restart the detector
        port->open();
        port->read(1);  // whatever the port held at opening is no answer
        identify(*port, entry.device);
    } catch (const std::exception& e) {
        result.code = RetCode::ERROR_COMPORT;
        const auto* serial = dynamic_cast<const SerialError*>(&e);
        if (serial && refusedByOs(*serial)) {
            if (serial->errnum() == EACCES) {
                result.msg = "PermissionError: " + serial->osText() +
                             ", please check whether occupied by other application, or trying "
                             "to re-plug the device.";
            }
            log::logFailure(logger_, result.msg ? *result.msg : std::string("None"));
            clock().sleep(kPermissionPause);
        } else {
            result.msg = "ComPort exception";
            log::logFailure(logger_, *result.msg);
        }
    }
    if (port) port->close();
    logger_.debug("Close ComPort");
}

// A line that is no identification costs an attempt, as it always did, but the query goes
// out again only when nothing of an answer waits: each query owes a reply, and one written
// while the last is still coming leaves that reply behind.
void ComPortScanner::identify(SerialPort& port, const std::string& device) {
    // Lines may end in CR alone, or come in pieces.
    ReplyReader reader(logger_, ReplyFraming::lines());
    SerialSource source(port);
    int queries = 0;
    int replies = 0;     // lines shaped as an identification, each answering a query
    bool heard = false;  // the device answered something
    for (int count = 0; count < kAttempts;) {
        if (queries == 0 || (port.waiting() == 0 && !reader.holds())) {
            port.flush();
            port.write(kQuery);
            ++queries;
        }
        ++count;
        std::optional<std::string> raw = reader.lineOrWhatCame(source, port.timeout());
        if (!raw) {
            logger_.warning("retry:{}", count);
            continue;
        }
        heard = true;
        std::string reply;
        try {
            reply = pysem::strip(pysem::decodeUtf8(*raw));
        } catch (const ValueError&) {
            log::logFailure(logger_, "Exception while decode()");
            continue;
        }
        std::vector<std::string> fields = pysem::split(reply, ',');
        if (fields.size() == 3) ++replies;
        if (fields.size() != 3 || fields[0].find("RetCode") != std::string::npos) {
            logger_.warning("Abnormal device: {}, retry again", reply);
            continue;
        }
        if (fields[0].find("PD-") == std::string::npos || unicode::length(fields[0]) != kSnLength) {
            logger_.warning("Invalid SN: {}, retry again", fields[0]);
            continue;
        }
        logger_.info("{})Found PD: {} with HW ver: v{}", count, fields[0], fields[1]);
        fields[1] = pysem::strip(device);
        appendLine(fields[0] + "," + fields[1] + "," + fields[2]);
        break;
    }
    // A silent device owes nothing that could still come.
    if (heard) settle(port, reader, queries - replies);
}

// The link opened next on this port would read what is left as its first command's answer,
// and every answer after it one behind.
void ComPortScanner::settle(SerialPort& port, ReplyReader& reader, int owed) {
    SerialSource source(port);
    const PollDeadline deadline(port.timeout() * std::max(owed, 0));
    while (owed > 0 && !deadline.passed()) {
        std::optional<std::string> late = reader.lineOrWhatCame(source, deadline.secondsLeft());
        if (!late) break;
        logger_.debug("Discard late reply: {}", pysem::bytesRepr(*late));
        if (std::count(late->begin(), late->end(), ',') == 2) --owed;
    }
    const std::string rest = reader.takeRest() + port.readWaiting();
    if (!rest.empty()) logger_.debug("Discard late reply: {}", pysem::bytesRepr(rest));
}

}  // namespace orv
