#include "orv/drivers/quarn/quarn_enums.hpp"

namespace orv::drivers::quarn {

const std::vector<const EnumType*>& quarnEnumTypes() {
    static const std::vector<const EnumType*> all = {
        &EnumTraits<ICMode>::type(),
        &EnumTraits<TCField>::type(),
        &EnumTraits<ChField>::type(),
    };
    return all;
}

}  // namespace orv::drivers::quarn
