#include "orv/drivers/quarncora/quarncora_enums.hpp"

namespace orv::drivers::quarncora {

const std::vector<const EnumType*>& quarnCoraEnumTypes() {
    static const std::vector<const EnumType*> all = {
        &EnumTraits<LoStatus>::type(),  &EnumTraits<RefStatus>::type(),
        &EnumTraits<SysStatus>::type(), &EnumTraits<RefSource>::type(),
        &EnumTraits<TMode>::type(),
    };
    return all;
}

}  // namespace orv::drivers::quarncora
