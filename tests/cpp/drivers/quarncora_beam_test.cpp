// The dual-polarisation beamformer's beam side: steering lines, power replies, the scan loss
// and BFIC lines as pure functions, and the driver's multi-command runs over the fake link.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/drivers/quarncora/quarncora_bfic_protocol.hpp"
#include "orv/drivers/quarncora/quarncora_power_protocol.hpp"
#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_link.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarncora {
namespace {

using Lines = std::vector<std::string>;

// An order is polarisation, mode, a flag that marks the direction as one to convert, two angles
// and the total gain. Polarisations 0 and 1 drive one chain; 3 and 4 drive both, the second beam
// line ending in a phase offset of 180 or 90. The attenuation word is (50 - gain) in quarter dB
// steps, with at most 30 dB of the gain counted: 10 dB gives 40 x 4 = 160.
TEST(QuarnCoraSteering, LinesOfOneSteering) {
    struct Case {
        SteeringOrder order;
        // The layout moves only the chain number: the new one puts it after the angles
        // (3,8,30,60,1,0), the old one first (1,3,8,30,60,0).
        bool newLayout;
        Lines lines;
    };
    for (const Case& c : {
             Case{{3, 1, false, 20, 45, 10},
                  true,
                  {"SET_UDIC_ATT 2,160", "SET_UDIC_ATT 3,160", "SETBEAM 13,13,20,45,2,0",
                   "SETBEAM 13,13,20,45,3,180"}},
             Case{
                 {1, 0, false, 30, 60, 37.5}, true, {"SET_UDIC_ATT 1,80", "SETBEAM 3,8,30,60,1,0"}},
             Case{{1, 0, false, 30, 60, 37.5},
                  false,
                  {"SET_UDIC_ATT 1,80", "SETBEAM 1,3,8,30,60,0"}},
             // theta and phi are cut toward zero, phi then taken into one turn.
             Case{{0, 0, false, 12.9, -90.7, 0},
                  true,
                  {"SET_UDIC_ATT 0,200", "SETBEAM 13,13,12,270,0,0"}},
             // Converted directions go to the nearest integer.
             Case{{4, 0, true, 0, 30, 30},
                  true,
                  {"SET_UDIC_ATT 0,80", "SET_UDIC_ATT 1,80", "SETBEAM 13,13,30,90,0,0",
                   "SETBEAM 13,13,30,90,1,90"}},
         }) {
        // The whole list is compared, so the order counts too: every attenuation line comes before
        // the first SETBEAM line.
        EXPECT_EQ(steeringLines(c.order, c.newLayout), c.lines) << c.lines.back();
    }
}

TEST(QuarnCoraSteering, GainSplitAndAttenuationWords) {
    struct Case {
        double total, ud, bf;
        std::int64_t common, element;
    };
    for (const Case& c :
         {Case{0, 0, 0, 13, 13}, Case{30, 30, 0, 13, 13}, Case{35, 30, 5, 3, 13},
          Case{35.5, 30, 5.5, 3, 12}, Case{37.5, 30, 7.5, 3, 8}, Case{40, 30, 10, 3, 3}}) {
        const GainSplit split = splitGain(c.total);
        EXPECT_EQ(split.ud, c.ud) << c.total;
        EXPECT_EQ(split.bf, c.bf) << c.total;
        const BeamAttenuation att = beamAttenuation(split.bf);
        EXPECT_EQ(att.common, c.common) << c.total;
        EXPECT_EQ(att.element, c.element) << c.total;
    }
    // No lower bound here: the caller refuses negative gains.
    EXPECT_EQ(beamAttenuation(-1).common, 15);
    EXPECT_TRUE(newBeamLayout(VER("1.0.0.3")));
    EXPECT_FALSE(newBeamLayout(VER("1.0.0.2")));
    EXPECT_FALSE(newBeamLayout(VER("1.0.0")));
}

// The first field is a status and the rest are powers. Under a warning the powers are not read, so
// "1,x" and "2," give a warning and no error.
TEST(QuarnCoraPower, RepliesGiveValuesOrWarnings) {
    PowerReply ok = parsePowerReply("0,-10.0,-9.5, -9.0 ,-8.5");
    EXPECT_FALSE(ok.warning);
    EXPECT_EQ(Value(ok.values), Value(ValueList{-10.0, -9.5, -9.0, -8.5}));
    EXPECT_EQ(parsePowerReply("1,x").warning, RetCode::WARNING_BF_PDET_LOW);
    EXPECT_EQ(parsePowerReply("2,").warning, RetCode::WARNING_BF_PDET_HIGH);
    EXPECT_EQ(parsePowerReply("3,-1").warning, RetCode::WARNING_BF_PDET_UNKNOWN);
    // This reply gives no warning although "1,x" does, so the status is not compared as an
    // integer.
    EXPECT_FALSE(parsePowerReply("01,-1").warning);
    // A bare status without a comma is unreadable even when its number would mean a warning. Under
    // status 0 an empty field is an error as well, also one left by a trailing comma.
    for (const char* unreadable : {"3", "0,", "0,-1,", "0,abc"}) {
        EXPECT_THROW(parsePowerReply(unreadable), ValueError) << unreadable;
    }
}

TEST(QuarnCoraPower, TotalPowerOfTheElements) {
    // The powers are summed in linear terms: 64 elements at -10 dBm give -10 + 10 log10(64) = 8.06
    // dBm. The comparison is exact, so even a change in the order of the floating point steps can
    // fail it.
    EXPECT_EQ(totalPowerDbm(ValueList(64, Value(-10.0))) + 18.06 + 0.0, 26.121799739838867);
    // No elements means a linear sum of zero, whose logarithm is minus infinity rather than an
    // error.
    EXPECT_EQ(totalPowerDbm({}), -std::numeric_limits<double>::infinity());
}

// The loss is a slope, chosen by the LO, times the logarithm of the cosine of the off-axis angle.
// With elevation 0 that cosine is just cos(az), which lets the slope be tested alone.
TEST(QuarnCoraPower, ScanLossByDirectionAndBand) {
    const double cos30 = std::log10(std::cos(30 * std::numbers::pi / 180));
    struct Case {
        std::int64_t lo;
        double slope;
    };
    // The cases sit on both sides of each band edge: an LO equal to the edge already belongs to
    // the upper band.
    for (const Case& c :
         {Case{26999999, 11}, Case{27000000, 12}, Case{28499999, 12}, Case{28500000, 13}}) {
        EXPECT_NEAR(scanLossDb(30, 0, c.lo), c.slope * cos30, 1e-12) << c.lo;
    }
    EXPECT_NEAR(scanLossDb(30, 0, 26000000), -0.687, 5e-4);
    // With both angles set, the cosine is sqrt(1 - sin²az - sin²el), not cos(az) x cos(el). Here
    // it is sqrt(1 - 0.5 - 0.117) = 0.619, and 13 x log10(0.619) = -2.709; the plain product would
    // give about -2.31.
    EXPECT_NEAR(scanLossDb(45, 20, 28500000), -2.709, 5e-4);
    EXPECT_EQ(scanLossDb(0, 0, 28000000), 0.0);
    // Magnitudes that round to the corner take the fixed loss, where the formula would give
    // n x -12 dB; just inside the corner the formula holds.
    for (auto [az, el] : {std::pair{59.6, 30.4}, {60.5, 29.5}, {60.0, 30.0}}) {
        // The pair 60.5 and 29.5 needs rounding half to even: 60.5 goes to 60 and 29.5 to 30.
        // Rounding halves away from zero would give 61 and miss the corner.
        EXPECT_EQ(scanLossDb(az, el, 28000000), -14.0) << az << " " << el;
    }
    EXPECT_NEAR(scanLossDb(59.4, 30.4, 26000000), -13.83, 5e-3);
}

// The fields are enable, com_gain_db, ele_gain_db and phase_deg, in that order. The phases are
// chosen to round both ways: in steps of 5.625 degrees, 1, 10, 40 and 63 are 0.18, 1.78, 7.11 and
// 11.2, sent as 0, 2, 7 and 11.
BFICICConfig exampleIc() {
    return {Value::list({1, 1, 1, 1}), Value(5), Value::list({1, 2, 3, 4}),
            Value::list({1, 10, 40, 63})};
}

TEST(QuarnCoraBfic, IcLinesAndTheirRefusals) {
    // The line is chain, IC, four enable flags, common gain, four element gains and four phases.
    // The flags are inverted, 1 being sent as 0. Gains count down from 13 in half dB steps, so 5
    // dB gives 3 and 1 dB gives 11.
    EXPECT_EQ(bficIcLine(TMode::TX_A, Value("1"), exampleIc()).text,
              "0,1,0,0,0,0,3,11,9,7,5,0,2,7,11");
    EXPECT_EQ(bficIcLine(TMode::TX_B, Value(3), exampleIc()).text,
              "1,3,0,0,0,0,3,11,9,7,5,0,2,7,11");
    // A text id is sent as its number, so leading zeros disappear from the line.
    EXPECT_EQ(bficIcLine(TMode::TX_A, Value("007"), exampleIc()).text.substr(0, 4), "0,7,");
    BFICICConfig threePhases = exampleIc();
    threePhases.phase_deg = Value::list({1, 2, 3});
    BFICICConfig flagsNoList = exampleIc();
    flagsNoList.enable = Value(1);
    struct Case {
        Value id;
        BFICICConfig ic;
        const char* refusal;
    };
    // The id becomes part of a comma-separated command line, so one holding a comma or a line
    // break is refused, and so are negative, empty, float and boolean ids. The message quotes the
    // id in its repr form, which keeps a line break escaped.
    for (const Case& c :
         {Case{Value("1,2"), exampleIc(), "Invalid BFIC config for IC '1,2': "},
          Case{Value("1\r\nX"), exampleIc(), "Invalid BFIC config for IC '1\\r\\nX': "},
          Case{Value(-1), exampleIc(), "Invalid BFIC config for IC -1: "},
          Case{Value(1.0), exampleIc(), "Invalid BFIC config for IC 1.0: "},
          Case{Value(true), exampleIc(), "Invalid BFIC config for IC True: "},
          Case{Value(""), exampleIc(), "Invalid BFIC config for IC '': "},
          Case{Value(1), threePhases, "Invalid BFIC config for IC 1: phase_deg must hold 4"},
          Case{Value(1), flagsNoList, "Invalid BFIC config for IC 1: enable must hold 4"}}) {
        IcLine line = bficIcLine(TMode::TX_A, c.id, c.ic);
        ASSERT_TRUE(line.refusal) << c.refusal;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(line.refusal->rfind(c.refusal, 0), 0u) << *line.refusal;
    }
}

TEST(QuarnCoraBfic, DictionariesBecomeRecords) {
    const Value ic = Dict{{"enable", Value::list({1, 1, 1, 1})},
                          {"com_gain_db", 5},
                          {"ele_gain_db", Value::list({1, 2, 3, 4})},
                          {"phase_deg", Value::list({1, 10, 40, 63})}};
    BFICConfig record;
    // A failure comes back as a text and success as an empty optional, with the record filled
    // through the second argument. The absent "rx" stays an empty dictionary.
    EXPECT_FALSE(bficConfigFromDict(Dict{{"tx", Dict{{"pol_1", Dict{{"1", ic}}}}}}, record));
    EXPECT_EQ(pysem::repr(recordValue(record)),
              "BFICConfig(tx={'pol_1': {'1': BFICICConfig(enable=[1, 1, 1, 1], com_gain_db=5, "
              "ele_gain_db=[1, 2, 3, 4], phase_deg=[1, 10, 40, 63])}}, rx={})");
    Dict extra = ic.asDict();
    extra.set("gain", 1);
    Dict missing = ic.asDict();
    missing.erase("phase_deg");
    // Keys must match exactly: "TX" in capitals, a surplus field and a missing field each fail, as
    // does an IC given as a list instead of a dictionary.
    for (const Dict& bad : {Dict{{"TX", Dict{}}}, Dict{{"tx", Dict{{"pol_1", Dict{{"1", extra}}}}}},
                            Dict{{"tx", Dict{{"pol_1", Dict{{"1", missing}}}}}},
                            Dict{{"rx", Dict{{"pol_1", Dict{{"1", Value::list({1})}}}}}}}) {
        BFICConfig out;
        std::optional<std::string> failure = bficConfigFromDict(bad, out);
        ASSERT_TRUE(failure) << pysem::repr(Value(bad));
        EXPECT_FALSE(failure->empty());
    }
}

struct BeamFixture : ::testing::Test {
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();

