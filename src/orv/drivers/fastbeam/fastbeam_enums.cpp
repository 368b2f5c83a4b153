#include "orv/drivers/fastbeam/fastbeam_enums.hpp"

namespace orv::drivers::fastbeam {

const std::vector<const EnumType*>& fastBeamEnumTypes() {
    static const std::vector<const EnumType*> all = {&EnumTraits<BeamMode>::type(),
                                                     &EnumTraits<StartEndEnum>::type()};
    return all;
}

}  // namespace orv::drivers::fastbeam
