#pragma once

#include <vector>

#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/enum_type.hpp"

// The table module's enumerations: their member names are keys of the beam-table,
// beam-entry and antenna-kit formats, so the names are part of those files.
namespace orv {

#define ORV_TABLE_MODULE "orvcore.qexdev.QEXTableManager"

// Member lists are kept one per line, as the formats list them.
// clang-format off

// RF modes a batch read of beam configurations selects.
#define ORV_BT_MODE_FILTER(X) X(TX, 1) X(RX, 2) X(ALL, 3)

// Steps of a batch write of beam configurations, and the named step sets a user interface
// asks for; UI_IMPORT is the same member as VALIDATE.
#define ORV_BT_SET_OPTION(X) \
    X(VALIDATE, 1)           \
    X(GET, 2)                \
    X(SAVE, 4)               \
    X(REPLACE_ALL, 8)        \
    X(UI_IMPORT, 1)          \
    X(UI_EXPORT, 3)          \
    X(UI_SAVE_UPSERT, 5)     \
    X(UI_SAVE_REPLACE, 13)

// Top-level keys of a beam-table file. `_version` carries the format version as its value
// (text in Python; the C++ value only names the member).
#define ORV_BT_FIELD(X) \
    X(_version, -1)     \
    X(VERSION, 0)       \
    X(SN, 1)            \
    X(DEV_TYPE, 2)      \
    X(FREQ, 3)          \
    X(TESSEL_NAME, 4)   \
    X(TX, 5)            \
    X(RX, 6)

// Keys inside one beam's entry of a beam table; board_ and channel_ are key prefixes.
#define ORV_BT_BEAM_FIELD(X) \
    X(beam_description, 0)   \
    X(beam_type, 1)          \
    X(beam_config, 2)        \
    X(db, 3)                 \
    X(theta, 4)              \
    X(phi, 5)                \
    X(channel_config, 6)     \
    X(board_, 7)             \
    X(common_db, 8)          \
    X(channel_, 9)           \
    X(sw, 10)                \
    X(deg, 11)

// Row keys of an antenna-kit table file and keys of a kit's mapping.
#define ORV_TESSEL_FIELD(X) \
    X(TESSEL_NAME, 0)       \
    X(DEV_TYPE, 1)          \
    X(TYPE, 2)              \
    X(SPACING, 3)           \
    X(STEERING_H, 4)        \
    X(STEERING_V, 5)        \
    X(OFFSET_TX, 6)         \
    X(OFFSET_RX, 7)

// clang-format on

ORV_DECLARE_ENUM(BTModeFilter, Flag, ORV_TABLE_MODULE, ORV_BT_MODE_FILTER)
ORV_DECLARE_ENUM(BTSetOption, Flag, ORV_TABLE_MODULE, ORV_BT_SET_OPTION)

enum class BTField : std::int64_t { ORV_BT_FIELD(ORV_ENUM_MEMBER_DECL) };
inline constexpr const char* kBeamTableVersion = "2.0.0";
template <>
struct EnumTraits<BTField> {
    static const EnumType& type() {
        static constinit const OnFirstUse<EnumType> t{[] {
            return EnumType{"BTField",         ORV_TABLE_MODULE,
                            EnumKind::Enum,    {ORV_BT_FIELD(ORV_ENUM_MEMBER_ROW)},
                            EnumText::Default, {{"_version", kBeamTableVersion}}};
        }};
        return *t;
    }
};

ORV_DECLARE_ENUM(BTBeamField, Enum, ORV_TABLE_MODULE, ORV_BT_BEAM_FIELD)

ORV_DECLARE_ENUM(TesselField, Enum, ORV_TABLE_MODULE, ORV_TESSEL_FIELD)

namespace tables {

// The enumerations above, in the order the table module defines them.
const std::vector<const EnumType*>& tableEnumTypes();

}  // namespace tables

}  // namespace orv
