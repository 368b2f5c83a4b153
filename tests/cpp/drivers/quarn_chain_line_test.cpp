/*
 * Checks the command text built for a chain of ICs, and the write-back of its steps into the
 * configuration tree. chainLines is the general route: it reads nested configuration values and
 * returns one live line, or two store lines for a beam. plainLiveLine and storePlainChain are the
 * second route, working from the flat arrays of a PlainChain. The first tests pin the general text
 * literally; the later ones use it as the reference for plainLiveLine, so a change to the line
 * format has to be made in both routes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::drivers::quarn {
namespace {

Value ints(std::initializer_list<std::int64_t> items) {
    ValueList out;
    for (std::int64_t i : items) out.emplace_back(i);
    return Value(out);
}

// One mode's configuration of a single-polarisation chain 0 whose ICs hold `ics`, each
// IC given as (disable, phase, gain, com_step).
struct Ic {
    Value disable, phase, gain, com;
};

// Turns a list of ICs into one list per field, so a leaf is reached as field, chain, IC, channel,
// and COM_STEP as field, chain, IC. The extra one-element list around each field is chain 0.
Value singleConfig(const std::vector<Ic>& ics) {
    ValueList disable, phase, gain, com;
    for (const Ic& ic : ics) {
        disable.push_back(ic.disable);
        phase.push_back(ic.phase);
        gain.push_back(ic.gain);
        com.push_back(ic.com);
    }
    Dict fields{{"DISABLE", Value::list({Value(disable)})},
                {"PHASE", Value::list({Value(phase)})},
                {"GAIN", Value::list({Value(gain)})},
                {"COM_STEP", Value::list({Value(com)})}};
    return Value(fields);
}

const ChainIcMap kOneIc{1};
const std::vector<std::int64_t> kFirst{0};
// Built from the two constants above, which must stay ahead of it because namespace-scope objects
// of one file are initialised in order. kFirst is the order in which ICs are written; the 1 is the
// polarisation count, 2 in the dual test.
const ChainShape kSingle{kOneIc, kFirst, 1, 2};

TEST(QuarnChainLine, LiveLineOfOneIc) {
    Value tx = singleConfig({{ints({0, 0, 0, 1}), ints({0, 16, 32, 48}), ints({3, 3, 4, 4}), 7}});
    // After the three leading numbers come the IC's four disables, four phases, four gains and its
    // COM step. The first leading number is the IC count, 1 here and 4 for the longer chain below.
    EXPECT_EQ(chainLines(1, 0, 0, {tx}, kSingle),
              std::vector<std::string>{"MODULE_CTRL_ 1,1,0,0,0,0,1,0,16,32,48,3,3,4,4,7"});
}

TEST(QuarnChainLine, FourIcChainWritesTheLastIcFirst) {
    std::vector<Ic> ics;
    for (std::int64_t k = 0; k < 4; ++k) {
        // Each IC gets its own numbers, so a swapped block shows in the text: k = 3 gives phases
        // of 30, gains of 3 and COM step 13, and these must come first in the reversed order.
        ics.push_back({ints({0, 0, 0, 0}), ints({10 * k, 10 * k, 10 * k, 10 * k}),
                       ints({k, k, k, k}), Value(10 + k)});
    }
    const ChainIcMap four{4};
    const std::vector<std::int64_t> reversed{3, 2, 1, 0};
    EXPECT_EQ(chainLines(2, 0, 0, {singleConfig(ics)}, {four, reversed, 1, 2}),
              std::vector<std::string>{
                  "MODULE_CTRL_ 4,2,0,0,0,0,0,30,30,30,30,3,3,3,3,13,0,0,0,0,20,20,20,20,2,2,2,"
                  "2,12,0,0,0,0,10,10,10,10,1,1,1,1,11,0,0,0,0,0,0,0,0,0,0,0,0,10"});
}

TEST(QuarnChainLine, DualPolarisationLiveLineHasTheModeAlone) {
    Dict dual{{"HORIZON",
               singleConfig({{ints({0, 0, 0, 0}), ints({0, 16, 32, 48}), ints({6, 6, 6, 6}), 8}})},
              {"VERTICAL",
               singleConfig({{ints({1, 1, 1, 1}), ints({0, 0, 0, 0}), ints({6, 6, 6, 6}), 8}})}};
    // This format has no IC count, and within a polarisation the phases move to the end: disables,
    // gains, COM step, phases. HORIZON's whole block is written before VERTICAL's.
    EXPECT_EQ(chainLines(1, 0, 0, {Value(dual)}, {kOneIc, kFirst, 2, 2}),
              std::vector<std::string>{
                  "CH_MODULE_CTRL 1,0,0,0,0,6,6,6,6,8,0,16,32,48,1,1,1,1,6,6,6,6,8,0,0,0,0"});
}

TEST(QuarnChainLine, BeamStoreLinesCarryEveryConfiguration) {
    Value a = singleConfig({{ints({0, 0, 0, 0}), ints({0, 8, 16, 24}), ints({2, 2, 2, 2}), 7}});
    Value b = singleConfig({{ints({0, 0, 0, 0}), ints({0, 24, 48, 0}), ints({3, 3, 3, 3}), 8}});
    // A beam number other than 0 gives two store lines: the first holds disables, gains and COM
    // step of each configuration in turn, the second only their phases. Beam 5 appears as 2 in
    // both.
    EXPECT_EQ(chainLines(1, 0, 5, {a, b}, kSingle),
              (std::vector<std::string>{
                  "BEAM_PATTERN_STORE_TDBS_ 1,0,2,0,0,0,0,2,2,2,2,7,0,0,0,0,3,3,3,3,8",
                  "BEAM_PATTERN_STORE_FBS_ 1,0,2,0,8,16,24,0,24,48,0"}));
    // With a single configuration the phase line simply ends after its four phases; nothing is
    // padded. Beam 63 appears as 31.
    EXPECT_EQ(chainLines(1, 0, 63, {a}, kSingle)[1], "BEAM_PATTERN_STORE_FBS_ 1,0,31,0,8,16,24");
}

TEST(QuarnChainLine, RefusesWhatWouldBreakOrMissTheLine) {
    Value tx = singleConfig({{ints({0, 0, 0, 0}), ints({0, 0, 0, 0}), ints({0, 0, 0, 0}), 7}});
    // kSingle has chain 0 alone, so asking for chain 1 is an index past the end; an empty
    // configuration fails on its first missing field instead.
    EXPECT_THROW(chainLines(1, 1, 0, {tx}, kSingle), IndexError);
    EXPECT_THROW(chainLines(1, 0, 0, {Value(Dict{})}, kSingle), KeyError);
    // The comma inside this text would add a field to the comma-separated line and shift whatever
    // follows it, so the value is refused.
    Value text =
        singleConfig({{ints({0, 0, 0, 0}), ints({0, 0, 0, 0}), ints({0, 0, 0, 0}), Value("7,8")}});
    EXPECT_THROW(chainLines(1, 0, 0, {text}, kSingle), ValueError);
}

// Steps kept one after another, as a choice keeps them.
ChosenSteps chosen(const std::vector<Value>& steps) {
    ChosenSteps kept;
    // start comes first with the total count; keep then fills position e.
    kept.start(steps.size());
    for (std::size_t e = 0; e < steps.size(); ++e) kept.keep(e, steps[e]);
    return kept;
}

// Steps chosen from plain numbers are written straight into the line and the device steps;
// whatever a table holds as a step, both must be the ones the same configuration gives.
TEST(QuarnChainLine, PlainStepsWriteTheLineAndStepsTheirConfigurationGives) {
    // Steps that are not ordinary small integers but must still go through. Text made of digits is
    // accepted, unlike the text with a comma at the end of this test.
    const std::vector<Value> oddSteps{Value(std::int64_t{-3}), Value(2.5), Value("12"),
                                      Value(true)};
    for (const Value& odd : oddSteps) {
        PlainChain steps;
        steps.ics = 2;
        steps.channels = 2;
        // The arrays are flat, IC after IC: element ic * channels + channel. The odd step at phase
        // index 1 is thus IC 0, channel 1, and at gain index 2 it is IC 1, channel 0, matching the
        // nested configuration below.
        steps.disables = {0, 1, 0, 0};
        steps.phaseSteps = chosen({Value(5), odd, Value(7), Value(63)});
        steps.gainSteps = chosen({Value(11), Value(12), odd, Value(14)});
        steps.coms = {2, 5};
        Value config =
            singleConfig({{ints({0, 1}), Value::list({5, odd}), Value::list({11, 12}), 2},
                          {ints({0, 0}), ints({7, 63}), Value::list({odd, 14}), 5}});
        const ChainIcMap two{2};
        // Only the written line follows this order; the flat arrays and the configuration both
        // keep their ICs in natural order.
        const std::vector<std::int64_t> reversed{1, 0};
        EXPECT_EQ(plainLiveLine(1, 0, steps, reversed),
                  chainLines(1, 0, 0, {config}, {two, reversed, 1, 2}).front())
            << pysem::repr(odd);
        // Starts from other phases, gains and COM steps than those stored, so a skipped write
        // remains visible.
        Value stored = singleConfig({{ints({1, 1}), ints({0, 0}), ints({0, 0}), 0},
                                     {ints({1, 1}), ints({0, 0}), ints({0, 0}), 0}});
        storePlainChain(stored, 0, steps);
        // Compared as repr text because Python counts True and 1 as equal, and only the text tells
        // whether the step kept its type.
        EXPECT_EQ(pysem::repr(stored), pysem::repr(config)) << pysem::repr(odd);
    }
    PlainChain broken;
    broken.ics = 1;
    broken.channels = 1;
    broken.disables = {0};
    broken.phaseSteps = chosen({Value("7,8")});
    broken.gainSteps = chosen({Value(1)});
    broken.coms = {2};
    EXPECT_THROW(plainLiveLine(1, 0, broken, kFirst), ValueError);
}

// Steps stored into device steps of another shape than the chain's (the tree may change while
// the line is sent): an IC whose rows all take their steps is written at once, any other leaf
// by leaf up to the first write that fails, as writing them one after another would.
TEST(QuarnChainLine, PlainStepsGoIntoDeviceStepsOfAnyShapeAsLeafWritesWould) {
    PlainChain steps;
    steps.ics = 2;
    steps.channels = 2;
    steps.disables = {0, 1, 1, 0};
    steps.phaseSteps = chosen({Value(5), Value(6), Value(7), Value(8)});
    steps.gainSteps = chosen({Value(11), Value(12), Value(13), Value(14)});
    steps.coms = {2, 3};
    // Nine occurs in none of the steps, so a 9 left in the result marks a leaf that was not
    // written.
    const Value nines = ints({9, 9});
    const Value ninesTuple = Value::tuple({Value(9), Value(9)});
    const Value threeNines = ints({9, 9, 9});
    // Applied after the tree is built, since singleConfig itself gives each IC a COM step.
    const auto dropLastCom = [](Value& tree) {
        tree.asDict().find(Value("COM_STEP"))->items()[0].items().pop_back();
    };
    // The rows the tree starts with, an optional change to it, whether storing must fail, and the
    // tree's text afterwards, which is also checked after a failure.
    struct Case {
        const char* name;
        std::vector<Ic> ics;
        std::function<void(Value&)> edit;
        bool fails;  // with IndexError, after the writes before it
        const char* stored;
    };
    // The texts fix the order of writes: IC by IC, and within an IC disables, gains, phases, then
    // COM step. In the short gain row, IC 1 has its disables and gain 13 written, fails on the
    // second gain, and keeps its phases and COM step at 9. With the COM step missing, everything
    // before it is already in place. Longer rows keep their surplus leaf, and a tuple stays a
    // tuple.
    const std::vector<Case> cases{
        {"tuple and longer rows",
         {{ninesTuple, ninesTuple, ninesTuple, Value(9)},
          {threeNines, threeNines, threeNines, Value("x")}},
         nullptr,
         false,
         "{'DISABLE': [[(0, 1), [1, 0, 9]]], 'PHASE': [[(5, 6), [7, 8, 9]]], "
         "'GAIN': [[(11, 12), [13, 14, 9]]], 'COM_STEP': [[2, 3]]}"},
        {"short gain row",
         {{nines, nines, nines, Value(9)}, {nines, nines, ints({9}), Value(9)}},
         nullptr,
         true,
         "{'DISABLE': [[[0, 1], [1, 0]]], 'PHASE': [[[5, 6], [9, 9]]], "
         "'GAIN': [[[11, 12], [13]]], 'COM_STEP': [[2, 9]]}"},
        {"missing COM step",
         {{nines, nines, nines, Value(9)}, {nines, nines, nines, Value(9)}},
         dropLastCom,
         true,
         "{'DISABLE': [[[0, 1], [1, 0]]], 'PHASE': [[[5, 6], [7, 8]]], "
         "'GAIN': [[[11, 12], [13, 14]]], 'COM_STEP': [[2]]}"},
    };
    for (const Case& c : cases) {
        Value stored = singleConfig(c.ics);
        // A null edit makes an empty std::function, which tests as false and would throw if
        // called.
        if (c.edit) c.edit(stored);
        if (c.fails) {
            EXPECT_THROW(storePlainChain(stored, 0, steps), IndexError) << c.name;
        } else {
            storePlainChain(stored, 0, steps);
        }
        EXPECT_EQ(pysem::repr(stored), c.stored) << c.name;
    }
}

// The plain line writes small numbers from a table of their texts and the rest as digits: every
// one of them, and those either side of the table, as the general line writes it.
TEST(QuarnChainLine, PlainLineWritesEveryNumberAsTheGeneralLineDoes) {
    // 98 to 101 straddle the upper end of the table and -1 lies just below its lower end, where an
    // index taken without a range check would go wrong.
    const std::vector<std::int64_t> numbers{0,  1,   9,   10,         11, 42, 98,
                                            99, 100, 101, 1234567890, -1, -99};
    std::vector<std::int64_t> small(100);
    for (std::size_t n = 0; n < small.size(); ++n) small[n] = static_cast<std::int64_t>(n);
    for (const std::vector<std::int64_t>& steps : {numbers, small}) {
        PlainChain chain;
        chain.ics = 1;
        // One IC with as many channels as there are numbers, so a single line carries the whole
        // list as disables, phases and gains.
        chain.channels = static_cast<std::int64_t>(steps.size());
        chain.disables = steps;
        const std::vector<Value> values(steps.begin(), steps.end());
        chain.phaseSteps = chosen(values);
        chain.gainSteps = chosen(values);
        // The COM step takes the last number, so the end of the line is tried with -99 in one
        // round and 99 in the other.
        chain.coms = {steps.back()};
        const Value row(ValueList(steps.begin(), steps.end()));
        const Value config = singleConfig({{row, row, row, Value(steps.back())}});
        EXPECT_EQ(plainLiveLine(1, 0, chain, kFirst),
                  chainLines(1, 0, 0, {config}, kSingle).front());
    }
}

}  // namespace
}  // namespace orv::drivers::quarn
