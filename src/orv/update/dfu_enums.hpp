#pragma once

#include <string>
#include <vector>

#include "orv/pysem/enum_type.hpp"

// The firmware-update module's enumerations. `_DFU_HEADER` names the keys of a container's
// JSON header: a member's lower-case name is the key, so the names are part of the format.
namespace orv {

#define ORV_DFU_MODULE "orvcore.QEXDFU"

// clang-format off
#define ORV_DFU_TYPE(X) X(STM_TFTP, 0) X(ARDUINO, 1)

#define ORV_DFU_HEADER(X)   \
    X(VER, 0)               \
    X(DEV_TYPE, 1)          \
    X(FW_VER, 2)            \
    X(DFU_TYPE, 3)          \
    X(HW_VER_MIN, 4)        \
    X(HW_VER_MAX, 5)        \
    X(LOADER_VER_MIN, 6)    \
    X(LOADER_VER_MAX, 7)    \
    X(REBOOT_TIME, 8)       \
    X(UPDATE_TIME, 9)       \
    X(TRANSMIT_TIMEOUT, 10)
// clang-format on

ORV_DECLARE_ENUM_AS(DfuType, "_DFU_TYPE", Enum, ORV_DFU_MODULE, ORV_DFU_TYPE, Name)
ORV_DECLARE_ENUM_AS(DfuHeader, "_DFU_HEADER", Enum, ORV_DFU_MODULE, ORV_DFU_HEADER, LowerName)

namespace update {

// The header key of a member: its name in lower case ("hw_ver_min").
std::string headerKey(DfuHeader member);

const std::vector<const EnumType*>& dfuEnumTypes();

}  // namespace update

}  // namespace orv
