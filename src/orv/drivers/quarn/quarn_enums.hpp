#pragma once

#include <vector>

#include "orv/pysem/enum_type.hpp"
#include "orv/pysem/value.hpp"

// The beamformer's own enumerations, shared with the dual-polarisation drivers. Declared in
// namespace orv, where the enumeration traits live.
namespace orv {

#define ORV_QUARN_MODULE "orvcore.qexdev.DevQuarn"

// clang-format off
// An IC's operating mode; the value is what the mode command carries, the name matches the
// RF mode it serves.
#define ORV_IC_MODE(X) X(STANDBY, 0) X(TX, 1) X(RX, 2) X(SLEEP, 3)
// The fields of one channel's configuration, in the order of the channel control command;
// the names key the configuration trees.
#define ORV_CH_FIELD(X) X(DISABLE, 0) X(PHASE, 1) X(GAIN, 2) X(COM_STEP, 3)
// Temperature-compensation steps of one IC: common and element attenuation, TX then RX.
#define ORV_TC_FIELD(X) X(TXC, 0) X(TXQ, 1) X(RXC, 2) X(RXQ, 3)
// clang-format on

ORV_DECLARE_ENUM_AS(ICMode, "_ICMode", Enum, ORV_QUARN_MODULE, ORV_IC_MODE, Default)
ORV_DECLARE_ENUM_AS(ChField, "_ChField", Enum, ORV_QUARN_MODULE, ORV_CH_FIELD, Name)
ORV_DECLARE_ENUM(TCField, Enum, ORV_QUARN_MODULE, ORV_TC_FIELD)

}  // namespace orv

namespace orv::drivers::quarn {

// The three, in the order the module defines them.
const std::vector<const EnumType*>& quarnEnumTypes();

// POLARIZATION(polar): a member passes, an integer becomes the member of that value;
// ValueError "<repr> is not a valid POLARIZATION" for anything else.
Value polarisationOf(const Value& polar);

}  // namespace orv::drivers::quarn
