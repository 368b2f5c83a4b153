/*
 * Turns a caller's BFIC configuration into the text arguments of the instrument's commands,
 * without sending or logging anything. bficConfigFromDict rebuilds a nested dictionary as a record
 * and words its errors like a failed constructor call. bficIcLine then takes one IC entry of such
 * a record, checks it and writes its settings as comma-separated integers. Both hand a refusal
 * back as text, which the caller must test before using the result.
 */
#include "orv/drivers/quarncora/quarncora_bfic_protocol.hpp"

#include <algorithm>
#include <array>

#include "orv/drivers/quarncora/quarncora_protocol.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarncora {

namespace {

constexpr std::size_t kElementsPerIc = 4;
constexpr std::int64_t kHighestIc = 255;
constexpr std::int64_t kPhaseStepsPerTurn = 64;
// Must list the same names as icField: icFromDict uses a name's position here as an index into its
// flags, and a name known only to icField would index past their end. The order also decides which
// missing field is reported first.
constexpr std::array<const char*, 4> kIcFields{"enable", "com_gain_db", "ele_gain_db", "phase_deg"};

Value* icField(BFICICConfig& ic, const std::string& name) {
    if (name == "enable") return &ic.enable;
    if (name == "com_gain_db") return &ic.com_gain_db;
    if (name == "ele_gain_db") return &ic.ele_gain_db;
    if (name == "phase_deg") return &ic.phase_deg;
    return nullptr;
}

std::optional<std::string> icFromDict(const Value& entry, Value& out) {
    if (!entry.isDict()) {
        return "BFICICConfig() argument after ** must be a mapping, not " + entry.typeName();
    }
    BFICICConfig ic;
    // The empty braces set every flag to false; without them the missing-field test would read
    // indeterminate values.
    std::array<bool, kIcFields.size()> given{};
    const Dict& fields = entry.asDict();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Value& key = fields.keyAt(i);
        // A key that is not text gives a null field and is refused just below, so asStr() is
        // called only on text keys.
        Value* field = key.isStr() ? icField(ic, key.asStr()) : nullptr;
        if (!field) {
            return "BFICICConfig.__init__() got an unexpected keyword argument " + pysem::repr(key);
        }
        *field = fields.valueAt(i);
        given[std::find(kIcFields.begin(), kIcFields.end(), key.asStr()) - kIcFields.begin()] =
            true;
    }
    // Runs after all keys are read, so an unexpected key is reported before a missing one. An
    // entry holding only "enable" is refused for com_gain_db, the next name in the list.
    for (std::size_t i = 0; i < kIcFields.size(); ++i) {
        if (!given[i]) {
            return std::string("BFICICConfig.__init__() missing required argument: '") +
                   kIcFields[i] + "'";
        }
    }
    out = recordValue(std::move(ic));
    return std::nullopt;
}

// Every level above the IC entries keeps its keys; what is not a mapping there is passed on
// for the operation to fail on, as it would with a record holding it.
std::optional<std::string> modeFromDict(const Value& mode, Value& out) {
    if (!mode.isDict()) {
        out = mode;
        return std::nullopt;
    }
    Dict polarisations;
    const Dict& byPolarisation = mode.asDict();
    for (std::size_t p = 0; p < byPolarisation.size(); ++p) {
        const Value& pol_key = byPolarisation.keyAt(p);
        const Value& ics = byPolarisation.valueAt(p);
        // Kept as it is, so that modeEntries throws on it during sending, after any earlier
        // polarisation has gone out.
        if (!ics.isDict()) {
            polarisations.set(pol_key, ics);
            continue;
        }
        Dict converted;
        const Dict& byIc = ics.asDict();
        for (std::size_t i = 0; i < byIc.size(); ++i) {
            Value ic;
            // The first bad IC ends the conversion, and out is not written.
            if (std::optional<std::string> failure = icFromDict(byIc.valueAt(i), ic)) {
                return failure;
            }
            converted.set(byIc.keyAt(i), std::move(ic));
        }
        polarisations.set(pol_key, std::move(converted));
    }
    out = std::move(polarisations);
    return std::nullopt;
}

