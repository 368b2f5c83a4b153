#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orv/pysem/value.hpp"

// User gains and phases of the dual-polarisation module to its register steps, and the
// argument texts of its common-gain commands. Pure: trees in, steps and texts out, no I/O.
namespace orv::drivers::trillcell {

inline constexpr std::int64_t kFullTurn = 360;      // degrees
inline constexpr double kPhaseStepDegrees = 5.625;  // 64 steps per turn
inline constexpr std::int64_t kMaxGainStep = 15;    // common and element steps run 0 ... 15
// The polarisation branches of the configuration trees, in their order.
inline constexpr const char* kPolarisations[] = {"HORIZON", "VERTICAL"};

// The phase after the offsets: the sum rounded to one decimal (ties to even), in [0, 360).
double wrappedDegrees(double sum);
// Whole phase steps in `degrees`, truncated.
std::int64_t phaseStep(double degrees);
// Whole 0.5 dB steps from `gain` up to `top`, truncated toward zero.
std::int64_t stepsBelow(double top, double gain);
// 15 for a channel at the common gain, one less per whole 0.5 dB above it.
std::int64_t elementStep(double gain, double commonGain);

// What one IC of one polarisation is converted against.
struct IcRanges {
    const Value* dr = nullptr;  // the polarisation's device-wide range [lowest, highest]
    double drLow = 0, drHigh = 0;
    double comLow = 0, comHigh = 0;
    double eleDR = 0;  // the widest spread of the IC's gains
};

// How far an IC's conversion got; every stage but None names its refusal.
enum class IcFailure { None, Range, Spread, CommonStep, ElementStep };

// One IC of one polarisation: every channel's phase, the gain bounds, the common step and
// the element steps up to the first refused one.
struct IcSteps {
    std::vector<double> degrees;
    std::vector<std::int64_t> phase;
    double lowest = 99;
    double highest = -99;
    double comGain = 0;
    std::int64_t comStep = 0;
    std::vector<double> aboveCommon;  // each channel's gain above the common gain
    std::vector<std::int64_t> element;
    IcFailure failure = IcFailure::None;
    std::string message;  // the refusal, starting with the traced operation name
};

// `phaseSums` are requested phase plus kit and calibration offsets, one per channel.
IcSteps icSteps(const std::vector<double>& gains, const std::vector<double>& phaseSums,
                const IcRanges& ranges, const std::string& traceName);

// One IC's conversion, for the log.
struct IcReport {
    const char* polarisation;
    std::int64_t ic = 0;
    const Value* dr;  // the polarisation's device-wide range, inside the calibration table
    IcSteps steps;
};

// One user configuration of one chain in register steps; the reports point into the
// calibration table it was converted with.
struct ConfigSteps {
    Value device;                   // the device configuration with the chain's steps written in
    std::vector<IcReport> reports;  // in conversion order, the refused IC last
    std::optional<std::string> failure;
};

// What a chain is converted with: the calibration table, the selected kit's record, the RF
// mode's name and the layout.
struct ChainContext {
    const Value& caliTable;
    const Value& kit;
    const std::string& mode;
    std::int64_t chain;
    std::int64_t ics;
    std::int64_t channelsPerIc;
};

// Converts `user` (one mode's user-unit tree of both polarisations) for one chain into a
// copy of `device`, HORIZON first, stopping at the first refused IC. A tree of the wrong
// shape raises the host error Python's indexing would (KeyError, IndexError, TypeError).
ConfigSteps configurationSteps(const Value& user, Value device, const ChainContext& chain,
                               const std::string& traceName);

// "<board idx>,<IC mode>,<A/B>,<step>" of "COM_CH_IC_CTRL".
std::string icCommonArgument(std::int64_t boardIdx, std::int64_t icMode, std::int64_t ab,
                             std::int64_t step);
// "<IC mode>,<A/B>,<step>" of "ALL_COM_CH_CTRL".
std::string allCommonArgument(std::int64_t icMode, std::int64_t ab, std::int64_t step);

}  // namespace orv::drivers::trillcell
