/*
 * Converts a Value to a C++ bool, integer or double by Python's rules, choosing by the kind it
 * holds. Functions returning std::int64_t throw or saturate when a number does not fit, while
 * those returning Value keep it exact by passing decimal text to Value::integer. Big integers are
 * therefore taken out first, before the int64 route sees the value.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::pysem {

namespace {

// Lets an IntEnum member pass as its number, as in Python, where it is an int; Enum and Flag
// members fail here and end in the callers' TypeError.
bool isIntEnum(const Value& v) { return v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum; }

// int(text) of an integer as instruments write them: a sign, at most 18 digits (within int64),
// blanks or a line end around them. Any other text (underscores, more digits, other spaces or
// digits) takes int()'s whole reading; this one spares a status reply of sixteen fields the
// texts that reading makes for each.
std::optional<std::int64_t> plainInt(std::string_view text) {
    // The largest 18-digit number, 999999999999999999, is below int64's 9223372036854775807, so
    // neither the accumulation nor the negation can overflow. Leading zeros count as digits too.
    constexpr std::size_t kMaxDigits = 18;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t at = 0;
    std::size_t end = text.size();
    while (at < end && blank(text[at])) ++at;
    while (end > at && blank(text[end - 1])) --end;
    const bool negative = at < end && text[at] == '-';
    if (at < end && (text[at] == '-' || text[at] == '+')) ++at;
    // Blank text or a lone sign also leaves here, so that the full reading decides on the error.
    if (at == end || end - at > kMaxDigits) return std::nullopt;
    std::int64_t n = 0;
    for (; at < end; ++at) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
        n = n * 10 + (text[at] - '0');
    }
    return negative ? -n : n;
}

}  // namespace

bool truthy(const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::None:
            return false;
        case K::Bool:
            return v.asBool();
        case K::Int:
            return v.asInt() != 0;
        case K::BigInt:
            return true;  // never zero
        case K::Float:
            return v.asFloat() != 0.0;  // NaN is true, as in Python
        case K::Str:
            return !v.asStr().empty();
        case K::Bytes:
            return !v.asBytes().empty();
        case K::List:
        case K::Tuple:
            return !v.items().empty();
        case K::Dict:
            return !v.asDict().empty();
        // A plain Enum member is always true; IntEnum and Flag members are true when nonzero.
        case K::Enum:
            return v.asEnum().type->kind == EnumKind::Enum || v.asEnum().value != 0;
        case K::Object:
            return true;
    }
    return true;
}

std::int64_t truncate(double d) {
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
    // The upper test is >= because int64's maximum, 2^63 - 1, has no double of its own, while
    // -2^63 is exact and allowed. Outside these bounds the cast would be undefined behaviour.
    const double t = std::trunc(d);
    // Python's int is unbounded; the core's is int64.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) {
        throw OverflowError("Python int too large to convert to C long");
    }
    return static_cast<std::int64_t>(t);
}

std::int64_t toInt(const Value& v) {
    if (v.isInt() || v.isBool()) return v.asInt();
    if (v.isFloat()) return truncate(v.asFloat());
    if (v.isStr()) return parseInt(v.asStr());
    if (v.isBytes()) return parseIntBytes(v.asBytes());
    if (isIntEnum(v)) return v.asEnum().value;
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    v.typeName() + "'");
}

// Saturates instead of throwing: 2^70 gives int64's maximum and -2^70 its minimum, the sign being
// read from the decimal text. Floats and text are refused with a TypeError.
std::int64_t clampedInt(const Value& v) {
    if (v.isBigInt()) {
        return v.bigIntDecimal().starts_with('-') ? std::numeric_limits<std::int64_t>::min()
                                                  : std::numeric_limits<std::int64_t>::max();
    }
    if (v.isInt() || v.isBool()) return v.asInt();
    if (isIntEnum(v)) return v.asEnum().value;
    throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
}

// Truncates a float without int64's limit: 2.9 gives 2, and 1e20 gives 100000000000000000000 as a
// big integer.
Value exactInt(const Value& v) {
    if (!v.isFloat()) return v.isBigInt() ? v : Value(clampedInt(v));
    if (auto whole = big_int::wholeFloatText(std::trunc(v.asFloat()))) {
        return Value::integer(*whole);
    }
    return Value(truncate(v.asFloat()));  // NaN or an infinity: int()'s error
}

Value wholeToInt(const Value& v) {
    if (v.isStr()) return wholeParseInt(v.asStr());
    if (v.isBytes()) return Value::integer(intTextBytes(v.asBytes()));
    if (v.isBigInt() || v.isFloat()) return exactInt(v);
    return Value(toInt(v));
}

// Text such as " -42\r\n" is settled by plainInt; whatever it declines goes to intText, so the two
// must agree on what plainInt accepts.
Value wholeParseInt(std::string_view text) {
    if (const std::optional<std::int64_t> n = plainInt(text)) return Value(*n);
    return Value::integer(intText(text));
}

// An oversized n is looked up as the nearest int64 limit, so the check relies on no enumeration
// having a member there. The message prints n itself, not the clamped number.
std::int64_t memberValue(const EnumType& type, const Value& n) {
    const std::int64_t nearest = clampedInt(n);
    if (!type.hasValue(nearest)) throw ValueError(str(n) + " is not a valid " + type.name);
    return nearest;
}

// Reads text in full before clamping, so a 30-digit string gives an int64 limit, not an overflow
// error.
std::int64_t clampedToInt(const Value& v) { return clampedInt(wholeToInt(v)); }

// The big-integer branch requires b >= 1. Clamping changes nothing in the other branch, as big
// integers never reach it.
std::int64_t mod(const Value& a, std::int64_t b) {
    return a.isBigInt() ? big_int::floorMod(a.bigIntDecimal(), b) : mod(clampedInt(a), b);
}

Value floorDiv(const Value& a, std::int64_t b) {
    // A quotient may fit int64 again, as 2^63 // 2 = 4611686018427387904 does, so Value::integer
    // chooses the form.
    if (a.isBigInt()) return Value::integer(big_int::floorDiv(a.bigIntDecimal(), b));
    return Value(floorDiv(clampedInt(a), b));
}

double toFloat(const Value& v) {
    if (v.isNumber()) return v.asFloat();
    if (v.isStr()) return parseFloat(v.asStr());
    if (v.isBytes()) return parseFloatBytes(v.asBytes());
    if (isIntEnum(v)) return static_cast<double>(v.asEnum().value);
    throw TypeError("float() argument must be a string or a real number, not '" + v.typeName() +
                    "'");
}

}  // namespace orv::pysem
