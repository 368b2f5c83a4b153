/*
 * Supplies the list of this driver's enumeration types and turns a caller's polarisation argument
 * into a POLARIZATION member. The list is built on first use and then shared by reference.
 */
#include "orv/drivers/quarn/quarn_enums.hpp"

#include "orv/base/enums.hpp"
#include "orv/fork/on_first_use.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"

namespace orv::drivers::quarn {

const std::vector<const EnumType*>& quarnEnumTypes() {
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{
            &EnumTraits<ICMode>::type(),
            &EnumTraits<TCField>::type(),
            &EnumTraits<ChField>::type(),
        };
    }};
    return *all;
}

Value polarisationOf(const Value& polar) {
    const Value member = tables::beam_args::memberOf(EnumTraits<POLARIZATION>::type(), polar);
    // The result is tested by type, so a lookup that yields no POLARIZATION member ends in the
    // ValueError, worded with the original argument.
    if (!member.isEnum<POLARIZATION>()) {
        throw ValueError(pysem::repr(polar) + " is not a valid POLARIZATION");
    }
    return member;
}

}  // namespace orv::drivers::quarn
