/*
 * Collects the fast-beam enumeration types in one static list, built on first use; each call
 * returns a reference to that same list.
 */
#include "orv/drivers/fastbeam/fastbeam_enums.hpp"

#include "orv/fork/on_first_use.hpp"

namespace orv::drivers::fastbeam {

const std::vector<const EnumType*>& fastBeamEnumTypes() {
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{&EnumTraits<BeamMode>::type(),
                                            &EnumTraits<StartEndEnum>::type()};
    }};
    return *all;
}

}  // namespace orv::drivers::fastbeam
