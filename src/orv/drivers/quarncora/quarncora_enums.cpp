/*
 * Hands out one shared list of this beamformer's enum types, built on the first call and returned
 * by reference, in the order the header declares them.
 */
#include "orv/drivers/quarncora/quarncora_enums.hpp"

#include "orv/fork/on_first_use.hpp"

namespace orv::drivers::quarncora {

const std::vector<const EnumType*>& quarnCoraEnumTypes() {
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{
            &EnumTraits<LoStatus>::type(),  &EnumTraits<RefStatus>::type(),
            &EnumTraits<SysStatus>::type(), &EnumTraits<RefSource>::type(),
            &EnumTraits<TMode>::type(),
        };
    }};
    return *all;
}

}  // namespace orv::drivers::quarncora
