/*
 * Brings up a converter box while it is being constructed and chooses its commands by firmware
 * version. Construction reopens the link, runs the shared set-up and then looks for a delta table,
 * which depends on the device type the set-up has stored. The static-IP and frequency operations
 * first refuse when the version could not be read, and only then compare versions. The state cache
 * is emptied before the set-up, filled by state reads and carried through the extra-state pair.
 */
#include "orv/drivers/converter/ostrel.hpp"

#include "orv/base/clock.hpp"
#include "orv/drivers/converter/box_commands.hpp"
#include "orv/drivers/converter/box_protocol.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

constexpr std::string_view kOstrelModuleName = "DevOstrel";
// The box needs a moment between dropping the facade's connection and taking a new one.
constexpr double kReconnectPause = 0.005;

// An empty type equals neither member, so no table is looked for until a type has been stored.
bool hasDeltaTable(const std::optional<QEXDevType>& type) {
    return type == QEXDevType::DEV_UD_00E || type == QEXDevType::DEV_UD_00F;
}

}  // namespace

void Ostrel::initDevCmd() {
    UDConverter::initDevCmd();
    addBoxCommands(cmdList());
}

void Ostrel::onConstructed() {
    UDConverter::onConstructed();
    logger().debug("{} init", kOstrelModuleName);
    reopenLink();
    initDevStruct();
    readDeltaTable();
}

// Under a web host nothing is closed or reopened here; the host is only sent the connect text
// built from address and interface. Both throws leave through onConstructed, which catches
// nothing.
void Ostrel::reopenLink() {
    std::shared_ptr<DeviceLink> link = connection();
    if (!link) throw AttributeError("'NoneType' object has no attribute 'sendCmd'");
    if (isWebMode()) {
        if (!devInterface()) throw AttributeError("'NoneType' object has no attribute 'value'");
        link->sendWithDefaults(Value(box::connectText(address(), *devInterface())));
        return;
    }
    link->closeConnection();
    clock().sleep(kReconnectPause);
    link->initConnection();
}

void Ostrel::readDeltaTable() {
    // Dropped first, so a unit whose type has no table ends with a null pointer and not with an
    // earlier table.
    deltaMgt_.reset();
    if (!hasDeltaTable(udType())) return;
    deltaMgt_ = std::make_shared<tables::UDDeltaFreqTableManager>(Value(sn()));
    // The manager logs what it found; a unit without a table keeps the delta 0.
    deltaMgt_->parse();
}

void Ostrel::initDevStruct() {
    // The ending and the empty cache must come before the base set-up: that sends the first
    // queries and finishes with the state read that fills the cache. Clearing afterwards would
    // lose those items.
    setCmdEnding("\n");
    state_ = Dict();
    UDConverter::initDevStruct();
}

RetType Ostrel::instanceInit(const Value& is_custom_calibration) {
    if (const std::optional<RetType>& failed = fwQueryFailure()) {
        RetType refused(RetCode::ERROR_DEV_NOT_INIT,
                        "FW version query failed at set-up: " + failed->str());
        logger().error("{}", *refused.msg);
        return refused;
    }
    return UDConverter::instanceInit(is_custom_calibration);
}

// Must run before takesThreeFreqCommand or refuseStaticIp, since both compare fwVer() and cannot
// tell a version that was never read.
std::optional<RetType> Ostrel::refuseWithoutFirmware(std::string_view operation) const {
    if (!fwQueryFailure()) return std::nullopt;
    RetType refused(
        RetCode::ERROR_DEV_NOT_INIT,
        std::string(operation) + " needs the FW version, which the set-up could not read");
    logger().error("{}", *refused.msg);
    return refused;
}

// The bound is inclusive: the last such firmware itself still gets the three-frequency command.
bool Ostrel::takesThreeFreqCommand() const { return fwVer() <= box::lastThreeFreqFirmware(); }

std::optional<RetType> Ostrel::refuseStaticIp() const {
    if (fwVer() >= box::firstStaticIpFirmware()) return std::nullopt;
    RetType refused(RetCode::ERROR_FW_NOT_SUPPORT, box::staticIpRefusal(fwVer()));
    logger().error("{}", *refused.msg);
    return refused;
}

RetType Ostrel::queryStaticIP() {
    if (auto refused = refuseWithoutFirmware("queryStaticIP")) return *refused;
    if (auto refused = refuseStaticIp()) return *refused;
    return invokeEntry("_queryStaticIP");
}

RetType Ostrel::resetStaticIP(const Value& reboot) {
    if (auto refused = refuseWithoutFirmware("resetStaticIP")) return *refused;
    if (auto refused = refuseStaticIp()) return *refused;
    if (pysem::truthy(reboot)) return invokeEntry("_resetIPReboot");
    RetType reset = invokeEntry("_resetIP");
    // A refusal that still carries the data 0 is the box's "done": the reboot follows.
    if (!reset.ok() && reset.data != Value(std::int64_t{0})) return reset;
    return Device::reboot();
}

// Old firmware gets OK with an empty configuration and nothing is sent. An exception, for instance
// from a reply that cannot be parsed, becomes ERROR_CMD, while a failed reply is passed on with
// its own code.
RetType Ostrel::getUDFreq() {
    try {
        if (auto refused = refuseWithoutFirmware("getUDFreq")) return *refused;
        if (takesThreeFreqCommand()) {
            logger().warning("This FW ver not support query current frequency from UD");
            return RetType(RetCode::OK, std::nullopt, Value(box::emptyFreqConfig()));
        }
        RetType reply = invokeEntry("_queryFreq");
        if (!reply.ok()) return reply;
        return RetType(RetCode::OK, std::nullopt, Value(box::freqConfigOfReply(reply.data)));
    } catch (const std::exception&) {
        log::logFailure(logger(), "Exception");
        return RetType(RetCode::ERROR_CMD, std::string("Exception"));
    }
}

// Newer firmware is sent the UD frequency alone, so freq_rf and freq_if matter only to the older
// command. The force flag is ignored in both cases.
RetType Ostrel::sendUDFreqCmd(const Value& freq_ud, const Value& freq_rf, const Value& freq_if,
                              const Value&) {
    if (auto refused = refuseWithoutFirmware("setUDFreq")) return *refused;
    if (takesThreeFreqCommand()) {
        return sendCMD(Value(box::threeFreqCommand(freq_ud, freq_rf, freq_if)),
                       RspType::RSP_STRING);
    }
    return invokeEntry("_setLOFreq", Value(box::freqText(freq_ud)));
}

Dict Ostrel::extraState() const {
    Dict state = UDConverter::extraState();
    state.set("box_state", Value(state_));
    return state;
}

void Ostrel::restoreExtraState(const Dict& state) {
    const Value* cache = state.find("box_state");
    // Checked before the base restores anything, so a malformed cache throws while this object is
    // still unchanged.
    if (!cache || !cache->isDict()) throw TypeError("converter box state: malformed state cache");
    UDConverter::restoreExtraState(state);
    state_ = cache->asDict();
    // The table is the unit's file, read again rather than carried along.
    readDeltaTable();
}

}  // namespace orv::drivers::converter
