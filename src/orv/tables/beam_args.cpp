/*
 * Turns enum arguments given as integers into members or flag bits, and refuses integers the type
 * does not define.
 */
#include "orv/tables/beam_args.hpp"

#include <string>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables::beam_args {

namespace {

[[noreturn]] void notAMember(const EnumType& type, const Value& v) {
    throw ValueError(pysem::repr(v) + " is not a valid " + type.name);
}

}  // namespace

Value memberOf(const EnumType& type, const Value& v) {
    // A member of another integer enum is not returned here; it is converted by its value.
    if (!pyops::isInt(v) || (v.isEnum() && v.asEnum().type == &type)) return v;
    if (v.isBigInt() || !type.hasValue(pyops::intOf(v))) notAMember(type, v);
    return Value(EnumMember{&type, pyops::intOf(v)});
}

std::int64_t flagBits(const EnumType& type, const Value& v) {
    if (v.isEnum() && v.asEnum().type == &type) return v.asEnum().value;
    if (!pyops::isInt(v)) {
        throw TypeError(type.name + " expected, got " + v.typeName());
    }
    if (v.isBigInt()) notAMember(type, v);
    std::int64_t defined = 0;
    for (const auto& member : type.members) defined |= member.second;
    const std::int64_t n = pyops::intOf(v);
    // With members 1 and 2, defined is 3: 2 passes, while 4 is refused because 4 & ~3 is 4.
    if (n < 0 || (n & ~defined) != 0) notAMember(type, v);
    return n;
}

}  // namespace orv::tables::beam_args
