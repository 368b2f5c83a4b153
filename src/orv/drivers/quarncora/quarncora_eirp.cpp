// Power detector readings of the dual-polarisation beamformer and the EIRP estimate built on
// them.
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_power_protocol.hpp"
#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarncora {

// Shared body of the two detector getters. The chain's integer code is the single argument of the
// command, and the outcome is one of three: a refusal when the exchange fails, the parser's
// warning code with a message, or the list of values. `what` is worded for the middle of a
// sentence and `status_what` for its start.
RetType QuarnCora::readPowerList(const char* entry, const char* what, const char* status_what,
                                 const Value& tmode) {
    const auto chain = static_cast<std::int64_t>(tmodeArg(tmode));
    RetType reply = invokeEntry(entry, Value(chain));
    if (!reply.ok()) {
        return refusal(RetCode::ERROR, std::string("Failed to get ") + what +
                                           " power detected for tmode " + std::to_string(chain) +
                                           " (error: " + pysem::str(Value(reply.code)) + ")");
    }
    const std::string text = pysem::str(reply.data);
    PowerReply reading = parsePowerReply(text);
    // A reply with a warning is returned without its values; the raw text goes into the message,
    // so the caller still sees what the instrument sent.
    if (reading.warning) {
        const std::string message = std::string(status_what) + " power detect status for tmode " +
                                    std::to_string(chain) + ": " + text;
        logger().warning("{}", message);
        return RetType(*reading.warning, message);
    }
    return RetType(RetCode::OK, std::nullopt, Value(std::move(reading.values)));
}

// Under external control the guard's result is returned unchanged and no command goes out.
RetType QuarnCora::getAntEleEirpList(const Value& tmode) {
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    return readPowerList("_getAntEleEirp", "antenna element", "Antenna element", tmode);
}

RetType QuarnCora::getBficPdetList(const Value& tmode) {
    return readPowerList("_getBficPdet", "bfic", "Bfic", tmode);
}

// Adds up, in dB, the total element power, the array gain, the scan loss and the element pattern.
// For example, 20 dBm with a gain of 24, a scan loss of -3 and an element pattern of 5 gives 46
// dBm. The external control and polarization checks come before the first query to the device.
RetType QuarnCora::estimateEIRP(const Value& polar) {
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    const Value tx(CellRFMode::TX);
    const Value pol1(POLARIZATION_TYPE::POL_1), pol2(POLARIZATION_TYPE::POL_2);
    if (!(polar == pol1) && !(polar == pol2)) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER,
                       "Invalid polarization for EIRP estimation: " + pysem::str(polar) +
                           ". Must be POL_1 or POL_2.");
    }
    RetType mode = getRFMode();
    if (!mode.ok()) {
        return refusal(RetCode::ERROR, "Failed to get RF mode for EIRP estimation (error: " +
                                           pysem::str(Value(mode.code)) + ")");
    }
    // getRFMode's data comes either as a dictionary with a "mode" key or as the enum value itself;
    // both are reduced to the name so that one comparison covers them.
    const std::string modeName = mode.data.isDict()
                                     ? pysem::str(mode.data.asDict().at(Value("mode")))
                                     : mode.data.asEnum().name();
    if (modeName != "TX") {
        const std::string message =
            "EIRP estimation is only applicable in TX mode, current mode: " + modeName;
        logger().warning("{}", message);
        return RetType(RetCode::ERROR_BF_STATE, message);
    }
    RetType lo = getLoFreq();
    if (!lo.ok()) {
        return refusal(RetCode::ERROR_UD_FREQ,
                       "Failed to get LO frequency for EIRP estimation (error: " +
                           pysem::str(Value(lo.code)) + ")");
    }
    const std::int64_t loKhz = pysem::clampedToInt(lo.data);

    // The power is read on the transmit chain of the requested polarization. A warning from the
    // detectors that is not ok ends the estimate here, with its own code and message.
    RetType powers = getAntEleEirpList(Value(polTRx2TMode(polar, tx)));
    if (!powers.ok()) return powers;
    const double totalDbm = totalPowerDbm(powers.data.items());
    logger().debug("Total RF output power from BFIC Pdet: {:.3f} dBm", totalDbm);
    const double arrayGain = limits_.arrayGain;

    RetType angle = getBeamAngle(polar, tx);
    const auto direction = angle.data.asNative<AzElAngle>();
    // The estimate goes on with an AzElAngle and nothing else, so a result of getBeamAngle that
    // carries no such object ends in this refusal.
    if (!direction) return refusal(RetCode::ERROR, "Failed to get beam angle for EIRP estimation");
    const double scanLoss = scanLossDb(fastbeam::realArg(direction->azimuth, "azimuth"),
                                       fastbeam::realArg(direction->elevation, "elevation"), loKhz);
    // The scan loss is added, not subtracted, so it has to be negative to lower the result.
    const double arrayFactor = arrayGain + scanLoss;
    logger().debug("Array gain: {:.3f} dB, Scan loss: {:.3f} dB, Total AF: {:.3f} dB", arrayGain,
                   scanLoss, arrayFactor);
    const double eirp = totalDbm + arrayFactor + limits_.elementPattern;
    logger().debug("Estimated EIRP: {:.3f} dBm", eirp);
    return RetType(RetCode::OK, std::nullopt, Value(eirp));
}

}  // namespace orv::drivers::quarncora
