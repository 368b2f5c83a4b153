/*
 * Sets up the driver and carries out its status, frequency, reference, RF mode and UD gain
 * operations. Construction queries the firmware, settles limits_ from the answer and then takes
 * over the external-control state; the frequency setters later test against those limits. A setter
 * converts its argument, checks it here and only then calls invokeEntry, so a refused value never
 * reaches the instrument. The status and mode readers turn a numeric code into an enum name, then
 * answer with a dictionary in web mode and an enum value otherwise.
 */
#include "orv/drivers/quarncora/quarncora.hpp"

#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarncora/quarncora_commands.hpp"
#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/lasting.hpp"

namespace orv::drivers::quarncora {

namespace {

const Lasting<VER> kFbsMinFirmware{"1.0.0.2"};
const Lasting<VER> kFbsMinFpga{"0.2.4.4"};
// The comparison is strict: firmware 1.0.0 itself keeps the narrow IF window.
const Lasting<VER> kWideIfAbove{"1.0.0"};

std::int64_t codeOf(RetCode code) { return static_cast<std::int64_t>(code); }

// The member of `to` named like the member of `from` with `value`; nullopt when either is
// missing (SLEEP has no RF mode).
template <class From, class To>
std::optional<To> sameName(std::int64_t value) {
    // Goes through the name because the two enums need not give the same mode the same number;
    // casting the value directly could select another mode.
    const std::string* name = EnumTraits<From>::type().nameOf(value);
    if (!name) return std::nullopt;
    std::optional<std::int64_t> other = EnumTraits<To>::type().valueOf(*name);
    if (!other) return std::nullopt;
    return static_cast<To>(*other);
}

// int() of a reply text as its nearest int64 (only looked up), or nullopt for a reply that
// is no integer.
std::optional<std::int64_t> replyInt(const Value& data) {
    try {
        return pysem::clampedToInt(data);
    } catch (const ValueError&) {
        return std::nullopt;
    } catch (const TypeError&) {
        return std::nullopt;
    }
}

}  // namespace

void QuarnCora::initDevCmd() {
    Device::initDevCmd();
    addCommands(cmdList());
}

void QuarnCora::walkKept(KeptWalk& walk) const {
    Device::walkKept(walk);
    walkTables(walk);
}

void QuarnCora::onConstructed() {
    logger().debug("{} init", "DevQuarnCora");
    // Starts again from the defaults, so a repeated initialisation cannot keep a wide IF window
    // chosen by an earlier firmware answer.
    limits_ = Limits{};
    RetType fw = queryFWVer();
    // A failed firmware query does not stop construction; the driver carries on with the narrow IF
    // window.
    if (fw.ok()) {
        setFwVer(VER(pysem::str(fw.data)));
        if (fwVer() > *kWideIfAbove) limits_.intermediate = kWideIfKhz;
    }
    // Must follow the choice of IF window. The lowest LO pairs the lowest RF with the highest IF,
    // and the highest LO the reverse: as an illustration, RF 26 to 30 with IF 2 to 4 gives LO 22
    // to 28.
    limits_.lo = {limits_.rf.first - limits_.intermediate.second,
                  limits_.rf.second - limits_.intermediate.first};
    readExternalControl();
}

void QuarnCora::readExternalControl() {
    // Shared by the three handlers below. Errors of other types are not absorbed and still end the
    // construction.
    auto unreadable = [&](const Error& e) {
        logger().warning("External control state unreadable ({}), taken as disabled", e.what());
    };
    try {
        RetType read = getFastParallelMode();
        if (read.ok()) {
            // The public read leaves the flag alone; only construction takes the
            // instrument's own state, so a re-init finds an instrument left under external
            // control still guarded.
            restoreExternalControl(pysem::truthy(read.data));
            return;
        }
        logger().warning("External control state not read (error: {}), taken as disabled",
                         codeOf(read.code));
    }
    // Whatever int() refuses (no number, an infinity, no text at all from a web host) is
    // unreadable: this read must not cost the driver its construction.
    catch (const ValueError& e) {
        unreadable(e);
    } catch (const TypeError& e) {
        unreadable(e);
    } catch (const OverflowError& e) {
        unreadable(e);
    }
}

// The namespace qualifier selects the free function; without it the name would resolve to this
// member, which would call itself without end.
Value QuarnCora::dB2Step(const Value& dB, const Value& ic) { return quarncora::dB2Step(dB, ic); }

Value QuarnCora::deg2Step(const Value& deg) { return quarncora::deg2Step(deg); }

RetType QuarnCora::validateNotExternalControl() const {
    // OK means the caller may go on. setBficConfig and setAllBficEnable ask this before they send
    // anything and return the refusal unchanged.
    if (!externalControlEnabled()) return RetType();
    const std::string message =
        "External control is enabled. Operation is not supported while external control is "
        "active.";
    logger().error("{}", message);
    return RetType(RetCode::ERROR_METHOD_NOT_SUPPORT, message);
}

RetType QuarnCora::checkFbsSupport() {
    // The firmware is tested first, and its refusal is returned without looking at the FPGA
    // version.
    RetType firmware = checkFWVersion(*kFbsMinFirmware);
    if (!firmware.ok()) return firmware;
    return checkFPGAVersion(*kFbsMinFpga);
}

RetType QuarnCora::readStatus(const char* entry, const EnumType& codes, const char* what,
                              const std::string*& name) {
    RetType reply = queryInt(entry);
    if (!reply.ok()) return reply;
    // Clamping serves the lookup only; the message below prints the reply as it came. The name
    // points into the enum's own table, so the caller does not own it.
    name = codes.nameOf(pysem::clampedInt(reply.data));
    if (name) return reply;
    const std::string message =
        std::string("Unknown ") + what + " status value: " + pysem::str(reply.data);
    logger().error("{}", message);
    return RetType(RetCode::ERROR, message);
}

RetType QuarnCora::getSysStatus() {
    const std::string* name = nullptr;
    RetType reply = readStatus("_getSysStatus", EnumTraits<SysStatus>::type(), "system", name);
    // Testing the name and not reply.ok() covers both a failed query and an unknown code, since
    // readStatus has already built the right answer for each.
    if (!name) return reply;
    Value state;
    if (isWebMode()) {
        state = Dict{{"status", *name}};
    } else {
        // Every known code other than SYS_NORMAL collapses into SYS_ERROR here; only web mode
        // tells the caller which one it was.
        state =
            Value(*name == "SYS_NORMAL" ? DUT_SYSTEM_STATE::NORMAL : DUT_SYSTEM_STATE::SYS_ERROR);
    }
    logger().debug("System status: {}", pysem::str(state));
    return RetType(RetCode::OK, std::nullopt, state);
}

RetType QuarnCora::setFrequency(const char* entry, const char* argument, const char* what,
                                const Value& freq, const Range& range) {
    const Value khz = integerValue(freq, argument);
    // The converted value is tested against the range the caller passed in, either limits_.lo or
    // limits_.rf, and a refusal returns before any command goes out.
    if (std::optional<std::string> refusal = frequencyRefusal(khz, range)) {
        logger().error("{}", *refusal);
        return RetType(RetCode::ERROR_UD_FREQ, *refusal);
    }
    RetType reply = invokeEntry(entry, Value(khz));
    if (!reply.ok()) {
        logger().error("Failed to set {} frequency: {} (error: {})", what, pysem::str(khz),
                       codeOf(reply.code));
    }
    // An instrument refusal is logged but passed on with its own code, unlike a range refusal,
    // which answers ERROR_UD_FREQ.
    return reply;
}

RetType QuarnCora::getFrequency(const char* entry, const char* what) {
    RetType reply = invokeEntry(entry);
    if (reply.ok()) logger().debug("Get {} frequency: {} kHz", what, pysem::str(reply.data));
    return reply;
}

RetType QuarnCora::setLoFreq(const Value& lo_freq) {
    return setFrequency("_setLoFreq", "lo_freq", "lo", lo_freq, limits_.lo);
}

RetType QuarnCora::getLoFreq() { return getFrequency("_getLoFreq", "lo"); }

RetType QuarnCora::getLoStatus() {
    const std::string* name = nullptr;
    RetType reply = readStatus("_getLoStatus", EnumTraits<LoStatus>::type(), "LO", name);
    if (!name) return reply;
    Value status;
    if (isWebMode()) {
        status = Dict{{"status", *name}};
        logger().debug("LO status: {}", pysem::str(status));
    } else {
        // Any known name other than LO_LOCKED counts as unlocked, so a status added to LoStatus
        // would read as UNLOCK until it is handled here.
        status = Value(*name == "LO_LOCKED" ? UD_PLO::LOCK : UD_PLO::UNLOCK);
        logger().debug("LO status: {}", *name);
    }
    return RetType(RetCode::OK, std::nullopt, status);
}

RetType QuarnCora::setRFFreq(const Value& rf_freq) {
    return setFrequency("_setRFFreq", "rf_freq", "RF", rf_freq, limits_.rf);
}

RetType QuarnCora::getRFFreq() { return getFrequency("_getRFFreq", "RF"); }

RetType QuarnCora::setRefSource(const Value& source) {
    const Value given = integerValue(source, "source");
    // A number too large for int64 is clamped to the end of the range, where it fails the
    // membership test instead of wrapping round to a valid source. The message shows the number as
    // given.
    const std::int64_t value = pysem::clampedInt(given);
    if (!EnumTraits<RefSource>::type().hasValue(value)) {
        const std::string message =
            "Invalid reference source value: " + pysem::str(given) + ". Valid values: [0, 1, 2]";
        logger().error("{}", message);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, message);
    }
    RetType reply = invokeEntry("_setRefSource", Value(value));
    if (!reply.ok()) {
        logger().error("Failed to set reference source: {} (error: {})", value, codeOf(reply.code));
    }
    return reply;
}