    // Construction asks for the firmware and the external control state, so both replies must be
    // set before create. The sent list is cleared afterwards so that a test sees only the lines of
    // its own calls.
    std::shared_ptr<QuarnCora> made(const char* firmware) {
        link->reply("QUERY_FW_VERSION", RetType(RetCode::OK, std::nullopt, firmware));
        link->reply("ExtCtrl_EN?", RetType(RetCode::OK, std::nullopt, "0"));
        auto driver = Device::create<QuarnCora>(
            DeviceArgs{"QC-1", "127.0.0.1", 16, std::make_shared<LocalLink>(link), std::nullopt});
        link->sent.clear();
        return driver;
    }
    // Keeps only the command name of each sent text, for tests where the arguments do not matter.
    Lines words() const {
        Lines out;
        for (const std::string& t : link->sentTexts()) out.push_back(t.substr(0, t.find(' ')));
        return out;
    }
};

using QuarnCoraBeamTest = BeamFixture;

// Each IC is a command of its own. The second answer is a refusal, so two sent lines for three ICs
// show that the third was not tried and that the refusal's code is returned.
TEST_F(QuarnCoraBeamTest, ARefusedIcEndsTheConfiguration) {
    auto driver = made("1.0.0");
    const Value ic = recordValue(exampleIc());
    link->answers = {RetType(RetCode::OK, std::nullopt, "OK"),
                     RetType(RetCode::ERROR_SEND_CMD, "refused")};
    RetType got = driver->setBficConfig(
        recordValue(BFICConfig{Dict{{"pol_1", Dict{{"1", ic}, {"2", ic}, {"3", ic}}}}, Dict{}}));
    EXPECT_EQ(got.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(link->sent.size(), 2u);
}

TEST_F(QuarnCoraBeamTest, SteeringMatchesItsLinesAndStopsAtTheFirstFailure) {
    auto driver = made("1.0.0.3");
    const Value angle = recordValue(ThetaPhiAngle{Value(20), Value(45)});
    ASSERT_TRUE(driver->setBeamAngle(Value(3), Value(1), angle, Value(10.0)).ok());
    Lines sent;
    // Drops the two line-end characters, which steeringLines does not add.
    for (const std::string& t : link->sentTexts()) sent.push_back(t.substr(0, t.size() - 2));
    EXPECT_EQ(sent, steeringLines({3, 1, false, 20, 45, 10}, true));

    link->sent.clear();
    link->answers = {RetType(RetCode::OK, std::nullopt, "OK"),
                     RetType(RetCode::OK, std::nullopt, "OK"),
                     RetType(RetCode::ERROR_SEND_CMD, "refused")};
    // Polarisation 5 also drives two chains. The third answer refuses the first SETBEAM, and no
    // further line follows it.
    EXPECT_EQ(driver->setBeamAngle(Value(5), Value(0), angle, Value(0)).code,
              RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(words(), (Lines{"SET_UDIC_ATT", "SET_UDIC_ATT", "SETBEAM"}));
    // A plain pair is no angle record.
    EXPECT_EQ(driver->setBeamAngle(Value(0), Value(0), Value::tuple({20, 45}), Value(0)).code,
              RetCode::ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace orv::drivers::quarncora
