/*
 * Drives a power detector with JSON request lines: fixed queries are built once into the command
 * table, while readings are built per call and judged by readingResult(). A reading on a lost
 * local link first goes through recoverInitAndCali(), which comes back into instanceInit() and
 * then sends the cached calibrations again. The cache is also part of the saved state, so a
 * restored driver can still recalibrate.
 */
#include "orv/drivers/power/power_detector.hpp"

#include "orv/drivers/power/power_commands.hpp"
#include "orv/drivers/power/power_protocol.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::power {

namespace {

DeviceArgs onSerialPort(DeviceArgs args) {
    args.devinterface = DevInterface::COMPORT;
    return args;
}

}  // namespace

// The interface is overwritten before the base is constructed, so Device never sees the caller's
// choice.
PD::PD(DeviceArgs args) : Device(onSerialPort(std::move(args))) {}

void PD::initDevCmd() {
    for (const TableEntry& entry : kTableEntries) {
        // With the default data, the serial-number entry becomes {"CmdId": 3, "Data": [""]}.
        cmdList().set(entry.name, {genCmd(Value(std::int64_t{entry.id})), entry.rsp});
    }
}

void PD::onConstructed() { logger().debug("DevPowerSense init"); }

std::string PD::genCmd(const Value& cmd_id, const Value& data) {
    std::string line = commandLine(cmd_id, data);
    logger().debug("GenCmd: {}", line);
    return line;
}

RetType PD::instanceInit(const Value&) {
    try {
        if (!checkState(DevInitState::ST_COMM)) {
            return RetType(RetCode::ERROR_INIT_OBJECT,
                           std::string("Current state can't process init"));
        }
        RetType reply = invokeEntry("initPdDev");
        if (!initAccepted(reply)) return reply;
        // The state advances only once the reply is accepted; a refused one has already returned
        // with the state as it was.
        setDevState(DevInitState::ST_INIT_OK);
        logger().info("Device {} init done", sn());
        return RetType();
    } catch (const std::exception&) {
        // Standard exceptions become a result here, so the recovery path can test ok() and stop
        // before recalibrating.
        RetType failed(RetCode::ERROR_DEV_NOT_INIT,
                       "Exception during init state: " + enumName(devState()));
        log::logFailure(logger(), *failed.msg);
        return failed;
    }
}

DeviceLink& PD::link(const char* operation) const {
    if (!connection()) {
        throw AttributeError(std::string("'NoneType' object has no attribute '") + operation + "'");
    }
    return *connection();
}

RetType PD::getPDValue(const Value& cmd_id, const Value& freq) {
    // Web mode is tested first, so the link is not asked there; in local mode a missing connection
    // raises AttributeError from link().
    if (!isWebMode() && !pysem::truthy(link("getConnAvailable").getConnAvailable())) {
        logger().info("Detect PD not cennected, trying to reconnect and re-init & re-cali");
        RetType recovered = recoverInitAndCali();
        if (!recovered.ok()) return recovered;
    }
    return readingResult(sendCMD(Value(genCmd(cmd_id, freq)), RspType::RSP_INT), cmd_id);
}

RetType PD::getVoltageValue(const Value& freq) {
    RetType ret = getPDValue(Value(std::int64_t{kVoltage}), freq);
    // An OK reading is an int or a float by now, since readingResult() turns other data into a
    // failure: 2 becomes 2000 and 0.5 becomes 500.0.
    if (ret.ok()) ret.data = toMillivolts(ret.data);
    return ret;
}

RetType PD::getPowerValue(const Value& freq) {
    return getPDValue(Value(std::int64_t{kPower}), freq);
}

Dict PD::extraState() const { return Dict{{Value("cali_cache"), Value(caliCache_)}}; }

void PD::restoreExtraState(const Dict& state) {
    const Value* cache = state.find(Value("cali_cache"));
    // Checked before the assignment, so a bad state leaves the present cache untouched.
    if (!cache || !cache->isDict())
        throw TypeError("device state: the calibration cache is no dict");
    caliCache_ = cache->asDict();
}

}  // namespace orv::drivers::power
