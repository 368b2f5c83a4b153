/*
 * Switches channels on or off and sets common gains, splitting each request into its polarisation
 * paths and working in the mode held in rfMode. The two operations treat the stored configuration
 * in opposite order. switchChannel writes its flags into both the user and the device tree and
 * then sends the affected chains through setChainConfig. setIcComGain computes and checks its
 * steps first, sends them with a command of their own, and writes them to the device tree only
 * after the module's reply was 0.
 */
#include <tuple>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/trillcell/trillcell.hpp"
#include "orv/drivers/trillcell/trillcell_steps.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_args.hpp"
#include "orv/tables/cali_manager.hpp"

// Channel switches and common gains of the current RF mode, per polarisation. Both keep
// `_dev_config` mirroring what the module was sent.
namespace orv::drivers::trillcell {

namespace {

// Key of the per-channel switch field in both trees; its value is inverted in sense, 1 meaning
// off.
constexpr const char* kDisable = "DISABLE";

// This order fixes the order of storing and sending: HORIZON is handled before VERTICAL.
const POLARIZATION kPaths[] = {POLARIZATION::HORIZON, POLARIZATION::VERTICAL};

// Beam ID 0, the value setDeviceControl treats as the live configuration.
Value sendNoBeam() { return Value(std::int64_t{0}); }

std::int64_t tupleItem(const Value& tuple, std::int64_t index) {
    return quarn::at(tuple, index).asInt();
}

}  // namespace

std::vector<POLARIZATION> TrillCell::polarisationPaths(const Value& polar) {
    if (!polar.isEnum<POLARIZATION>() && !pyops::isInt(polar)) {
        throw ValueError(pysem::repr(polar) + " is not a valid POLARIZATION");
    }
    // The value is read as a set of bits: 1 gives HORIZON, 2 gives VERTICAL and 3 gives both. A
    // value with neither bit leaves the list empty, which setIcComGain turns into a parameter
    // error.
    const std::int64_t bits = tables::beam_args::flagBits(EnumTraits<POLARIZATION>::type(), polar);
    std::vector<POLARIZATION> paths;
    for (POLARIZATION path : kPaths) {
        if (bits & static_cast<std::int64_t>(path)) paths.push_back(path);
    }
    return paths;
}

RetType TrillCell::switchChannel(const Value& channel, const Value& disable, const Value& polar) {
    const std::vector<POLARIZATION> paths = polarisationPaths(polar);
    // Resolved before either tree is touched, so a failure here changes nothing. The member's name
    // is also the key of the mode's subtree.
    const quarn::IcModeResult ic = icModeOf(rfMode);
    if (!ic.ok()) return *ic.failure;
    const std::string& modeName = ic.mode.asEnum().name();
    Value& devMode = quarn::item(devConfig, modeName);
    Value& uiMode = quarn::item(uiConfig, modeName);
    const bool off = pysem::truthy(disable);
    // Stored as the register read-back and the beamformer's switch store it, so the control
    // line carries 0 or 1 among its decimal fields.
    const Value flag(std::int64_t{off ? 1 : 0});
    const char* shown = off ? "True" : "False";

    // Channel 0 stands for every channel; single channels count from 1.
    if (channel == Value(std::int64_t{0})) {
        if (chainIcMap.empty()) throw RuntimeError("no control chain to switch");
        for (POLARIZATION path : paths) {
            // Both trees get the same flag, so the user's view and the register view of a channel
            // agree.
            for (Value* tree : {&uiMode, &devMode}) {
                quarn::fillChannels(quarn::item(quarn::item(*tree, enumName(path)), kDisable),
                                    chainIcMap, numChannelPerIc, flag);
            }
        }
        logger().debug("Set all ui/device config['{}']['{}'] = {}", modeName, kDisable, shown);
        // Every chain was changed, so every chain is sent; the first refusal ends it.
        RetType sent;
        // The loop condition tests the last result, so a refused chain is the last one sent and
        // its result is what the caller gets. Flags stored above stay as they are.
        for (std::size_t c = 0; c < chainIcMap.size() && sent.ok(); ++c) {
            sent = setChainConfig(ic.mode, Value(static_cast<std::int64_t>(c)), sendNoBeam(),
                                  Value(ValueList{}));
        }
        return sent;
    }
    // The tuple holds chain, IC and channel position in that order, and these index the nested
    // lists of the DISABLE field.
    const Value address = convertChainICCh(channel, Value(std::int64_t{-1}));
    const std::int64_t c = tupleItem(address, 0);
    const std::int64_t i = tupleItem(address, 1);
    const std::int64_t k = tupleItem(address, 2);
    for (POLARIZATION path : paths) {
        const std::string& p = enumName(path);
        for (Value* tree : {&uiMode, &devMode}) {
            Value& field = quarn::item(quarn::item(*tree, p), kDisable);
            quarn::at(quarn::at(quarn::at(field, c), i), k) = flag;
        }
        logger().debug("Set device config['{}']['{}']['{}'][{}][{}][{}] = {}", modeName, p,
                       kDisable, c, i, k, shown);
    }
    // One send covers both polarisations, since the channel has the same chain on either path.
    return setChainConfig(ic.mode, Value(c), sendNoBeam(), Value(ValueList{}));
}

RetType TrillCell::sendCommonGain(const std::string& entry, const std::string& argument,
                                  const Value& board, std::int64_t step) {
    RetType reply = invokeEntry(entry, Value(argument));
    // Two kinds of failure are kept apart: a failed exchange is returned as it came, while a
    // completed exchange with a nonzero reply becomes ERROR_CMD with the board and step in its
    // text.
    if (!reply.ok() || reply.data == Value(std::int64_t{0})) return reply;
    RetType refused(RetCode::ERROR_CMD,
                    "[" + sn() + "] Set board: " + pysem::str(board) +
                        " common gain step: " + std::to_string(step) +
                        " to device and return error: " + pysem::str(reply.data));
    logger().error("{}", *refused.msg);
    return refused;
}

RetType TrillCell::setIcComGain(const Value& polar, const Value& board, const Value& common_gain) {
    // Both arguments are converted before any mode check, so an argument that cannot be converted
    // raises even in STANDBY.
    const Value boardNumber = quarn::truncatedValue(board, "board");
    const Value gain(pysem::toFloat(common_gain));
    if (rfMode == Value(CellRFMode::STANDBY)) {
        RetType refused(RetCode::ERROR_CMD, "STANDBY mode not support to assign common gain");
        logger().error("{}", *refused.msg);
        return refused;
    }
    const quarn::IcModeResult ic = icModeOf(rfMode);
    if (!ic.ok()) return *ic.failure;
    const std::vector<POLARIZATION> paths = polarisationPaths(polar);
    // Clamping brings a huge number into the integer range, where the check below still rejects
    // it; the message prints the unclamped number. With one board, 0 and 1 are accepted.
    const std::int64_t b = pysem::clampedInt(boardNumber);
    if (paths.empty() || b < 0 || b > numBoard) {
        RetType refused(RetCode::ERROR_CMD_PARAM,
                        paths.empty() ? pysem::repr(polar) + " holds no polarisation path"
                                      : "Invalid board number: " + pysem::str(boardNumber));
        logger().error("{}", *refused.msg);
        return refused;
    }
    const std::string& modeName = rfMode.asEnum().name();
    const std::int64_t icMode = ic.mode.asEnum().value;
    Value& modeTree = quarn::item(devConfig, modeName);
    tables::CalibrationTableManager& table = cali("_getBoardCOMDR");
    // Steps of one polarisation: (chain, IC, step) per board handled.
    using Pending = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
    // Called only after the module accepted the step. Until then the steps wait in the pending
    // list, so a refused check or command leaves this polarisation's COM_STEP untouched.
    auto store = [&](const std::string& p, const Pending& pending) {
        Value& steps = quarn::item(quarn::item(modeTree, p), "COM_STEP");
        for (const auto& [chain, icIdx, step] : pending) {
            quarn::at(quarn::at(steps, chain), icIdx) = Value(step);
        }
    };
    // One board's step after its check; the check's refusal otherwise.
    auto stepOf = [&](std::int64_t boardIdx, POLARIZATION path, Pending& pending) {
        const Value range = table.getBoardCOMDR(rfMode, Value(boardIdx));
        // Item 1 is the upper end of the board's range for this path; the step counts down from
        // there to the requested gain.
        const double top = pysem::toFloat(quarn::at(quarn::item(range, enumName(path)), 1));
        const std::int64_t step = stepsBelow(top, gain.asFloat());
        // The step is added to the pending list even if this check fails, so callers must test the
        // returned result before using the list.
        RetType check = ownCommonGainCheck(rfMode, Value(boardIdx), gain, Value(path));
        // convertBoard counts boards from 1, while the index here counts from 0: index 0 is looked
        // up as board 1.
        const Value address = convertBoard(Value(boardIdx + 1));
        pending.emplace_back(tupleItem(address, 0), tupleItem(address, 1), step);
        return check;
    };

    RetType result;
    for (POLARIZATION path : paths) {
        const std::string& p = enumName(path);
        const std::int64_t ab = getABValue(Value(path));
        Pending pending;
        // Every board is checked before the single broadcast goes out, so one refusal stops it for
        // all. Taking the last entry below needs numBoard to be at least 1, which the constructor
        // sets.
        if (b == 0) {
            for (std::int64_t idx = 0; idx < numBoard; ++idx) {
                RetType check = stepOf(idx, path, pending);
                if (!check.ok()) return check;
            }
            const std::int64_t step = std::get<2>(pending.back());
            result = sendCommonGain("_setAllCom", allCommonArgument(icMode, ab, step), boardNumber,
                                    step);
        } else {
            RetType check = stepOf(b - 1, path, pending);
            if (!check.ok()) return check;
            const std::int64_t step = std::get<2>(pending.back());
            // The command takes the board counted from 0, so board 1 is sent as 0; the error text
            // keeps the caller's number.
            result = sendCommonGain("_setIcComGain", icCommonArgument(b - 1, icMode, ab, step),
                                    boardNumber, step);
        }
        // Paths are sent one after another, so a failure on VERTICAL leaves an accepted HORIZON
        // step both in the module and in the tree.
        if (!result.ok()) return result;
        store(p, pending);
        if (b != 0) {
            logger().debug("[{}_{}] Set board: {} common gain step: {}", modeName, p, b,
                           std::get<2>(pending.back()));
        }
    }
    return result;
}

}  // namespace orv::drivers::trillcell
