#include "orv/tables/table_enums.hpp"

#include "orv/text/lasting.hpp"

namespace orv::tables {

const std::vector<const EnumType*>& tableEnumTypes() {
    static const Lasting<std::vector<const EnumType*>> all{std::vector<const EnumType*>{
        &EnumTraits<BTModeFilter>::type(),
        &EnumTraits<BTSetOption>::type(),
        &EnumTraits<BTField>::type(),
        &EnumTraits<BTBeamField>::type(),
        &EnumTraits<TesselField>::type(),
    }};
    return *all;
}

}  // namespace orv::tables