RetType QuarnCora::getRefSource() {
    // Either failed query is answered with ERROR_UD_STATE; the instrument's own code survives only
    // in the message text.
    auto refused = [&](const char* what, RetCode code) {
        const std::string message =
            std::string("Failed to get ") + what + " (error: " + pysem::str(Value(code)) + ")";
        logger().error("{}", message);
        return RetType(RetCode::ERROR_UD_STATE, message);
    };
    RetType source = invokeEntry("_getRefSource");
    if (!source.ok()) return refused("reference source", source.code);
    // Sent only once the source is known, so a failed first query costs no second exchange.
    RetType lock = invokeEntry("_getRefStatus");
    if (!lock.ok()) return refused("reference lock status", lock.code);

    const EnumType& sources = EnumTraits<RefSource>::type();
    // The dereferences of sourceName below rely on memberValue yielding only values that the enum
    // has a name for.
    const std::string* sourceName =
        sources.nameOf(pysem::memberValue(sources, pysem::wholeToInt(source.data)));
    logger().debug("Get reference source: {}", *sourceName);

    // Only the two lock codes and the unlocked one are known; any other code is a state the
    // driver cannot vouch for, so it is not reported as locked.
    const Value lockReply = pysem::wholeToInt(lock.data);
    const std::int64_t lockCode = pysem::clampedInt(lockReply);
    const char* status = nullptr;
    if (lockCode == static_cast<std::int64_t>(RefStatus::REF_UNLOCKED)) {
        // The internal and external lock codes are merged into one status; the reference in use is
        // told by the separate source entry.
        status = "REF_UNLOCKED";
    } else if (lockCode == static_cast<std::int64_t>(RefStatus::REF_LOCKED_IN) ||
               lockCode == static_cast<std::int64_t>(RefStatus::REF_LOCKED_EXT)) {
        status = "REF_LOCKED";
    } else {
        const std::string message = "Unknown reference lock status value: " + pysem::str(lockReply);
        logger().error("{}", message);
        return RetType(RetCode::ERROR_UD_STATE, message);
    }
    logger().debug("Get reference lock status: {}", status);
    return RetType(RetCode::OK, std::nullopt, Dict{{"source", *sourceName}, {"status", status}});
}

