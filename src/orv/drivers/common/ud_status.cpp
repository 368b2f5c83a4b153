/*
 * Reads status replies and reference sources into integers and enum members. convertUDState is the
 * main path: text is split and parsed by integerFields, then transformFWState applies transformOne
 * to the single value or to each list element.
 */
#include "orv/drivers/common/ud_status.hpp"

#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"

namespace orv::drivers::common {

namespace {

Value transformOne(const Value& v) {
    if (!pyops::isInt(v)) {
        throw TypeError("unsupported operand type(s) for &: '" + v.typeName() + "' and 'int'");
    }
    // The remainder modulo twice the bit holds the bit as the host's two's-complement `&`
    // reads it, for an integer of any size; the difference grows past int64 as the host's.
    if (pysem::mod(v, 2 * kStateErrorBit) < kStateErrorBit) return v;
    return pyops::subtract(Value(kStateErrorBit), v.isBigInt() ? v : Value(pyops::intOf(v)));
}

}  // namespace

const std::string& replyText(const Value& reply) {
    if (!reply.isStr()) {
        throw AttributeError("'" + reply.typeName() + "' object has no attribute 'split'");
    }
    return reply.asStr();
}

ValueList integerFields(const Value& reply) {
    ValueList fields;
    for (const std::string& field : pysem::split(replyText(reply), ',')) {
        fields.push_back(pysem::wholeParseInt(field));
    }
    return fields;
}

Value transformFWState(const Value& value) {
    if (!value.isList()) return transformOne(value);
    ValueList out;
    for (const Value& v : value.items()) out.push_back(transformOne(v));
    return Value(std::move(out));
}

Value convertUDState(const Value& state) {
    if (pyops::isInt(state)) return transformFWState(state);
    ValueList fields = integerFields(state);
    // A lone field is unwrapped, so "17" gives the integer -1 while "17,3" gives the list [-1, 3].
    if (fields.size() == 1) return transformFWState(fields[0]);
    return transformFWState(Value(std::move(fields)));
}

UD_REF udRefOf(const Value& source) {
    if (source.isEnum<UD_REF>()) return source.as<UD_REF>();
    const EnumType& type = EnumTraits<UD_REF>::type();
    // Membership is tested before the cast, so no UD_REF is made from a number that has no member.
    if (!pyops::isInt(source) || !type.hasValue(pysem::clampedInt(source))) {
        throw ValueError(pysem::repr(source) + " is not a valid " + type.name);
    }
    return static_cast<UD_REF>(pyops::intOf(source));
}

}  // namespace orv::drivers::common
