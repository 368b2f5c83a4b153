/*
 * Carries out indexing, joining, addition and subtraction on dynamic values and throws Python's
 * errors for wrong types. Both item overloads go through anyItem, which handles dicts itself and
 * passes lists and tuples to sequenceItem. Arithmetic rejects non-numbers first, uses doubles if
 * either side is a float, and otherwise tries int64 before falling back to decimal text in
 * big_int.
 */
#include "orv/pysem/py_ops.hpp"

#include <string>

#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::pyops {

namespace {

// Templated on constness, so one body serves both item overloads and the returned reference is
// const exactly when the container is.
template <class C>
auto& sequenceItem(C& c, const Value& key) {
    const char* kind = c.isList() ? "list" : "tuple";
    if (!isInt(key)) {
        throw TypeError(std::string(kind) + " indices must be integers or slices, not " +
                        key.typeName());
    }
    auto& items = c.items();
    // The type check above has to come first, since sequenceIndex does not test for non-integers.
    std::int64_t i = sequenceIndex(key);
    const auto size = static_cast<std::int64_t>(items.size());
    // With three items, -1 becomes 2, while -4 becomes -1 and fails the range check below.
    if (i < 0) i += size;
    if (i < 0 || i >= size) throw IndexError(std::string(kind) + " index out of range");
    return items[static_cast<std::size_t>(i)];
}

template <class C>
auto& anyItem(C& c, const Value& key) {
    if (c.isDict()) {
        // Uses find, so a missing key throws and is never inserted, even through the mutable
        // overload.
        auto* found = c.asDict().find(key);
        if (!found) throw KeyError(pysem::repr(key), key);
        return *found;
    }
    if (c.isSequence()) return sequenceItem(c, key);
    throw TypeError("'" + c.typeName() + "' object is not subscriptable");
}

void requireNumbers(const Value& a, const Value& b, const char* op) {
    if (a.isNumber() && b.isNumber()) return;
    throw TypeError(std::string("unsupported operand type(s) for ") + op + ": '" + a.typeName() +
                    "' and '" + b.typeName() + "'");
}

// Meaningful only after requireNumbers, because it merely rules out floats and would accept a str.
bool bothIntegral(const Value& a, const Value& b) { return !a.isFloat() && !b.isFloat(); }

}  // namespace

bool isInt(const Value& v) {
    return v.isInt() || v.isBool() || (v.isEnum() && v.asEnum().type->kind == EnumKind::IntEnum);
}

// Does not check the type itself; use isInt first. Ints past 64 bits need intDecimal instead.
std::int64_t intOf(const Value& v) { return v.isEnum() ? v.asEnum().value : v.asInt(); }

std::string intDecimal(const Value& v) {
    return v.isBigInt() ? v.bigIntDecimal() : std::to_string(intOf(v));
}

const Value& item(const Value& c, const Value& key) { return anyItem(c, key); }

Value& item(Value& c, const Value& key) { return anyItem(c, key); }

const std::string& memberName(const Value& v) {
    if (!v.isEnum()) {
        throw AttributeError("'" + v.typeName() + "' object has no attribute 'name'");
    }
    return v.asEnum().name();
}

std::string concat(std::string_view a, const Value& b) {
    if (!b.isStr()) {
        throw TypeError("can only concatenate str (not \"" + b.typeName() + "\") to str");
    }
    std::string out(a);
    out += b.asStr();
    return out;
}

std::string join(std::string_view sep, const Value& items) {
    if (!items.isSequence()) throw TypeError("can only join an iterable");
    std::string out;
    const ValueList& list = items.items();
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Items are checked as they are reached, so the error names the first one that is not
        // text, counting from 0.
        if (!list[i].isStr()) {
            throw TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                            list[i].typeName() + " found");
        }
        if (i > 0) out += sep;
        out += list[i].asStr();
    }
    return out;
}

std::int64_t sequenceIndex(const Value& key) {
    if (key.isBigInt()) throw IndexError("cannot fit 'int' into an index-sized integer");
    return intOf(key);
}

Value add(const Value& a, const Value& b) {
    requireNumbers(a, b, "+");
    if (!bothIntegral(a, b)) return Value(a.asFloat() + b.asFloat());
    std::int64_t sum = 0;
    // The isBigInt tests come first so that asInt is not called on an oversized int. Overflow is
    // detected, not wrapped: 9223372036854775807 + 1 is redone in decimal as 9223372036854775808.
    if (a.isBigInt() || b.isBigInt() || __builtin_add_overflow(a.asInt(), b.asInt(), &sum)) {
        return Value::integer(big_int::sum(intDecimal(a), intDecimal(b)));  // Python's int grows
    }
    return Value(sum);
}

Value subtract(const Value& a, const Value& b) {
    requireNumbers(a, b, "-");
    if (!bothIntegral(a, b)) return Value(a.asFloat() - b.asFloat());
    std::int64_t difference = 0;
    // Same order of tests as in add; operand order matters in the fallback too, so
    // -9223372036854775808 - 1 gives -9223372036854775809.
    if (a.isBigInt() || b.isBigInt() || __builtin_sub_overflow(a.asInt(), b.asInt(), &difference)) {
        return Value::integer(big_int::difference(intDecimal(a), intDecimal(b)));
    }
    return Value(difference);
}

}  // namespace orv::pyops