RetType QuarnCora::setRFMode(const Value& rf_mode) {
    const Value given = integerValue(rf_mode, "rf_mode");
    const std::int64_t value = pysem::clampedInt(given);
    // Empty both for a number that is no CellRFMode and for a mode whose name ICMode lacks; the
    // two get the same refusal.
    std::optional<ICMode> ic = sameName<CellRFMode, ICMode>(value);
    if (!ic) {
        const std::string message = "Invalid RF mode value: " + pysem::str(given) + ".";
        logger().error("{}", message);
        return RetType(RetCode::ERROR_INVALID_PARAMETER, message);
    }
    // The instrument receives the ICMode number, while the log line below names the CellRFMode the
    // caller asked for. That name cannot be null there, because sameName has already found it.
    RetType reply = invokeEntry("_setTRx", Value(static_cast<std::int64_t>(*ic)));
    if (!reply.ok()) {
        logger().error("Failed to set RF mode: {} (error: {})",
                       *EnumTraits<CellRFMode>::type().nameOf(value), codeOf(reply.code));
    }
    return reply;
}

RetType QuarnCora::getRFMode() {
    RetType reply = invokeEntry("_getTRx");
    if (!reply.ok()) return reply;
    // A reply that is no integer leaves mode empty, and so ends in the same ERROR_BF_STATE as a
    // code without a CellRFMode, such as SLEEP.
    std::optional<std::int64_t> code = replyInt(reply.data);
    std::optional<CellRFMode> mode;
    if (code) mode = sameName<ICMode, CellRFMode>(*code);
    if (!mode) {
        const std::string message = "Unknown RF mode value from device: " + pysem::str(reply.data);
        logger().error("{}", message);
        return RetType(RetCode::ERROR_BF_STATE, message);
    }
    if (isWebMode()) return RetType(RetCode::OK, std::nullopt, Dict{{"mode", enumName(*mode)}});
    return RetType(RetCode::OK, std::nullopt, Value(*mode));
}

