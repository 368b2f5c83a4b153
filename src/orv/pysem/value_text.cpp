/*
 * Builds the text Python's repr() and str() give for a Value. appendRepr switches on the kind and,
 * for containers, recurses through appendItems and appendDict, all appending to one string the
 * caller owns. appendStr has its own answer for text, enum members and objects only, and hands
 * other kinds to appendRepr, so whatever sits inside a container is written in its repr form. Both
 * enum forms take their name from memberName, which composes one for a Flag value that matches no
 * member.
 */
#include <charconv>
#include <string>

#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_append.hpp"

namespace orv::pysem {

namespace {

constexpr const char* kInRepr = " while getting the repr of an object";

// Writes no brackets, since lists and tuples share it. The stack check runs once per nesting
// level, before appendRepr can recurse deeper.
void appendItems(std::string& out, const ValueList& items) {
    requireStackRoom(kInRepr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        appendRepr(out, items[i]);
    }
}

void appendDict(std::string& out, const Dict& d) {
    requireStackRoom(kInRepr);
    out += '{';
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0) out += ", ";
        appendRepr(out, d.keyAt(i));
        out += ": ";
        appendRepr(out, d.valueAt(i));
    }
    out += '}';
}

// Clearing the lowest set bit leaves zero only for a single bit: 8 & 7 is 0, 6 & 5 is 4. Testing
// bits > 0 first also keeps the smallest int64 from overflowing in bits - 1.
bool isSingleBit(std::int64_t bits) { return bits > 0 && (bits & (bits - 1)) == 0; }

// A Flag value that is no member reads as its members joined by '|' (enum.Flag in 3.11):
// the single-bit members it contains in declaration order; when it has bits no single-bit
// member names, also every multi-bit member it contains; then the bits still unnamed.
std::string flagCompositeName(const EnumType& type, std::int64_t value) {
    // With members A=1, B=2, C=4 and AB=3, singles is 7. Value 5 gives "A|C"; value 11 has bit 8
    // outside singles, so the second pass runs too and gives "A|B|AB|8".
    std::int64_t singles = 0;
    for (const auto& member : type.members) {
        if (isSingleBit(member.second)) singles |= member.second;
    }
    std::string out;
    std::int64_t covered = 0;
    auto addMembers = [&](bool multiBit) {
        for (const auto& [name, bits] : type.members) {
            const bool contained = bits != 0 && (value & bits) == bits;
            const bool canonical = type.nameOf(bits) == &name;
            // nameOf is compared by address, so a second name for the same single bit is skipped;
            // the multi-bit pass keeps such aliases.
            if (!contained || isSingleBit(bits) == multiBit || (!multiBit && !canonical)) continue;
            if (!out.empty()) out += '|';
            out += name;
            covered |= bits;
        }
    };
    addMembers(false);
    if ((value & ~singles) != 0) addMembers(true);
    // Nothing matched, so the name stays empty and callers fall back to the number, even when
    // value is nonzero.
    if (covered == 0) return {};
    if (const std::int64_t unknown = value & ~covered; unknown != 0) {
        out += '|' + std::to_string(unknown);
    }
    return out;
}

// The member's _name_, or empty when the value has none (Flag(0) without a zero member).
std::string memberName(const EnumMember& m) {
    if (const std::string* name = m.type->nameOf(m.value)) return *name;
    if (m.type->kind == EnumKind::Flag) return flagCompositeName(*m.type, m.value);
    return {};
}

// Gives "<Color.RED: 1>", or "<Color: 0>" when the value has no name.
std::string enumRepr(const EnumMember& m) {
    const std::string name = memberName(m);
    const std::string qualified = name.empty() ? m.type->name : m.type->name + '.' + name;
    return '<' + qualified + ": " + std::to_string(m.value) + '>';
}

std::string lowerCase(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// 3.11: IntEnum prints as its integer; Enum and Flag as Class.NAME, nameless as Class(value).
// Enumerations whose Python class prints the (lower-case) name say so in their EnumType.
std::string enumStr(const EnumMember& m) {
    const std::string name = memberName(m);
    // The text style is tested before the kind, so an IntEnum with either name style prints its
    // name, and its integer only when nameless.
    if (m.type->text == EnumText::LowerName && !name.empty()) return lowerCase(name);
    if (m.type->text == EnumText::Name && !name.empty()) return name;
    if (m.type->kind == EnumKind::IntEnum) return std::to_string(m.value);
    if (name.empty()) return m.type->name + '(' + std::to_string(m.value) + ')';
    return m.type->name + '.' + name;
}

}  // namespace

void appendRepr(std::string& out, const Value& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::None:
            out += "None";
            return;
        case K::Bool:
            out += v.asBool() ? "True" : "False";
            return;
        case K::Int:
            appendInt(out, v.asInt());
            return;
        case K::BigInt:
            out += v.bigIntDecimal();
            return;
        case K::Float:
            appendFloatRepr(out, v.asFloat());
            return;
        case K::Str:
            appendStrRepr(out, v.asStr());
            return;
        case K::Bytes:
            out += v.isBytearray() ? "bytearray(" + bytesRepr(v.asBytes()) + ")"
                                   : bytesRepr(v.asBytes());
            return;
        case K::List:
            out += '[';
            appendItems(out, v.items());
            out += ']';
            return;
        case K::Tuple:
            out += '(';
            appendItems(out, v.items());
            // A one-element tuple needs the trailing comma, "(1,)", to differ from a parenthesised
            // value; an empty one is "()".
            out += v.items().size() == 1 ? ",)" : ")";
            return;
        case K::Dict:
            appendDict(out, v.asDict());
            return;
        case K::Enum:
            out += enumRepr(v.asEnum());
            return;
        case K::Object:
            out += v.asObject()->repr();
            return;
    }
}

void appendInt(std::string& out, std::int64_t n) {
    // The longest int64 text, "-9223372036854775808", has 20 characters, so to_chars cannot run
    // out of room. It writes no terminator; the returned end pointer bounds the append.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

std::string repr(const Value& v) {
    std::string out;
    appendRepr(out, v);
    return out;
}

std::string str(const Value& v) {
    if (v.isStr()) return v.asStr();
    std::string out;
    appendStr(out, v);
    return out;
}

void appendStr(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Str:
            out += v.asStr();
            return;
        case Value::Kind::Enum:
            out += enumStr(v.asEnum());
            return;
        case Value::Kind::Object:
            out += v.asObject()->str();
            return;
        default:
            appendRepr(out, v);
    }
}

}  // namespace orv::pysem
