/*
 * Tests gains by comparing them with limits read from the calibration manager and answers with a
 * RetType. checkIcChannelGain hands a list of gains to checkOnePolarisation, once or per
 * polarisation, which tests the common gain first, then the element gains' spread, and the total
 * range only when no common gain is given. checkDR is a separate path for one gain against a
 * mode's range. The own... methods decide on each call whether the host's replacement or the
 * built-in check runs. Values outside a limit come back as refusals, while arguments of the wrong
 * type throw Python-style errors.
 */
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "orv/base/enums.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"
#include "orv/tables/table_db.hpp"

// Requested gains against the loaded calibration table's ranges: common gain per board,
// element gains per IC, total channel gains, and a beam's gain against the device's range.
// Nothing is sent and no tree changes; a refusal is logged and answered ERROR_BF_GAIN.
namespace orv::drivers::quarn {

namespace {

constexpr double kGainGrid = 0.5;  // dB, a power of two: dividing by it is exact

// x % 0.5 == 0 exactly, as Python's float remainder gives it: a finite x whose quotient by the
// grid is whole, without the remainder's library call a steering call's check paid for. From
// 2**52 on every double is whole (and the quotient might overflow); an integer is always on it.
bool onGainGrid(const Value& gain) {
    if (!gain.isNumber()) {
        throw TypeError("unsupported operand type(s) for %: '" + gain.typeName() + "' and 'float'");
    }
    if (!gain.isFloat()) return true;
    constexpr double kAllWhole = 0x1p52;
    const double x = gain.asFloat();
    // NaN and the infinities count as off the grid and must leave before the integer cast below,
    // which is undefined for them.
    if (!std::isfinite(x)) return false;
    if (std::fabs(x) >= kAllWhole) return true;
    // Below 2**52 the quotient stays under 2**53, so the cast cannot overflow. It cuts toward
    // zero: 3.5 gives 7 and passes, 3.3 gives about 6.6, is cut to 6 and fails.
    const double steps = x / kGainGrid;
    return static_cast<double>(static_cast<std::int64_t>(steps)) == steps;
}

std::string oneDecimal(const Value& v) { return pysem::percentFormat("%1.1f", v); }

// The caller starts its scan from front(), so an empty list has to throw here. The reference
// points into `gain` and must not outlive it.
const ValueList& gainList(const Value& gain) {
    if (!gain.isSequence()) throw TypeError("'" + gain.typeName() + "' object is not iterable");
    if (gain.items().empty()) throw ValueError("min() arg is an empty sequence");
    return gain.items();
}

// Why `gain` lies outside the dynamic range `dr` (per polarisation name unless `polar` is
// None), or none.
std::optional<std::string> outsideDR(const Value& dr, const Value& gain, const Value& polar) {
    // Without a polarisation one pass runs with `dr` itself as the [min, max] pair, and HORIZON
    // only supplies the name in the message.
    std::array<POLARIZATION, 2> checked{POLARIZATION::HORIZON};
    std::size_t count = 1;
    if (!polar.isNone()) {
        // The polarisation is read as a bit mask: a value holding both bits has both ranges
        // checked, horizontal first, and the first violation found is the one reported.
        const std::int64_t bits = polarisationOf(polar).asEnum().value;
        count = 0;
        for (POLARIZATION each : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
            if (bits & static_cast<std::int64_t>(each)) checked[count++] = each;
        }
    }
    for (std::size_t p = 0; p < count; ++p) {
        const std::string& name = enumName(checked[p]);
        const Value& range = polar.isNone() ? dr : item(dr, name);
        // Both bounds are inclusive: for a range of [0, 20], 0 and 20 pass while 20.5 is refused.
        if (pysem::less(gain, at(range, 0))) {
            return "[" + name + "] Gain:" + oneDecimal(gain) +
                   " < Min DR:" + oneDecimal(at(range, 0));
        }
        if (pysem::less(at(range, 1), gain)) {
            return "[" + name + "] Gain:" + oneDecimal(gain) +
                   " > Max DR:" + oneDecimal(at(range, 1));
        }
    }
    return std::nullopt;
}

}  // namespace

RetType Quarn::refuseGain(const std::string& message) const {
    // The message goes in as an argument, not as the format string, so braces inside it are not
    // taken for placeholders.
    logger().error("{}", message);
    return RetType(RetCode::ERROR_BF_GAIN, message);
}

// Guards the manager pointer for the checks here. `operation` names the method about to be called
// and serves only to word the error as Python does for an attribute of None.
tables::CalibrationTableManager& Quarn::cali(const char* operation) const {
    if (!caliMgt_) {
        throw AttributeError(std::string("'NoneType' object has no attribute '") + operation + "'");
    }
    return *caliMgt_;
}

// checkOnePolarisation calls this instead of checkCommonGain, so a host replacement also takes
// effect inside the channel check.
RetType Quarn::ownCommonGainCheck(const Value& mode, const Value& boardIdx,
                                  const Value& userComGain, const Value& polar) {
    if (!hostReplaces("_checkCommonGain")) {
        return checkCommonGain(mode, boardIdx, userComGain, polar);
    }
    return callHost("_checkCommonGain", {mode, boardIdx, userComGain, polar});
}

RetType Quarn::ownIcChannelGainCheck(const Value& mode, const Value& boardIdx, const Value& gain,
                                     const Value& userComGain, const std::optional<Value>& polar) {
    if (!hostReplaces("_checkIcChannelGain")) {
        return checkIcChannelGain(mode, boardIdx, gain, userComGain, polar.value_or(Value()));
    }
    // An absent `polar` is left out of the host call rather than sent as None, so the host
    // function receives one argument fewer.
    if (!polar) return callHost("_checkIcChannelGain", {mode, boardIdx, gain, userComGain});
    return callHost("_checkIcChannelGain", {mode, boardIdx, gain, userComGain, *polar});
}

RetType Quarn::ownDRCheck(const Value& mode, const Value& gain, const Value& polar) {
    if (!hostReplaces("_checkDR")) return checkDR(mode, gain, polar);
    return callHost("_checkDR", {mode, gain, polar});
}

RetType Quarn::checkCommonGain(const Value& mode, const Value& boardIdx, const Value& userComGain,
                               const Value& polar) {
    // A refusal here ends the check before the calibration manager is touched.
    if (auto refusal = refuseWhenCustomCalibration("_checkCommonGain")) return *refusal;
    Value com = cali("_getBoardCOMDR").getBoardCOMDR(mode, boardIdx);
    // With several polarisations the board's answer is keyed by polarisation name, each entry a
    // [min, max] pair; otherwise it is the pair itself.
    if (numPolarization > 1) com = item(com, pyops::memberName(polar));
    // Boards are indexed from 0 but named from 1 in messages: index 0 reads Board_1.
    const std::string board = "Board_" + pysem::str(pyops::add(boardIdx, Value(std::int64_t{1})));
    if (pysem::less(userComGain, at(com, 0)) || pysem::less(at(com, 1), userComGain)) {
        return refuseGain(board + ": common_gain:" + oneDecimal(userComGain) + " not in range(" +
                          pysem::str(com) + ")!");
    }
    if (!onGainGrid(userComGain)) {
        return refuseGain(board + ": common_gain:" + oneDecimal(userComGain) +
                          " must be multiples of 0.5 db!");
    }
    return RetType();
}

// Bounds the element gains of one IC by `eleLimit`. With a common gain they must lie within 0 to
// the limit; without one only their spread counts. For a limit of 10, [5, 14] passes without a
// common gain (spread 9) but is refused with one, because 14 exceeds 10.
RetType Quarn::checkELEDR(const Value& eleLimit, const Value& gain, const Value& comGain) const {
    const ValueList& gains = gainList(gain);
    Value smallest = gains.front();
    Value largest = gains.front();
    for (const Value& g : gains) {
        if (pysem::less(g, smallest)) smallest = g;
        if (pysem::less(largest, g)) largest = g;
    }
    if (!comGain.isNone()) {
        if (pysem::less(smallest, Value(std::int64_t{0}))) {
            return refuseGain(pysem::percentFormat("CheckELEDR: %1.1f lower than 0", smallest));
        }
        if (pysem::less(eleLimit, largest)) {
            return refuseGain("CheckELEDR: " + oneDecimal(largest) +
                              " exceed the max limit: " + oneDecimal(eleLimit));
        }
    }
    // With a common gain the two tests above already keep the spread within the limit, so this one
    // decides the case without it.
    if (pysem::less(eleLimit, pyops::subtract(largest, smallest))) {
        return refuseGain("CheckELEDR: Difference of ELE gains: " + pysem::str(gain) +
                          " are over the range: " + oneDecimal(eleLimit));
    }
    return RetType();
}

RetType Quarn::checkIcChannelGain(const Value& mode, const Value& boardIdx, const Value& gain,
                                  const Value& userComGain, const Value& polar) {
    if (auto refusal = refuseWhenCustomCalibration("_checkIcChannelGain")) return *refusal;
    if (!gain.isList()) throw TypeError("gain must be a list, not " + gain.typeName());
    // The name set here is read back through trace_name::get() in the max and min gain messages of
    // checkOnePolarisation.
    trace_name::set("CheckGainRange");
    try {
        if (numPolarization <= 1)
            return checkOnePolarisation(mode, boardIdx, gain, userComGain, polar);
        if (!polar.isNone()) {
            return checkOnePolarisation(mode, boardIdx, gain, userComGain, polarisationOf(polar));
        }
        // The beam-table manager names no polarisation: every one must pass.
        for (POLARIZATION each : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
            RetType checked = checkOnePolarisation(mode, boardIdx, gain, userComGain, Value(each));
            if (!checked.ok()) return checked;
        }
        // Success carries the gain list back as the answer's data, just as checkOnePolarisation
        // does.
        return RetType(RetCode::OK, std::nullopt, gain);
    } catch (const tables::TableDbError& e) {
        // A table error already holds a complete answer, which is logged and returned in place of
        // a gain refusal; type and value errors still reach the caller.
        logger().error("Exception: {}", e.ret().str());
        return e.ret();
    }
}

RetType Quarn::checkOnePolarisation(const Value& mode, const Value& boardIdx, const Value& gain,
                                    const Value& userComGain, const Value& polar) {
    if (!userComGain.isNone()) {
        RetType common = ownCommonGainCheck(mode, boardIdx, userComGain, polar);
        if (!common.ok()) return common;
    }
    // Returns by value, since `range` is the lambda's own parameter and a reference into it would
    // dangle.
    auto forPolarisation = [&](Value range) {
        return numPolarization > 1 ? item(range, pyops::memberName(polar)) : range;
    };
    const Value eleLimit = forPolarisation(cali("_getBoardELEDR").getBoardELEDR(mode, boardIdx));
    RetType spread = checkELEDR(eleLimit, gain, userComGain);
    if (!spread.ok()) return spread;
    // Without a common gain the values are totals, so they must lie between the common minimum and
    // the common maximum plus the element limit. A common range of [10, 20] and a limit of 12
    // allow 10 to 32, both ends included.
    if (userComGain.isNone()) {
        const Value com = forPolarisation(cali("_getBoardCOMDR").getBoardCOMDR(mode, boardIdx));
        const Value& comMin = at(com, 0);
        const Value maxGain = pyops::add(at(com, 1), eleLimit);
        const std::string modeName = pyops::memberName(mode);
        for (const Value& g : gain.items()) {
            if (pysem::less(maxGain, g)) {
                return refuseGain(trace_name::get() + ": " + pysem::percentFormat("%f", g) +
                                  " > max gain(" + oneDecimal(maxGain) + ") in " + modeName +
                                  " mode");
            }
            if (pysem::less(g, comMin)) {
                return refuseGain(trace_name::get() + ": " + pysem::percentFormat("%f", g) +
                                  " < min gain(" + oneDecimal(comMin) + ") in " + modeName +
                                  " mode");
            }
        }
    }
    return RetType(RetCode::OK, std::nullopt, gain);
}

RetType Quarn::checkDR(const Value& mode, const Value& gain, const Value& polar) {
    if (auto refusal = refuseWhenCustomCalibration("_checkDR")) return *refusal;
    tables::CalibrationTableManager& ranges = cali("getDR");
    // Filled while the manager is held and reported after the block, so the refusal is logged once
    // the hold has ended.
    std::optional<std::string> refused;
    {
        // Read in place where the manager keeps it, under its lock; else getDR's copy.
        const auto held = ranges.hold();
        // Declared outside the branch because `range` may point at its data, which must last until
        // the comparison is done.
        RetType dr;
        const Value* range = ranges.drView(mode);
        if (!range) {
            dr = ranges.getDR(mode);
            // A mode without a range (STANDBY) or a failed lookup is the answer, not a crash.
            if (!dr.ok()) return dr;
            range = &dr.data;
        }
        // A None range is refused as well, with the lookup's own message where there is one.
        refused = range->isNone() ? dr.msg.value_or("No DR for this mode")
                                  : outsideDR(*range, gain, polar);
    }
    if (refused) return refuseGain(*refused);
    if (!onGainGrid(gain)) {
        return refuseGain(pysem::percentFormat("Gain:%1.1f must be multiples of 0.5 db!", gain));
    }
    return RetType();
}

}  // namespace orv::drivers::quarn
