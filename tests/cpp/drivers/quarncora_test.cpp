// The dual-polarisation beamformer: its step conversions and harmonic windows, and its
// operations over the shared fake link.
#include "orv/drivers/quarncora/quarncora.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_link.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::quarncora {
namespace {

// A successful reply: the text goes in as data, the third argument. In kRefused the second
// argument is the message.
RetType text(const char* reply) { return RetType(RetCode::OK, std::nullopt, reply); }
const RetType kRefused(RetCode::ERROR_SEND_CMD, "refused");

TEST(QuarnCoraSteps, RoundHalfToEvenWithoutClamping) {
    struct Case {
        double value;
        const char* ic;
        std::int64_t steps;
    };
    for (const Case& c :
         {Case{0.125, "UD", 0}, Case{0.375, "UD", 2}, Case{10.125, "UD", 40}, Case{30, "UD", 120},
          Case{1.25, "BF", 2}, Case{0.75, "BF", 2}, Case{-0.5, "BF", -1}}) {
        EXPECT_EQ(dB2Step(Value(c.value), Value(c.ic)), c.steps) << c.value << " " << c.ic;
    }
    // A phase step is 5.625 degrees. A full turn gives 64, not 0, so a caller that needs a wrapped
    // phase has to wrap it itself.
    for (auto [deg, steps] : {std::pair{2.8125, 0}, {8.4375, 2}, {360.0, 64}, {-5.625, -1}}) {
        EXPECT_EQ(deg2Step(Value(deg)), steps) << deg;
    }
}

TEST(QuarnCoraSteps, RefusesUnknownStagesAndValuesThatAreNoNumber) {
    try {
        // Stage names are case sensitive, and the message repeats the name as given.
        dB2Step(Value(1), Value("ud"));
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Unknown IC type: ud");
    }
    // A numeric text is not converted, and the stage must be a text. NaN and infinity fail with
    // different errors, as they do when Python rounds them to an integer.
    EXPECT_THROW(dB2Step(Value("1"), Value("UD")), TypeError);
    EXPECT_THROW(dB2Step(Value(1), Value(1)), TypeError);
    EXPECT_THROW(dB2Step(Value(std::nan("")), Value("UD")), ValueError);
    EXPECT_THROW(deg2Step(Value(std::numeric_limits<double>::infinity())), OverflowError);
}

// Polarisation and mode are reduced to integers before the lookup: fractions are cut toward zero,
// so 0.9 and 1.7 become 0 and 1, and numeric texts are read.
TEST(QuarnCoraChains, PolarisationAndModeGiveTheChannelCode) {
    EXPECT_EQ(polTRx2TMode(Value(POLARIZATION_TYPE::POL_1), Value(CellRFMode::TX)), TMode::TX_A);
    EXPECT_EQ(polTRx2TMode(Value(POLARIZATION_TYPE::POL_2), Value(CellRFMode::RX)), TMode::RX_B);
    EXPECT_EQ(polTRx2TMode(Value(1), Value(0)), TMode::TX_B);
    EXPECT_EQ(polTRx2TMode(Value(0.9), Value(1.7)), TMode::RX_A);
    EXPECT_EQ(polTRx2TMode(Value("1"), Value("1")), TMode::RX_B);
    // One pair has a valid mode and the other a valid polarisation, so each argument is shown to
    // be refused alone.
    for (auto [pol, mode] : {std::pair{Value(POLARIZATION_TYPE::POL_H), Value(CellRFMode::TX)},
                             {Value(POLARIZATION_TYPE::POL_1), Value(CellRFMode::STANDBY)}}) {
        try {
            polTRx2TMode(pol, mode);
            FAIL();
        } catch (const ValueError& e) {
            // The message prints both arguments as the caller passed them.
            EXPECT_EQ(std::string(e.what()),
                      "Invalid combination of polarization and RF mode: pol=" + pysem::str(pol) +
                          ", rf_mode=" + pysem::str(mode));
        }
    }
}

// A window is centred on a fraction of the LO and reaches bandwidth + 20000 to either side. An IF
// inside a window gives a message with that window's bounds; outside them all the result is empty.
TEST(QuarnCoraHarmonics, FirstWindowHoldingTheIfIsReported) {
    // The centre is LO/4 = 5500000 and the reach 2000000 + 20000, which gives 3480000 to 7520000.
    EXPECT_EQ(*harmonicWarning(22000000, 6000000, 2000000),
              "Harmonic warning <LO:22000000,IF:6000000> by IF range: (3480000.0, 7520000.0)");
    // Here the IF sits on LO/8 = 3000000, with a reach of 120000.
    EXPECT_EQ(*harmonicWarning(24000000, 3000000, 100000),
              "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)");
    struct Case {
        std::int64_t lo, intermediate, bandwidth;
        bool hit;
    };
    // The centre is not cut to an integer: with LO 22000001 the lower bound is 2750000.125 -
    // 2020000 = 730000.125, just above the IF of 730000. A bandwidth of -20000 leaves a window of
    // one point, which still holds the LO itself; at -30000 the bounds cross and nothing fits.
    for (const Case& c :
         {Case{24000000, 4000000, 100000, false},
          Case{24000000, 2880000, 100000, true},  // bounds are inclusive
          Case{24000000, 2879999, 100000, false},
          Case{22000001, 730000, 2000000, false},  // LO/8 is 2750000.125
          Case{24000000, 24000000, -20000, true}, Case{24000000, 24000000, -30000, false},
          Case{24000000, 3000000, -30000, false}}) {
        EXPECT_EQ(harmonicWarning(c.lo, c.intermediate, c.bandwidth).has_value(), c.hit)
            << c.lo << " " << c.intermediate << " " << c.bandwidth;
    }
}

struct QuarnCoraFixture : ::testing::Test {
    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();

