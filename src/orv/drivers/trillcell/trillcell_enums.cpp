#include "orv/drivers/trillcell/trillcell_enums.hpp"

#include "orv/text/lasting.hpp"

namespace orv::drivers::trillcell {

const std::vector<const EnumType*>& trillCellEnumTypes() {
    static const Lasting<std::vector<const EnumType*>> all{std::vector<const EnumType*>{
        &EnumTraits<TrillStat>::type(),
        &EnumTraits<OPType>::type(),
        &EnumTraits<Slots>::type(),
    }};
    return *all;
}

}  // namespace orv::drivers::trillcell
