#include "orv/tables/table_enums.hpp"

namespace orv::tables {

const std::vector<const EnumType*>& tableEnumTypes() {
    static const std::vector<const EnumType*> all = {
        &EnumTraits<BTModeFilter>::type(), &EnumTraits<BTSetOption>::type(),
        &EnumTraits<BTField>::type(),      &EnumTraits<BTBeamField>::type(),
        &EnumTraits<TesselField>::type(),
    };
    return all;
}

}  // namespace orv::tables
