#include "orv/base/errors.hpp"
#include "orv/drivers/quarncora/quarncora.hpp"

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

}  // namespace

Dict QuarnCora::extraState() const {
    return Dict{{"rf", rangeValue(limits_.rf)},
                {"if", rangeValue(limits_.intermediate)},
                {"lo", rangeValue(limits_.lo)},
                {"external_control_enabled", externalControlEnabled()}};
}

void QuarnCora::restoreExtraState(const Dict& state) {
    limits_ = Limits{};
    limits_.rf = rangeField(state, "rf");
    limits_.intermediate = rangeField(state, "if");
    limits_.lo = rangeField(state, "lo");
    const Value& external = field(state, "external_control_enabled");
    if (!external.isBool()) throw TypeError("device state: external control is no bool");
    restoreExternalControl(external.asBool());
}

}  // namespace orv::drivers::quarncora
