#include "orv/tables/beam_args.hpp"

#include <string>

#include "orv/base/errors.hpp"
#include "orv/base/py_ops.hpp"

namespace orv::tables::beam_args {

Value memberOf(const EnumType& type, const Value& v) {
    if (!pyops::isInt(v) || (v.isEnum() && v.asEnum().type == &type)) return v;
    const std::int64_t n = pyops::intOf(v);
    if (!type.hasValue(n)) throw ValueError(std::to_string(n) + " is not a valid " + type.name);
    return Value(EnumMember{&type, n});
}

std::int64_t flagBits(const EnumType& type, const Value& v) {
    if (v.isEnum() && v.asEnum().type == &type) return v.asEnum().value;
    if (!pyops::isInt(v)) {
        throw TypeError(type.name + " expected, got " + v.typeName());
    }
    std::int64_t defined = 0;
    for (const auto& member : type.members) defined |= member.second;
    const std::int64_t n = pyops::intOf(v);
    if (n < 0 || (n & ~defined) != 0) {
        throw ValueError(std::to_string(n) + " is not a valid " + type.name);
    }
    return n;
}

}  // namespace orv::tables::beam_args