RetType QuarnCora::getUdRange() {
    return RetType(RetCode::OK, std::nullopt,
                   Dict{{"RF", rangeValue(limits_.rf)},
                        {"IF", rangeValue(limits_.intermediate)},
                        {"LO", rangeValue(limits_.lo)}});
}

RetType QuarnCora::setUdGain(const Value& polar, const Value& rf_mode, const Value& gain_db) {
    // All three arguments are converted before any is judged, so one that cannot be converted
    // throws even if another is out of range.
    const double gain = fastbeam::realArg(gain_db, "gain_db");
    const std::int64_t pol = pysem::clampedToInt(polar);
    const std::int64_t mode = pysem::clampedToInt(rf_mode);
    auto refuse = [&](const std::string& message) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER, message);
    };
    // From here on bad values are answered, not thrown. The first one found decides the message:
    // polarisation, then RF mode, then gain.
    if (!isPolarisation(pol, false)) return refuse(polarisationRefusal(polar, false));
    if (!isTxOrRx(mode)) return refuse(rfModeRefusal(rf_mode));
    // Written so a NaN gain is refused here rather than failing in the step conversion.
    if (!(0.0 <= gain && gain <= static_cast<double>(kMaxUdGainDb))) {
        return refuse("Invalid TX gain: " + gainText(gain) + " dB. Valid range: 0-" +
                      std::to_string(kMaxUdGainDb) + " dB");
    }
    const std::string text = udAttenuationText(polTRx2TMode(polar, rf_mode), gain);
    logger().debug("Set UD gain command: {}", text);
    RetType reply = invokeEntry("_setUdicAtt", Value(text));
    if (reply.ok()) return reply;
    // The caller gets the general ERROR code; the code of the refused reply is kept only in this
    // text.
    const std::string message = "Failed to set UD gain: " + gainText(gain) +
                                " dB (error: " + pysem::str(Value(reply.code)) + ")";
    logger().error("{}", message);
    return RetType(RetCode::ERROR, message);
}

RetType QuarnCora::checkHarmonic(const Value& lo_freq, const Value& if_freq,
                                 const Value& bandwidth) {
    std::optional<std::string> warning =
        harmonicWarning(integerValue(lo_freq, "lo_freq"), integerValue(if_freq, "if_freq"),
                        integerValue(bandwidth, "bandwidth"));
    if (!warning) return RetType(RetCode::OK, std::nullopt, false);
    logger().warning("{}", *warning);
    // A warning still carries the code OK, so callers must look at the data or the message, not at
    // ok(), to notice it.
    return RetType(RetCode::OK, *warning, true);
}

std::shared_ptr<fastbeam::LobeTableKeeper> QuarnCora::createBeamPatternMgr() {
    return std::make_shared<fastbeam::QuarnCoraLobeTableKeeper>(isWebMode());
}

}  // namespace orv::drivers::quarncora
