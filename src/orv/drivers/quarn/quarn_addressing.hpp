#pragma once

#include <cstdint>
#include <optional>

#include "orv/base/value.hpp"
#include "orv/drivers/quarn/quarn_config.hpp"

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
    std::int64_t usedChannel = 0;             // the number after any reduction
    std::optional<std::int64_t> reducedFrom;  // set when the number lay beyond the device
};

// `board` -1 counts `channel` over the whole device. A number beyond the device's channels
// is reduced modulo their count; one beyond a board runs on into the next boards.
ChannelAddress convertChainICCh(std::int64_t channel, std::int64_t board, const Layout& layout);

// (chain, IC on the chain) of the board's last IC; (0, 0) past the last chain.
std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board, const Layout& layout);

// `deg` rounded to a correctly rounded tenth, then reduced to [0, 360); with `divide`, snapped
// to the nearest multiple of `step` (a half step goes up) as an int in 0..359. An int `deg`
// without `divide` stays an int. The caller refuses a step below 1.
Value phaseDegShift(const Value& deg, std::int64_t step, bool divide);
// phaseDegShift with `divide` of a number already read as a double.
std::int64_t snappedPhase(double deg, std::int64_t step);

}  // namespace orv::drivers::quarn
