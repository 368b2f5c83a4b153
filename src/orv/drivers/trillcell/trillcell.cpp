/*
 * Sets up the module's fixed geometry and starting state, registers its commands and finds out
 * which RF mode the instrument is in. The constructor fills the fields first; onConstructed then
 * runs the base's step and queries the mode, and a failed query ends the construction with an
 * error. The mode arrives as an IC mode and is matched to a CellRFMode member by name, not by
 * number. getRFMode keeps it in rfMode, which the channel and common gain code later reads instead
 * of asking again.
 */
#include "orv/drivers/trillcell/trillcell.hpp"

#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_commands.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_registry.hpp"
#include "orv/tables/tessel_manager.hpp"

namespace orv::drivers::trillcell {

namespace {

// Registration and selection both go through this name, so the kit that gets selected is the one
// just stored.
constexpr const char* kDefaultKit = "Trill2x2";

// The slot selection "QUERY_TDD" carries: digits only, so nothing else reaches the line.
Value slotArgument(const Value& slotBit) {
    if (slotBit.isNone()) return Value();
    if (slotBit.isInt()) return Value(pysem::str(slotBit));
    if (slotBit.isStr()) {
        const std::string& text = slotBit.asStr();
        // Starts false for an empty text, which the loop alone would let through: "12" passes,
        // while "" and "1a" end in the TypeError.
        bool digits = !text.empty();
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (digits) return slotBit;
    }
    throw TypeError("slot_bit must be an integer or decimal digits, not " + pysem::repr(slotBit));
}

// Both kit offsets: per polarisation, one value per channel.
Value defaultKitOffsets() {
    return Dict{{"HORIZON", ValueList{180, 0, 0, 180}}, {"VERTICAL", ValueList{0, 0, 180, 180}}};
}

}  // namespace

void TrillCell::walkFields(KeptWalk& walk) const {
    Quarn::walkFields(walk);
    walk.value(deltaPolarPhase);
}

TrillCell::TrillCell(DeviceArgs args) : Quarn(std::move(args)) {
    logger().debug("{} init", "DevTrillCell");
    // A placeholder until the instrument has been asked; setIcComGain refuses to work while this
    // value stands.
    rfMode = Value(CellRFMode::STANDBY);
    numBoard = 1;
    numIcPerBoard = 1;
    numChannelPerIc = 4;
    numChannelPerRow = 2;
    numPolarization = 2;
    // Checked before the cast below, so an unknown number raises ValueError instead of becoming an
    // enum value without a member.
    if (!device_registry::isDevType(devtype())) {
        throw ValueError(std::to_string(devtype()) + " is not a valid QEXDevType");
    }
    addSupportedType(static_cast<QEXDevType>(devtype()));
    preLoadTable = true;
    loadBeamTable = false;
}

void TrillCell::initDevCmd() {
    Quarn::initDevCmd();
    addCommands(cmdList());
}

void TrillCell::onConstructed() {
    Quarn::onConstructed();
    readModeAtConstruction();
}

void TrillCell::readModeAtConstruction() {
    RetType mode = currentRFMode();
    if (!mode.ok()) throw RuntimeError(mode.str());
}

std::string TrillCell::editionName() const { return currentDevClassInfo().second; }

RetType TrillCell::instanceInit(const Value& is_custom_calibration) {
    // The argument is reduced to a plain boolean first, so the base sees True or False whatever
    // truthy or falsy object the caller passed.
    RetType base = Quarn::instanceInit(Value(pysem::truthy(is_custom_calibration)));
    if (base.ok()) {
        readOperatingConfig(Value(CellRFMode::TX));
        readOperatingConfig(Value(CellRFMode::RX));
    }
    return base;
}

void TrillCell::readOperatingConfig(const Value& mode) {
    // A replacement made on the host side wins over the C++ virtual; calling the virtual directly
    // would bypass it. Both branches drop the returned result.
    if (hostReplaces("getOperatingConfig")) {
        callHostValue("getOperatingConfig", {mode});
    } else {
        getOperatingConfig(mode);
    }
}

Dict TrillCell::extraState() const {
    Dict state = Quarn::extraState();
    state.set(Value("_delta_polar_phase"), deltaPolarPhase);
    return state;
}

void TrillCell::restoreExtraState(const Dict& state) {
    Quarn::restoreExtraState(state);
    const Value* delta = state.find(Value("_delta_polar_phase"));
    // The key must match the one extraState writes. The base state has already been restored when
    // this raises.
    if (!delta) throw ValueError("dual-polarisation state lacks _delta_polar_phase");
    deltaPolarPhase = *delta;
}

RetType TrillCell::getRFMode() {
    const quarn::IcModeResult ic = icModeOf(Value());
    if (!ic.ok()) return *ic.failure;
    const std::string& name = ic.mode.asEnum().name();
    // The two enums are bridged by member name because their numbers need not agree. rfMode is
    // assigned only after the lookup succeeded, so a KeyError leaves the previous mode in place.
    const std::optional<std::int64_t> mode = EnumTraits<CellRFMode>::type().valueOf(name);
    if (!mode) throw KeyError(pysem::strRepr(name), Value(name));
    rfMode = Value(static_cast<CellRFMode>(*mode));
    return RetType(RetCode::OK, std::nullopt, rfMode);
}

quarn::IcModeResult TrillCell::getICRFMode(const Value& mode) { return getICRFMode(mode, Value()); }

quarn::IcModeResult TrillCell::getICRFMode(const Value& mode, const Value& slotBit) {
    const EnumType& icModes = EnumTraits<ICMode>::type();
    // A given mode is translated by name and returns without traffic. A name that ICMode lacks is
    // no error here: it falls through to the query, just as None does.
    if (!mode.isNone()) {
        if (!mode.isEnum()) {
            throw AttributeError("'" + mode.typeName() + "' object has no attribute 'name'");
        }
        if (auto value = icModes.valueOf(mode.asEnum().name())) {
            return {Value(static_cast<ICMode>(*value)), std::nullopt};
        }
    }
    // A None slot stays None, so the query then goes out without a slot selection.
    RetType reply = invokeEntry("_queryICMode", slotArgument(slotBit));
    if (!reply.ok()) return {Value(), std::move(reply)};
    const std::string text = pysem::str(reply.data);
    logger().debug("Get ICMode: {}", text);
    const std::string name = icModeName(text);
    const std::optional<std::int64_t> value = icModes.valueOf(name);
    if (!value) throw KeyError(pysem::strRepr(name), Value(name));
    const Value member(static_cast<ICMode>(*value));
    logger().debug("Get ICMode enum : {}", pysem::str(member));
    return {member, std::nullopt};
}

std::int64_t TrillCell::getABValue(const Value& pol) const {
    if (!pol.isEnum()) {
        throw AttributeError("'" + pol.typeName() + "' object has no attribute 'value'");
    }
    // The members are flag bits, HORIZON 1 and VERTICAL 2, which become 0 and 1. Pass a single
    // path: both bits together, 3, would give 2, which is neither index.
    return pol.asEnum().value - 1;
}

RetType TrillCell::constructDefaultTessel() {
    const std::shared_ptr<tables::TesselTableManager>& kits = tesselMgt();
    if (!kits) throw AttributeError("'NoneType' object has no attribute 'setTesselInfo'");
    RetType stored = kits->setTesselInfo(Value(kDefaultKit), ValueList{5, 5}, ValueList{-60, 60},
                                         ValueList{60, 60}, defaultKitOffsets(),
                                         defaultKitOffsets(), Value(std::int64_t{0}));
    if (!stored.ok()) return stored;
    // Selection is by name, so it has to follow a successful registration. A failure of either
    // step goes back to the caller unchanged.
    RetType selected = kits->selectTessel(Value(kDefaultKit));
    if (!selected.ok()) return selected;
    return RetType();
}

}  // namespace orv::drivers::trillcell
