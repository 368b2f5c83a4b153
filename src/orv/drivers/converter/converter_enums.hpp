#pragma once

#include "orv/pysem/enum_type.hpp"

// The enumerations of the converter's driver module.
namespace orv {

// The side band of a conversion; no operation takes or returns one.
#define ORV_SIDE_BAND(X) X(LOWER_SIDE_BAND, 0) X(UPPER_SIDE_BAND, 1)
ORV_DECLARE_ENUM_AS(SideBand, "_SideBand", Enum, "orvcore.qexdev.DevFreqShifter", ORV_SIDE_BAND,
                    Default)

// The reference-clock configuration index the module accepts.
#define ORV_REF_TYPE(X) \
    X(INTERNAL, 0)      \
    X(INTERNAL_OUT_10M, 1) X(INTERNAL_OUT_100M, 2) X(EXTERNAL_IN_10M, 3) X(EXTERNAL_IN_100M, 4)
ORV_DECLARE_ENUM_AS(RefType, "_Ref_Type", Enum, "orvcore.qexdev.DevFreqShifter", ORV_REF_TYPE,
                    Default)

}  // namespace orv
