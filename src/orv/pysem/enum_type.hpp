#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orv/fork/on_first_use.hpp"

namespace orv {

// How an enumeration behaves on the Python side (enum.Enum, enum.IntEnum, enum.Flag).
enum class EnumKind { Enum, IntEnum, Flag };

// str() of a member: Python's default ("Class.MEMBER"), the member's name in lower case
// where instruments and result keys use that text, or the bare name where it keys a table.
enum class EnumText { Default, LowerName, Name };

// Runtime description of one enumeration: the single source for the Python enum class,
// text forms, and lookups by name or value.
struct EnumType {
    std::string name;
    std::string module;  // Python module the class claims, e.g. "orvcore.QEXPublic"
    EnumKind kind;
    std::vector<std::pair<std::string, std::int64_t>> members;  // declaration order
    EnumText text = EnumText::Default;
    // Members whose Python value is text rather than a number (a format version carried on
    // the enumeration); their C++ value only tells them apart.
    std::vector<std::pair<std::string, std::string>> textValues = {};

    const std::string* textValueOf(std::string_view member) const;
    const std::string* nameOf(std::int64_t value) const;
    std::optional<std::int64_t> valueOf(std::string_view member) const;
    bool hasValue(std::int64_t value) const { return nameOf(value) != nullptr; }
};

// Every enumeration the core declares, in declaration order; the binding turns each into a
// Python enum class at import time. Defined next to the declarations.
const std::vector<const EnumType*>& allEnumTypes();

template <class E>
struct EnumTraits;  // specialised by ORV_DECLARE_ENUM

template <class E>
concept OrvEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::type();
};

template <OrvEnum E>
const std::string& enumName(E e) {
    static constinit const OnFirstUse<std::string> unknown{[] { return std::string("?"); }};
    const std::string* n = EnumTraits<E>::type().nameOf(static_cast<std::int64_t>(e));
    return n ? *n : *unknown;
}

}  // namespace orv

// Declares `enum class NAME : int64_t` from an X-macro member list and its runtime EnumType,
// so a member's name and value are written exactly once.
#define ORV_ENUM_MEMBER_DECL(member, value) member = value,
#define ORV_ENUM_MEMBER_ROW(member, value) {#member, value},
#define ORV_DECLARE_ENUM(NAME, KIND, MODULE, MEMBERS) \
    ORV_DECLARE_ENUM_AS(NAME, #NAME, KIND, MODULE, MEMBERS, Default)
// PYNAME differs from NAME where the Python name is reserved in C++ (a leading "_X").
#define ORV_DECLARE_ENUM_AS(NAME, PYNAME, KIND, MODULE, MEMBERS, TEXT) \
    enum class NAME : std::int64_t { MEMBERS(ORV_ENUM_MEMBER_DECL) };  \
    template <>                                                        \
    struct EnumTraits<NAME> {                                          \
        static const EnumType& type() {                                \
            static constinit const OnFirstUse<EnumType> t{[] {         \
                return EnumType{PYNAME,                                \
                                MODULE,                                \
                                EnumKind::KIND,                        \
                                {MEMBERS(ORV_ENUM_MEMBER_ROW)},        \
                                EnumText::TEXT};                       \
            }};                                                        \
            return *t;                                                 \
        }                                                              \
    };
