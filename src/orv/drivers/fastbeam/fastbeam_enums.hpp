#pragma once

#include <vector>

#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/enum_type.hpp"

namespace orv {

// Which angle field of a phase entry holds the direction; the Python values are the field
// names themselves, so the C++ values only tell the members apart.
#define ORV_BEAM_MODE(X) X(THETA_PHI, 0) X(AZ_EL, 1)
enum class BeamMode : std::int64_t { ORV_BEAM_MODE(ORV_ENUM_MEMBER_DECL) };
template <>
struct EnumTraits<BeamMode> {
    static const EnumType& type() {
        static constinit const OnFirstUse<EnumType> t{[] {
            return EnumType{
                "BeamMode",        "orvcore.qexdev.modules.lobe_shapes",
                EnumKind::Enum,    {ORV_BEAM_MODE(ORV_ENUM_MEMBER_ROW)},
                EnumText::Default, {{"THETA_PHI", "theta_phi_deg"}, {"AZ_EL", "az_el_deg"}}};
        }};
        return *t;
    }
};

// Place of one store command within a table upload.
#define ORV_START_END(X) X(OTHER, 0) X(START, 1) X(END, 2) X(START_END, 3)
ORV_DECLARE_ENUM(StartEndEnum, IntEnum, "orvcore.qexdev.RapidSteerer", ORV_START_END)

namespace drivers::fastbeam {

const std::vector<const EnumType*>& fastBeamEnumTypes();

}  // namespace drivers::fastbeam

}  // namespace orv
