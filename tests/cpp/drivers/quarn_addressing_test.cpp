/*
 * Tests two kinds of arithmetic: snapping a phase in degrees to a device step, and turning
 * one-based channel and board numbers into zero-based chain, IC and channel indices. The phase
 * tests pin chosen values through phaseDegShift, then sweep snappedPhase against snapOfTenths, a
 * second calculation in whole tenths, so that a slip in floating-point handling shows as a
 * disagreement. The addressing tests build a Layout over a ChainIcMap, pass tables of ChannelCase
 * rows to expectConversions and check convertBoard beside them. The tests share no state and may
 * run in any order.
 */
#include "orv/drivers/quarn/quarn_addressing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {
namespace {

// One row of the table: the input angle, the step size, and the multiple of that step expected
// after reduction to a single turn.
struct PhaseCase {
    double deg;
    std::int64_t step;
    std::int64_t snapped;
};

// Expected values are what CPython gives for round(deg, 1) % 360 and the snap that follows.
class PhaseSnap : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseSnap, RoundsToATenthThenSnaps) {
    const PhaseCase& c = GetParam();
    EXPECT_EQ(phaseDegShift(Value(c.deg), c.step, true), Value(c.snapped)) << c.deg;
}

// The rounding to a tenth decides cases near a half step. With step 5, 2.45 becomes 2.5 and goes
// up to 5, while 2.449 becomes 2.4 and falls to 0. At the top of the turn 357.49 becomes 357.5,
// snaps to 360 and is reported as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PhaseSnap,
    ::testing::Values(PhaseCase{2.45, 5, 5}, PhaseCase{2.449, 5, 0}, PhaseCase{2.25, 5, 0},
                      PhaseCase{357.49, 5, 0}, PhaseCase{357.4, 5, 355}, PhaseCase{-2.4, 5, 0},
                      PhaseCase{-0.04, 5, 0}, PhaseCase{-0.05, 5, 0}, PhaseCase{-90, 5, 270},
                      PhaseCase{45, 180, 0}, PhaseCase{89.95, 180, 180}, PhaseCase{90, 180, 180},
                      PhaseCase{269.9, 180, 180}, PhaseCase{270, 180, 0}, PhaseCase{2.45, 1, 3},
                      PhaseCase{357.6, 1, 358}, PhaseCase{359.4, 1, 359}, PhaseCase{359.5, 1, 0},
                      // A turn either side: the reduced tenth carries the host's rounding.
                      PhaseCase{362.6, 5, 5}, PhaseCase{542.4, 5, 180}, PhaseCase{717.4, 5, 355},
                      PhaseCase{722.5, 5, 5}, PhaseCase{363.9, 1, 4}, PhaseCase{-352.6, 5, 5},
                      PhaseCase{-357.4, 5, 5}, PhaseCase{-180.1, 180, 180},
                      PhaseCase{-360.06, 1, 0}));

// The snap worked out in whole tenths from the host's round(deg, 1): a half step goes up.
std::int64_t snapOfTenths(double deg, std::int64_t step) {
    // The rounded tenth times ten can miss a whole number by a floating-point hair, so llround
    // recovers the integer: 2.45 gives 2.5 and then 25.
    const auto tenths = static_cast<std::int64_t>(std::llround(pysem::round(deg, 1) * 10));
    const std::int64_t span = 10 * step;
    const std::int64_t shifted = tenths + span / 2;
    // Integer division truncates towards zero, so a negative remainder needs one less to give the
    // floor. For -2.6 and step 5, tenths is -26, span 50 and shifted -1; -1 / 50 is 0 and the
    // correction makes it -1.
    const std::int64_t nearest = shifted / span - (shifted % span < 0 ? 1 : 0);
    // The Python-style remainder brings negative multiples into the turn: -1 * 5 becomes 355.
    return pysem::mod(nearest * step, std::int64_t{360});
}

