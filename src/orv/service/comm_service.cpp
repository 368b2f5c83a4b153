/*
 * Runs the scanners and forwards commands to one link per serial number. A scan merges the lines
 * of the chosen scanners into one result, and a connect closes the old link, opens a new one and
 * swaps it into the table. Commands look the link up under the table lock, release it, then do
 * their I/O through a shared pointer of their own, so a link replaced meanwhile lives until the
 * call returns. A serial number without a link gives an ERROR_GET_SN result from the command
 * methods, while arguments of the wrong type throw.
 */
#include "orv/service/comm_service.hpp"

#include <fmt/format.h>

#include <string>

#include "orv/discovery/aside_run.hpp"
#include "orv/discovery/lan_scanner.hpp"
#include "orv/links/rebootable_link.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/service/oper_status.hpp"
#include "orv/service/text_arg.hpp"

namespace orv {

namespace {

constexpr const char* kNoLink = "Fail to get SN from connection list";
constexpr const char* kOperStatusCmd = "STAT:OPER?\r\n";
constexpr const char* kWrongStatusCount = "FW returns the wrong numbers of operating status";
// Every link declares this default for user_delay; the interface's own default is 0, so the
// service passes it whenever the caller left it out, as a call on the link itself would.
constexpr double kLinkUserDelay = 0.01;

RetType noLink() { return RetType(RetCode::ERROR_GET_SN, std::string(kNoLink)); }

// Python's `member in interface` for the DevInterface flag.
bool contains(const Value& interface, DevInterface member) {
    if (!interface.isEnum<DevInterface>()) {
        throw TypeError(fmt::format("argument of type '{}' is not iterable", interface.typeName()));
    }
    const auto bit = static_cast<std::int64_t>(member);
    // All bits of the member must be set, so a flag that combines two interfaces matches each of
    // them.
    return (interface.asEnum().value & bit) == bit;
}

// A scan accepts a combination of interfaces but a connection needs exactly one, so this compares
// for equality instead of testing bits.
bool isSingleInterface(const Value& interface) {
    if (!interface.isEnum<DevInterface>()) return false;
    const DevInterface i = interface.as<DevInterface>();
    return i == DevInterface::LAN || i == DevInterface::COMPORT || i == DevInterface::USB;
}

RspType rspTypeOf(const Value& rsp) {
    if (!rsp.isEnum<RspType>()) {
        throw TypeError(fmt::format("rspType must be a _RspType member, not '{}'", rsp.typeName()));
    }
    return rsp.as<RspType>();
}

double delayOf(const Value& delay) {
    if (!delay.isNumber()) {
        throw TypeError(fmt::format("user_delay must be a number, not '{}'", delay.typeName()));
    }
    return delay.asFloat();
}

// A scan line's serial number is its first field, trimmed as the scan table trims it. Only
// the whole field counts: "QA-1" must not find the line of "QA-12", nor a digit run inside
// an address.
std::string serialOf(std::string_view line) { return pysem::strip(line.substr(0, line.find(','))); }

// A missing message counts as empty text, and each addition ends its own line: "a" and then "b"
// give "a\r\nb\r\n".
void appendMessage(RetType& all, const std::string& msg) {
    all.msg = all.msg.value_or("") + msg + "\r\n";
}

// One scanner's result into the scan's: a failure gives its code and message but none of
// its lines; an empty find gives its message; otherwise its lines, copied.
void mergeScanResult(RetType& all, const RetType& target, ValueList& lines) {
    if (!target.ok()) {
        // When several scanners fail, the last code wins while the messages add up. A later
        // success does not reset the code.
        all.code = target.code;
        if (target.msg) appendMessage(all, *target.msg);
        return;
    }
    // Data that is no sequence is treated like an empty list, and the code gathered so far stays
    // as it is.
    const bool found = target.data.isSequence() && !target.data.items().empty();
    if (!found) {
        if (target.msg) appendMessage(all, *target.msg);
        return;
    }
    for (const Value& line : target.data.items()) lines.push_back(line);
}

}  // namespace

CommService::CommService() : CommService(Seams{}) {}

CommService::CommService(Seams seams) : logger_("Comm"), seams_(std::move(seams)) {
    logger_.info("========= QEXCommService v{} =========", VERSION);
}

// Null when no slot lists the interface; callers must check before scanning.
std::shared_ptr<DevScanner> CommService::scanner(DevInterface interface) const {
    for (const ScannerSlot& slot : seams_.scanners) {
        if (slot.interface == interface) return slot.scanner;
    }
    return nullptr;
}

RetType CommService::scanDevices(const Value& scanMode, const Value& interface) {
    RetType result;
    // The lambda writes `result` by reference, which holds because this call waits for the run.
    // When runAside returns false the scan did not finish in this process, so `result` is left
    // unused and an error is built instead.
    const bool ran = runAside([&](const auto&) { result = scanInOrder(scanMode, interface); });
    if (ran) return result;
    return RetType(RetCode::ERROR_SCAN,
                   "Scan not finished here: the process was forked during "
                   "it, and the scan went on in its parent");
}

RetType CommService::scanInOrder(const Value& scanMode, const Value& interface) {
    std::lock_guard scan(scanning_);
    RetType result;
    ValueList lines;
    logger_.info("Scan device via: {}", pysem::str(interface));
    for (DevInterface each : {DevInterface::COMPORT, DevInterface::USB, DevInterface::LAN}) {
        // For a value that is not a DevInterface this throws in the first round, before any
        // scanner has run.
        if (!contains(interface, each)) continue;
        std::shared_ptr<DevScanner> s = scanner(each);
        if (!s) {
            logger_.warning("No scanner for {} in this build", pysem::str(Value(each)));
            continue;
        }
        // The mode is read for LAN only. A scan of COM port or USB alone never looks at it, and in
        // a combined scan those two have finished by the time it is converted.
        RetType found =
            each == DevInterface::LAN ? s->scanWithMode(scanModeArg(scanMode)) : s->scan();
        mergeScanResult(result, found, lines);
    }
    // Must be read before the move below, after which the list's content can no longer be relied
    // on.
    const bool none = lines.empty();
    result.data = Value(std::move(lines));
    // Finding nothing is ERROR_SCAN whatever code a scanner gave, with the gathered messages
    // behind the arrow: "x" becomes "Can not found any device -> x\r\n". If at least one line was
    // found, a failing scanner's code and message are returned beside the lines, so a result that
    // is not OK can still carry devices.
    if (none) {
        result.code = RetCode::ERROR_SCAN;
        result.msg = result.msg ? "Can not found any device -> " + *result.msg
                                : std::string("Can not found any device");
    }
    return result;
}

DevInterface CommService::getDeviceInterface(const Value& sn) const {
    const std::string& text = requireText(sn, "sn");
    // Slots are searched in their stored order, not in scan order. With the default slots, a
    // serial number seen over both LAN and USB is answered as LAN.
    for (const ScannerSlot& slot : seams_.scanners) {
        for (const std::string& line : slot.scanner->recvQueue()) {
            if (serialOf(line) == text) return slot.interface;
        }
    }
    const std::string msg = "Fail to get device interface for SN: " + text;
    logger_.error("{}", msg);
    throw ValueError(msg);
}

RetType CommService::connectDevice(const Value& sn, const Value& address, const Value& interface) {
    // Anything but one of the three interfaces makes no link and leaves the table alone.
    if (!isSingleInterface(interface)) {
        return RetType(RetCode::ERROR_COMM_INIT,
                       "Unsupported interface for a connection: " + pysem::str(interface));
    }
    const DevInterface kind = interface.as<DevInterface>();
    const LinkMaker make = seams_.links(kind);
    if (!make) {
        return RetType(RetCode::ERROR_COMM_INIT,
                       "No link for " + pysem::str(interface) + " in this build");
    }
    (void)sn.hash();  // a key that cannot be stored is refused before anything changes
    // Nothing is held while the link opens (a connect may wait out an unreachable
    // instrument's time-outs, and a link may be the application's own): only the table swap
    // is one step.
    const std::shared_ptr<DevConnection> old = deviceConn(sn);
    if (old) {
        logger_.info("Create new connection to replace current one");
        // Closed before the new link opens, so this call never has both open to the same device.
        old->closeConnection();
    }
    // A USB link is found by its serial number, so `address` has no effect for that interface.
    std::shared_ptr<DevConnection> link = make(kind == DevInterface::USB ? sn : address);
    if (!link || !link->initConnection()) {
        return RetType(RetCode::ERROR_COMM_INIT, std::string("Init connection failed"));
    }
    Value displaced = swapLink(sn, Value::object<DevConnection>(link, "DevConnection"));
    // A connect of the same serial number beside this one kept its link meanwhile: replaced
    // now, it is closed as the one found first was.
    const std::shared_ptr<DevConnection> other = displaced.asNative<DevConnection>();
    // Normally the displaced link is the one closed above, and the comparison keeps it from being
    // closed twice.
    if (other && other != old) other->closeConnection();
    return RetType();
}

Value CommService::swapLink(const Value& sn, Value link) {
    std::lock_guard table(linksMutex_);
    Value* held = devConn_.find(sn);
    if (!held) {
        devConn_.set(sn, std::move(link));
        return Value();
    }
    // Swapping lets the parameter carry the old link out to the caller, so its last reference is
    // not dropped while linksMutex_ is held.
    std::swap(*held, link);
    return link;
}

// The key is hashed before the lock is taken, so one that cannot be hashed throws without the
// mutex held.
std::shared_ptr<DevConnection> CommService::deviceConn(const Value& sn) const {
    (void)sn.hash();
    std::lock_guard table(linksMutex_);
    const Value* held = devConn_.find(sn);
    return held ? held->asNative<DevConnection>() : nullptr;
}

std::shared_ptr<DevConnection> CommService::lookUp(const Value& sn) const {
    std::shared_ptr<DevConnection> link = deviceConn(sn);
    if (!link) logger_.error("{}", kNoLink);
    return link;
}

RetType CommService::disConnDevice(const Value& sn) {
    // Uses deviceConn and not lookUp because a missing link is no error here and should not be
    // logged as one.
    if (std::shared_ptr<DevConnection> link = deviceConn(sn)) {
        logger_.info("Close connection for {}", pysem::str(sn));
        link->closeConnection();
    }
    return RetType();
}

RetType CommService::getCommState(const Value& sn) {
    std::shared_ptr<DevConnection> link = lookUp(sn);
    if (!link) return noLink();
    return RetType(RetCode::OK, std::nullopt, link->getConnAvailable());
}

RetType CommService::getDeviceConn(const Value& sn) const {
    if (!lookUp(sn)) return noLink();
    // lookUp has already released the lock, so the entry is found again. The result can be
    // dereferenced without a check because entries are never removed, though it may be a newer
    // link than the one lookUp saw.
    std::lock_guard table(linksMutex_);
    return RetType(RetCode::OK, std::nullopt, *devConn_.find(sn));
}

RetType CommService::setConnParam(const Value& sn, const Value& timeout) {
    std::shared_ptr<DevConnection> link = lookUp(sn);
    if (!link) return noLink();
    link->setConnTimeout(timeout);
    return RetType();
}

RetType CommService::sendDevice(const Value& sn, const ValueList& params) {
    std::shared_ptr<DevConnection> link = lookUp(sn);
    if (!link) return noLink();
    // The arguments are checked after the lookup, so without a link the answer is ERROR_GET_SN
    // even when they are wrong too.
    if (params.empty()) {
        throw TypeError("sendCmd() missing 1 required positional argument: 'cmd'");
    }
    // The count includes the receiver, as Python's own message does: four params are reported as 5
    // given.
    if (params.size() > 3) {
        throw TypeError(
            fmt::format("sendCmd() takes from 2 to 4 positional arguments but {} were given",
                        params.size() + 1));
    }
    const RspType rsp = params.size() > 1 ? rspTypeOf(params[1]) : RspType::RSP_NONE;
    const double delay = params.size() > 2 ? delayOf(params[2]) : kLinkUserDelay;
    return link->sendCmd(params[0], rsp, delay);
}

RetType CommService::queryVer() const {
    return RetType(RetCode::OK, std::nullopt, Value(std::string(VERSION)));
}

// Common path of sendCLCCmd and sendPD, which differ only in the reply type they ask for. The
// delay is passed explicitly for the reason given at kLinkUserDelay.
RetType CommService::sendVia(const Value& sn, const Value& cmd, RspType rspType) {
    std::shared_ptr<DevConnection> link = lookUp(sn);
    if (!link) return noLink();
    return link->sendCmd(cmd, rspType, kLinkUserDelay);
}

RetType CommService::sendCLCCmd(const Value& sn, const Value& cmd) {
    return sendVia(sn, cmd, RspType::RSP_STRING);
}

RetType CommService::sendPD(const Value& sn, const Value& cmd) {
    return sendVia(sn, cmd, RspType::RSP_INT);
}

RetType CommService::getCLCStat(const Value& sn) {
    RetType reply = sendCLCCmd(sn, kOperStatusCmd);
    // A failed send, or a missing link, is passed on unchanged; only an OK reply is parsed.
    if (!reply.ok()) return reply;
    // An OK reply may still hold something other than text. The error raised is the one Python
    // gives for calling split on such an object.
    if (!reply.data.isStr()) {
        throw AttributeError(
            fmt::format("'{}' object has no attribute 'split'", reply.data.typeName()));
    }
    std::optional<Dict> record = operStatusRecord(reply.data.asStr());
    if (!record) {
        logger_.error("{}", kWrongStatusCount);
        return RetType(RetCode::ERROR_BF_STATE, std::string(kWrongStatusCount));
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(*record)));
}

RetType CommService::reInitPD(const Value& sn) {
    std::shared_ptr<DevConnection> link = lookUp(sn);
    if (!link) return noLink();
    // Only a link that implements RebootableLink can take the reboot flag; for the others the cast
    // gives null and the call is refused. The link is reopened in place, so the table entry does
    // not change.
    auto* rebootable = dynamic_cast<RebootableLink*>(link.get());
    if (!rebootable) {
        throw TypeError("initConnection() got an unexpected keyword argument 'reboot'");
    }
    if (rebootable->initConnection(true)) return RetType();
    return RetType(RetCode::ERROR_COMM_INIT,
                   std::string("ComPort connection init failed, please check ComPort status"));
}

void CommService::walkKept(KeptWalk& walk) const {
    // The walk never waits: while the table is locked elsewhere it visits nothing and returns.
    std::unique_lock lock(linksMutex_, std::try_to_lock);
    if (lock) walk.dict(devConn_);
}

}  // namespace orv
