/*
 * Collects the type descriptions of the table module's enumerations into one list of pointers,
 * handed out by reference.
 */
#include "orv/tables/table_enums.hpp"

#include "orv/fork/on_first_use.hpp"

namespace orv::tables {

const std::vector<const EnumType*>& tableEnumTypes() {
    // constinit has the holder initialized at compile time, so a call made during another file's
    // static initialization already finds it usable.
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{
            &EnumTraits<BTModeFilter>::type(), &EnumTraits<BTSetOption>::type(),
            &EnumTraits<BTField>::type(),      &EnumTraits<BTBeamField>::type(),
            &EnumTraits<TesselField>::type(),
        };
    }};
    return *all;
}

}  // namespace orv::tables
