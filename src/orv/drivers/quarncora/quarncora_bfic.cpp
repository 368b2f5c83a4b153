// Direct BFIC programming of the dual-polarisation beamformer: per-IC enables, gains and
// phases, and all beams of a chain on or off.
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_bfic_protocol.hpp"
#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarncora {

namespace {

// The ICs of one RF mode of a record: a mapping of polarisation keys.
const Dict& modeEntries(const Value& mode) {
    // Serves two levels of the record, the polarisations of a mode and the ICs of a polarisation.
    // The returned reference belongs to the argument, which must outlive the loop that walks it.
    if (!mode.isDict())
        throw AttributeError("'" + mode.typeName() + "' object has no attribute 'items'");
    return mode.asDict();
}

const BFICICConfig& icEntry(const Value& entry) {
    // The local handle is gone on return, so the reference is good only while the entry itself
    // holds the record.
    const auto ic = entry.asNative<BFICICConfig>();
    if (!ic) throw AttributeError("'" + entry.typeName() + "' object has no attribute 'enable'");
    return *ic;
}

std::optional<POLARIZATION_TYPE> polarisationKey(const Value& key) {
    // Only these exact strings match; any other key gives nullopt, which sendBficConfig turns into
    // a refusal.
    if (key == Value("pol_1")) return POLARIZATION_TYPE::POL_1;
    if (key == Value("pol_2")) return POLARIZATION_TYPE::POL_2;
    return std::nullopt;
}

}  // namespace

RetType QuarnCora::setBficConfig(const Value& config) {
    // Comes before any look at the configuration, so under external control even a malformed one
    // gets this refusal.
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    if (config.isDict()) {
        BFICConfig record;
        // The whole dictionary is converted before the first send, so a format failure found here
        // leaves the instrument untouched.
        if (std::optional<std::string> failure = bficConfigFromDict(config.asDict(), record)) {
            return refusal(RetCode::ERROR_INVALID_PARAMETER, "Invalid config format: " + *failure);
        }
        return sendBficConfig(record);
    }
    const auto record = config.asNative<BFICConfig>();
    if (!record) throw AttributeError("'" + config.typeName() + "' object has no attribute 'tx'");
    return sendBficConfig(*record);
}

RetType QuarnCora::sendBficConfig(const BFICConfig& config) {
    logger().debug("Set BFIC config: {}", pysem::str(recordValue(config)));
    // Starts as OK, which is what the caller gets when the mappings hold no ICs and nothing is
    // sent.
    RetType result;
    // All TX entries go out before the first RX entry. Lines are sent as the loops advance and
    // nothing is undone: if the second of three ICs is refused, the first stays programmed and the
    // third is not sent.
    for (auto [mode, entries] :
         {std::pair{CellRFMode::TX, &config.tx}, {CellRFMode::RX, &config.rx}}) {
        const Dict& byPolarisation = modeEntries(*entries);
        for (std::size_t p = 0; p < byPolarisation.size(); ++p) {
            // Keys are checked only when the loop reaches them, so a bad key after a good one is
            // refused with the good one's ICs already sent.
            const std::optional<POLARIZATION_TYPE> pol = polarisationKey(byPolarisation.keyAt(p));
            if (!pol) {
                return refusal(RetCode::ERROR_INVALID_PARAMETER,
                               "Unknown polarization key: " + pysem::repr(byPolarisation.keyAt(p)) +
                                   ". Valid keys: ['pol_1', 'pol_2']");
            }
            const TMode tmode = polTRx2TMode(Value(*pol), Value(mode));
            const Dict& byIc = modeEntries(byPolarisation.valueAt(p));
            for (std::size_t i = 0; i < byIc.size(); ++i) {
                const Value& id = byIc.keyAt(i);
                // Checks the entry and builds its text in one step; a refusal returns before this
                // IC's command is sent.
                IcLine line = bficIcLine(tmode, id, icEntry(byIc.valueAt(i)));
                if (line.refusal) return refusal(RetCode::ERROR_INVALID_PARAMETER, *line.refusal);
                logger().debug("Set BFIC config IC {}: {}", pysem::str(id), line.text);
                result = invokeEntry("_setBficConfig", Value(line.text));
                if (!result.ok()) {
                    logger().error("Failed to set BFIC config IC {} (error: {})", pysem::str(id),
                                   static_cast<std::int64_t>(result.code));
                    return result;
                }
            }
        }
    }
    // After a full run this is the reply to the last IC sent.
    return result;
}

RetType QuarnCora::setAllBficEnable(const Value& polar, const Value& rf_mode, const Value& enable) {
    const bool on = pysem::truthy(enable);
    RetType guard = validateNotExternalControl();
    if (!guard.ok()) return guard;
    // Clamping keeps an oversized number far out of range, so the checks below refuse it instead
    // of seeing a wrapped value.
    const std::int64_t pol = pysem::clampedToInt(polar);
    const std::int64_t mode = pysem::clampedToInt(rf_mode);
    if (!isPolarisation(pol, false)) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER, polarisationRefusal(polar, false));
    }
    if (!isTxOrRx(mode)) return refusal(RetCode::ERROR_INVALID_PARAMETER, rfModeRefusal(rf_mode));
    const char* shown = on ? "True" : "False";
    logger().debug("Set all BFIC beams enable: polar={}, rf_mode={}, enable={}", pysem::str(polar),
                   pysem::str(rf_mode), shown);
    // One command covers the whole chain, with no loop over ICs. The clamped numbers can be used
    // because both have passed their checks.
    RetType reply = invokeEntry("_setAllBficEnable",
                                Value(beamEnableText(polTRx2TMode(Value(pol), Value(mode)), on)));
    if (!reply.ok()) {
        logger().error("Failed to set all BFIC beams enable: {} (error: {})", shown,
                       static_cast<std::int64_t>(reply.code));
    }
    // A refusal comes back with the instrument's own code, here as in sendBficConfig.
    return reply;
}

}  // namespace orv::drivers::quarncora
