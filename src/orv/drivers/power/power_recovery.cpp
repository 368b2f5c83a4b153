#include "orv/drivers/power/power_commands.hpp"
#include "orv/drivers/power/power_detector.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

// The calibration cache and the way back after the detector restarted: the detector does
// not have to keep calibrations over a restart, so the driver sends them again itself.
namespace orv::drivers::power {

RetType PD::setCaliConfig(const Value& config) {
    if (!config.isDict()) {
        throw TypeError("setCaliConfig() argument 'config' must be dict, not " + config.typeName());
    }
    const Dict& records = config.asDict();
    for (std::size_t i = 0; i < records.size(); ++i) {
        caliCache_.set(records.keyAt(i), records.valueAt(i));
    }
    RetType ret =
        sendCMD(Value(genCmd(Value(std::int64_t{kCalibration}), config)), RspType::RSP_INT);
    ret.data = Value();
    logger().info("setCaliConfig return: {}", ret.str());
    return ret;
}

RetType PD::reCaliConfig() {
    const Dict cached = caliCache_;  // each re-send stores its record again
    for (std::size_t i = 0; i < cached.size(); ++i) {
        Dict one{{cached.keyAt(i), cached.valueAt(i)}};
        if (!setCaliConfig(Value(std::move(one))).ok()) {
            return RetType(RetCode::ERROR_PD_CALI, std::string("Please calibrate PD"));
        }
    }
    return RetType();
}

RetType PD::checkSerialNumber() {
    RetType reply = invokeEntry("_querySN");
    if (reply.ok() && reply.data == Value(sn())) return RetType();
    link("closeConnection").closeConnection();
    RetType refused(RetCode::ERROR_COMM_INIT, "ComPort device is not " + sn());
    logger().error("{}", *refused.msg);
    return refused;
}

RetType PD::recoverInitAndCali() {
    if (!link("initConnection").initConnectionRebooting()) {
        return RetType(RetCode::ERROR_COMM_INIT,
                       std::string("ComPort connection init failed, please check ComPort status"));
    }
    RetType peer = checkSerialNumber();
    if (!peer.ok()) return peer;
    setDevState(DevInitState::ST_DEV_INIT);
    RetType init = instanceInit(Value(false));
    if (!init.ok()) return init;
    return reCaliConfig();
}

RetType PD::reboot() {
    // A web connection can neither close nor reopen the port: leave it as it is.
    if (isWebMode()) return RetType(RetCode::ERROR, std::string("Reboot failed"));
    setDevState(DevInitState::ST_COMM);
    link("closeConnection").closeConnection();
    if (!recoverInitAndCali().ok()) return RetType(RetCode::ERROR, std::string("Reboot failed"));
    return RetType();
}

}  // namespace orv::drivers::power
