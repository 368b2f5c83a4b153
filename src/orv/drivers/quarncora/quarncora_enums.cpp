#include "orv/drivers/quarncora/quarncora_enums.hpp"

#include "orv/text/lasting.hpp"

namespace orv::drivers::quarncora {

const std::vector<const EnumType*>& quarnCoraEnumTypes() {
    static const Lasting<std::vector<const EnumType*>> all{std::vector<const EnumType*>{
        &EnumTraits<LoStatus>::type(),
        &EnumTraits<RefStatus>::type(),
        &EnumTraits<SysStatus>::type(),
        &EnumTraits<RefSource>::type(),
        &EnumTraits<TMode>::type(),
    }};
    return *all;
}

}  // namespace orv::drivers::quarncora
