/*
 * Turns driver operations into command lines and sends them over the device's link. Named commands
 * go through invokeEntry, which looks them up in the table filled by initDevCmd, while free text
 * goes through sendCMD; both end in sendLine, which picks the current link and applies the
 * web-mode removal rule. The table must therefore be filled before a query by name. The as...
 * helpers then convert the data of successful replies, and the check... methods compare stored
 * versions or state and answer a refusal as a RetType instead of throwing.
 */
#include "orv/service/device.hpp"

#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_append.hpp"
#include "orv/service/device_registry.hpp"

namespace orv {

namespace {

// A line break inside a command's text would end the line early and let the rest run as a
// command of its own.
void refuseLineBreak(std::string_view text) {
    // Two single-character searches: find_first_of walks the text one character at a time.
    if (text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos) {
        throw ValueError("command text must not contain a line break: " + pysem::strRepr(text));
    }
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// isWebMode_ has to be declared before operation_, which moves args.connection away, and devtype_
// before devInterface_, which may look the interface up by it. Without a connection the driver
// counts as not in web mode.
Device::Device(DeviceArgs args)
    : sn_(std::move(args.sn)),
      address_(std::move(args.address)),
      devtype_(args.devtype),
      isWebMode_(args.connection && args.connection->isWeb()),
      operation_(std::move(args.connection)),
      devInterface_(args.devinterface ? args.devinterface
                                      : device_registry::interfaceFor(devtype_)) {}

void Device::initDevCmd() {
    cmdList_.set("_querySN", {"QUERY_SN", RspType::RSP_STRING});
    cmdList_.set("_qHWVer", {"QUERY_HW_VERSION", RspType::RSP_STRING});
    cmdList_.set("_qFWVer", {"QUERY_FW_VERSION", RspType::RSP_STRING});
    cmdList_.set("_qMAC", {"QUERY_MAC", RspType::RSP_STRING});
    cmdList_.set("_qLoaderVer", {"QUERY_LOADER_VERSION", RspType::RSP_STRING});
    cmdList_.set("_setDFUMode", {"IAPEnable 1", RspType::RSP_INT});
    cmdList_.set("_queryStaticIP", {"QUERY_STATIC_IP", RspType::RSP_STRING});
    cmdList_.set("_qFPGAVer", {"GET_FPGA_VER", RspType::RSP_STRING});
}

// The base step talks to no device: it records the calibration choice by Python truthiness, so
// None, 0 and an empty string count as false, and marks the state that checkState compares
// against.
RetType Device::instanceInit(const Value& is_custom_calibration) {
    isCustomCalibration_ = pysem::truthy(is_custom_calibration);
    devState_ = DevInitState::ST_INIT_OK;
    return RetType();
}

// hostOverrides_ is dereferenced unchecked, so call this only once hostReplaces has answered true
// for the name, as runInstanceInit does.
RetType Device::callHost(std::string_view name, const ValueList& args, const Dict& kwargs) {
    return hostOverrides_->callResult(*this, name, args, kwargs);
}

Value Device::callHostValue(std::string_view name, const ValueList& args, const Dict& kwargs) {
    return hostOverrides_->callValue(*this, name, args, kwargs);
}

std::variant<Value, RetType> Device::callHostValueOrResult(std::string_view name,
                                                           const ValueList& args,
                                                           const Dict& kwargs) {
    return hostOverrides_->callValueOrResult(*this, name, args, kwargs);
}

RetType Device::runInstanceInit(const Value& is_custom_calibration) {
    if (hostReplaces("_instanceInit")) return callHost("_instanceInit", {is_custom_calibration});
    return instanceInit(is_custom_calibration);
}

RetType Device::invokeEntry(std::string_view name, const Value& arg,
                            std::optional<double> user_delay) {
    const CommandEntry* entry = cmdList_.find(name);
    // An unknown name is a caller's error and throws, unlike a device failure, which comes back in
    // the RetType.
    if (!entry) throw KeyError(pysem::strRepr(name), Value(name));
    if (entry->bytesWord) return sendBytesEntry(*entry, arg, user_delay);
    // Built in place: a short command costs one text, not one per piece.
    std::string line = entry->word;
    if (!arg.isNone()) {
        line += ' ';
        // Only the argument is checked for line breaks, before the ending is added. With
        // "QUERY_SN" and the argument 5 the line is "QUERY_SN 5", text_at is 9 and the check sees
        // just "5".
        const std::size_t text_at = line.size();
        pysem::appendStr(line, arg);
        refuseLineBreak(std::string_view(line).substr(text_at));
    }
    line += cmdEnding_;
    return sendLine(Value(std::move(line)), entry->rsp, SendOptions{user_delay, true});
}

// The argument of a byte-string word is binary data that already carries its own ending; it
// goes out unchanged.
RetType Device::sendBytesEntry(const CommandEntry& entry, const Value& arg,
                               std::optional<double> user_delay) {
    std::string message = entry.word;
    if (arg.isNone()) {
        // Without an argument nothing supplies an ending, so the usual one is added here.
        message += cmdEnding_;
    } else if (arg.isBytes()) {
        message += " " + arg.asBytes();
    } else {
        // A str argument is refused too: it is never encoded on the caller's behalf.
        throw TypeError("can't concat " + arg.typeName() + " to bytes");
    }
    return sendLine(Value::bytes(std::move(message)), entry.rsp, SendOptions{user_delay, true});
}

RetType Device::sendCMD(const Value& text, RspType rsp, bool apply_sending) {
    // Anything but a str goes out as it is, with neither the line break check nor the ending, so
    // the caller must pass a complete message.
    if (!text.isStr()) return sendLine(text, rsp, SendOptions{std::nullopt, apply_sending});
    refuseLineBreak(text.asStr());
    return sendLine(Value(text.asStr() + cmdEnding_), rsp,
                    SendOptions{std::nullopt, apply_sending});
}

RetType Device::sendCommand(const CommandText& line, RspType rsp, bool apply_sending) {
    return sendCMD(Value(line.str()), rsp, apply_sending);
}

// A failed reply passes through unchanged, so its code and data reach the caller and no conversion
// can throw on them. The same holds for asFloat and asText.
RetType Device::asInt(RetType reply) {
    if (reply.ok() && !reply.data.isInt()) reply.data = pysem::wholeToInt(reply.data);
    return reply;
}

RetType Device::asFloat(RetType reply) {
    if (reply.ok()) reply.data = pysem::toFloat(reply.data);
    return reply;
}

RetType Device::asText(RetType reply) {
    if (reply.ok() && !reply.data.isStr()) reply.data = pysem::str(reply.data);
    return reply;
}

RetType Device::queryInt(std::string_view name, const Value& arg) {
    return asInt(invokeEntry(name, arg));
}

RetType Device::queryFloat(std::string_view name, const Value& arg) {
    return asFloat(invokeEntry(name, arg));
}

RetType Device::queryText(std::string_view name, const Value& arg) {
    return asText(invokeEntry(name, arg));
}

// nullopt means the operation is not disabled and the caller may go on.
std::optional<RetType> Device::refuseDisabled(std::string_view name) const {
    for (const DisabledOperation& op : disabledOperations()) {
        if (op.name == name) return disabledResult(op.name, op.className);
    }
    return std::nullopt;
}

RetType Device::disabledResult(std::string_view name, std::string_view class_name) {
    return RetType(RetCode::ERROR_NOT_SUPPORT,
                   std::string(name) + " is not supported in " + std::string(class_name));
}

RetType Device::toldGone(const std::string& sn) {
    return RetType(RetCode::ERROR_DISCONNECT, "The host was told " + sn + " is gone");
}

// Moments are ordered across all drivers of the process and start at 1, which leaves 0 free to
// mean "not queried yet" in firstQueriedAt_.
std::uint64_t Device::nextMoment() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1) + 1;
}

RetType Device::sendLine(const Value& line, RspType rsp, const SendOptions& options) {
    // Once the driver is claimed for removal, nothing more may reach the web host, which would
    // otherwise hear of a device it is told is gone.
    if (isWebMode_ && removalClaimed()) return toldGone(sn_);
    if (isWebMode_ && firstQueriedAt_.load() == 0) {
        std::uint64_t none = 0;
        // Stamped before the send, so a "disconnect" told later gets a higher moment. The exchange
        // succeeds only from 0: if two threads race with moments 7 and 8, one is kept and the
        // other is simply skipped.
        firstQueriedAt_.compare_exchange_strong(none, nextMoment());
    }
    // The local shared_ptr keeps the link alive until send returns, even if setConnection replaces
    // it meanwhile.
    std::shared_ptr<DeviceLink> link = connection();
    if (!link) throw AttributeError("'NoneType' object has no attribute 'sendCmd'");
    return link->send(line, rsp, options);
}

void Device::walkKept(KeptWalk& walk) const {
    walk.copiedPart(connection());
    walk.value(address_);
}

// The old link is handed to `drop` rather than released here. Afterwards sendLine throws
// AttributeError until a new connection is set.
void Device::dropKept(KeptDrop& drop) { drop.take(setConnection(nullptr)); }

RetType Device::queryFWVer() { return invokeEntry("_qFWVer"); }

RetType Device::queryHWVer() { return invokeEntry("_qHWVer"); }

RetType Device::reboot() { return sendCMD(Value("REBOOT"), RspType::RSP_NONE); }

// Compares with the stored fwVer_ and sends no query, so that field must be filled beforehand.
RetType Device::checkFWVersion(const VER& required) const {
    if (fwVer_ >= required) return RetType();
    std::string message = "This FW ver: " + fwVer_.str() +
                          " not support this function, please upgrade to " + required.str() +
                          " or later";
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_FW_NOT_SUPPORT, message);
}

