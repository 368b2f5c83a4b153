#pragma once

#include <vector>

#include "orv/pysem/enum_type.hpp"

// The dual-polarisation beamformer's status and selector codes, as the instrument sends and
// takes them. Declared in namespace orv, where the enumeration traits live.
namespace orv {

#define ORV_QUARNCORA_MODULE "orvcore.qexdev.DevQuarnCora"

// clang-format off
#define ORV_LO_STATUS(X) X(LO_LOCKED, 0) X(LO_UNLOCKED, 17)
#define ORV_REF_STATUS(X) X(REF_LOCKED_IN, 0) X(REF_LOCKED_EXT, 1) X(REF_UNLOCKED, 17)
#define ORV_SYS_STATUS(X) X(SYS_NORMAL, 0) X(SYS_ERROR, 17)
#define ORV_REF_SOURCE(X) X(INTERNAL, 0) X(EXTERNAL_10M, 1) X(EXTERNAL_100M, 2)
// The channel code of every path command: one per polarisation chain and direction.
#define ORV_TMODE(X) X(TX_A, 0) X(TX_B, 1) X(RX_A, 2) X(RX_B, 3)
// clang-format on

ORV_DECLARE_ENUM_AS(LoStatus, "_LO_STATUS", IntEnum, ORV_QUARNCORA_MODULE, ORV_LO_STATUS, Default)
ORV_DECLARE_ENUM_AS(RefStatus, "_REF_STATUS", IntEnum, ORV_QUARNCORA_MODULE, ORV_REF_STATUS,
                    Default)
ORV_DECLARE_ENUM_AS(SysStatus, "_SYS_STATUS", IntEnum, ORV_QUARNCORA_MODULE, ORV_SYS_STATUS,
                    Default)
ORV_DECLARE_ENUM_AS(RefSource, "_REF_SOURCE", IntEnum, ORV_QUARNCORA_MODULE, ORV_REF_SOURCE,
                    Default)
ORV_DECLARE_ENUM_AS(TMode, "_TMode", IntEnum, ORV_QUARNCORA_MODULE, ORV_TMODE, Default)

}  // namespace orv

namespace orv::drivers::quarncora {

// The five, in the order the module defines them.
const std::vector<const EnumType*>& quarnCoraEnumTypes();

}  // namespace orv::drivers::quarncora
