// What a converter keeps beyond the base when the facade is serialised: its set-up records,
// so a restored driver answers as it did instead of as one never set up.
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"

namespace orv::drivers::converter {

namespace {

template <class T>
Value savedOrNone(const std::optional<T>& field) {
    return field ? Value(*field) : Value();
}

// A missing key throws, which is different from a key holding None: extraState() writes every key,
// with None for a field that was not set.
const Value& entry(const Dict& state, const char* key) {
    const Value* value = state.find(key);
    if (!value) throw TypeError(std::string("converter state: missing ") + key);
    return *value;
}

// Only None gives an empty result; an empty dict is a present value and comes back as one.
std::optional<Dict> dictOrNone(const Dict& state, const char* key) {
    const Value& value = entry(state, key);
    if (value.isNone()) return std::nullopt;
    if (!value.isDict()) throw TypeError(std::string("converter state: ") + key + " is no dict");
    return value.asDict();
}

// A failed firmware query as [code, message]; None when the version was read.
Value savedFailure(const std::optional<RetType>& failure) {
    if (!failure) return Value();
    return Value(ValueList{Value(static_cast<std::int64_t>(failure->code)),
                           failure->msg ? Value(*failure->msg) : Value()});
}

// Reverses savedFailure(): exactly two items, an integer code and a message that is a string or
// None. Only these two are saved, so any data the failed result carried is not restored.
std::optional<RetType> failureFrom(const Value& saved) {
    if (saved.isNone()) return std::nullopt;
    if (!saved.isList() || saved.items().size() != 2 || !saved.items()[0].isInt() ||
        !(saved.items()[1].isNone() || saved.items()[1].isStr())) {
        throw TypeError("converter state: malformed firmware failure");
    }
    const Value& msg = saved.items()[1];
    return RetType(retCodeFromInt(saved.items()[0].asInt()),
                   msg.isNone() ? std::nullopt : std::optional<std::string>(msg.asStr()));
}

// Takes the dict that the records' view() gave extraState(): the source as a UD_REF member, and
// one dict per source under its name. All three are checked before any is converted.
RefRecords refsFrom(const Dict& view) {
    const Value& source = entry(view, "source");
    const Value& internal = entry(view, "INTERNAL");
    const Value& external = entry(view, "EXTERNAL");
    if (!source.isEnum<UD_REF>() || !internal.isDict() || !external.isDict()) {
        throw TypeError("converter state: the reference records are malformed");
    }
    return RefRecords{source.as<UD_REF>(), internal.asDict(), external.asDict()};
}

}  // namespace

// restoreExtraState() reads back these same six keys, so a key added or renamed here must change
// there too, and a state saved before that change is then refused for lacking it.
Dict UDConverter::extraState() const {
    return Dict{{"set_up", structDone_},
                {"ud_type", udType_ ? Value(*udType_) : Value()},
                {"ud_limit", savedOrNone(udLimit_)},
                {"ud_range", savedOrNone(udRange_)},
                {"ref", refs_ ? Value(refs_->view()) : Value()},
                {"fw_failure", savedFailure(fwQueryFailure_)}};
}

void UDConverter::restoreExtraState(const Dict& state) {
    const Value& setUp = entry(state, "set_up");
    const Value& type = entry(state, "ud_type");
    if (!setUp.isBool() || !(type.isNone() || type.isEnum<QEXDevType>())) {
        throw TypeError("converter state: malformed set-up fields");
    }
    std::optional<Dict> ref = dictOrNone(state, "ref");
    std::optional<RefRecords> refs;
    // With None saved, refs stays empty, and the restored converter is again one without reference
    // records.
    if (ref) refs = refsFrom(*ref);
    std::optional<Dict> limit = dictOrNone(state, "ud_limit");
    std::optional<Dict> range = dictOrNone(state, "ud_range");
    std::optional<RetType> fwFailure = failureFrom(entry(state, "fw_failure"));
    // Nothing changes until every field has been read.
    udLimit_ = std::move(limit);
    udRange_ = std::move(range);
    structDone_ = setUp.asBool();
    udType_ = type.isNone() ? std::nullopt : std::optional<QEXDevType>(type.as<QEXDevType>());
    refs_ = std::move(refs);
    fwQueryFailure_ = std::move(fwFailure);
}

}  // namespace orv::drivers::converter
