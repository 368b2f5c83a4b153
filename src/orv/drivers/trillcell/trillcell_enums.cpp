/*
 * Gathers the type descriptors of the three enumerations in one list, built when first asked for
 * and handed out by reference from then on.
 */
#include "orv/drivers/trillcell/trillcell_enums.hpp"

#include "orv/fork/on_first_use.hpp"

namespace orv::drivers::trillcell {

const std::vector<const EnumType*>& trillCellEnumTypes() {
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{
            &EnumTraits<TrillStat>::type(),
            &EnumTraits<OPType>::type(),
            &EnumTraits<Slots>::type(),
        };
    }};
    return *all;
}

}  // namespace orv::drivers::trillcell
