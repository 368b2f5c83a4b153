#include "orv/drivers/quarn/quarn_addressing.hpp"

#include <cmath>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

// The first chain whose running IC count passes `icTotal`, and the IC's place on it.
std::pair<std::int64_t, std::int64_t> walkChains(std::int64_t icTotal, const ChainIcMap& chains) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        sum += chains[i];
        if (icTotal < sum) return {static_cast<std::int64_t>(i), icTotal - (sum - chains[i])};
    }
    return {0, 0};
}

// fmod(d, s) for 0 <= d < 360 and a whole step s >= 1, without the library call: with q the
// true quotient's integer part, q * s is exact and lies within a factor two of d, so d - q * s
// is exact too (Sterbenz). d / s may round up to the next integer; that q is one too many.
double remainderOf(double d, double s) {
    const double q = std::trunc(d / s);
    const double r = d - q * s;
    return r < 0 ? d - (q - 1) * s : r;
}

// x % 360 as the host answers it. Within a turn either side of [0, 360) its fmod is exact (x
// itself below zero, x - 360 from 360 on, by Sterbenz), so only its sign rule is left to
// apply; further out the library call decides.
double oneTurn(double x) {
    constexpr double kTurn = 360;
    if (x > 0 && x < kTurn) return x;
    if (x >= kTurn && x < 2 * kTurn) return x - kTurn;
    if (x < 0 && x > -kTurn) return x + kTurn;
    return pysem::mod(x, kTurn);
}

}  // namespace

ChannelAddress convertChainICCh(std::int64_t channel, std::int64_t board, const Layout& layout) {
    ChannelAddress out;
    const std::int64_t perBoard = layout.numIcPerBoard * layout.numChannelPerIc;
    const std::int64_t fullChannel = layout.numBoard * perBoard;
    if (channel > fullChannel) {
        out.reducedFrom = channel;
        channel = pysem::mod(channel, fullChannel);
    }
    out.usedChannel = channel;
    const std::int64_t total = board == -1 ? channel : (board - 1) * perBoard + channel;
    const auto [chain, ic] = walkChains((total - 1) / layout.numChannelPerIc, layout.chains);
    out.chain = chain;
    out.ic = ic;
    out.channel = pysem::mod(total - 1, layout.numChannelPerIc);
    return out;
}

std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board, const Layout& layout) {
    return walkChains(board * layout.numIcPerBoard - 1, layout.chains);
}

Value phaseDegShift(const Value& deg, std::int64_t step, bool divide) {
    if (!deg.isNumber()) throw TypeError("deg must be a number, not " + deg.typeName());
    if (!divide && (deg.isInt() || deg.isBool())) {
        return Value(pysem::mod(deg.isBool() ? std::int64_t(deg.asBool()) : deg.asInt(), 360));
    }
    if (divide) return Value(snappedPhase(deg.asFloat(), step));
    return Value(pysem::mod(pysem::round(deg.asFloat(), 1), 360.0));
}

std::int64_t snappedPhaseOfTenth(double deg, std::int64_t step) {
    const double rounded = pysem::round(deg, 1);
    // Steering snaps many a second: no library call for the usual sums.
    const double d = oneTurn(rounded);
    if (!std::isfinite(d)) throw ValueError("cannot convert float NaN to integer");
    const double s = static_cast<double>(step);
    auto base = static_cast<std::int64_t>(d / s);
    if (remainderOf(d, s) >= s * 0.5) ++base;
    const std::int64_t snapped = base * step;
    // Within one turn (the usual step) only 360 itself wraps.
    if (snapped >= 0 && snapped <= 360) return snapped == 360 ? 0 : snapped;
    return pysem::mod(snapped, std::int64_t{360});
}

}  // namespace orv::drivers::quarn
