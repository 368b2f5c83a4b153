#include "orv/drivers/trillcell/trillcell_enums.hpp"

namespace orv::drivers::trillcell {

const std::vector<const EnumType*>& trillCellEnumTypes() {
    static const std::vector<const EnumType*> all = {
        &EnumTraits<TrillStat>::type(),
        &EnumTraits<OPType>::type(),
        &EnumTraits<Slots>::type(),
    };
    return all;
}

}  // namespace orv::drivers::trillcell
