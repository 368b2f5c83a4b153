/*
 * Converts a reference-clock configuration between its index, its enum member, a source with an
 * option, and a two-element list, and works out the frequency it stands for. The functions keep no
 * state. They rely on the index order: internal configurations come first from 0, external ones
 * follow from kFirstExternalRefIndex.
 */
#include "orv/drivers/converter/ref_config.hpp"

#include "orv/drivers/converter/converter_limits.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::converter {

namespace {

bool inIndexRange(std::int64_t index) { return index >= 0 && index <= kLastRefConfigIndex; }

}  // namespace

RefType refTypeOfIndex(const Value& index) {
    if (!inIndexRange(pysem::clampedInt(index))) {
        throw ValueError(pysem::str(index) + " is not a valid " + EnumTraits<RefType>::type().name);
    }
    // The range test has to come first, because the cast accepts any number, member or not.
    return static_cast<RefType>(pysem::clampedInt(index));
}

// Index 2 gives INTERNAL with option 2; index 4, the last, gives EXTERNAL with option 1.
RefConfig refConfigOf(RefType type) {
    const auto index = static_cast<std::int64_t>(type);
    if (index >= kFirstExternalRefIndex) return {UD_REF::EXTERNAL, index - kFirstExternalRefIndex};
    return {UD_REF::INTERNAL, index};
}

ValueList refConfigList(const RefConfig& config) {
    return ValueList{Value(static_cast<std::int64_t>(config.source)), Value(config.option)};
}

RefConfig refConfigOfList(const Value& list) {
    const ValueList& items = list.items();
    return {static_cast<UD_REF>(items.at(0).asInt()), items.at(1).asInt()};
}

bool outputsInternal(const RefConfig& config) {
    return config.source == UD_REF::INTERNAL && config.option != 0;
}

std::int64_t refConfigFreqKHz(const RefConfig& config) {
    if (config.source == UD_REF::EXTERNAL) {
        return kExternalRefReadKHz.at(static_cast<std::size_t>(config.option));
    }
    if (config.option == 0) return 0;
    // Option 0 means no output and has no table entry, so the table is shifted by one: option 2
    // reads element 1. The external table is indexed by the option directly.
    return kInternalRefOutputsKHz.at(static_cast<std::size_t>(config.option - 1));
}

RefType refTypeFor(const Value& source, const Value& ref_freq) {
    if (ref_freq == Value(std::int64_t{0})) return RefType::INTERNAL;
    // Only the member counts as external: a caller's integer 1 is taken as internal.
    const bool external = source.isEnum<UD_REF>() && source.as<UD_REF>() == UD_REF::EXTERNAL;
    std::int64_t index =
        external ? kFirstExternalRefIndex : static_cast<std::int64_t>(RefType::INTERNAL_OUT_10M);
    // Works only while each 100 MHz member directly follows its 10 MHz one: an external source
    // with 100000 kHz moves from index 3 to 4.
    if (ref_freq == Value(kRefOutput100MKHz)) ++index;
    return static_cast<RefType>(index);
}

std::int64_t refConfigIndexArgument(const Value& type_idx) {
    // A bool is refused by name, so True is not sent as index 1.
    if (!pyops::isInt(type_idx) || type_idx.isBool()) {
        throw TypeError("the reference configuration index must be an integer, not '" +
                        type_idx.typeName() + "'");
    }
    const std::int64_t index = pyops::intOf(type_idx);
    if (!inIndexRange(index)) {
        throw ValueError("the reference configuration index must be 0 to 4, not " +
                         std::to_string(index));
    }
    return index;
}

}  // namespace orv::drivers::converter
