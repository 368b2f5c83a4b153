/*
 * Turns a header member's text form into its JSON key and lists the module's two enumerations, in
 * a function-level static that later calls share.
 */
#include "orv/update/dfu_enums.hpp"

#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

namespace orv::update {

std::string headerKey(DfuHeader member) { return pysem::str(Value(member)); }

const std::vector<const EnumType*>& dfuEnumTypes() {
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{&EnumTraits<DfuType>::type(),
                                            &EnumTraits<DfuHeader>::type()};
    }};
    return *all;
}

}  // namespace orv::update
