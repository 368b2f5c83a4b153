#include "orv/drivers/quarn/quarn_addressing.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "orv/base/errors.hpp"

namespace orv::drivers::quarn {

namespace {

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

double floorMod(double a, double b) {
    double r = std::fmod(a, b);
    if (r != 0.0 && ((r < 0) != (b < 0))) r += b;
    return r == 0.0 ? 0.0 : r;  // no negative zero
}

// The first chain whose running IC count passes `icTotal`, and the IC's place on it.
std::pair<std::int64_t, std::int64_t> walkChains(std::int64_t icTotal, const ChainIcMap& chains) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < chains.size(); ++i) {
        sum += chains[i];
        if (icTotal < sum) return {static_cast<std::int64_t>(i), icTotal - (sum - chains[i])};
    }
    return {0, 0};
}

// deg * 10 is off by at most half a unit in the last place: under this size that stays far
// inside the margin around a half.
constexpr double kPlainScaledLimit = 1e12;
constexpr double kHalfMargin = 1e-3;

// Formatting with one fractional digit rounds from the double's exact value, ties to even.
double roundTenth(double deg) {
    // Away from a half, the nearest tenth is plain: N / 10 with N the rounded deg * 10, and IEEE
    // division gives the same double as reading the text back. Only near a half (where the
    // product's rounding could tip the choice) or for huge values does the text decide.
    const double scaled = deg * 10;
    if (std::fabs(scaled) < kPlainScaledLimit) {
        const double below = std::floor(scaled);
        const double fraction = scaled - below;
        if (std::fabs(fraction - 0.5) > kHalfMargin) {
            const double tenths = fraction < 0.5 ? below : below + 1;
            return tenths == 0 ? std::copysign(0.0, deg)
                               : tenths / 10;  // "-0.0" reads back as -0.0
        }
    }
    return std::strtod(fmt::format("{:.1f}", deg).c_str(), nullptr);
}

}  // namespace

ChannelAddress convertChainICCh(std::int64_t channel, std::int64_t board, const Layout& layout) {
    ChannelAddress out;
    const std::int64_t perBoard = layout.numIcPerBoard * layout.numChannelPerIc;
    const std::int64_t fullChannel = layout.numBoard * perBoard;
    if (channel > fullChannel) {
        out.reducedFrom = channel;
        channel = floorMod(channel, fullChannel);
    }
    out.usedChannel = channel;
    const std::int64_t total = board == -1 ? channel : (board - 1) * perBoard + channel;
    const auto [chain, ic] = walkChains((total - 1) / layout.numChannelPerIc, layout.chains);
    out.chain = chain;
    out.ic = ic;
    out.channel = floorMod(total - 1, layout.numChannelPerIc);
    return out;
}

std::pair<std::int64_t, std::int64_t> convertBoard(std::int64_t board, const Layout& layout) {
    return walkChains(board * layout.numIcPerBoard - 1, layout.chains);
}

Value phaseDegShift(const Value& deg, std::int64_t step, bool divide) {
    if (!deg.isNumber()) throw TypeError("deg must be a number, not " + deg.typeName());
    if (!divide && (deg.isInt() || deg.isBool())) {
        return Value(floorMod(deg.isBool() ? std::int64_t(deg.asBool()) : deg.asInt(), 360));
    }
    const double d = floorMod(roundTenth(deg.asFloat()), 360.0);
    if (!divide) return Value(d);
    if (!std::isfinite(d)) throw ValueError("cannot convert float NaN to integer");
    const double s = static_cast<double>(step);
    auto base = static_cast<std::int64_t>(d / s);
    if (std::fmod(d, s) >= s * 0.5) ++base;
    return Value(floorMod(base * step, std::int64_t{360}));
}

}  // namespace orv::drivers::quarn
