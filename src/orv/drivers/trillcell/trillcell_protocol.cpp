/*
 * Converts between the module's comma-separated texts, its enumerations and the value lists its
 * commands take, without keeping state. Replies are split into modes or integers, and configBlock
 * then cuts an integer list into named fields, so integerFields has to come first. In the other
 * direction, mode and polarisation members are checked and combined into operating types and
 * command fields. The phase helpers bring angles into one turn and match them to a named
 * synthesis. Bad input raises a Python-style error or gives an empty optional, depending on the
 * function.
 */
#include "orv/drivers/trillcell/trillcell_protocol.hpp"

#include <cmath>

#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_enums.hpp"
#include "orv/drivers/trillcell/trillcell_steps.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/tables/beam_args.hpp"

namespace orv::drivers::trillcell {

namespace {

// Offsets of each field inside a 13-value block; the order the control line writes them.
constexpr std::size_t kDisableAt = 0;
// DISABLE fills 0 to 3, GAIN 4 to 7, the single common step sits at 8 and PHASE fills 9 to 12,
// which adds up to the 13 of kBlockValues.
constexpr std::size_t kGainAt = 4;
constexpr std::size_t kComStepAt = 8;
constexpr std::size_t kPhaseAt = 9;
constexpr std::size_t kChannels = 4;

// Copies four values without a bounds check of its own; configBlock tests the whole block before
// calling it.
Value channels(const ValueList& values, std::size_t from) {
    return Value(ValueList(values.begin() + static_cast<std::ptrdiff_t>(from),
                           values.begin() + static_cast<std::ptrdiff_t>(from + kChannels)));
}

}  // namespace

Value cellRfModeOf(const Value& mode) {
    const EnumType& type = EnumTraits<CellRFMode>::type();
    if (mode.isEnum<CellRFMode>()) return mode;
    // The value is looked up before the cast, so an integer without a member falls through to the
    // ValueError instead of becoming an undefined mode.
    if (pyops::isInt(mode) && type.hasValue(pysem::clampedInt(mode))) {
        return Value(static_cast<CellRFMode>(pyops::intOf(mode)));
    }
    throw ValueError(pysem::repr(mode) + " is not a valid CellRFMode");
}

Value polarisationOf(const Value& polar) {
    const EnumType& type = EnumTraits<POLARIZATION>::type();
    return Value(EnumMember{&type, tables::beam_args::flagBits(type, polar)});
}

std::optional<std::int64_t> opTypeOf(const Value& mode, const Value& polar) {
    // The match goes by name, not by number, so the two enumerations need no common numbering.
    // Both arguments must already be enum members.
    return EnumTraits<OPType>::type().valueOf(mode.asEnum().name() + "_" + polar.asEnum().name());
}

std::optional<Value> slotBeamFields(const Value& gain, const Value& theta, const Value& phi,
                                    std::int64_t opType, const Value& beamRange) {
    // At most four fields and two pairs: room made once.
    ValueList fields;
    fields.reserve(8);
    fields.insert(fields.end(), {gain, theta, phi, Value(opType)});
    // An integer is a slot mask and makes five fields in all.
    if (beamRange.isInt()) {
        fields.push_back(beamRange);
        return Value(std::move(fields));
    }
    auto isPair = [](const Value& p) {
        if (!(p.isList() || p.isTuple()) || p.items().size() != 2) return false;
        for (const Value& v : p.items()) {
            if (!v.isInt() && !v.isFloat()) return false;
        }
        return true;
    };
    // The outer range must be a list, while each pair may be a list or a tuple: [[0, 3], (8, 11)]
    // appends 0, 3, 8, 11 and makes eight fields.
    if (!beamRange.isList() || beamRange.items().size() != 2) return std::nullopt;
    for (const Value& pair : beamRange.items()) {
        if (!isPair(pair)) return std::nullopt;
        fields.insert(fields.end(), pair.items().begin(), pair.items().end());
    }
    return Value(std::move(fields));
}

Value ampAttenuationFields(std::int64_t mask, std::int64_t icMode, std::int64_t polarBits,
                           const Value& attCom, const Value& attEle) {
    ValueList fields{Value(mask), Value(icMode)};
    // Each polarisation adds five values, so the result has 2 + 2 * 5 = 12. With only the HORIZON
    // bit set, attEle four times and attCom once are followed by five zeros, which keeps the
    // VERTICAL fields in their places.
    for (POLARIZATION pol : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
        const bool held = (polarBits & static_cast<std::int64_t>(pol)) != 0;
        const Value zero(std::int64_t{0});
        fields.insert(fields.end(), kChannels, held ? attEle : zero);
        fields.push_back(held ? attCom : zero);
    }
    return Value(std::move(fields));
}

std::string icModeName(std::string_view reply) {
    std::string name = pysem::split(reply, ',').back();
    for (char& c : name) {
        // Only ASCII letters are changed, so the result does not depend on the locale; blanks
        // around the name are kept.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

ValueList slotModes(std::string_view reply) {
    const EnumType& icModes = EnumTraits<ICMode>::type();
    ValueList modes;
    for (const std::string& field : pysem::split(reply, ',')) {
        // Empty fields take no place in the result, so an index into it counts the non-empty
        // fields.
        if (field.empty()) continue;
        // The reply carries IC mode numbers, so each goes to its name first and from there to the
        // RF mode of that name. memberValue raises for an unknown number, which is why the pointer
        // from nameOf can be dereferenced.
        const std::string* icName =
            icModes.nameOf(pysem::memberValue(icModes, pysem::wholeParseInt(field)));
        const std::optional<std::int64_t> mode = EnumTraits<CellRFMode>::type().valueOf(*icName);
        if (!mode) throw KeyError(pysem::strRepr(*icName), Value(*icName));
        modes.emplace_back(static_cast<CellRFMode>(*mode));
    }
    return modes;
}

ValueList integerFields(std::string_view reply) {
    ValueList out;
    for (const std::string& field : pysem::split(reply, ',')) {
        // Unlike slotModes, an empty field is not skipped, so a trailing comma raises ValueError.
        out.push_back(pysem::wholeParseInt(field));
    }
    return out;
}

Dict configBlock(const ValueList& values, std::size_t start) {
    // Checks the full block before any field is cut. With 26 values a start of 13 just fits, while
    // 26 would need 39 and raises.
    if (start + kBlockValues > values.size()) throw IndexError("list index out of range");
    return Dict{{"DISABLE", channels(values, start + kDisableAt)},
                {"GAIN", channels(values, start + kGainAt)},
                {"COM_STEP", values[start + kComStepAt]},
                {"PHASE", channels(values, start + kPhaseAt)}};
}

Value reducedDeltaPhase(const Value& delta) {
    // Floor modulo takes the sign of the divisor, so -90 becomes 270 and -90.0 becomes 270.0.
    if (pyops::isInt(delta)) return Value(pysem::mod(pyops::intOf(delta), kFullTurn));
    if (delta.isFloat()) return Value(pysem::mod(delta.asFloat(), static_cast<double>(kFullTurn)));
    throw TypeError("unsupported operand type(s) for %: '" + delta.typeName() + "' and 'int'");
}

Value beamPhi(const Value& phi) {
    constexpr std::int64_t kHalfTurn = 180;
    // Zero maps to 180, 190 to 10 and -200 to 340. There is no type check, so the caller must pass
    // a number, as setBeamAngle does through numberArg.
    if (phi.isInt()) return Value(pysem::mod(phi.asInt() + kHalfTurn, kFullTurn));
    return Value(pysem::mod(phi.asFloat() + kHalfTurn, static_cast<double>(kFullTurn)));
}

std::optional<POLAR_SYNTHESIS> synthesisOf(const Value& delta) {
    std::int64_t n = 0;
    if (pyops::isInt(delta)) {
        n = pyops::intOf(delta);
    } else if (delta.isFloat() && std::isfinite(delta.asFloat()) &&
               std::floor(delta.asFloat()) == delta.asFloat() &&
               std::fabs(delta.asFloat()) < 1e15) {
        n = static_cast<std::int64_t>(delta.asFloat());
    } else {
        return std::nullopt;
    }
    if (!EnumTraits<POLAR_SYNTHESIS>::type().hasValue(n)) return std::nullopt;
    return static_cast<POLAR_SYNTHESIS>(n);
}

std::string synthesisLogLine(const Value& delta) {
    std::string line = "Set polarization synthesis to " + pysem::percentFormat("%03d", delta);
    if (auto member = synthesisOf(delta)) line += " -> " + pysem::str(Value(*member));
    return line;
}

}  // namespace orv::drivers::trillcell
