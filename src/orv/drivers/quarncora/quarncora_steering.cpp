// Steering of the dual-polarisation beamformer: the total gain split between converter and
// ICs, one "SETBEAM" per chain, and the beam angle read back.
#include <cmath>

#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_angles.hpp"

namespace orv::drivers::quarncora {

namespace {

Value offsetArg(const Value& offset) {
    return offset.isNone() ? Value(std::int64_t{0}) : fastbeam::wholeArg(offset, "offset");
}

std::string maxGainText() { return std::to_string(kMaxUdGainDb + kMaxBfGainDb); }

}  // namespace

RetType QuarnCora::refusal(RetCode code, const std::string& message) const {
    logger().error("{}", message);
    return RetType(code, message);
}

RetType QuarnCora::setBeamAngle(const Value& polar, const Value& rf_mode, const Value& angle,
                                const Value& gain_db) {
    const double gain = fastbeam::realArg(gain_db, "gain_db");
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    const auto azEl = angle.asNative<AzElAngle>();
    const auto thetaPhi = angle.asNative<ThetaPhiAngle>();
    if (!azEl && !thetaPhi) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER,
                       "Invalid angle type: <class '" + angle.typeName() +
                           "'>. Must be AzElAngle or ThetaPhiAngle.");
    }
    const std::int64_t pol = pysem::clampedToInt(polar);
    const std::int64_t mode = pysem::clampedToInt(rf_mode);
    if (!isPolarisation(pol, true)) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER, polarisationRefusal(polar, true));
    }
    if (!isTxOrRx(mode)) return refusal(RetCode::ERROR_INVALID_PARAMETER, rfModeRefusal(rf_mode));
    // Written so a NaN gain is refused too: it would pass both comparisons of a range test.
    if (!(0.0 <= gain && gain <= static_cast<double>(kMaxUdGainDb + kMaxBfGainDb))) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER, "Invalid gain setting: " + gainText(gain) +
                                                             " dB. Valid range: 0-" +
                                                             maxGainText() + " dB");
    }

    const GainSplit split = splitGain(gain);
    const std::optional<std::int64_t> synthesis = synthesisOffset(pol);
    std::vector<std::int64_t> chains{pol};
    if (synthesis) {
        chains = {static_cast<std::int64_t>(POLARIZATION_TYPE::POL_1),
                  static_cast<std::int64_t>(POLARIZATION_TYPE::POL_2)};
    }
    for (std::int64_t chain : chains) {
        RetType ud = setUdGain(Value(chain), Value(mode), Value(split.ud));
        if (!ud.ok()) return ud;
    }
    RetType steered;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        const Value tmode(polTRx2TMode(Value(chains[i]), Value(mode)));
        const Value offset(i == 0 ? 0 : *synthesis);
        steered =
            azEl ? setAzElBeam(tmode, azEl->azimuth, azEl->elevation, Value(split.bf), offset)
                 : setThetaPhiBeam(tmode, thetaPhi->theta, thetaPhi->phi, Value(split.bf), offset);
        if (!steered.ok()) return steered;
    }
    return steered;
}

RetType QuarnCora::setAzElBeam(const Value& tmode, const Value& azimuth, const Value& elevation,
                               const Value& gain_db, const Value& offset) {
    const TMode chain = tmodeArg(tmode);
    const double az = fastbeam::realArg(azimuth, "azimuth");
    const double el = fastbeam::realArg(elevation, "elevation");
    const double gain = fastbeam::realArg(gain_db, "gain_db");
    const Value shift = offsetArg(offset);
    if (std::fabs(az) > static_cast<double>(limits_.azMax) ||
        std::fabs(el) > static_cast<double>(limits_.elMax)) {
        return refusal(RetCode::ERROR_BF_BEAM,
                       "Invalid angles: az=" + pysem::floatRepr(az) + ", el=" +
                           pysem::floatRepr(el) + " (max az=" + std::to_string(limits_.azMax) +
                           ", max el=" + std::to_string(limits_.elMax) + ")");
    }
    const auto [theta, phi] = angles::azElToThetaPhi(az, el);
    logger().info("Convert azimuth={:.2f}, elevation={:.2f} to theta={:.2f}, phi={:.2f}", az, el,
                  theta, phi);
    return sendBeam(chain, gain, pysem::roundToInt(theta), pysem::roundToInt(phi), shift,
                    pysem::truncate(theta), pysem::truncate(phi));
}

