// The fast-beam configuration dictionary of the dual-polarisation beamformer: phase and gain
// items applied through the single-entry setters, then one upload.
#include "orv/drivers/fastbeam/number_args.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarncora {

namespace {

// Each of these must be present even when it has nothing to set: an empty "phase" with a null
// "tx_gain" and "rx_gain" is accepted and leads straight to the upload.
constexpr const char* kConfigKeys[] = {"phase", "tx_gain", "rx_gain"};

// d.get(key): None when absent.
Value itemOf(const Dict& item, const char* key) {
    // An absent key and a key holding None look the same to the caller; setFastBeamGainForMode
    // relies on this to treat both as missing.
    const Value* v = item.find(Value(key));
    return v ? *v : Value();
}

// A wrong type throws here instead of giving a refusal, and `what` names the part concerned. The
// reference points into `v`, which has to outlive it.
const Dict& mappingOf(const Value& v, const char* what) {
    if (!v.isDict()) {
        throw AttributeError("'" + v.typeName() + "' object has no attribute 'items' (" + what +
                             ")");
    }
    return v.asDict();
}

// An empty or null part of the configuration sets nothing.
bool isEmptyPart(const Value& part) {
    // Other false values, such as 0 or False, count as empty too. A true value that is not a
    // mapping gets past this test and makes mappingOf throw.
    return part.isNone() || (part.isDict() && part.asDict().empty()) || !pysem::truthy(part);
}

// float() of a number or a decimal text; nullopt for anything else.
std::optional<double> megahertz(const Value& v) {
    try {
        if (v.isNumber()) return v.asFloat();
        if (v.isStr()) return pysem::parseFloat(v.asStr());
    } catch (const ValueError&) {
    }
    // Reached both by a text that does not parse and by a value of another type, None included, so
    // the caller needs a single refusal.
    return std::nullopt;
}

// int() of a beam id, whole at any size: a number (cut toward zero) or a decimal text.
Value beamIdOf(const Value& id) {
    if (id.isStr()) return Value::integer(pysem::intText(id.asStr()));
    return fastbeam::wholeArg(id, "beam_id");
}

}  // namespace

// Applies the phase items, then the TX gains, then the RX gains, and uploads once at the end. The
// first failure returns at once: nothing is uploaded, but the items already applied stay in the
// in-memory tables.
RetType QuarnCora::setFastBeamConfig(const Value& data) {
    return gated([&] {
        RetType guard = validateNotExternalControl();
        if (!guard.ok()) return guard;
        if (!data.isDict())
            return RetType(RetCode::ERROR_INVALID_PARAMETER, "FBS config must be a dict");
        const Dict& config = data.asDict();
        for (const char* key : kConfigKeys) {
            if (!config.contains(Value(key))) {
                return RetType(RetCode::ERROR_INVALID_PARAMETER,
                               std::string("FBS config must contain ") + key + ".");
            }
        }
        const Value& phase = config.at(Value("phase"));
        if (!isEmptyPart(phase)) {
            const Dict& items = mappingOf(phase, "phase");
            for (std::size_t i = 0; i < items.size(); ++i) {
                // Goes through the public setters, which repeat the gate and the external control
                // check for each item.
                RetType set = setFastBeamPatternItem(items.keyAt(i), items.valueAt(i));
                if (!set.ok()) return set;
            }
        }
        for (auto [mode, key] : {std::pair{RFMode::TX, "tx_gain"}, {RFMode::RX, "rx_gain"}}) {
            RetType set = setFastBeamGainForMode(Value(mode), Value(key), data);
            if (!set.ok()) return set;
        }
        // One upload after the last item, so the pattern memory is written once however many items
        // the configuration has.
        RetType synced = syncFastBeamConfig();
        if (!synced.ok()) return synced;
        return RetType();
    });
}

// Applies one phase item. The id has to be text, which the messages quote as given; its number
// goes to the setter.
RetType QuarnCora::setFastBeamPatternItem(const Value& fbs_id, const Value& fbs_cfg) {
    if (!fbs_id.isStr()) throw TypeError("a phase id must be str, not " + fbs_id.typeName());
    const Value beamId = beamIdOf(fbs_id);
    const Dict& item = mappingOf(fbs_cfg, "phase item");
    const Value rfMhz = itemOf(item, "rf_mhz");
    const std::optional<double> mhz = megahertz(rfMhz);
    if (!mhz) {
        return refusal(RetCode::ERROR_INVALID_PARAMETER,
                       "Invalid RF frequency for beam_id " + fbs_id.asStr() + ": " +
                           pysem::str(rfMhz) + ". Must be a number.");
    }
    // The configuration gives MHz while the setters take kHz: 28000.5 becomes 28000500.
    const Value khz(*mhz * 1000.0);
    auto has = [&](const char* key) { return item.contains(Value(key)); };
    RetType set;
    // Theta and phi win when an item has both pairs. An item with theta but no phi still works if
    // it has az and el.
    if (has("theta") && has("phi")) {
        set =
            setFastBeamPatternThetaPhi(beamId, khz, item.at(Value("theta")), item.at(Value("phi")));
    } else if (has("az") && has("el")) {
        set = setFastBeamPatternAzEl(beamId, khz, item.at(Value("az")), item.at(Value("el")));
    } else {
        return refusal(
            RetCode::ERROR_INVALID_PARAMETER,
            "Invalid FBS config for beam_id " + fbs_id.asStr() + ": " + pysem::repr(fbs_cfg));
    }
    // The setter's own code is replaced by ERROR; its message is kept, behind the beam id it
    // concerns.
    if (!set.ok()) {
        return refusal(RetCode::ERROR, "Failed to set FBS config for beam_id " + fbs_id.asStr() +
                                           ": " + set.msg.value_or("None"));
    }
    return RetType();
}

// Takes the whole configuration and picks out the part named by `key`. An empty part is a success
// that leaves this mode's entries as they are.
RetType QuarnCora::setFastBeamGainForMode(const Value& rf_mode, const Value& key,
                                          const Value& data) {
    const Value part = itemOf(mappingOf(data, "config"), pysem::str(key).c_str());
    if (isEmptyPart(part)) return RetType();
    const Dict& items = mappingOf(part, "gain part");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Dict& item = mappingOf(items.valueAt(i), "gain item");
        const Value enable = itemOf(item, "enable");
        const Value common = itemOf(item, "com");
        const Value element = itemOf(item, "ele");
        // The test is for None, not for falsehood, so an enable of False or a gain of 0 is a valid
        // setting.
        if (enable.isNone() || common.isNone() || element.isNone()) {
            return RetType(RetCode::ERROR_INVALID_PARAMETER,
                           "Invalid TDBS config for rf_mode " + rf_mode.asEnum().name() +
                               ", beam_id " + pysem::str(items.keyAt(i)) + ": " +
                               pysem::repr(items.valueAt(i)) +
                               ". Must include 'enable', 'com', and 'ele' keys.");
        }
        RetType set = setFastBeamGain(rf_mode, beamIdOf(items.keyAt(i)),
                                      Value(pysem::truthy(enable)), common, element);
        // Gains set by earlier items of this part remain in memory.
        if (!set.ok()) return set;
    }
    return RetType();
}

}  // namespace orv::drivers::quarncora
