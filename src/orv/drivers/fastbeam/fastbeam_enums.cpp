#include "orv/drivers/fastbeam/fastbeam_enums.hpp"

#include "orv/text/lasting.hpp"

namespace orv::drivers::fastbeam {

const std::vector<const EnumType*>& fastBeamEnumTypes() {
    static const Lasting<std::vector<const EnumType*>> all{std::vector<const EnumType*>{
        &EnumTraits<BeamMode>::type(), &EnumTraits<StartEndEnum>::type()}};
    return *all;
}

}  // namespace orv::drivers::fastbeam