// Needs an exact match, not a minimum, so an empty list refuses every version. hwVer_ is used
// unless the caller passes a version.
RetType Device::checkHWVersion(const std::vector<VER>& versions,
                               const std::optional<VER>& check_version) const {
    const VER& version = check_version ? *check_version : hwVer_;
    for (const VER& supported : versions) {
        if (version == supported) return RetType();
    }
    std::string message = "This HW ver: " + version.str() + " not support this function";
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_NOT_SUPPORT, message);
}

RetType Device::checkFPGAVersion(const VER& required) {
    // Read from the device on first need and then kept. A failed read is returned without being
    // stored, so the next call asks again.
    if (!fpgaVer_) {
        RetType read = invokeEntry("_qFPGAVer");
        if (!read.ok()) return read;
        fpgaVer_ = VER(pysem::str(read.data));
    }
    if (*fpgaVer_ >= required) return RetType();
    std::string message = "This FPGA ver: " + fpgaVer_->str() +
                          " not support this function, please upgrade to " + required.str() +
                          " or later";
    logger_.error("{}", message);
    return RetType(RetCode::ERROR_FW_NOT_SUPPORT, message);
}

bool Device::checkState(DevInitState stage) const {
    // Relies on the enumerators' numeric order: a later stage must have a higher value, since
    // reaching it implies the earlier ones.
    return static_cast<std::int64_t>(devState_) >= static_cast<std::int64_t>(stage);
}

// An empty answer means the operation may proceed; otherwise the caller returns the refusal as its
// own result.
std::optional<RetType> Device::refuseWhenCustomCalibration(std::string_view operation) const {
    if (!isCustomCalibration_) return std::nullopt;
    std::string message =
        std::string(operation) + " is not available while custom calibration is in use";
    logger_.warning("{}", message);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, message);
}

std::pair<std::string, std::string> Device::currentDevClassInfo() const {
    DevClassInfo info = device_registry::lookup(devtype_);
    return {info.module, info.className};
}

}  // namespace orv
