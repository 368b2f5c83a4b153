/*
 * Writes a raw switch, phase, gain or common gain step for a channel or IC and sends the affected
 * chain, and reads back the stored switches. The public setters truncate or convert their
 * arguments and meet in setDevConfig, which resolves the address and the modes, updates uiConfig
 * and devConfig alike, and then calls setChainConfig. That last call takes its steps from
 * devConfig, so the trees must be written before it. The address helpers wrap the pure functions
 * of the same names, adding argument checks and logging.
 */
#include <cmath>

#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"

// Register-level access to single channels: raw steps into both configuration trees, then
// the changed chain to the instrument. No calibration and no range test take part.
namespace orv::drivers::quarn {

namespace {

// An int argument at any size (a bool as its int).
Value intValue(const Value& v, const char* what) {
    // Floats are refused here rather than truncated; callers that accept them go through
    // truncatedValue first.
    if (!v.isInt() && !v.isBool()) {
        throw TypeError(std::string(what) + " must be int, not " + v.typeName());
    }
    return pysem::exactInt(v);
}

// One that is only compared or counted with: past int64, the nearest int64.
std::int64_t intArg(const Value& v, const char* what) {
    return pysem::clampedInt(intValue(v, what));
}

// The list index of a chain number from 1, exact: one past Py_ssize_t fails as Python's does.
Value chainIndex(const Value& chain) {
    // Chain 1 becomes index 0. The subtraction is done on the Value, because clamping first would
    // turn a huge number into a different index.
    return pyops::subtract(intValue(chain, "chain"), Value(std::int64_t{1}));
}

Value tupleOf(std::initializer_list<std::int64_t> items) {
    ValueList out;
    for (std::int64_t i : items) out.emplace_back(i);
    return Value::tuple(out);
}

}  // namespace

Layout Quarn::layout() const {
    return Layout{numBoard, numIcPerBoard, numChannelPerIc, chainIcMap};
}

// A step below 1 is caught here, as the pure function requires, and answered with 0 and a warning.
// With divide and a step of 45, 359 degrees snaps up to 360 and comes back as 0.
Value Quarn::phaseDegShift(const Value& deg, const Value& step, const Value& divide) const {
    const Value given = intValue(step, "step");
    const std::int64_t s = pysem::clampedInt(given);
    if (s < 1) {
        logger().warning("Invalid step:{}", pysem::str(given));
        return Value(std::int64_t{0});
    }
    return quarn::phaseDegShift(deg, s, pysem::truthy(divide));
}

Value Quarn::convertChainICCh(const Value& channel, const Value& board) const {
    const Value b = intValue(board, "board");
    const ChannelAddress a =
        quarn::convertChainICCh(intValue(channel, "channel"), pysem::clampedInt(b), layout());
    // A number beyond the device is not an error: with 16 channels in all, 20 is used as 4, and
    // this warning is the only sign of it.
    if (a.reducedFrom) {
        logger().warning("Assign WRONG channel: {} -> mod it -> {}", *a.reducedFrom, a.usedChannel);
    }
    logger().debug("BoardCh->ChainICCh: board:{}, ch:{} -> chain:{}, ic:{}, ch:{} for FW",
                   pysem::str(b), a.usedChannel, a.chain, a.ic, a.channel);
    return tupleOf({a.chain, a.ic, a.channel});
}

Value Quarn::convertBoard(const Value& board) const {
    const auto [chain, ic] = quarn::convertBoard(intArg(board, "board"), layout());
    return tupleOf({chain, ic});
}

// Sets one field at one address in both trees and sends the chain. The shape of the field decides
// the path: COM_STEP has a slot for each IC, the others one for each channel, and DISABLE with
// channel 0 covers the whole device.
RetType Quarn::setDevConfig(const Value& board, const Value& channel, const Value& field,
                            const Value& value) {
    if (!field.isEnum<ChField>())
        throw TypeError("field must be _ChField, not " + field.typeName());
    const Value address = convertChainICCh(channel, board);
    const std::int64_t chainIdx = at(address, 0).asInt();
    const std::int64_t icIdx = at(address, 1).asInt();
    RetType current = currentRFMode();
    if (!current.ok()) return current;
    const std::string& m = current.data.asEnum().name();
    const std::string& f = field.asEnum().name();
    Value& uiField = item(item(uiConfig, m), f);
    Value& devField = item(item(devConfig, m), f);
    // Resolved before the first write, so a mode that cannot be determined leaves both trees as
    // they were.
    const IcModeResult ic = icModeOf(Value());
    if (!ic.ok()) return *ic.failure;
    const Value& icMode = ic.mode;
    const std::string where = "['" + m + "']['" + f + "']";

    if (field == Value(ChField::COM_STEP)) {
        // The common step belongs to the IC, so the channel index of the address is not used. The
        // value is stored as given; setComGainStep has already truncated it.
        Value& uiSlot = at(at(uiField, chainIdx), icIdx);
        Value& devSlot = at(at(devField, chainIdx), icIdx);
        uiSlot = value;
        devSlot = value;
        logger().debug("Set device config{}[{}][{}] = {}", where, chainIdx, icIdx,
                       pysem::str(value));
        // Beam id 0 with an empty list makes setChainConfig take its steps from devConfig and send
        // just the last of the chain's lines, with apply set.
        return setChainConfig(icMode, Value(chainIdx), Value(std::int64_t{0}), Value(ValueList{}));
    }
    const Value v = truncatedValue(value, "value");
    // Channel 0 means every channel for DISABLE only; with another field it goes through the
    // ordinary address. Both trees are filled completely first, then the chains are sent in order
    // until one is refused, and that refusal is returned.
    if (field == Value(ChField::DISABLE) && intArg(channel, "channel") == 0) {
        fillChannels(uiField, chainIcMap, numChannelPerIc, v);
        fillChannels(devField, chainIcMap, numChannelPerIc, v);
        logger().debug("Set all ui/device config{} = {}", where, pysem::str(value));
        RetType sent;
        for (std::size_t c = 0; c < chainIcMap.size() && sent.ok(); ++c) {
            sent = setChainConfig(icMode, Value(static_cast<std::int64_t>(c)),
                                  Value(std::int64_t{0}), Value(ValueList{}));
        }
        return sent;
    }
    const std::int64_t channelIdx = at(address, 2).asInt();
    Value& uiSlot = at(at(at(uiField, chainIdx), icIdx), channelIdx);
    Value& devSlot = at(at(at(devField, chainIdx), icIdx), channelIdx);
    // Both trees keep the new step whatever the instrument answers, since the send comes after and
    // nothing is restored.
    uiSlot = v;
    devSlot = v;
    logger().debug("Set ui/device config{}[{}][{}][{}] = {}", where, chainIdx, icIdx, channelIdx,
                   pysem::str(value));
    return setChainConfig(icMode, Value(chainIdx), Value(std::int64_t{0}), Value(ValueList{}));
}

// Any truthy disable switches the channel off, and channel 0 reaches the whole device. Unlike the
// step setters this does not truncate channel or board, so a float there throws.
RetType Quarn::switchChannel(const Value& channel, const Value& disable, const Value& board) {
    return setDevConfig(board, channel, Value(ChField::DISABLE), Value(pysem::truthy(disable)));
}

RetType Quarn::setChannelPhaseStep(const Value& channel, const Value& phaseStep,
                                   const Value& board) {
    // Separate statements fix the order in which bad arguments are reported, channel before step
    // before board; C++ leaves the order within one call's argument list open.
    const Value c = truncatedValue(channel, "channel");
    const Value s = truncatedValue(phaseStep, "phase_step");
    return setDevConfig(truncatedValue(board, "board"), c, Value(ChField::PHASE), s);
}

RetType Quarn::setChannelGainStep(const Value& channel, const Value& gainStep, const Value& board) {
    const Value c = truncatedValue(channel, "channel");
    const Value s = truncatedValue(gainStep, "gain_step");
    return setDevConfig(truncatedValue(board, "board"), c, Value(ChField::GAIN), s);
}

RetType Quarn::setComGainStep(const Value& gainStep, const Value& board) {
    const Value s = truncatedValue(gainStep, "gain_step");
    // Channel 1 merely selects the IC that holds the board's first channel, because a common step
    // has no channel of its own.
    return setDevConfig(truncatedValue(board, "board"), Value(std::int64_t{1}),
                        Value(ChField::COM_STEP), s);
}

// Reads the DISABLE branch of devConfig for one chain, without asking the instrument. The
// polarisation decides how mode is read: without one it must be an RFMode, with one a CellRFMode,
// whose tree has a further level for the polarisation.
RetType Quarn::getChannelSwitch(const Value& mode, const Value& polar, const Value& chain) {
    const Value chainIdx = chainIndex(chain);
    const std::string disable = enumName(ChField::DISABLE);
    if (polar.isNone()) {
        if (numPolarization > 1) {
            RetType refused(RetCode::ERROR_CMD, "Dual polarity device must assign polarity");
            logger().error("{}", *refused.msg);
            return refused;
        }
        const Value member = tables::beam_args::memberOf(EnumTraits<RFMode>::type(), mode);
        // A mode that matches no member comes back as something other than the enum, and is
        // refused before it can be used as a key.
        if (!member.isEnum<RFMode>())
            throw ValueError(pysem::repr(mode) + " is not a valid RFMode");
        const Value& tree = item(item(devConfig, member.asEnum().name()), disable);
        return RetType(RetCode::OK, std::nullopt, pyops::item(tree, chainIdx));
    }
    const Value cell = tables::beam_args::memberOf(EnumTraits<CellRFMode>::type(), mode);
    if (!cell.isEnum<CellRFMode>())
        throw ValueError(pysem::repr(mode) + " is not a valid CellRFMode");
    const Value pol = polarisationOf(polar);
    const Value& tree =
        item(item(item(devConfig, cell.asEnum().name()), pol.asEnum().name()), disable);
    return RetType(RetCode::OK, std::nullopt, pyops::item(tree, chainIdx));
}

}  // namespace orv::drivers::quarn