RetType QuarnCora::setThetaPhiBeam(const Value& tmode, const Value& theta, const Value& phi,
                                   const Value& gain_db, const Value& offset) {
    const TMode chain = tmodeArg(tmode);
    const Value wholeTheta = fastbeam::wholeArg(theta, "theta");
    const std::int64_t th = pysem::clampedInt(wholeTheta);
    const std::int64_t ph = pysem::mod(fastbeam::wholeArg(phi, "phi"), 360);
    const double gain = fastbeam::realArg(gain_db, "gain_db");
    const Value shift = offsetArg(offset);
    const double maxTheta =
        angles::maxThetaAtPhi(static_cast<double>(limits_.azMax),
                              static_cast<double>(limits_.elMax), static_cast<double>(ph));
    if (th < 0 || static_cast<double>(th) > maxTheta) {
        return refusal(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + pysem::str(wholeTheta) +
                                                   " (max theta=" + pysem::floatRepr(maxTheta) +
                                                   " at phi=" + std::to_string(ph) + ")");
    }
    return sendBeam(chain, gain, th, ph, shift, th, ph);
}

RetType QuarnCora::sendBeam(TMode tmode, double gain_db, std::int64_t theta, std::int64_t phi,
                            const Value& offset, std::int64_t shown_theta, std::int64_t shown_phi) {
    if (gain_db > static_cast<double>(kMaxBfGainDb)) {
        return refusal(RetCode::ERROR_BF_BEAM, "Invalid gain setting: " + gainText(gain_db) +
                                                   " dB (max dB: " + std::to_string(kMaxBfGainDb) +
                                                   ")");
    }
    const std::string text =
        setBeamText(newBeamLayout(fwVer()), tmode, beamAttenuation(gain_db), theta, phi, offset);
    logger().debug("Set beam command: {}", text);
    RetType reply = invokeEntry("_setBeam", Value(text));
    if (!reply.ok()) {
        logger().error("Failed to set beam: theta={}, phi={} gain_db={:.1f} (error: {})",
                       shown_theta, shown_phi, gain_db, static_cast<std::int64_t>(reply.code));
    }
    return reply;
}

RetType QuarnCora::getBeamAngle(const Value& polar, const Value& rf_mode) {
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    const TMode tmode = polTRx2TMode(polar, rf_mode);
    RetType reply = invokeEntry("_getBeamAngle", Value(static_cast<std::int64_t>(tmode)));
    if (!reply.ok()) {
        return refusal(RetCode::ERROR_BF_PHASE,
                       "Failed to get beam angle for polar " + pysem::str(polar) + " and rf_mode " +
                           pysem::str(rf_mode) + " (error: " + pysem::str(Value(reply.code)) + ")");
    }
    const auto [theta, phi] = parseBeamAngle(pysem::str(reply.data));
    auto [azimuth, elevation] = angles::thetaPhiToAzEl(theta, phi);
    azimuth = std::fabs(azimuth);
    elevation = std::fabs(elevation);
    logger().debug("Convert theta={:.2f}, phi={:.2f} to azimuth={:.2f}, elevation={:.2f}", theta,
                   phi, azimuth, elevation);
    return RetType(RetCode::OK, std::nullopt,
                   recordValue(AzElAngle{Value(azimuth), Value(elevation)}));
}

}  // namespace orv::drivers::quarncora