std::optional<std::int64_t> icNumber(const Value& id) {
    // Stays -1 for any id of the wrong form, so the range test at the end refuses it. The integer
    // 5 and the texts "5" and "005" all give 5, while True, "", "-1" and "0005" are refused.
    std::int64_t n = -1;
    if (id.isInt() && !id.isBool()) {
        n = id.asInt();
    } else if (id.isStr() && !id.asStr().empty() && id.asStr().size() <= 3 &&
               std::all_of(id.asStr().begin(), id.asStr().end(),
                           [](char c) { return c >= '0' && c <= '9'; })) {
        // At most three digits get here, so the number cannot exceed 999 and the range test sees
        // its true value.
        n = pysem::parseInt(id.asStr());
    }
    if (n < 0 || n > kHighestIc) return std::nullopt;
    return n;
}

bool holdsOnePerElement(const Value& v) {
    return v.isSequence() && v.items().size() == kElementsPerIc;
}

std::int64_t attenuation(const Value& gain_db) {
    // The instrument is sent attenuation, so more gain means a smaller number. The step is capped
    // first: any gain at or above the per-IC maximum sends the same value, kMaxBfGainSteps -
    // kMaxBfGainStepPerIc.
    return kMaxBfGainSteps - std::min(dB2Step(gain_db, Value("BF")), kMaxBfGainStepPerIc);
}

}  // namespace

std::optional<std::string> bficConfigFromDict(const Dict& config, BFICConfig& out) {
    for (std::size_t i = 0; i < config.size(); ++i) {
        const Value& key = config.keyAt(i);
        // Stays null for an unknown key. A mode the dictionary leaves out keeps whatever out
        // already held.
        Value* field = nullptr;
        if (key.isStr() && key.asStr() == "tx") field = &out.tx;
        if (key.isStr() && key.asStr() == "rx") field = &out.rx;
        if (!field) {
            return "BFICConfig.__init__() got an unexpected keyword argument " + pysem::repr(key);
        }
        // Writes straight into the record, so a failure in the second mode leaves the first one
        // filled in; callers must discard out when text comes back.
        if (std::optional<std::string> failure = modeFromDict(config.valueAt(i), *field))
            return failure;
    }
    return std::nullopt;
}

IcLine bficIcLine(TMode tmode, const Value& ic_id, const BFICICConfig& ic) {
    auto refused = [&](const std::string& why) {
        return IcLine{"Invalid BFIC config for IC " + pysem::repr(ic_id) + ": " + why, {}};
    };
    const std::optional<std::int64_t> number = icNumber(ic_id);
    if (!number) return refused("the IC id must be an integer 0 to 255 or its decimal digits");
    // com_gain_db is left out because it is one value for the whole IC, whereas these three need
    // one per element.
    for (auto [name, field] : {std::pair{"enable", &ic.enable},
                               {"ele_gain_db", &ic.ele_gain_db},
                               {"phase_deg", &ic.phase_deg}}) {
        if (!holdsOnePerElement(*field)) {
            return refused(std::string(name) + " must hold " + std::to_string(kElementsPerIc) +
                           " entries");
        }
    }
    // The field order is fixed: chain, IC, four enables, the common gain, four element gains and
    // four phases, 15 in all. Chain 2 with IC 5 starts as "2,5".
    std::string text =
        std::to_string(static_cast<std::int64_t>(tmode)) + "," + std::to_string(*number);
    auto add = [&text](std::int64_t field) { text += "," + std::to_string(field); };
    // The flag is inverted, 0 for an enabled element: True, True, False, True is sent as 0,0,1,0.
    // beamEnableText uses the opposite sense.
    for (const Value& flag : ic.enable.items()) add(pysem::truthy(flag) ? 0 : 1);
    add(attenuation(ic.com_gain_db));
    for (const Value& gain : ic.ele_gain_db.items()) add(attenuation(gain));
    // Wraps the phase into a single turn of 64 steps, so step 64 is sent as 0 and step 70 as 6.
    for (const Value& phase : ic.phase_deg.items())
        add(pysem::mod(deg2Step(phase), kPhaseStepsPerTurn));
    return IcLine{std::nullopt, std::move(text)};
}

std::string beamEnableText(TMode tmode, bool enable) {
    // Here 1 means on: chain 2 gives "2,1" when enabled and "2,0" when disabled.
    return std::to_string(static_cast<std::int64_t>(tmode)) + (enable ? ",1" : ",0");
}

}  // namespace orv::drivers::quarncora
