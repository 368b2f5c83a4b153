#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/pysem/value.hpp"

// Between the interface's numbering (boards and channels from 1) and the chain lines'
// (chain, IC on the chain, channel on the IC, all from 0), and the phase grid the
// calibration table is looked up on. Pure: no state, no I/O, no logging.
namespace orv::drivers::quarn {

struct Layout {
    std::int64_t numBoard;
    std::int64_t numIcPerBoard;
    std::int64_t numChannelPerIc;
    const ChainIcMap& chains;
};

struct ChannelAddress {
    std::int64_t chain = 0;
    std::int64_t ic = 0;
    std::int64_t channel = 0;
    std::int64_t usedChannel = 0;            // the number after any reduction
    std::optional<std::string> reducedFrom;  // the given number, when it lay beyond the device
};

// `board` -1 counts `channel` over the whole device. A number beyond the device's channels
// is reduced modulo their count; one beyond a board runs on into the next boards. `channel`
// is an int of any size; a board past int64 comes as the nearest int64, which lands past the
// last chain as it does.
ChannelAddress convertChainICCh(const Value& channel, std::int64_t board, const Layout& layout);

// (chain, IC on the chain) of the board's last IC; (0, 0) past the last chain.
std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board, const Layout& layout);

// `deg` rounded to a correctly rounded tenth, then reduced to [0, 360); with `divide`, snapped
// to the nearest multiple of `step` (a half step goes up) as an int in 0..359. An int `deg`
// without `divide` stays an int. The caller refuses a step below 1.
Value phaseDegShift(const Value& deg, std::int64_t step, bool divide);
// phaseDegShift with `divide` of a number already read as a double, rounded to a tenth first.
std::int64_t snappedPhaseOfTenth(double deg, std::int64_t step);

// The grid of one step, with what the snap reads of the step alone worked out once: steering
// snaps a few dozen phases on the same grid a call.
struct PhaseGrid {
    static constexpr std::int64_t kTurn = 360;
    static constexpr double kTenthMargin = 0.06;  // see snappedClearOfHalfStep

    explicit PhaseGrid(std::int64_t stepSize)
        : step(stepSize),
          size(static_cast<double>(stepSize)),
          dividesTurn(stepSize >= 1 && kTurn % stepSize == 0),
          margin(kTenthMargin / size) {}

    std::int64_t step;
    double size;       // the step as a double
    bool dividesTurn;  // a step of at least 1 that divides a turn
    double margin;     // the tenth's margin in steps
};

// The snap of `deg` straight from the double, where rounding it to a tenth first cannot
// change the answer: the snap only changes at a half step, and the tenth lies within 0.05 of
// `deg` (0.0501 with its own rounding), so a `deg` further than 0.06 from every half step
// snaps as its tenth does. That needs a step that divides a turn (the snap then repeats every
// turn, whatever the reduction did) and a `deg` small enough that deg / step is off by far
// less than the margin (its errors, a few ulps of it, are). kNotClear near a half step, for a
// NaN or a large `deg` (a snap is never negative: no optional to carry through a hot loop).
constexpr std::int64_t kNotClear = -1;
inline std::int64_t snappedClearOfHalfStep(double deg, const PhaseGrid& grid) {
    constexpr double kLargestClear = 1e6;
    if (!(std::fabs(deg) < kLargestClear) || !grid.dividesTurn) return kNotClear;
    const double steps = deg / grid.size;
    auto below = static_cast<std::int64_t>(steps);  // floor without the library call
    if (static_cast<double>(below) > steps) --below;
    const double fraction = steps - static_cast<double>(below);
    if (std::fabs(fraction - 0.5) <= grid.margin) return kNotClear;
    const std::int64_t snapped = (below + (fraction > 0.5 ? 1 : 0)) * grid.step;
    if (snapped >= 0 && snapped < PhaseGrid::kTurn) return snapped;  // no division for most
    const std::int64_t reduced = snapped % PhaseGrid::kTurn;
    return reduced < 0 ? reduced + PhaseGrid::kTurn : reduced;
}

// phaseDegShift with `divide` of a number already read as a double. Inline: steering snaps
// a few dozen a call.
inline std::int64_t snappedPhase(double deg, const PhaseGrid& grid) {
    const std::int64_t clear = snappedClearOfHalfStep(deg, grid);
    return clear != kNotClear ? clear : snappedPhaseOfTenth(deg, grid.step);
}
inline std::int64_t snappedPhase(double deg, std::int64_t step) {
    return snappedPhase(deg, PhaseGrid(step));
}

}  // namespace orv::drivers::quarn
