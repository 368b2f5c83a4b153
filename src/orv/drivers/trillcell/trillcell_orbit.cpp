/*
 * Gives one variant of the module its own command set and the operations that send those commands.
 * The operations here check their arguments, turn polarisation and RF mode into numbers, and send
 * the joined fields under a key that initDevCmd has put into the command table, so the table must
 * be filled before they run. A refused argument comes back as a RetType with an error code and no
 * command is sent. The configuration query, LO frequency and relay operations pass straight on to
 * the shared edition functions.
 */
#include "orv/drivers/trillcell/trillcell_edition_ops.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/drivers/trillcell/trillcell_enums.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::trillcell {

namespace {

constexpr std::int64_t kPowerIcGroups = 16;

}  // namespace

void TrillCellOrbit::initDevCmd() {
    // The base class's set-up runs first and these entries go in after it. Their keys must match
    // the strings given to invokeEntry below.
    TrillCell::initDevCmd();
    using R = RspType;
    CommandTable& table = cmdList();
    table.set("_setBeam", {"SETBEAM", R::RSP_INT});
    table.set("_setAllChannel", {"SWITCH_TR_POLAR_CHS", R::RSP_INT});
    table.set("_setPWRIC", {"TEST_PWRIC_ALL", R::RSP_INT});
    table.set("_setPLOFreq", {"PLO_FREQ_CTRL", R::RSP_INT});
    table.set("_setExtTR", {"Rel_TR", R::RSP_INT});
    table.set("_queryExtTR", {"QUERY_TR_Rel_STatus?", R::RSP_BOOL});
}

RetType TrillCellOrbit::getOperatingConfig(const Value& mode) {
    return edition::noOperatingConfig(mode);
}

RetType TrillCellOrbit::setLOFreq(const Value& freq) { return edition::setLoFreq(*this, freq); }

RetType TrillCellOrbit::switchChannel(const Value& /*channel*/, const Value& disable,
                                      const Value& polar) {
    const Value pol = polarisationOf(polar);
    // The IC mode follows from the RF mode held in rfMode, so a failure to derive it ends the call
    // before anything is sent.
    const quarn::IcModeResult ic = icModeOf(rfMode);
    if (!ic.ok()) return *ic.failure;
    RetType reply =
        invokeEntry("_setAllChannel",
                    edition::fields({Value(ic.mode.asEnum().value), Value(pol.asEnum().value - 1),
                                     Value(std::int64_t{pysem::truthy(disable) ? 1 : 0})}));
    if (auto failed = edition::replyFailure(
            *this, reply, " Set all channel: ", ic.mode.asEnum().name(), RetCode::ERROR_CMD)) {
        return *failed;
    }
    // A fresh RetType is returned, so the integer reply does not reach the caller; setPwrIC, by
    // contrast, hands its reply back.
    return RetType();
}

RetType TrillCellOrbit::setPwrIC(const Value& pwr_ic, const Value& disable) {
    const std::int64_t group = pysem::clampedToInt(edition::numberArg(pwr_ic, "pwr_ic"));
    // A bool skips the number check; for other values the call is made for the check alone and its
    // result is dropped.
    if (!disable.isBool()) edition::numberArg(disable, "disable");
    // Both ends are valid: 1 and 16 pass, while 0 and 17 are refused before a command is built.
    if (group < 1 || group > kPowerIcGroups) {
        RetType refused(RetCode::ERROR_CMD_PARAM,
                        "Invalid pwr_ic number, please in range of 1 ~ 16");
        logger().error("{}", *refused.msg);
        return refused;
    }
    RetType reply =
        invokeEntry("_setPWRIC", edition::fields({Value(group), pysem::exactInt(disable)}));
    if (!reply.ok()) logger().error("{}", pysem::str(reply.msgValue()));
    return reply;
}

RetType TrillCellOrbit::setBeamAngle(const Value& gain_db, const Value& theta, const Value& phi,
                                     const Value& polar) {
    const Value pol = polarisationOf(polar);
    if (pol == Value(POLARIZATION::DUAL)) {
        RetType refused(RetCode::ERROR_BF_BEAM, "Not allow dual setting");
        logger().error("{}", *refused.msg);
        return refused;
    }
    // Gain and theta are checked here but sent as given; phi alone is changed, by beamPhi.
    edition::numberArg(gain_db, "gain_db");
    edition::numberArg(theta, "theta");
    const Value azimuth = beamPhi(edition::numberArg(phi, "phi"));
    RetType mode = currentRFMode();
    if (!mode.ok()) return mode;
    const std::string& modeName = mode.data.asEnum().name();
    // A mode and polarisation pair without an operating type, such as STANDBY, gives no value and
    // is refused here.
    const std::optional<std::int64_t> target = opTypeOf(mode.data, pol);
    if (!target) {
        RetType refused(RetCode::ERROR_BF_RFMODE, "Invalid RFMode for setBeam: " + modeName);
        logger().error("{}", *refused.msg);
        return refused;
    }
    RetType reply =
        invokeEntry("_setBeam", edition::fields({gain_db, theta, azimuth, Value(*target)}));
    if (auto failed =
            edition::replyFailure(*this, reply, " Set Beam: ", modeName, RetCode::ERROR_BF_BEAM)) {
        return *failed;
    }
    return RetType();
}

RetType TrillCellOrbit::setFastParallelMode(const Value& toEnable) {
    return edition::setRelay(*this, toEnable);
}

RetType TrillCellOrbit::getFastParallelMode() { return edition::getRelay(*this); }

}  // namespace orv::drivers::trillcell
