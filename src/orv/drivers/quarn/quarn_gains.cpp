/*
 * Stores channel gains and phases in the configuration branch of the current mode, then applies
 * them to the device. Both public setters start with setChannelParam, which yields the modes and
 * one pointer per polarisation branch. The store loops and the rollback write through these
 * pointers, so they change `uiConfig` itself and not a copy. ownIcChannelGainCheck judges the
 * gains, and only a failed ownDeviceControl starts the rollback. With a falsy applySetting the
 * call ends once the values are stored.
 */
#include <fmt/format.h>

#include <string>
#include <tuple>
#include <variant>

#include "orv/base/enums.hpp"
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/cali_manager.hpp"

// Gains in dB and phases in degrees into `_ui_config`, checked against the calibration
// ranges, then applied through device control. A failed apply puts every channel the call
// wrote back to the top of the mode's range (phase 0 for the per-channel setter).
namespace orv::drivers::quarn {

namespace {

// Gives a reference to the channel list at branch[field][c][i], so assigning through it changes
// the stored configuration.
Value& channels(Value& branch, const char* field, std::int64_t c, std::int64_t i) {
    return at(at(item(branch, field), c), i);
}

// The list is not copied: the returned reference is good only while `v` lives and keeps its items.
const ValueList& sequenceArg(const Value& v, const char* what) {
    if (!v.isSequence())
        throw TypeError(std::string(what) + " must be a list, not " + v.typeName());
    return v.items();
}

// Each gain of `gains` plus the common gain, in channel order.
Value plus(const Value& gains, const Value& common) {
    // Builds a new list and leaves `gains` as it was: [10, 11, 12, 13] with a common gain of 1.5
    // gives [11.5, 12.5, 13.5, 14.5].
    ValueList out;
    for (const Value& g : gains.items()) out.push_back(pyops::add(g, common));
    return Value(std::move(out));
}

using IcAddress = std::pair<std::int64_t, std::int64_t>;  // (chain, IC on the chain)

}  // namespace

// Without a polarisation the gain check gets an empty Value. Otherwise the branch key picks one
// single member, so a request for both polarisations is checked one branch at a time.
Value Quarn::GainSetting::checkPolar(const std::string& key) const {
    if (polar.isNone()) return Value();
    return Value(key == "HORIZON" ? POLARIZATION::HORIZON : POLARIZATION::VERTICAL);
}

// Gathers what a setter needs before it stores anything. A failed mode query, a mode with no IC
// mode, and STANDBY come back as a RetType in place of the setting, so callers must test the
// variant first.
std::variant<Quarn::GainSetting, RetType> Quarn::setChannelParam(const Value& polar) {
    RetType current = currentRFMode();
    if (!current.ok()) return current;
    GainSetting setting;
    setting.mode = current.data;
    const IcModeResult ic = icModeOf(setting.mode);
    if (!ic.ok()) return *ic.failure;
    setting.icMode = ic.mode;
    if (setting.icMode == Value(ICMode::STANDBY)) {
        RetType refused(RetCode::ERROR_METHOD_NOT_SUPPORT,
                        "STANDBY mode not support to assign gain/phase");
        logger().error("{}", *refused.msg);
        return refused;
    }
    Value& branch = item(uiConfig, pyops::memberName(setting.icMode));
    // With one polarisation the tree has no polarisation level: the mode's branch is used directly
    // under the key "NONE", and `polar` is ignored without being validated.
    if (numPolarization <= 1) {
        setting.branches.emplace_back("NONE", &branch);
        return setting;
    }
    setting.polar = polarisationOf(polar);
    const std::int64_t bits = setting.polar.asEnum().value;
    for (POLARIZATION each : {POLARIZATION::HORIZON, POLARIZATION::VERTICAL}) {
        // The member's value is used as a bit mask, so a value holding both bits adds both
        // branches, HORIZON first. That order also decides which branch is filled first from the
        // caller's lists.
        if (bits & static_cast<std::int64_t>(each)) {
            const std::string name = enumName(each);
            setting.branches.emplace_back(name, &item(branch, name));
        }
    }
    return setting;
}

// Element 1 of the range is the top. The range is keyed by polarisation except under "NONE", where
// it is indexed directly.
Value Quarn::rangeTop(const Value& icMode, const std::string& branchKey) {
    const Value range = cali("getDR").getDR(icMode).data;
    return at(branchKey == "NONE" ? range : item(range, branchKey), 1);
}

// Channel 0 addresses every channel and takes gains and phases as lists; another number addresses
// one channel and takes a single value for each.
RetType Quarn::setChannelGainPhase(const Value& channel, const Value& gain_db,
                                   const Value& phase_deg, const Value& polar, const Value& board,
                                   const Value& applySetting, ValuesTaken* taken) {
    const Value ch = truncatedValue(channel, "channel");
    const Value b = truncatedValue(board, "board");
    auto prepared = setChannelParam(polar);
    if (auto* failed = std::get_if<RetType>(&prepared)) return *failed;
    const GainSetting& s = std::get<GainSetting>(prepared);
    const std::string where = "config['" + pyops::memberName(s.icMode) + "']['GAIN'/'PHASE']";
    // Declared out here because the rollback at the end needs the single channel's address again.
    std::int64_t c = 0, i = 0, k = 0;

    if (ch == Value(std::int64_t{0})) {
        const ValueList& gains = sequenceArg(gain_db, "gain_db");
        const ValueList& phases = sequenceArg(phase_deg, "phase_deg");
        // A caller that passes `taken` can see how many gains and phases were used, even when an
        // exception ends the call; otherwise a local counter serves.
        ValuesTaken local;
        ValuesTaken& t = taken ? *taken : local;
        // Taken from the front as the values are stored, so a short list fails at the first
        // channel it cannot fill, with the channels before it kept.
        auto next = [](const ValueList& list, std::size_t& used) -> const Value& {
            if (used >= list.size()) throw IndexError("pop from empty list");
            return list[used++];
        };
        // Values are used up by polarisation, chain, IC, then channel. With chainIcMap {4}, four
        // channels per IC and two branches, a call takes 32 gains: the first 16 fill HORIZON, the
        // next 16 VERTICAL.
        for (const auto& [key, branch] : s.branches) {
            for (c = 0; c < static_cast<std::int64_t>(chainIcMap.size()); ++c) {
                for (i = 0; i < chainIcMap[static_cast<std::size_t>(c)]; ++i) {
                    for (k = 0; k < numChannelPerIc; ++k) {
                        at(channels(*branch, "GAIN", c, i), k) = next(gains, t.gains);
                        at(channels(*branch, "PHASE", c, i), k) = next(phases, t.phases);
                    }
                    // The check reads the gains just stored, so on a refusal this IC already holds
                    // the new values, while the ICs after it are untouched.
                    const Value& icGains = channels(*branch, "GAIN", c, i);
                    RetType checked = ownIcChannelGainCheck(s.mode, Value(i), icGains, Value(),
                                                            s.checkPolar(key));
                    if (!checked.ok()) {
                        logger().error("Set All Channel GainPhase failed: {}", pysem::str(icGains));
                        return checked;
                    }
                }
            }
            logger().debug("Set ALL Channel GainPhase into {} = {}/{}", where,
                           pysem::str(item(*branch, "GAIN")), pysem::str(item(*branch, "PHASE")));
        }
    } else {
        // The address is turned into plain integers inside the lambda, since the converted Value
        // does not outlive it.
        std::tie(c, i, k) = [&] {
            const Value address = convertChainICCh(ch, b);
            return std::tuple(at(address, 0).asInt(), at(address, 1).asInt(),
                              at(address, 2).asInt());
        }();
        for (const auto& [key, branch] : s.branches) {
            // The new gain goes in before the check because the check takes the whole IC's gain
            // list, with the other channels at their stored values.
            at(channels(*branch, "GAIN", c, i), k) = gain_db;
            at(channels(*branch, "PHASE", c, i), k) = phase_deg;
            RetType checked = ownIcChannelGainCheck(
                s.mode, Value(i), channels(*branch, "GAIN", c, i), Value(), s.checkPolar(key));
            if (!checked.ok()) return checked;
            logger().debug("Set Channel GainPhase into {}[{}][{}][{}] = {}/{}", where, c, i, k,
                           pysem::percentFormat("%.2f", gain_db),
                           pysem::percentFormat("%d", phase_deg));
        }
    }

    // Under custom calibration the values are stored and the call reports success without device
    // control.
    if (!pysem::truthy(applySetting) || isCustomCalibration()) return RetType();
    RetType applied = ownDeviceControl(s.icMode, Value(std::int64_t{0}), Value());
    if (applied.ok()) return applied;
    // Only the configuration is reset here: nothing is sent again, and the caller gets the failed
    // reply. The earlier values were not kept, so they cannot be restored.
    for (const auto& [key, branch] : s.branches) {
        const Value top = rangeTop(s.icMode, key);
        if (ch == 0) {
            fillChannels(item(*branch, "GAIN"), chainIcMap, numChannelPerIc, top);
            fillChannels(item(*branch, "PHASE"), chainIcMap, numChannelPerIc,
                         Value(std::int64_t{0}));
        } else {
            at(channels(*branch, "GAIN", c, i), k) = top;
            at(channels(*branch, "PHASE", c, i), k) = Value(std::int64_t{0});
        }
    }
    return applied;
}

// Board 0 means all boards, with one gain list per board in `ch_gain`; boards 1 to numBoard take
// one flat list of channel gains.
RetType Quarn::setIcChannelGain(const Value& board, const Value& ch_gain, const Value& common_gain,
                                const Value& polar, const Value& applySetting) {
    if (auto refusal = refuseWhenCustomCalibration("setIcChannelGain")) return *refusal;
    const Value given = truncatedValue(board, "board");
    const std::int64_t b = pysem::clampedInt(given);
    // Called only for its type check, which has to come before the helpers read the items of
    // `ch_gain`.
    sequenceArg(ch_gain, "ch_gain");
    auto prepared = setChannelParam(polar);
    if (auto* failed = std::get_if<RetType>(&prepared)) return *failed;
    const GainSetting& s = std::get<GainSetting>(prepared);
    if (b < 0 || b > numBoard) return refuseGain("Invalid board number: " + pysem::str(given));

    RetType stored =
        b == 0 ? setAllIcGains(s, ch_gain, common_gain) : setOneIcGain(s, b, ch_gain, common_gain);
    if (!stored.ok()) return stored;
    if (!pysem::truthy(applySetting) || isCustomCalibration()) return RetType();
    RetType applied = ownDeviceControl(s.icMode, Value(std::int64_t{0}), Value());
    if (applied.ok()) return applied;

    std::vector<IcAddress> written;
    // Board 0 expands to boards 1 to numBoard, another number to itself alone: with four boards, 0
    // visits 1, 2, 3, 4 and 3 visits only 3.
    for (std::int64_t n = b == 0 ? 1 : b; n <= (b == 0 ? numBoard : b); ++n) {
        const Value address = convertBoard(Value(n));
        written.emplace_back(at(address, 0).asInt(), at(address, 1).asInt());
    }
    for (const auto& [key, branch] : s.branches) {
        const Value top = rangeTop(s.icMode, key);
        for (const auto& [c, i] : written) {
            for (std::int64_t k = 0; k < numChannelPerIc; ++k) {
                at(channels(*branch, "GAIN", c, i), k) = top;
            }
        }
    }
    return applied;
}

// The common gain's type and both outer list lengths are checked before anything is stored. The
// length of each inner list is checked only when its board is reached, so a wrong list for board 3
// returns with boards 1 and 2 of that branch already stored.
RetType Quarn::setAllIcGains(const GainSetting& s, const Value& chGain, const Value& commonGain) {
    if (!commonGain.isNone() && !commonGain.isSequence()) {
        return refuseGain("Invalid common_gain type! Please pass list type for all boards.");
    }
    const ValueList& boards = chGain.items();
    const auto boardCount = static_cast<std::int64_t>(boards.size());
    if (boardCount != numBoard) {
        return refuseGain(
            fmt::format("The length of board list should be {} not {}", numBoard, boardCount));
    }
    // Every board needs its own common gain; a short list must not leave boards half-checked.
    if (!commonGain.isNone() && static_cast<std::int64_t>(commonGain.items().size()) != numBoard) {
        return refuseGain(fmt::format("The length of common gain list should be {} not {}",
                                      numBoard, commonGain.items().size()));
    }
    for (const auto& [key, branch] : s.branches) {
        ValueList storedLists;
        for (std::int64_t idx = 0; idx < numBoard; ++idx) {
            // convertBoard counts boards from 1, while the caller's lists and the gain check use
            // the index from 0.
            const Value address = convertBoard(Value(idx + 1));
            const std::int64_t c = at(address, 0).asInt();
            const std::int64_t i = at(address, 1).asInt();
            const Value& list = boards[static_cast<std::size_t>(idx)];
            const auto length = static_cast<std::int64_t>(sequenceArg(list, "ch_gain").size());
            if (length != numChannelPerIc) {
                return refuseGain(fmt::format("The length of channel gain list should be {} not {}",
                                              numChannelPerIc, length));
            }
            const Value common =
                commonGain.isNone() ? Value() : commonGain.items()[static_cast<std::size_t>(idx)];
            // The check gets the channel gains and the common gain separately; the sum is formed
            // afterwards, for storing only.
            RetType checked =
                ownIcChannelGainCheck(s.mode, Value(idx), list, common, s.checkPolar(key));
            if (!checked.ok()) {
                logger().error("Set All IC Gain failed: {}", pysem::str(list));
                return checked;
            }
            Value values = list;
            if (!common.isNone()) {
                logger().debug("{}:Ori   channel gain: {} + {}", i, pysem::str(list),
                               pysem::percentFormat("%f", common));
                values = plus(list, common);
                logger().debug("{}:Final channel gain: {}", i, pysem::str(values));
            }
            for (std::int64_t k = 0; k < numChannelPerIc; ++k) {
                at(channels(*branch, "GAIN", c, i), k) = at(values, k);
            }
            storedLists.push_back(values);
        }
        logger().debug("Set All IC Gain: {}", pysem::str(Value(std::move(storedLists))));
    }
    return RetType();
}

// Each branch is checked just before it is written. If the second polarisation is refused, the
// first already holds the new gains.
RetType Quarn::setOneIcGain(const GainSetting& s, std::int64_t board, const Value& chGain,
                            const Value& commonGain) {
    const auto length = static_cast<std::int64_t>(chGain.items().size());
    if (length != numChannelPerIc) {
        return refuseGain(fmt::format("The length of channel gain list should be {} not {}",
                                      numChannelPerIc, length));
    }
    const Value address = convertBoard(Value(board));
    const std::int64_t c = at(address, 0).asInt();
    const std::int64_t i = at(address, 1).asInt();
    for (const auto& [key, branch] : s.branches) {
        // The board number is lowered by one to match the index from 0 that the all-boards path
        // passes.
        RetType checked =
            ownIcChannelGainCheck(s.mode, Value(board - 1), chGain, commonGain, s.checkPolar(key));
        if (!checked.ok()) return checked;
        Value values = chGain;
        if (!commonGain.isNone()) {
            logger().debug("Ori   channel gain: {} + {}", pysem::str(chGain),
                           pysem::percentFormat("%f", commonGain));
            values = plus(chGain, commonGain);
            logger().debug("Final channel gain: {}", pysem::str(values));
        }
        logger().debug("[{}] Set IC Gain:{} into config['{}']['GAIN'][{}][{}]", key,
                       pysem::str(values), pyops::memberName(s.mode), c, i);
        for (std::int64_t k = 0; k < numChannelPerIc; ++k) {
            at(channels(*branch, "GAIN", c, i), k) = at(values, k);
        }
    }
    return RetType();
}

}  // namespace orv::drivers::quarn
