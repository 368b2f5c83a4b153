// The dual-polarisation module driver over the shared fake link: construction of the four
// classes, initialisation, RF mode, register and status read-back, polarisation synthesis.
#include "orv/drivers/trillcell/trillcell.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "drivers/trill_replies.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/trillcell/trillcell_editions.hpp"
#include "orv/drivers/trillcell/trillcell_protocol.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/tessel_manager.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::trillcell {
namespace {

using Texts = std::vector<std::string>;
using namespace replies;

// 26 register values: HORIZON then VERTICAL, each DISABLE x4, GAIN x4, COM_STEP, PHASE x4.
const char* const kTxRegisters = "0,0,0,1,3,4,5,6,7,10,20,30,40,0,1,0,0,2,2,2,2,9,0,16,32,48";
const char* const kStatusSample = "2,4,4,3,2,3,3,4,73,0,1784,8,14,1800,398,716";

// Tests build devices on one shared fake link, inside a temporary directory tree of their own.
// Replies are set per command word and last until replaced, so a test that builds several devices
// must reset a reply the next one cannot use.
class TrillCellTest : public ::testing::Test {
protected:
    // The class and the device type are chosen separately, so a caller that names another class
    // must pass its matching type as well. Each call adds the construction queries to the link's
    // record.
    template <class T = TrillCellEvb>
    std::shared_ptr<T> make(QEXDevType type = QEXDevType::DEV_TRILLCELL_EVB) {
        return Device::create<T>(DeviceArgs{"TC1", Value("127.0.0.1"),
                                            static_cast<std::int64_t>(type),
                                            std::make_shared<LocalLink>(link), std::nullopt});
    }
    // An initialised evaluation board; the link's record starts after it.
    std::shared_ptr<TrillCellEvb> ready() {
        auto d = make();
        RetType r = d->instanceInit(Value(false));
        // A fatal ASSERT cannot be used here, because it returns without a value and this function
        // returns a pointer.
        EXPECT_TRUE(r.ok()) << r.str();
        link->sent.clear();
        link->calls.clear();
        return d;
    }
    void SetUp() override {
        // The working directories are global to the process, so the old ones are kept for TearDown
        // to put back.
        saved_ = working_dirs::current();
        // The test's name is part of the path, so tests of this fixture do not share files.
        root_ = std::filesystem::temp_directory_path() /
                ("orv_trill_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(root_ / "files");
        working_dirs::init(root_.string(), (root_ / "files").string(), (root_ / "log").string());
        link->reply("QUERY_FW_VERSION", text("1.0.3"));
        // The last field names the mode, so devices start in TX unless a test changes this reply.
        link->reply("QUERY_TDD", text("1,tx"));
        link->reply("INIT", integer(0));
        link->reply("QUERY_TC_SWITCH", integer(0));
        // The reply depends on the command word and not on its argument, so the TX and RX queries
        // both return this set.
        link->reply("QUERY_MODULE_CH_CONFIG", text(kTxRegisters));
        link->reply("STAT:OPER?", text(kStatusSample));
    }
    void TearDown() override {
        // Restored before the tree is deleted, so the process is not left pointing at a removed
        // directory.
        working_dirs::init(saved_.root, saved_.files, saved_.log);
        std::filesystem::remove_all(root_);
    }
    // The stored TX registers as text. Tests compare it before and after a call to show that a
    // failed read left the configuration untouched.
    static std::string txEntry(const TrillCell& d) {
        return pysem::repr(d.devConfig.asDict().at(Value("TX")));
    }

    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
    working_dirs::Dirs saved_;
    std::filesystem::path root_;
};

// ---- construction ------------------------------------------------------------------------------

TEST_F(TrillCellTest, ConstructionQueriesFirmwareThenModeAndTheEditionsRaiseTheTimeOutLast) {
    auto evb = make();
    EXPECT_EQ(link->sentTexts(), (Texts{"QUERY_FW_VERSION\r\n", "QUERY_TDD\r\n"}));
    EXPECT_EQ(evb->rfMode, Value(CellRFMode::TX));
    EXPECT_EQ(pysem::repr(evb->tcConfigDefault), "[[[[8, 6, 2, 11], [8, 6, 2, 11]]]]");
    EXPECT_EQ(pysem::repr(evb->freq), "28");
    EXPECT_EQ(evb->chainIcMap, (quarn::ChainIcMap{1}));
    EXPECT_TRUE(evb->preLoadTable);
    EXPECT_FALSE(evb->loadBeamTable);
    EXPECT_EQ(evb->numChannelPerRow, 2);
    EXPECT_EQ(evb->numPolarization, 2);
    EXPECT_EQ(pysem::repr(evb->supportDevTypes), "{<QEXDevType.DEV_TRILLCELL_EVB: 13>: 13}");
    // The evaluation board leaves the link's time-out alone, in contrast to the two classes below.
    for (const std::string& call : link->calls) EXPECT_EQ(call.find("timeout"), std::string::npos);

    // The build step is a function, so that the call record can be cleared before the device
    // exists.
    struct Case {
        std::function<std::shared_ptr<TrillCell>()> build;
        const char* timeout;
        const char* freq;
    };
    const Case cases[] = {
        {[&] { return make<TrillCellOrbit>(QEXDevType::DEV_TRILLCELL_ORBIT); }, "timeout 10",
         "29.5"},
        {[&] {
             // The slot module gets four numeric fields, one form of reply it accepts, in place of
             // a mode word.
             link->reply("QUERY_TDD", text("1,1,1,1"));
             return make<TrillCellMarl>(QEXDevType::DEV_TRILLCELL_MARL);
         },
         "timeout 20", "28"},
    };
    for (const Case& c : cases) {
        link->calls.clear();
        auto d = c.build();
        // Two queries and then the time-out: the longer time-out does not yet apply while the
        // constructor is asking.
        ASSERT_EQ(link->calls.size(), 3u);
        EXPECT_EQ(link->calls.back(), c.timeout);
        EXPECT_EQ(pysem::repr(d->freq), c.freq);
        EXPECT_FALSE(d->preLoadTable);
        EXPECT_EQ(pysem::repr(d->tcConfigDefault), "[]");
    }
    // Puts back the reply with the mode word, because the slot module's four numbers would still
    // be in force for the plain class.
    link->reply("QUERY_TDD", text("1,tx"));
    auto plain = make<TrillCell>(QEXDevType::DEV_TRILLCELL);
    EXPECT_TRUE(plain->chainIcMap.empty());
}

TEST_F(TrillCellTest, TheSlotModuleStartsWithItsOwnEmptyState) {
    link->reply("QUERY_TDD", text("2,1,1,1"));
    auto marl = make<TrillCellMarl>(QEXDevType::DEV_TRILLCELL_MARL);
    EXPECT_EQ(pysem::repr(marl->supportedFreq), "[26.5, 28, 29.5]");
    EXPECT_EQ(pysem::repr(marl->caliTbl), "{'theta_max': 60}");
    EXPECT_EQ(pysem::repr(marl->caliTblL2),
              "{'TX': {'HORIZON': [], 'VERTICAL': []}, 'RX': {'HORIZON': [], 'VERTICAL': []}}");
    EXPECT_EQ(pysem::repr(marl->initList), "[]");
    EXPECT_EQ(pysem::repr(marl->rfModeList), "[]");
    EXPECT_EQ(marl->rfMode, Value(CellRFMode::RX));
    // The slot module adds the mask of all four slots, 15, where the other classes send the bare
    // query.
    EXPECT_EQ(link->sentTexts().back(), "QUERY_TDD 15\r\n");
}

TEST_F(TrillCellTest, AnUnansweredModeQueryStopsEveryClassButTheSlotModule) {
    link->reply("QUERY_TDD", refused());
    EXPECT_THROW(make(), RuntimeError);
    EXPECT_THROW(make<TrillCellOrbit>(QEXDevType::DEV_TRILLCELL_ORBIT), RuntimeError);
    // The slot module survives the same refusal and falls back to STANDBY instead of throwing.
    auto marl = make<TrillCellMarl>(QEXDevType::DEV_TRILLCELL_MARL);
    EXPECT_EQ(marl->rfMode, Value(CellRFMode::STANDBY));
}

// ---- initialisation ----------------------------------------------------------------------------

TEST_F(TrillCellTest, InitialisationReadsBothRegisterSetsAndSelectsTheBuiltInKit) {
    auto d = make();
    link->sent.clear();
    RetType r = d->instanceInit(Value("yes please"));  // any true value: custom calibration
    EXPECT_TRUE(r.ok()) << r.str();
    EXPECT_TRUE(d->isCustomCalibration());
    // With custom calibration no kit manager is created, and QUERY_TC_SWITCH is missing from the
    // traffic as well.
    EXPECT_FALSE(d->tesselMgt());
    EXPECT_EQ(link->sentTexts(), (Texts{"INIT 0\r\n", "QUERY_MODULE_CH_CONFIG 1\r\n",
                                        "QUERY_MODULE_CH_CONFIG 2\r\n"}));

    auto tables = make();
    link->sent.clear();
    // 0 counts as false, so this run takes the table path: it queries the switch and selects the
    // kit.
    ASSERT_TRUE(tables->instanceInit(Value(0)).ok());
    EXPECT_FALSE(tables->isCustomCalibration());
    EXPECT_EQ(link->sentTexts(),
              (Texts{"INIT 0\r\n", "QUERY_TC_SWITCH\r\n", "QUERY_MODULE_CH_CONFIG 1\r\n",
                     "QUERY_MODULE_CH_CONFIG 2\r\n"}));
    // Fatal on purpose, since the next lines dereference the manager.
    ASSERT_TRUE(tables->tesselMgt());
    EXPECT_EQ(tables->tesselMgt()->tesselName(), "Trill2x2");
    RetType kit = tables->tesselMgt()->getTesselInfo(Value("Trill2x2"));
    EXPECT_EQ(kit.data.asDict().at(Value("STEERING_V")), Value(ValueList{60, 60}));
    // Traced from kTxRegisters: the first 13 values are HORIZON, with 0,0,0,1 as DISABLE, 3,4,5,6
    // as GAIN, 7 as COM_STEP and 10 to 40 as PHASE. The stored entry lists PHASE before GAIN, so
    // its order is not the order on the wire.
    EXPECT_EQ(txEntry(*tables),
              "{'HORIZON': {'DISABLE': [[[0, 0, 0, 1]]], 'PHASE': [[[10, 20, 30, 40]]], "
              "'GAIN': [[[3, 4, 5, 6]]], 'COM_STEP': [[7]]}, "
              "'VERTICAL': {'DISABLE': [[[0, 1, 0, 0]]], 'PHASE': [[[0, 16, 32, 48]]], "
              "'GAIN': [[[2, 2, 2, 2]]], 'COM_STEP': [[9]]}}");
}

TEST_F(TrillCellTest, AFailedBaseInitialisationIsReturnedWithoutReadingRegisters) {
    // Any later step would show up in the traffic, so the single INIT line proves that
    // initialisation stopped there.
    link->reply("INIT", integer(5));
    auto d = make();
    link->sent.clear();
    RetType r = d->instanceInit(Value(false));
    EXPECT_EQ(r.code, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(link->sentTexts(), (Texts{"INIT 0\r\n"}));
}

// ---- register read-back ------------------------------------------------------------------------

TEST_F(TrillCellTest, ReadBackTakesTheFirstIcGroupAndRefusesOtherLengthsWhole) {
    auto d = ready();
    const std::string before = txEntry(*d);
    // A full set has 26 values. 13 is one polarisation alone, and 25 and 27 miss by one on either
    // side.
    for (int count : {13, 25, 27}) {
        std::string reply = "1";
        for (int i = 1; i < count; ++i) reply += ",1";
        link->reply("QUERY_MODULE_CH_CONFIG", text(reply));
        RetType r = d->getOperatingConfig(Value(CellRFMode::TX));
        // The link answered normally here, yet a wrong count is reported with the same code as a
        // failed send.
        EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD) << count;
        EXPECT_EQ(r.msg, "Response length not match, please check network transmission");
        EXPECT_EQ(txEntry(*d), before) << count;
    }
    std::string doubled;
    // Two groups of 26, the first all 5 and the second all 9, so a 9 in the stored entry would
    // reveal that the second group was used.
    for (int i = 0; i < 52; ++i) doubled += (i ? "," : "") + std::to_string(i < 26 ? 5 : 9);
    link->reply("QUERY_MODULE_CH_CONFIG", text(doubled));
    RetType r = d->getOperatingConfig(Value(std::int64_t{0}));  // CellRFMode.TX is 0
    ASSERT_TRUE(r.ok());
    // The command numbers TX as 1 although the enum value is 0, so the mode cannot be sent as it
    // stands.
    EXPECT_EQ(link->sentTexts().back(), "QUERY_MODULE_CH_CONFIG 1\r\n");
    EXPECT_EQ(pysem::repr(r.data), txEntry(*d));
    EXPECT_EQ(txEntry(*d).find('9'), std::string::npos);
}

TEST_F(TrillCellTest, ReadBackOfStandbyOrABadReplyChangesNothing) {
    auto d = ready();
    const std::string before = txEntry(*d);
    RetType standby = d->getOperatingConfig(Value(CellRFMode::STANDBY));
    EXPECT_EQ(standby.code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(standby.msg, "STANDBY not support get config, only TX/RX");
    // STANDBY is refused with a code and 7 with an exception, both before anything is sent.
    EXPECT_TRUE(link->sent.empty());
    EXPECT_THROW(d->getOperatingConfig(Value(std::int64_t{7})), ValueError);
    EXPECT_TRUE(link->sent.empty());

    link->reply("QUERY_MODULE_CH_CONFIG", refused());
    EXPECT_EQ(d->getOperatingConfig(Value(CellRFMode::TX)).code, RetCode::ERROR_SEND_CMD);
    // Only the last field, 48x, is unreadable. The entry stays as it was, so all values are parsed
    // before any is stored.
    link->reply("QUERY_MODULE_CH_CONFIG", text(std::string(kTxRegisters) + "x"));
    EXPECT_THROW(d->getOperatingConfig(Value(CellRFMode::TX)), ValueError);
    EXPECT_EQ(txEntry(*d), before);
}

// ---- RF mode
// -------------------------------------------------------------------------------------

TEST_F(TrillCellTest, TheModeIsDecidedByTheReplysLastFieldInAnyCase) {
    auto d = ready();
    // The leading fields are ignored, even when they are not numbers, as in "x,Rx".
    const std::pair<const char*, CellRFMode> cases[] = {
        {"1,tx", CellRFMode::TX}, {"x,Rx", CellRFMode::RX}, {"0,1,STANDBY", CellRFMode::STANDBY}};
    for (const auto& [reply, mode] : cases) {
        link->reply("QUERY_TDD", text(reply));
        RetType r = d->getRFMode();
        EXPECT_EQ(r.data, Value(mode)) << reply;
        // A successful query also updates the cached mode, not just the returned data.
        EXPECT_EQ(d->rfMode, Value(mode)) << reply;
    }
    link->reply("QUERY_TDD", text("3,sleep"));
    // An unknown word throws KeyError. Neither that nor the refused query below changes rfMode,
    // which keeps STANDBY from the last good reply.
    EXPECT_THROW(d->getRFMode(), KeyError);
    link->reply("QUERY_TDD", text("2,busy"));
    EXPECT_THROW(d->getICRFMode(Value(), Value()), KeyError);
    link->reply("QUERY_TDD", refused());
    RetType failed = d->getRFMode();
    EXPECT_EQ(failed.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(d->rfMode, Value(CellRFMode::STANDBY));
}

TEST_F(TrillCellTest, AModeGivenByNameIsConvertedWithoutTraffic) {
    auto d = ready();
    EXPECT_EQ(d->getICRFMode(Value(CellRFMode::TX)).mode, Value(ICMode::TX));
    // The conversion goes by the member's name, so RFMode and CellRFMode both work whatever their
    // numbers are.
    EXPECT_EQ(d->getICRFMode(Value(RFMode::RX)).mode, Value(ICMode::RX));
    EXPECT_EQ(d->getICRFMode(Value(CellRFMode::STANDBY)).mode, Value(ICMode::STANDBY));
    // A plain integer has no name to convert, hence AttributeError and no fallback to a query.
    EXPECT_THROW(d->getICRFMode(Value(std::int64_t{1})), AttributeError);
    EXPECT_TRUE(link->sent.empty());

    // A member no IC mode is named after asks the module.
    link->reply("QUERY_TDD", text("2,rx"));
    // HORIZON has a name, but no IC mode shares it, so the mode is taken from the reply instead.
    EXPECT_EQ(d->getICRFMode(Value(POLARIZATION::HORIZON)).mode, Value(ICMode::RX));
    EXPECT_EQ(link->sentTexts(), (Texts{"QUERY_TDD\r\n"}));
}

TEST_F(TrillCellTest, TheSlotSelectionIsDigitsOnly) {
    auto d = ready();
    d->getICRFMode(Value(), Value(std::int64_t{5}));
    d->getICRFMode(Value(), Value("10"));
    EXPECT_EQ(link->sentTexts(), (Texts{"QUERY_TDD 5\r\n", "QUERY_TDD 10\r\n"}));
    // The selection is copied into the command text, so a string with a line ending in it would
    // start a second command. True is refused too, although Python counts a bool as an integer.
    for (const Value& bad : {Value("5\r\nINIT 0"), Value(""), Value(1.5), Value(true)}) {
        EXPECT_THROW(d->getICRFMode(Value(), bad), TypeError) << pysem::repr(bad);
    }
    EXPECT_EQ(link->sent.size(), 2u);
}

TEST_F(TrillCellTest, PolarisationIndexes) {
    auto d = ready();
    // The indexes match the register order, HORIZON first and VERTICAL second.
    EXPECT_EQ(d->getABValue(Value(POLARIZATION::HORIZON)), 0);
    EXPECT_EQ(d->getABValue(Value(POLARIZATION::VERTICAL)), 1);
}

// ---- status ------------------------------------------------------------------------------------

TEST_F(TrillCellTest, StatusRecordAndItsTemperatureScale) {
    auto d = ready();
    RetType r = d->getOperatingStatus();
    EXPECT_EQ(pysem::repr(r.data),
              "{'pdet': {'horizon': [2, 4, 4, 3], 'vertical': [2, 3, 3, 4]}, "
              "'temperature': 80.84, 'power': {'vddPa': {'V': 1784, 'I': 8, 'P': 14}, "
              "'vdd1v8': {'V': 1800, 'I': 398, 'P': 716}}}");
    // The scale is 148 - 0.92 x raw: 160 gives 0.8 and 161 gives -0.12. Plain double arithmetic
    // would leave extra digits at 161, so the exact text also requires a rounded result.
    const std::pair<int, const char*> scale[] = {
        {0, "148.0"}, {100, "56.0"}, {160, "0.8"}, {161, "-0.12"}, {200, "-36.0"}};
    for (const auto& [raw, celsius] : scale) {
        link->reply("STAT:OPER?",
                    text("0,0,0,0,0,0,0,0," + std::to_string(raw) + ",99,0,0,0,0,0,0"));
        EXPECT_EQ(pysem::repr(d->getOperatingStatus().data.asDict().at(Value("temperature"))),
                  celsius);
    }
    // One field too few and one too many: the count must be exactly 16, and extra fields are not
    // ignored.
    for (const char* reply :
         {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}) {
        link->reply("STAT:OPER?", text(reply));
        RetType wrong = d->getOperatingStatus();
        EXPECT_EQ(wrong.code, RetCode::ERROR_BF_STATE);
        EXPECT_EQ(wrong.msg, "FW returns the wrong numbers of operating status");
    }
    link->reply("STAT:OPER?", refused());
    EXPECT_EQ(d->getOperatingStatus().code, RetCode::ERROR_SEND_CMD);
}

// ---- polarisation synthesis
// ----------------------------------------------------------------------

TEST_F(TrillCellTest, SynthesisPhaseIsReducedIntoOneTurnAndNamed) {
    auto d = ready();
    EXPECT_EQ(d->getPolarSynthesis().data, Value(std::int64_t{0}));
    struct Case {
        Value given;
        const char* stored;
        Value name;
    };
    // The remainder takes the sign of 360, as in Python, so -90 becomes 270 and -0.5 becomes
    // 359.5. Integers stay integers and floats stay floats: 720 is stored as 0 but 450.0 as 90.0.
    // Angles without a named synthesis give the string Unknown.
    const Case cases[] = {
        {Value(std::int64_t{-90}), "270", Value(POLAR_SYNTHESIS::LEFT_HAND_CIRCULAR)},
        {Value(std::int64_t{720}), "0", Value(POLAR_SYNTHESIS::FORWARD)},
        {Value(450.0), "90.0", Value(POLAR_SYNTHESIS::RIGHT_HAND_CIRCULAR)},
        {Value(-0.5), "359.5", Value("Unknown")},
        {Value(std::int64_t{45}), "45", Value("Unknown")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(d->setPolarSynthesis(c.given).ok());
        EXPECT_EQ(pysem::repr(d->getPolarSynthesis().data), c.stored);
        EXPECT_EQ(d->getPolarSynthesisName().data, c.name) << c.stored;
    }
    // The log line pads to three digits and shows no fraction, so 90.5 appears as 090, although
    // the stored phase keeps its fraction.
    EXPECT_EQ(synthesisLogLine(Value(std::int64_t{45})), "Set polarization synthesis to 045");
    EXPECT_EQ(synthesisLogLine(Value(90.5)), "Set polarization synthesis to 090");
    EXPECT_THROW(d->setPolarSynthesis(Value("90")), TypeError);
    // The phase is kept in the driver alone; setting it sends no command.
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(TrillCellTest, UniformGainAndPhaseOnlyChecksThePolarisation) {
    auto d = ready();
    // Both configurations are joined into one text, so a change in either would fail the
    // comparison below.
    const std::string before = pysem::repr(d->devConfig) + pysem::repr(d->uiConfig);
    EXPECT_TRUE(d->setAllGainPhase(Value(POLARIZATION::HORIZON), Value(3.5), Value(10.0),
                                   Value(45.0), Value(true))
                    .ok());
    EXPECT_EQ(pysem::repr(d->devConfig) + pysem::repr(d->uiConfig), before);
    EXPECT_TRUE(link->sent.empty());
    // The polarisation is still validated: 8 is not a member, and the call throws even though it
    // would have changed nothing.
    EXPECT_THROW(d->setAllGainPhase(Value(std::int64_t{8}), Value(), Value(), Value(), Value()),
                 ValueError);
}

// ---- command table
// -------------------------------------------------------------------------------

TEST_F(TrillCellTest, TheModuleTableSitsBesideTheBeamformers) {
    auto d = make();
    const CommandTable& table = d->cmdList();
    EXPECT_EQ(table.find("_queryTCConfig")->word, "QUERY_TC_CONFIG");
    // Two keys that differ only in the leading underscore expect different reply types, so they
    // cannot replace each other.
    EXPECT_EQ(table.find("_queryTCEnable")->rsp, RspType::RSP_INT);
    EXPECT_EQ(table.find("queryTCEnable")->rsp, RspType::RSP_STRING);
    // The argument is part of the word itself, which is why initialisation appears as INIT 0 in
    // the traffic.
    EXPECT_EQ(table.find("_initBF")->word, "INIT 0");
    EXPECT_EQ(table.find("_setAllCom")->word, "ALL_COM_CH_CTRL");
}

}  // namespace
}  // namespace orv::drivers::trillcell
