#include "orv/drivers/quarn/quarn_addressing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {

namespace {

// The first chain whose running IC count passes `icTotal`, and the IC's place on it. An IC
// index past int64 lies beyond every tree, as the nearest int64 does.
std::pair<std::int64_t, std::int64_t> walkChains(__int128 icTotal, const ChainIcMap& chains) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        sum += chains[i];
        if (icTotal < sum) {
            const __int128 ic = icTotal - (sum - chains[i]);
            return {static_cast<std::int64_t>(i),
                    static_cast<std::int64_t>(
                        std::max<__int128>(ic, std::numeric_limits<std::int64_t>::min()))};
        }
    }
    return {0, 0};
}

// The channel number the conversion goes on with: one beyond the device's channels reduced
// modulo their count, exactly at any size, with the given number's text kept for the warning.
std::int64_t usableChannel(const Value& channel, std::int64_t fullChannel, ChannelAddress& out) {
    if (channel.isBigInt() && !channel.bigIntDecimal().starts_with('-') && fullChannel >= 1) {
        out.reducedFrom = channel.bigIntDecimal();
        return big_int::floorMod(channel.bigIntDecimal(), fullChannel);
    }
    const std::int64_t n = pysem::clampedInt(channel);
    if (n <= fullChannel) return n;
    out.reducedFrom = std::to_string(n);
    return pysem::mod(n, fullChannel);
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

ChannelAddress convertChainICCh(const Value& channel, std::int64_t board, const Layout& layout) {
    ChannelAddress out;
    const std::int64_t perBoard = layout.numIcPerBoard * layout.numChannelPerIc;
    out.usedChannel = usableChannel(channel, layout.numBoard * perBoard, out);
    // Wide enough for any board and channel int64 holds: Python's sums do not overflow.
    const __int128 total =
        board == -1 ? out.usedChannel : (__int128{board} - 1) * perBoard + out.usedChannel;
    const auto [chain, ic] = walkChains((total - 1) / layout.numChannelPerIc, layout.chains);
    out.chain = chain;
    out.ic = ic;
    const auto perIc = static_cast<__int128>(layout.numChannelPerIc);
    out.channel = static_cast<std::int64_t>(((total - 1) % perIc + perIc) % perIc);
    return out;
}

std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board, const Layout& layout) {
    return walkChains(__int128{board} * layout.numIcPerBoard - 1, layout.chains);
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
