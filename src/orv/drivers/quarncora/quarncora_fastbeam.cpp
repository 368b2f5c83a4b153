// Fast beam steering of the dual-polarisation beamformer: entries edited in memory behind
// the firmware/FPGA gate, and the whole tables written into the pattern memory.
#include <cmath>

#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_fastbeam_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_angles.hpp"

namespace orv::drivers::quarncora {

namespace {

// A getter's entry, or in web mode its serialised dictionary.
RetType shown(RetType got, bool web) {
    // A failed result passes through untouched. The dereference relies on a successful getter
    // holding a BasePattern.
    if (got.ok() && web) got.data = got.data.asNative<fastbeam::BasePattern>()->serialize();
    return got;
}

}  // namespace

// The body runs before this returns, so the lambdas below may capture their arguments by
// reference. When the gate refuses, nothing in the body happens, not even the conversion of
// arguments.
RetType QuarnCora::gated(const std::function<RetType()>& body) {
    RetType gate = checkFbsSupport();
    if (!gate.ok()) return gate;
    return body();
}

RetType QuarnCora::getFastBeamGain(const Value& rf_mode, const Value& beam_id) {
    return gated(
        [&] { return shown(beamPatternMgr()->getTDBSBeamPattern(rf_mode, beam_id), isWebMode()); });
}

RetType QuarnCora::getFastBeamPattern(const Value& beam_id) {
    return gated([&] { return shown(beamPatternMgr()->getFBSBeamPattern(beam_id), isWebMode()); });
}

// Edits the entry in memory; the instrument gets it with the next syncFastBeamConfig. Arguments
// are converted before the external control check, so one that cannot be converted is reported
// first.
RetType QuarnCora::setFastBeamGain(const Value& rf_mode, const Value& beam_id, const Value& enable,
                                   const Value& com_gain, const Value& ele_gain) {
    return gated([&] {
        const Value id = fastbeam::wholeArg(beam_id, "beam_id");
        // Enable may be a value of another type; the entry gets a plain bool of its truth.
        const bool on = pysem::truthy(enable);
        // Whole dB: the entry would take a fraction, the interface does not.
        const Value common = fastbeam::wholeArg(com_gain, "com_gain");
        const Value element = fastbeam::wholeArg(ele_gain, "ele_gain");
        RetType guard = validateNotExternalControl();
        if (!guard.ok()) return guard;
        return beamPatternMgr()->setTDBSBeamPattern(
            rf_mode, id, Dict{{"enable", on}, {"com_gain_db", common}, {"ele_gain_db", element}});
    });
}

RetType QuarnCora::setFastBeamPatternThetaPhi(const Value& beam_id, const Value& rf_freq,
                                              const Value& theta, const Value& phi) {
    return gated([&] {
        const Value id = fastbeam::wholeArg(beam_id, "beam_id");
        const double freq = fastbeam::realArg(rf_freq, "rf_freq");
        const double th = fastbeam::realArg(theta, "theta");
        const double ph = fastbeam::realArg(phi, "phi");
        RetType guard = validateNotExternalControl();
        if (!guard.ok()) return guard;
        // Both bounds are inclusive. The test is negated as a whole so that NaN, for which each
        // comparison is false, is refused; testing for below or above the range would let it
        // through.
        if (!(static_cast<double>(limits_.rf.first) <= freq &&
              freq <= static_cast<double>(limits_.rf.second))) {
            return refusal(RetCode::ERROR_BF_BEAM,
                           "Invalid RF frequency: " + pysem::floatRepr(freq) +
                               " kHz (valid range: " + std::to_string(limits_.rf.first) + "-" +
                               std::to_string(limits_.rf.second) + " kHz)");
        }
        // phi as given: the limit is periodic, and the entry refuses a negative phi itself.
        const double maxTheta = angles::maxThetaAtPhi(static_cast<double>(limits_.azMax),
                                                      static_cast<double>(limits_.elMax), ph);
        // The limit itself is allowed: with a maximum of 60, a theta of 60 passes, while 60.5 and
        // -1 are refused.
        if (th < 0 || std::fabs(th) > maxTheta) {
            return refusal(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + pysem::floatRepr(th) +
                                                       " (max theta=" + pysem::floatRepr(maxTheta) +
                                                       " at phi=" + pysem::floatRepr(ph) + ")");
        }
        // The entry receives the caller's own values; the doubles above serve the checks and the
        // messages.
        return beamPatternMgr()->setFBSBeamPattern(
            id, Dict{{"freq", rf_freq}, {"theta_phi_deg", Value::tuple({theta, phi})}});
    });
}

RetType QuarnCora::setFastBeamPatternAzEl(const Value& beam_id, const Value& rf_freq,
                                          const Value& azimuth, const Value& elevation) {
    return gated([&] {
        const Value id = fastbeam::wholeArg(beam_id, "beam_id");
        // These three results are dropped on purpose: the calls are there to reject arguments that
        // are not real numbers, and the originals go into the entry.
        fastbeam::realArg(rf_freq, "rf_freq");
        fastbeam::realArg(azimuth, "azimuth");
        fastbeam::realArg(elevation, "elevation");
        RetType guard = validateNotExternalControl();
        if (!guard.ok()) return guard;
        // The direction is stored as azimuth and elevation and becomes theta and phi in
        // phaseFields, when the store lines are built.
        return beamPatternMgr()->setFBSBeamPattern(
            id, Dict{{"freq", rf_freq}, {"az_el_deg", Value::tuple({azimuth, elevation})}});
    });
}

// Sends the lines in order and stops at the first one that fails, returning that reply. Lines sent
// before it are not taken back. An empty list sends nothing and counts as success.
RetType QuarnCora::sendStoreLines(const char* entry, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        RetType reply = invokeEntry(entry, Value(text));
        if (!reply.ok()) return reply;
    }
    return RetType();
}

// Builds and sends the phase lines and nothing more; the gate, the external control check and the
// writePatternMemory bracket belong to syncFastBeamConfig.
RetType QuarnCora::syncFastBeamPattern() {
    return sendStoreLines("_setBeamPatternStoreFBS",
                          phaseStoreTexts(*beamPatternMgr(), limits_.slot));
}

RetType QuarnCora::syncFastBeamGain() {
    return sendStoreLines("_setBeamPatternStoreTDBS",
                          gainStoreTexts(*beamPatternMgr(), limits_.slot));
}

// Uploads both tables in full, whichever entries were edited.
RetType QuarnCora::syncFastBeamConfig() {
    return gated([&] {
        // Under external control nothing is sent, and every line is built before the memory
        // is erased: an entry that cannot be stored leaves the instrument's memory as it was.
        RetType guard = validateNotExternalControl();
        if (!guard.ok()) return guard;
        const std::vector<std::string> phases = phaseStoreTexts(*beamPatternMgr(), limits_.slot);
        const std::vector<std::string> gains = gainStoreTexts(*beamPatternMgr(), limits_.slot);
        // The gain lines follow once the phase lines have all been accepted. A failed phase line
        // skips the gains, and its reply is what writePatternMemory gets back from the body.
        return writePatternMemory([&] {
            RetType stored = sendStoreLines("_setBeamPatternStoreFBS", phases);
            if (!stored.ok()) return stored;
            return sendStoreLines("_setBeamPatternStoreTDBS", gains);
        });
    });
}

}  // namespace orv::drivers::quarncora
