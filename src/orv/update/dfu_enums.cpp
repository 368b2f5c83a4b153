#include "orv/update/dfu_enums.hpp"

#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

namespace orv::update {

std::string headerKey(DfuHeader member) { return pysem::str(Value(member)); }

const std::vector<const EnumType*>& dfuEnumTypes() {
    static const std::vector<const EnumType*> all = {&EnumTraits<DfuType>::type(),
                                                     &EnumTraits<DfuHeader>::type()};
    return all;
}

}  // namespace orv::update
