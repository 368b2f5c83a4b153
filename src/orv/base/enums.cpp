/*
 * Looks up enumeration members by value or by name, and lists the enumeration types. The lookups
 * scan a type's member tables from the front and report a miss as nullptr or nullopt, without
 * throwing. A caller can walk allEnumTypes and query each type it yields.
 */
#include "orv/base/enums.hpp"

#include <algorithm>

#include "orv/fork/on_first_use.hpp"

namespace orv {

const std::string* EnumType::nameOf(std::int64_t value) const {
    // Only an exact value matches: for RVMState, 4 gives REF_LOCK, but the combination 3 (SYSTEM
    // with PLO_LOCK) has no member and gives nullptr.
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const auto& m) { return m.second == value; });
    // The pointer refers into the type's own table, so it is valid only as long as that table is.
    return it == members.end() ? nullptr : &it->first;
}

std::optional<std::int64_t> EnumType::valueOf(std::string_view member) const {
    auto it = std::find_if(members.begin(), members.end(),
                           [&](const auto& m) { return m.first == member; });
    if (it == members.end()) return std::nullopt;
    return it->second;
}

const std::string* EnumType::textValueOf(std::string_view member) const {
    auto it = std::find_if(textValues.begin(), textValues.end(),
                           [&](const auto& m) { return m.first == member; });
    // A type with an empty textValues table also ends here with nullptr.
    return it == textValues.end() ? nullptr : &it->second;
}

const std::vector<const EnumType*>& allEnumTypes() {
    // constinit forces constant initialisation, so the static needs no run-time guard; the lambda
    // builds the list later.
    static constinit const OnFirstUse<std::vector<const EnumType*>> all{[] {
        return std::vector<const EnumType*>{
            &EnumTraits<RetCode>::type(),
            &EnumTraits<DevInterface>::type(),
            &EnumTraits<ScanFilter>::type(),
            &EnumTraits<RFMode>::type(),
            &EnumTraits<CellRFMode>::type(),
            &EnumTraits<POLARIZATION>::type(),
            &EnumTraits<POLARIZATION_TYPE>::type(),
            &EnumTraits<POLAR_SYNTHESIS>::type(),
            &EnumTraits<BeamType>::type(),
            &EnumTraits<DUT_SYSTEM_STATE>::type(),
            &EnumTraits<UD_PLO>::type(),
            &EnumTraits<UD_REF>::type(),
            &EnumTraits<UDFreq>::type(),
            &EnumTraits<UDState>::type(),
            &EnumTraits<RVMState>::type(),
            &EnumTraits<RVM_SYS>::type(),
            &EnumTraits<IPMode>::type(),
            &EnumTraits<FBSMode>::type(),
            &EnumTraits<RspType>::type(),
            &EnumTraits<ScanMode>::type(),
            &EnumTraits<CLC_STAT>::type(),
            &EnumTraits<QEXDevType>::type(),
            &EnumTraits<DevInitState>::type(),
        };
    }};
    return *all;
}

}  // namespace orv