    // Creates a driver with whatever replies the test has set, for tests that look at construction
    // itself.
    std::shared_ptr<QuarnCora> make() {
        return Device::create<QuarnCora>(
            DeviceArgs{"QC-1", "127.0.0.1", 16, std::make_shared<LocalLink>(link), std::nullopt});
    }
    // Starts from readable replies with external control off, and clears the sent list so that
    // lines() begins with the test's own commands.
    std::shared_ptr<QuarnCora> made(const char* firmware = "1.0.0") {
        link->reply("QUERY_FW_VERSION", text(firmware));
        link->reply("ExtCtrl_EN?", text("0"));
        auto driver = make();
        link->sent.clear();
        return driver;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Cuts the two line-end characters from each sent text.
        for (const std::string& t : link->sentTexts()) out.push_back(t.substr(0, t.size() - 2));
        return out;
    }
};

using QuarnCoraTest = QuarnCoraFixture;

// The limits are fixed from the version read at construction, so each case builds a new driver. A
// version text that cannot be read gets the narrow windows, the same as 1.0.0.
TEST_F(QuarnCoraTest, FirmwareAboveOneZeroZeroWidensTheIfWindow) {
    struct Case {
        const char* firmware;
        Range intermediate, lo;
    };
    for (const Case& c : {Case{"1.0.0", {5000000, 8000000}, {18000000, 24000000}},
                          // A longer version text compares above its leading part.
                          Case{"1.0.0.0", {4000000, 10000000}, {16000000, 25000000}},
                          Case{"1.0.1", {4000000, 10000000}, {16000000, 25000000}},
                          Case{"garbled", {5000000, 8000000}, {18000000, 24000000}}}) {
        auto driver = made(c.firmware);
        EXPECT_EQ(driver->limits().intermediate, c.intermediate) << c.firmware;
        EXPECT_EQ(driver->limits().lo, c.lo) << c.firmware;
    }
}

// A refused firmware query does not stop construction: the version stays at v0.0.0, the narrow
// limits apply and the second query is still sent.
TEST_F(QuarnCoraTest, ConstructionAsksFirmwareThenExternalControl) {
    link->reply("QUERY_FW_VERSION", kRefused);
    link->reply("ExtCtrl_EN?", text("1"));
    auto driver = make();
    EXPECT_EQ(lines(), (std::vector<std::string>{"QUERY_FW_VERSION", "ExtCtrl_EN?"}));
    EXPECT_EQ(driver->fwVer().str(), "v0.0.0");
    EXPECT_EQ(driver->limits().lo, (Range{18000000, 24000000}));
    EXPECT_TRUE(driver->externalControlEnabled());
    EXPECT_EQ(driver->validateNotExternalControl().code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    // External control counts as on only when the device says so; a refusal or an unreadable
    // answer leaves it off.
    for (const RetType& unreadable : {kRefused, text("on")}) {
        link->reply("ExtCtrl_EN?", unreadable);
        EXPECT_FALSE(make()->externalControlEnabled());
    }
}

// The lower limit itself is accepted, and the value is cut only for the line, so 22000000.9 is
// sent as 22000000. The list of sent lines further down holds just the four accepted calls, which
// shows that refused values and the text argument never reach the link.
TEST_F(QuarnCoraTest, FrequenciesAreCheckedAgainstTheLimitsAndSentTruncated) {
    auto driver = made();
    EXPECT_TRUE(driver->setLoFreq(Value(21000000)).ok());
    EXPECT_TRUE(driver->setLoFreq(Value(18000000)).ok());
    EXPECT_TRUE(driver->setLoFreq(Value(22000000.9)).ok());
    EXPECT_TRUE(driver->setRFFreq(Value(29000000)).ok());
    RetType above = driver->setLoFreq(Value(24000001));
    EXPECT_EQ(above.code, RetCode::ERROR_UD_FREQ);
    EXPECT_EQ(*above.msg, "Invalid frequency: 24000001 (18000000 - 24000000)");
    EXPECT_EQ(driver->setRFFreq(Value(25999999)).code, RetCode::ERROR_UD_FREQ);
    EXPECT_THROW(driver->setLoFreq(Value("21000000")), TypeError);
    EXPECT_EQ(lines(), (std::vector<std::string>{"SET_LO_FREQ 21000000", "SET_LO_FREQ 18000000",
                                                 "SET_LO_FREQ 22000000", "SET_RF_FREQ 29000000"}));
    // A refusal by the link is returned with its own message, unlike setUdGain, which wraps it.
    link->reply("SET_RF_FREQ", kRefused);
    EXPECT_EQ(*driver->setRFFreq(Value(28000000)).msg, "refused");
    link->reply("GET_LO_FREQ", text("21000000"));
    // The reply text is handed back as it came, without conversion to a number.
    EXPECT_TRUE(driver->getLoFreq().data == Value("21000000"));
}

// Setting checks the value before sending. Reading takes two queries, the source and then its lock
// state, and fails if either cannot be decoded.
TEST_F(QuarnCoraTest, ReferenceSourceAndItsLockState) {
    auto driver = made();
    RetType invalid = driver->setRefSource(Value(3));
    EXPECT_EQ(*invalid.msg, "Invalid reference source value: 3. Valid values: [0, 1, 2]");
    EXPECT_TRUE(driver->setRefSource(Value(2)).ok());
    EXPECT_EQ(lines(), (std::vector<std::string>{"SET_REF_CONFIG 2"}));

    struct Case {
        const char *source, *lock;
        const char* status;  // nullptr: refused
    };
    // Lock codes 0 and 1 both mean locked and 17 means unlocked; a code outside these is refused,
    // not reported as unlocked.
    for (const Case& c : {Case{"1", "1", "REF_LOCKED"}, Case{"0", "0", "REF_LOCKED"},
                          Case{"0", "17", "REF_UNLOCKED"}, Case{"2", "5", nullptr}}) {
        link->reply("GET_REF_CONFIG", text(c.source));
        link->reply("GET_REF_STATUS", text(c.lock));
        RetType got = driver->getRefSource();
        if (!c.status) {
            EXPECT_EQ(got.code, RetCode::ERROR_UD_STATE);
            EXPECT_EQ(*got.msg, "Unknown reference lock status value: 5");
            continue;
        }
        EXPECT_TRUE(got.ok());
        EXPECT_TRUE(got.data.asDict().at(Value("status")) == Value(c.status)) << c.lock;
    }
    link->sent.clear();
    link->reply("GET_REF_CONFIG", kRefused);
    // When the source query fails the lock query is skipped. The caller gets ERROR_UD_STATE, and
    // the link's own code survives only in the message.
    RetType refused = driver->getRefSource();
    EXPECT_EQ(refused.code, RetCode::ERROR_UD_STATE);
    EXPECT_EQ(*refused.msg, "Failed to get reference source (error: RetCode.ERROR_SEND_CMD)");
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET_REF_CONFIG"}));
}

// The number sent is the mode plus one: STANDBY -1 becomes 0, TX 0 becomes 1 and RX 1 becomes 2. A
// fraction is cut first, so 1.7 is RX and goes out as 2.
TEST_F(QuarnCoraTest, RfModeTravelsAsTheIcMode) {
    auto driver = made();
    for (const Value& mode : {Value(CellRFMode::STANDBY), Value(-1), Value(CellRFMode::RX),
                              Value(1.7), Value(CellRFMode::TX)}) {
        EXPECT_TRUE(driver->setRFMode(mode).ok());
    }
    // 2 is the number the device uses for RX, but as an argument it is no mode, so it is refused
    // and nothing is sent.
    EXPECT_EQ(*driver->setRFMode(Value(2)).msg, "Invalid RF mode value: 2.");
    EXPECT_THROW(driver->setRFMode(Value("1")), TypeError);
    EXPECT_EQ(lines(), (std::vector<std::string>{"TDD 0", "TDD 0", "TDD 2", "TDD 2", "TDD 1"}));

    link->reply("TDD?", text("1"));
    EXPECT_TRUE(driver->getRFMode().data == Value(CellRFMode::TX));
    // Replies are read in the device's numbering, so "-1" is refused although it is STANDBY's own
    // value. A text that is no number gives the same error instead of throwing.
    for (const char* reply : {"3", "abc", "-1"}) {
        link->reply("TDD?", text(reply));
        RetType got = driver->getRFMode();
        EXPECT_EQ(got.code, RetCode::ERROR_BF_STATE);
        EXPECT_EQ(*got.msg, std::string("Unknown RF mode value from device: ") + reply);
    }
}

// The word is (50 - gain) x 4: 20 dB gives 120, the top gain 30 gives 80 and 0 gives 200. The
// number before it is the chain code of polTRx2TMode, so polarisation 2 with RX is 3.
TEST_F(QuarnCoraTest, UdGainIsAnAttenuationWordPerChain) {
    auto driver = made();
    struct Case {
        POLARIZATION_TYPE pol;
        CellRFMode mode;
        double gain;
    };
    for (const Case& c : {Case{POLARIZATION_TYPE::POL_1, CellRFMode::TX, 20},
                          Case{POLARIZATION_TYPE::POL_2, CellRFMode::RX, 10},
                          Case{POLARIZATION_TYPE::POL_1, CellRFMode::TX, 30},
                          Case{POLARIZATION_TYPE::POL_2, CellRFMode::TX, 0}}) {
        EXPECT_TRUE(driver->setUdGain(Value(c.pol), Value(c.mode), Value(c.gain)).ok());
    }
    EXPECT_EQ(lines(), (std::vector<std::string>{"SET_UDIC_ATT 0,120", "SET_UDIC_ATT 3,160",
                                                 "SET_UDIC_ATT 0,80", "SET_UDIC_ATT 1,200"}));
    link->sent.clear();
    struct Refusal {
        Value pol, mode, gain;
        const char* msg;
    };
    // The checks run in the order polarisation, mode, gain, and the first failure is reported: the
    // pair 7 and 5 names only the polarisation. NaN counts as out of range.
    for (const Refusal& r : {
             Refusal{Value(POLARIZATION_TYPE::POL_H), Value(CellRFMode::TX), Value(10),
                     "Invalid polarization value: 2. Valid values: POL.POL_1 (0), POL.POL_2 (1)"},
             Refusal{Value(7), Value(5), Value(10),
                     "Invalid polarization value: 7. Valid values: POL.POL_1 (0), POL.POL_2 (1)"},
             Refusal{Value(0), Value(-1), Value(10),
                     "Invalid RF mode value: -1. Valid values: CellRFMode.TX (0), "
                     "CellRFMode.RX (1)"},
             Refusal{Value(0), Value(0), Value(30.01),
                     "Invalid TX gain: 30.01 dB. Valid range: 0-30 dB"},
             Refusal{Value(0), Value(1), Value(-0.5),
                     "Invalid TX gain: -0.5 dB. Valid range: 0-30 dB"},
             Refusal{Value(0), Value(1), Value(std::nan("")),
                     "Invalid TX gain: nan dB. Valid range: 0-30 dB"},
         }) {
        RetType got = driver->setUdGain(r.pol, r.mode, r.gain);
        EXPECT_EQ(got.code, RetCode::ERROR_INVALID_PARAMETER);
        EXPECT_EQ(*got.msg, r.msg);
    }
    EXPECT_TRUE(link->sent.empty());
    link->reply("SET_UDIC_ATT", RetType(RetCode::ERROR_CMD, "busy"));
    // A failure of the link is turned into the general ERROR code, and the original code is kept
    // in the message. The gain is printed as a float, so 20 appears as 20.0.
    RetType failed = driver->setUdGain(Value(0), Value(0), Value(20));
    EXPECT_EQ(failed.code, RetCode::ERROR);
    EXPECT_EQ(*failed.msg, "Failed to set UD gain: 20.0 dB (error: RetCode.ERROR_CMD)");
}

// There are three outcomes besides a known code: an unknown number is a refusal with a message, a
// text that is no number throws, and a link failure is passed on. Spaces around the number are
// ignored.
TEST_F(QuarnCoraTest, StatusCodesDecodeOrAreRefused) {
    auto driver = made();
    link->reply("GET_SYS_STATUS", text(" 17 "));
    EXPECT_TRUE(driver->getSysStatus().data == Value(DUT_SYSTEM_STATE::SYS_ERROR));
    link->reply("GET_SYS_STATUS", text("1"));
    EXPECT_EQ(*driver->getSysStatus().msg, "Unknown system status value: 1");
    link->reply("GET_SYS_STATUS", text("x"));
    EXPECT_THROW(driver->getSysStatus(), ValueError);
    link->reply("GET_LO_STATUS", text("17"));
    EXPECT_TRUE(driver->getLoStatus().data == Value(UD_PLO::UNLOCK));
    link->reply("GET_LO_STATUS", text("5"));
    EXPECT_EQ(*driver->getLoStatus().msg, "Unknown LO status value: 5");
    link->reply("GET_LO_STATUS", kRefused);
    EXPECT_EQ(*driver->getLoStatus().msg, "refused");
}

// The firmware version is already known from construction, so too old a firmware is refused
// without any traffic.
TEST_F(QuarnCoraTest, FastBeamGateAsksFirmwareFirstThenKeepsTheFpgaReading) {
    auto old = made("1.0.0.1");
    RetType refused = old->checkFbsSupport();
    EXPECT_EQ(refused.code, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_TRUE(link->sent.empty());

    auto driver = made("1.0.0.2");
    // A failed query is not kept, so the next check asks again.
    link->reply("GET_FPGA_VER", kRefused);
    EXPECT_EQ(*driver->checkFbsSupport().msg, "refused");
    link->reply("GET_FPGA_VER", text("0.2.4.3"));
    RetType low = driver->checkFbsSupport();
    EXPECT_EQ(low.code, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_EQ(*low.msg,
              "This FPGA ver: v0.2.4.3 not support this function, please upgrade to v0.2.4.4 or "
              "later");
    link->reply("GET_FPGA_VER", text("0.2.4.4"));
    EXPECT_EQ(driver->checkFbsSupport().code, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET_FPGA_VER", "GET_FPGA_VER"}));
}

// The state saved is the opposite of what a failed construction falls back to: wide windows and
// external control on. Default values in the restored driver would therefore fail the test.
TEST_F(QuarnCoraTest, SavedStateKeepsTheWindowAndExternalControl) {
    link->reply("ExtCtrl_EN?", text("1"));
    link->reply("QUERY_FW_VERSION", text("1.0.1"));
    auto driver = make();
    auto restored = std::make_shared<QuarnCora>(
        DeviceArgs{"QC-1", "127.0.0.1", 16, std::make_shared<LocalLink>(link), std::nullopt});
    restored->restoreExtraState(driver->extraState());
    EXPECT_EQ(restored->limits().lo, (Range{16000000, 25000000}));
    EXPECT_TRUE(restored->externalControlEnabled());
    // A state without its expected keys and one whose "rf" has the wrong type are told apart by
    // the error, ValueError for the first and TypeError for the second.
    EXPECT_THROW(restored->restoreExtraState(Dict{}), ValueError);
    EXPECT_THROW(restored->restoreExtraState(Dict{{"rf", 1}}), TypeError);
}

}  // namespace
}  // namespace orv::drivers::quarncora