// Sums close to a half step either way (where rounding to a tenth first decides) and far
// from one, over two turns either side.
TEST(PhaseSnap, AgreesWithTheSnapOfTheTenthEverywhere) {
    constexpr int kSamplesPerDegree = 83;  // not a divisor of any step: no grid lines up
    for (std::int64_t step : {1, 5, 180}) {
        for (int i = -720 * kSamplesPerDegree; i <= 720 * kSamplesPerDegree; ++i) {
            const double deg = static_cast<double>(i) / kSamplesPerDegree;
            // ASSERT rather than EXPECT, so the first mismatch ends the test instead of flooding
            // the output from a sweep of over a hundred thousand angles per step.
            ASSERT_EQ(snappedPhase(deg, step), snapOfTenths(deg, step)) << deg << " " << step;
        }
        for (std::int64_t half = -145; half <= 145; ++half) {
            // Angles halfway between two multiples of the step: half 0 with step 5 gives 2.5, and
            // half -145 gives -722.5, just beyond two turns.
            const double tie = (static_cast<double>(half) + 0.5) * static_cast<double>(step);
            // The offsets bracket 0.05, the furthest that rounding to a tenth can carry an angle
            // up to the tie. With the tie at 2.5, -0.05 gives 2.45, which still rounds to 2.5,
            // while -0.06 gives 2.44, which falls to 2.4.
            for (double off : {-0.0601, -0.06, -0.05, -0.0499, -1e-9, 0.0, 1e-9, 0.0499, 0.05,
                               0.0500001, 0.06, 0.0601}) {
                ASSERT_EQ(snappedPhase(tie + off, step), snapOfTenths(tie + off, step))
                    << tie + off << " " << step;
            }
        }
    }
}

// Compared as repr text to pin type and digits: 725.1 less two turns keeps its floating-point
// tail, -0.04 ends as 0.0 without a minus sign, and the integer -90 stays an integer, printed
// without a decimal point.
TEST(PhaseSnap, WithoutDivideKeepsTheReducedTenth) {
    EXPECT_EQ(pysem::repr(phaseDegShift(Value(725.1), 5, false)), "5.100000000000023");
    EXPECT_EQ(pysem::repr(phaseDegShift(Value(-2.5), 5, false)), "357.5");
    EXPECT_EQ(pysem::repr(phaseDegShift(Value(2.45), 5, false)), "2.5");
    EXPECT_EQ(pysem::repr(phaseDegShift(Value(-0.04), 5, false)), "0.0");
    EXPECT_EQ(pysem::repr(phaseDegShift(Value(-90), 5, false)), "270");
}

using Triple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// Board -1 marks a channel counted over the whole layout instead of from a board. An empty
// reducedTo means that the channel is used as given.
struct ChannelCase {
    std::int64_t channel, board;
    std::optional<std::int64_t> reducedTo;
    Triple address;
};

void expectConversions(const Layout& layout, const std::vector<ChannelCase>& cases) {
    for (const ChannelCase& c : cases) {
        const ChannelAddress a = convertChainICCh(c.channel, c.board, layout);
        EXPECT_EQ(Triple(a.chain, a.ic, a.channel), c.address) << c.channel << "," << c.board;
        EXPECT_EQ(a.reducedFrom.has_value(), c.reducedTo.has_value()) << c.channel;
        // usedChannel is compared only where a reduction is expected; for the other rows the
        // absence of reducedFrom is the check.
        if (c.reducedTo) {
            EXPECT_EQ(a.usedChannel, *c.reducedTo) << c.channel;
        }
    }
}

TEST(ChannelAddressing, OneIcLayout) {
    const ChainIcMap chains{1};
    // Four channels exist here, so 7 is reduced to 7 % 4 = 3. Channel 8 reduces to 0, which
    // addresses the last channel of the IC, just as a plain 0 does without being reduced.
    expectConversions({1, 1, 4, chains}, {{1, -1, {}, {0, 0, 0}},
                                          {4, -1, {}, {0, 0, 3}},
                                          {3, 1, {}, {0, 0, 2}},
                                          {5, -1, 1, {0, 0, 0}},
                                          {7, -1, 3, {0, 0, 2}},
                                          {8, -1, 0, {0, 0, 3}},
                                          {0, -1, {}, {0, 0, 3}},
                                          {3, 2, {}, {0, 0, 2}}});
    for (std::int64_t board : {1, 2, 5}) {
        EXPECT_EQ(convertBoard(board, {1, 1, 4, chains}), std::make_pair(0L, 0L));
    }
}

