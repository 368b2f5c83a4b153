#include "orv/update/dfu_enums.hpp"

#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"
#include "orv/text/lasting.hpp"

namespace orv::update {

std::string headerKey(DfuHeader member) { return pysem::str(Value(member)); }

const std::vector<const EnumType*>& dfuEnumTypes() {
    static const Lasting<std::vector<const EnumType*>> all{
        std::vector<const EnumType*>{&EnumTraits<DfuType>::type(), &EnumTraits<DfuHeader>::type()}};
    return *all;
}

}  // namespace orv::update
