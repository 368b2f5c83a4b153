#pragma once

#include "orv/base/enum_type.hpp"

// The beamformer IC's operating mode, shared by the beamformer family and the
// dual-polarisation driver, which takes only this enumeration from the beamformer's module.
namespace orv {

#ifndef ORV_QUARN_MODULE
#define ORV_QUARN_MODULE "orvcore.qexdev.DevQuarn"
#endif

// clang-format off
// The value is what the mode command carries; the name matches the RF mode it serves.
#define ORV_IC_MODE(X) X(STANDBY, 0) X(TX, 1) X(RX, 2) X(SLEEP, 3)
// clang-format on

ORV_DECLARE_ENUM_AS(ICMode, "_ICMode", Enum, ORV_QUARN_MODULE, ORV_IC_MODE, Default)

}  // namespace orv