TEST(ChannelAddressing, FourIcChain) {
    const ChainIcMap chains{4};
    const Layout layout{4, 1, 4, chains};
    // A board shifts the IC: channel 3 of board 2 is IC 1, channel 2. Channel 13 of board 2 would
    // be IC 4, past the chain, and falls back to IC 0 with its channel kept. Channel 17 is first
    // reduced by 16 to 1, then placed on its board.
    expectConversions(layout, {{1, -1, {}, {0, 0, 0}},
                               {5, -1, {}, {0, 1, 0}},
                               {7, -1, {}, {0, 1, 2}},
                               {16, -1, {}, {0, 3, 3}},
                               {3, 2, {}, {0, 1, 2}},
                               {4, 4, {}, {0, 3, 3}},
                               {5, 1, {}, {0, 1, 0}},
                               {13, 2, {}, {0, 0, 0}},
                               {17, -1, 1, {0, 0, 0}},
                               {21, -1, 5, {0, 1, 0}},
                               {17, 2, 1, {0, 1, 0}},
                               {32, -1, 0, {0, 0, 3}}});
    const std::vector<std::pair<std::int64_t, std::int64_t>> boards{
        {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}};
    // Boards count from 1 and the table from 0, hence b - 1. The fifth board lies past the chain
    // and answers like the first.
    for (std::int64_t b = 1; b <= 5; ++b) EXPECT_EQ(convertBoard(b, layout), boards[b - 1]);
}

// Python's numbers have no bound: a channel past int64 is reduced by its exact remainder, and
// the sums with a board at either end of int64 do not overflow.
TEST(ChannelAddressing, NumbersAtAndPastInt64) {
    const ChainIcMap chains{4};
    const Layout layout{4, 1, 4, chains};
    // The number is 2^63 + 5. Since 2^63 is a multiple of 16, the remainder is 5, which is IC 1,
    // channel 0; reducedFrom keeps the full digits.
    const ChannelAddress big = convertChainICCh(Value::integer("9223372036854775813"), -1, layout);
    EXPECT_EQ(Triple(big.chain, big.ic, big.channel), Triple(0, 1, 0));
    EXPECT_EQ(big.usedChannel, 5);
    EXPECT_EQ(big.reducedFrom, "9223372036854775813");
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // A board far past the chain gives IC 0 by the fallback, not by a remainder: (max - 1) % 4
    // would be 2.
    const ChannelAddress high = convertChainICCh(1, max, layout);
    EXPECT_EQ(Triple(high.chain, high.ic, high.channel), Triple(0, 0, 0));
    // A negative IC is not brought back to 0: the lowest board comes out as the lowest int64,
    // without wrapping round to a positive number.
    const ChannelAddress low = convertChainICCh(1, min, layout);
    EXPECT_EQ(Triple(low.chain, low.ic, low.channel), Triple(0, min, 0));
    EXPECT_EQ(convertBoard(max, layout), std::make_pair(0L, 0L));
}

TEST(ChannelAddressing, TwoChainsOfTwo) {
    const ChainIcMap chains{2, 2};
    const Layout layout{4, 1, 4, chains};
    // ICs are counted through the chains in order, so channel 9, the first of the third IC, lands
    // on chain 1, IC 0.
    expectConversions(layout, {{1, -1, {}, {0, 0, 0}},
                               {8, -1, {}, {0, 1, 3}},
                               {9, -1, {}, {1, 0, 0}},
                               {16, -1, {}, {1, 1, 3}}});
    const std::vector<std::pair<std::int64_t, std::int64_t>> boards{{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (std::int64_t b = 1; b <= 4; ++b) EXPECT_EQ(convertBoard(b, layout), boards[b - 1]);
    // Two ICs per board: a board maps to its last IC.
    const ChainIcMap four{4};
    EXPECT_EQ(convertBoard(1, {2, 2, 4, four}), std::make_pair(0L, 1L));
    EXPECT_EQ(convertBoard(2, {2, 2, 4, four}), std::make_pair(0L, 3L));
}

}  // namespace
}  // namespace orv::drivers::quarn
