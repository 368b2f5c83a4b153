#include "orv/drivers/fastbeam/lobe_table_keeper.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/pysem/errors.hpp"

// The driver's saved state: a restored facade builds its drivers without asking the
// instruments again, so what construction read (the IF window from the firmware) and the
// external-control state travel with it.
namespace orv::drivers::quarncora {

namespace {

const Value& field(const Dict& state, const char* key) {
    const Value* v = state.find(Value(key));
    if (!v) throw ValueError(std::string("device state lacks ") + key);
    return *v;
}

Range rangeField(const Dict& state, const char* key) {
    const Value& v = field(state, key);
    if (!v.isTuple() || v.items().size() != 2 || !v.items()[0].isInt() || !v.items()[1].isInt()) {
        throw TypeError(std::string("device state: ") + key + " is no pair of integers");
    }
    return {v.items()[0].asInt(), v.items()[1].asInt()};
}

// Every entry of the tables, serialised: phases by id, gains by RF mode name and id. The
// keeper is held, so the state saved is the tables at one moment.
Value savedEntries(fastbeam::LobeTableKeeper& keeper) {
    const auto held = keeper.hold();
    ValueList phases;
    for (std::int64_t id = 0; id < keeper.maxFbsBeamCnt(); ++id) {
        phases.push_back(keeper.serializeFBS(Value(id)).data);
    }
    Dict gains;
    for (const Value& mode : keeper.modeList()) {
        ValueList entries;
        for (std::int64_t id = 0; id < keeper.maxTdbsBeamCnt(); ++id) {
            entries.push_back(keeper.serializeTDBS(mode, Value(id)).data);
        }
        gains.set(Value(mode.asEnum().value), Value(std::move(entries)));
    }
    return Dict{{"fbs", Value(std::move(phases))}, {"tdbs", Value(std::move(gains))}};
}

void restoreEntries(fastbeam::LobeTableKeeper& keeper, const Value& saved) {
    if (!saved.isDict()) throw TypeError("device state: fast-beam entries are no dict");
    const Value& phases = field(saved.asDict(), "fbs");
    if (!phases.isList()) throw TypeError("device state: phase entries are no list");
    auto check = [](const RetType& r) {
        if (!r.ok()) throw ValueError("device state: " + r.msg.value_or("bad entry"));
    };
    for (std::size_t id = 0; id < phases.items().size(); ++id) {
        check(keeper.deserializeFBS(Value(static_cast<std::int64_t>(id)), phases.items()[id]));
    }
    const Value& gains = field(saved.asDict(), "tdbs");
    if (!gains.isDict()) throw TypeError("device state: gain entries are no dict");
    const Dict& byMode = gains.asDict();
    for (std::size_t m = 0; m < byMode.size(); ++m) {
        const Value& entries = byMode.valueAt(m);
        if (!entries.isList()) throw TypeError("device state: gain entries are no list");
        for (std::size_t id = 0; id < entries.items().size(); ++id) {
            check(keeper.deserializeTDBS(byMode.keyAt(m), Value(static_cast<std::int64_t>(id)),
                                         entries.items()[id]));
        }
    }
}

}  // namespace

Dict QuarnCora::extraState() const {
    Dict state{{"rf", rangeValue(limits_.rf)},
               {"if", rangeValue(limits_.intermediate)},
               {"lo", rangeValue(limits_.lo)},
               {"external_control_enabled", externalControlEnabled()}};
    // Web hosts keep the service between requests as a pickle: an edit made in one request
    // must still be there for the upload in the next.
    if (const auto& keeper = existingBeamPatternMgr()) {
        state.set(Value("fast_beam_entries"), savedEntries(*keeper));
    }
    return state;
}

void QuarnCora::restoreExtraState(const Dict& state) {
    limits_ = Limits{};
    limits_.rf = rangeField(state, "rf");
    limits_.intermediate = rangeField(state, "if");
    limits_.lo = rangeField(state, "lo");
    const Value& external = field(state, "external_control_enabled");
    if (!external.isBool()) throw TypeError("device state: external control is no bool");
    restoreExternalControl(external.asBool());
    if (const Value* saved = state.find(Value("fast_beam_entries"))) {
        restoreEntries(*beamPatternMgr(), *saved);
    }
}

}  // namespace orv::drivers::quarncora
