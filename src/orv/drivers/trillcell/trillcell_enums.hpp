#pragma once

#include <vector>

#include "orv/pysem/enum_type.hpp"

// The dual-polarisation modules' own enumerations. Declared in namespace orv, where the
// enumeration traits live.
namespace orv {

#define ORV_TRILLCELL_MODULE "orvcore.qexdev.DevTrillCell"

// clang-format off
// Fields of the operating-status record; str() gives the record's keys ("pdet", ...).
#define ORV_TRILL_STAT(X) X(PRODUCT_ID, 0) X(PRODUCT_VER, 1) X(PDET, 2) X(TEMPERATURE, 3) X(POWER, 4)
// The RF-mode and polarisation target of a beam or slot command.
#define ORV_OP_TYPE(X) X(TX_HORIZON, 0) X(TX_VERTICAL, 1) X(RX_HORIZON, 2) X(RX_VERTICAL, 3)
// Slot n of the slot module is bit n - 1 of the mask its commands carry.
#define ORV_SLOTS(X) X(NO_SET, 0) X(SLOT_1, 1) X(SLOT_2, 2) X(SLOT_3, 4) X(SLOT_4, 8) X(ALL, 15)
// clang-format on

ORV_DECLARE_ENUM_AS(TrillStat, "_STAT", Enum, ORV_TRILLCELL_MODULE, ORV_TRILL_STAT, LowerName)
ORV_DECLARE_ENUM_AS(OPType, "_OPType", Enum, ORV_TRILLCELL_MODULE, ORV_OP_TYPE, Default)
ORV_DECLARE_ENUM(Slots, Flag, ORV_TRILLCELL_MODULE, ORV_SLOTS)

}  // namespace orv

namespace orv::drivers::trillcell {

// The three, in the order the module defines them.
const std::vector<const EnumType*>& trillCellEnumTypes();

}  // namespace orv::drivers::trillcell
