// The dual-polarisation module's conversion of user gains and phases into register steps.
#include "orv/drivers/trillcell/trillcell_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/tables/trill_cali.hpp"

namespace orv::drivers::trillcell {
namespace {

using Steps = std::vector<std::int64_t>;

const Value kExampleDR = Value::list({-10.0, 5.0});
const Value kWideDR = Value::list({-20.0, 10.0});

// The worked example's ranges: DR [-10.0, 5.0], COMDR [-10.0, -2.5], eleDR 7.5.
IcRanges example() {
    IcRanges r;
    r.dr = &kExampleDR;
    r.drLow = -10.0;
    r.drHigh = 5.0;
    r.comLow = -10.0;
    r.comHigh = -2.5;
    r.eleDR = 7.5;
    return r;
}

const std::vector<double> kNoPhase(4, 0.0);

TEST(TrillCellSteps, WorkedExampleSplitsCommonAndElementSteps) {
    IcSteps s = icSteps({-3.0, -1.0, 0.0, 2.5}, kNoPhase, example(), "DevCtrl");
    EXPECT_EQ(s.failure, IcFailure::None);
    EXPECT_EQ(s.comGain, -3.0);
    EXPECT_EQ(s.comStep, 1);
    EXPECT_EQ(s.element, (Steps{15, 11, 9, 4}));

    // Above the common arm's top the common gain stops there and the elements carry the rest.
    s = icSteps({0.0, 0.0, 0.0, 0.0}, kNoPhase, example(), "DevCtrl");
    EXPECT_EQ(s.comGain, -2.5);
    EXPECT_EQ(s.comStep, 0);
    EXPECT_EQ(s.element, (Steps{10, 10, 10, 10}));

    // All at the common gain: 15 each; the step counts down from the common arm's top.
    s = icSteps({-6.0, -6.0, -6.0, -6.0}, kNoPhase, example(), "DevCtrl");
    EXPECT_EQ(s.comStep, 7);
    EXPECT_EQ(s.element, (Steps{15, 15, 15, 15}));
}

TEST(TrillCellSteps, ElementStepsTruncate) {
    EXPECT_EQ(elementStep(-2.3, -3.0), 14);  // 0.7 dB above: one whole step, not two
    EXPECT_EQ(elementStep(-3.0, -3.0), 15);
    EXPECT_EQ(elementStep(4.5, -3.0), 0);
    EXPECT_EQ(stepsBelow(-2.5, -3.0), 1);
    EXPECT_EQ(stepsBelow(-2.5, -2.5), 0);
}

TEST(TrillCellSteps, PhaseSumsRoundToOneDecimalWrapAndTruncate) {
    struct Case {
        double sum;
        std::int64_t step;
    };
    // 5.625 rounds to 5.6 first (ties to even), so it stays below one step.
    const Case cases[] = {{5.6, 0},    {5.625, 0}, {5.7, 1}, {359.9, 63},
                          {359.96, 0}, {-10, 62},  {370, 1}, {180, 32}};
    for (const Case& c : cases) {
        EXPECT_EQ(phaseStep(wrappedDegrees(c.sum)), c.step) << c.sum;
    }
    EXPECT_EQ(wrappedDegrees(-10), 350.0);
    EXPECT_EQ(wrappedDegrees(359.96), 0.0);
    EXPECT_THROW(phaseStep(wrappedDegrees(std::nan(""))), ValueError);
}

TEST(TrillCellSteps, RefusalsCarryTheirExactMessages) {
    struct Case {
        std::vector<double> gains;
        IcRanges ranges;
        IcFailure failure;
        std::string message;
    };
    IcRanges wide = example();
    wide.dr = &kWideDR;
    wide.drLow = -20.0;
    wide.drHigh = 10.0;
    IcRanges tight = example();
    tight.eleDR = 7.0;
    const Case cases[] = {
        {{-10.5, 0, 0, 2.5},
         example(),
         IcFailure::Range,
         "[DevCtrl] Invalid gain range {-10.5 ~ 2.5} between DR: [-10.0, 5.0]"},
        {{-3.0, 0, 0, 5.5},
         example(),
         IcFailure::Range,
         "[DevCtrl] Invalid gain range {-3.0 ~ 5.5} between DR: [-10.0, 5.0]"},
        {{-3.0, 0, 0, 4.5},
         tight,
         IcFailure::Spread,
         "DevCtrl: Invalid gain range {-3.0 ~ 4.5} due to exceed the eleDR: 7.000000"},
        // 8.0 dB below the common arm's top: step 16.
        {{-10.5, -10.5, -10.5, -10.5}, wide, IcFailure::CommonStep, "DevCtrl: Invalid com step"},
        // 8.0 dB above the common arm's top: element step -1.
        {{5.5, 5.5, 5.5, 5.5}, wide, IcFailure::ElementStep, "DevCtrl: Invalid element step: -1"},
    };
    for (const Case& c : cases) {
        const IcSteps s = icSteps(c.gains, kNoPhase, c.ranges, "DevCtrl");
        EXPECT_EQ(s.failure, c.failure) << c.message;
        EXPECT_EQ(s.message, c.message);
    }
}

TEST(TrillCellSteps, BoundsThemselvesPass) {
    // Lowest at the range's bottom, highest at its top, spread equal to eleDR.
    IcRanges r = example();
    r.drLow = -3.0;
    r.drHigh = 4.5;
    EXPECT_EQ(icSteps({-3.0, 0.0, 0.0, 4.5}, kNoPhase, r, "DevCtrl").failure, IcFailure::None);
}

// A field of one chain with one IC: [chain][IC][channel].
Value oneIc(const Value& channels) { return Value::list({Value::list({channels})}); }

// A user tree of one chain and one IC for both polarisations.
Value userTree(const ValueList& hGains, const ValueList& vGains) {
    auto branch = [](const ValueList& gains) {
        return Value(Dict{{"DISABLE", oneIc(Value::list({0, 1, 0, 0}))},
                          {"PHASE", oneIc(Value::list({0, 0, 0, 0}))},
                          {"GAIN", oneIc(Value(gains))},
                          {"COM_STEP", Value::list({Value::list({0})})}});
    };
    return Dict{{"HORIZON", branch(hGains)}, {"VERTICAL", branch(vGains)}};
}

Value kitRecord() {
    return Dict{{"OFFSET_TX", Dict{{"HORIZON", Value::list({180, 0, 0, 180})},
                                   {"VERTICAL", Value::list({0, 0, 180, 180})}}}};
}

TEST(TrillCellSteps, ConfigurationOfBothPolarisationsOnTheBuiltInTable) {
    const std::string mode = "TX";
    const Value kit = kitRecord();
    const ChainContext chain{tables::builtinDualPolTable(), kit, mode, 0, 1, 4};
    const Value user = userTree({-3.0, -1.0, 0.0, 2.5}, {0.0, 0.0, 0.0, 0.0});
    const Value zero = quarn::item(quarn::zeroConfig({1}, 4, 2), "TX");
    const ConfigSteps out = configurationSteps(user, zero, chain, "DevCtrl");
    ASSERT_FALSE(out.failure);
    const Value& h = quarn::item(out.device, "HORIZON");
    const Value& v = quarn::item(out.device, "VERTICAL");
    EXPECT_EQ(quarn::item(h, "GAIN"), oneIc(Value::list({15, 11, 9, 4})));
    EXPECT_EQ(quarn::item(h, "COM_STEP"), Value::list({Value::list({2})}));
    EXPECT_EQ(quarn::item(h, "PHASE"), oneIc(Value::list({32, 0, 0, 32})));
    EXPECT_EQ(quarn::item(h, "DISABLE"), oneIc(Value::list({0, 1, 0, 0})));
    EXPECT_EQ(quarn::item(v, "GAIN"), oneIc(Value::list({14, 14, 14, 14})));
    EXPECT_EQ(quarn::item(v, "COM_STEP"), Value::list({Value::list({0})}));
    EXPECT_EQ(quarn::item(v, "PHASE"), oneIc(Value::list({0, 0, 32, 32})));
    EXPECT_EQ(out.reports.size(), 2u);

    // VERTICAL refused after HORIZON passed: the failure is VERTICAL's, reported last.
    const ConfigSteps refused = configurationSteps(
        userTree({0.0, 0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 7.5}), zero, chain, "DevCtrl");
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(*refused.failure, "[DevCtrl] Invalid gain range {0.0 ~ 7.5} between DR: [-8.0, 7.0]");
    EXPECT_EQ(std::string(refused.reports.back().polarisation), "VERTICAL");

    // A mode the table has no entry for is the tree's own error.
    const std::string standby = "STANDBY";
    EXPECT_THROW(configurationSteps(
                     user, zero, ChainContext{tables::builtinDualPolTable(), kit, standby, 0, 1, 4},
                     "DevCtrl"),
                 KeyError);
}

}  // namespace
}  // namespace orv::drivers::trillcell
