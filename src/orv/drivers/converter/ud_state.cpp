// The module's state items: system, PLO lock and reference lock, each read as a transformed
// status integer and handed back as its enumeration member.
#include "orv/drivers/converter/converter_protocol.hpp"
#include "orv/drivers/converter/ud_converter.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

// The request as state bits: an RVMState member or combination, or its integer value.
std::int64_t requestedItems(const Value& item) {
    // A member is taken at its value; only plain integers go through the range check below.
    if (item.isEnum<RVMState>()) return item.asEnum().value;
    if (!pyops::isInt(item)) {
        throw TypeError("item must be an RVMState member or its value, not '" + item.typeName() +
                        "'");
    }
    const std::int64_t bits = pysem::clampedInt(item);
    const auto all = static_cast<std::int64_t>(RVMState::ALL);
    // Any bit outside ALL is refused, as is a negative number. 0 passes, and getUDState() then
    // queries nothing and returns an empty dict.
    if (bits < 0 || (bits & ~all) != 0) {
        throw ValueError(pysem::str(pysem::exactInt(item)) + " is not a valid RVMState");
    }
    return bits;
}

// Raises the errors Python would raise for indexing: a reply of two values fails at i = 2 with
// IndexError.
const Value& field(const Value& values, std::size_t i) {
    if (!values.isList())
        throw TypeError("'" + values.typeName() + "' object is not subscriptable");
    if (i >= values.items().size()) throw IndexError("list index out of range");
    return values.items()[i];
}

struct StateItem {
    RVMState bit;
    const char* key;
    const char* entry;
};
// The order matters: the combined status reply is matched to these rows by position, so its values
// 0, 1 and 2 are system, PLO lock and reference lock. Single queries run in the same order.
constexpr StateItem kItems[] = {
    {RVMState::SYSTEM, "SYSTEM", "_getSysStatus"},
    {RVMState::PLO_LOCK, "PLO_LOCK", "_getLOStatus"},
    {RVMState::REF_LOCK, "REF_LOCK", "_getRefStatus"},
};

// REF_LOCK is handled by the default branch, so a new item needs its own case or it would be read
// as a UD_REF.
Value memberFor(RVMState bit, const Value& value) {
    switch (bit) {
        case RVMState::SYSTEM:
            return Value(memberOf<RVM_SYS>(value));
        case RVMState::PLO_LOCK:
            return Value(memberOf<UD_PLO>(value));
        default:
            return Value(memberOf<UD_REF>(value));
    }
}

Dict asIntegers(const Dict& state) {
    Dict out;
    for (std::size_t i = 0; i < state.size(); ++i) {
        out.set(state.keys()[i], Value(state.values()[i].asEnum().value));
    }
    return out;
}

}  // namespace

// The namespace qualifier is needed: without it the name would find this member again and the call
// would recurse.
Value UDConverter::transformFWState(const Value& value) {
    return converter::transformFWState(value);
}

Value UDConverter::convertUDState(const Value& state) { return converter::convertUDState(state); }

RetType UDConverter::getUDState(const Value& item, const Value& returnIntState) {
    const std::int64_t bits = requestedItems(item);
    if (!refs_) return notSetUp("getUDState");
    Dict state;
    if (bits == static_cast<std::int64_t>(RVMState::ALL)) {
        RetType reply = invokeEntry("_getAllStatus");
        if (!reply.ok()) return reply;
        const Value values = convertUDState(reply.data);
        for (std::size_t i = 0; i < std::size(kItems); ++i) {
            state.set(kItems[i].key, memberFor(kItems[i].bit, field(values, i)));
        }
    } else {
        for (const StateItem& wanted : kItems) {
            if ((bits & static_cast<std::int64_t>(wanted.bit)) == 0) continue;
            RetType reply = invokeEntry(wanted.entry);
            // One failed query ends the call with that reply; the items read so far are dropped
            // and the cached source stays unchanged.
            if (!reply.ok()) return reply;
            state.set(wanted.key, memberFor(wanted.bit, convertUDState(reply.data)));
        }
    }
    // Must run before asIntegers(): afterwards the entry is a plain integer and no longer a UD_REF
    // member to cache.
    if (const Value* ref = state.find("REF_LOCK")) refs_->source = ref->as<UD_REF>();
    if (pysem::truthy(returnIntState)) state = asIntegers(state);
    logger().debug("UDC state: {}", pysem::str(Value(state)));
    return RetType(RetCode::OK, std::nullopt, Value(std::move(state)));
}

}  // namespace orv::drivers::converter
