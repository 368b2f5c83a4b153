// The beamformer driver over the shared fake link: construction, initialisation, identity
// gates and temperature compensation; and once through the facade over the simulator.
#include "orv/drivers/quarn/quarn.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "links/sim_process.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn_enums.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"
#include "support/fake_link.hpp"
#include "support/replies.hpp"

namespace orv::drivers::quarn {
namespace {

using testing::integer;
RetType text(const std::string& t) { return RetType(RetCode::OK, std::nullopt, Value(t)); }

class QuarnTest : public ::testing::Test {
protected:
    template <class T = QuarnBrio28A>
    std::shared_ptr<T> make(QEXDevType type = QEXDevType::DEV_QUARN_BRIO_28A) {
        // Construction sends the firmware query, so a test that needs another version must change
        // that reply before calling make().
        return Device::create<T>(DeviceArgs{"SN7", Value("127.0.0.1"),
                                            static_cast<std::int64_t>(type),
                                            std::make_shared<LocalLink>(link), std::nullopt});
    }
    std::shared_ptr<QuarnAlto28A> alto() {
        return make<QuarnAlto28A>(QEXDevType::DEV_QUARN_ALTO_28A);
    }
    // from is the number of commands already sent, taken just before the call under test.
    std::vector<std::string> sentSince(std::size_t from) const {
        auto all = link->sentTexts();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }
    void SetUp() override {
        // The working directories are shared by the whole process, so the current ones are saved
        // before init() replaces them.
        saved_ = working_dirs::current();
        // The test's name is part of the path, so tests of this fixture do not meet in one
        // directory.
        root_ = std::filesystem::temp_directory_path() /
                ("orv_quarn_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(root_ / "files");
        working_dirs::init(root_.string(), (root_ / "files").string(), (root_ / "log").string());
        link->reply("QUERY_FW_VERSION", text("1.2.11"));
        link->reply("INIT", integer(0));
        link->reply("QUERY_TC_SWITCH", integer(0));
        link->reply("TC_MODULE_CTRL_", integer(0));
    }
    void TearDown() override {
        // The saved directories are restored before the temporary tree is deleted, so the process
        // is not left pointing at a removed path.
        working_dirs::init(saved_.root, saved_.files, saved_.log);
        std::filesystem::remove_all(root_);
    }

    std::shared_ptr<testing::FakeLink> link = std::make_shared<testing::FakeLink>();
    working_dirs::Dirs saved_;
    std::filesystem::path root_;
};

TEST_F(QuarnTest, ConstructionReadsTheFirmwareAndInitialisationSendsOnlyInit) {
    auto q = make();
    EXPECT_EQ(link->sentTexts(), (std::vector<std::string>{"QUERY_FW_VERSION\r\n"}));
    EXPECT_EQ(q->fwVer().str(), "v1.2.11");
    RetType r = q->instanceInit(false);
    EXPECT_TRUE(r.ok()) << r.str();
    EXPECT_EQ(sentSince(1), (std::vector<std::string>{"INIT 0\r\n"}));
    EXPECT_EQ(q->devState(), DevInitState::ST_INIT_OK);
    EXPECT_TRUE(q->caliMgt() && q->tesselMgt());
    EXPECT_EQ(pysem::repr(q->devConfig.asDict().at(Value("TX")).asDict().at(Value("GAIN"))),
              "[[[0, 0, 0, 0]]]");
    EXPECT_EQ(pysem::repr(q->tcConfig), "[[[8, 6, 2, 11]]]");
}

TEST_F(QuarnTest, AFailedFirmwareQueryLeavesTheOldestVersion) {
    // This replaces the reply from SetUp and must come before make(), which reads the version
    // once.
    link->reply("QUERY_FW_VERSION", RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"));
    auto q = make();
    EXPECT_EQ(q->fwVer().str(), "v0.0.0");
    // v0.0.0 lies below the version from which the MAC is asked for, so the answer is the fixed
    // text.
    EXPECT_EQ(q->queryMAC().data, Value("unknown"));
}

TEST_F(QuarnTest, InitialisationFailures) {
    link->reply("INIT", integer(5));
    auto q = make();
    RetType r = q->instanceInit(false);
    EXPECT_EQ(r.code, RetCode::ERROR_DEV_NOT_INIT);
    // The INIT command got through but returned 5, so the driver reports its own error code and
    // creates neither manager.
    EXPECT_EQ(r.msg, "Init failed, dev error code: 5");
    EXPECT_FALSE(q->caliMgt() || q->tesselMgt());

    // The same device may be initialised again after a failure. This time the link itself fails,
    // and its code and message are passed on unchanged.
    link->reply("INIT", RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"));
    r = q->instanceInit(false);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r.msg, "TCP recv timeout");
    EXPECT_EQ(q->devState(), DevInitState::ST_COMM);
}

TEST_F(QuarnTest, CustomCalibrationBuildsTreesButNoManagersAndRefusesTheLoaders) {
    auto q = alto();
    ASSERT_TRUE(q->instanceInit(true).ok());
    EXPECT_FALSE(q->caliMgt() || q->tesselMgt());
    EXPECT_EQ(q->devState(), DevInitState::ST_INIT_OK);
    EXPECT_EQ(pysem::repr(q->uiConfig.asDict().at(Value("RX")).asDict().at(Value("COM_STEP"))),
              "[[0, 0, 0, 0]]");
    const std::size_t sent = link->sent.size();
    // With custom calibration both loaders refuse before touching the link, which the unchanged
    // count of commands confirms.
    EXPECT_EQ(q->loadCalibrationTable(true).code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(q->loadTesselTable(true).code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(link->sent.size(), sent);
}

TEST_F(QuarnTest, IdentityQueriesAskOnlyFirmwareThatKnowsThem) {
    struct Case {
        const char* fw;
        std::int64_t polarizations;
        bool asksHw, asksMac;
    };
    // With one polarization the MAC is asked for from 1.2.10 and the hardware version from 1.2.11.
    // Versions must compare by number, since as text 1.2.9 would sort after 1.2.10. With two
    // polarizations both are asked for even at 1.0.0.
    const Case cases[] = {{"1.2.9", 1, false, false},
                          {"1.2.10", 1, false, true},
                          {"1.2.11", 1, true, true},
                          {"1.0.0", 2, true, true}};
    link->reply("QUERY_HW_VERSION", text("HW-2"));
    link->reply("QUERY_MAC", text("00:11"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw);
        link->reply("QUERY_FW_VERSION", text(c.fw));
        // The version is read during construction, so each case needs a new device made after its
        // firmware reply is set.
        auto q = make();
        q->numPolarization = c.polarizations;
        const std::size_t before = link->sent.size();
        EXPECT_EQ(q->queryHWVer().data, Value(c.asksHw ? "HW-2" : "unknown"));
        EXPECT_EQ(q->queryMAC().data, Value(c.asksMac ? "00:11" : "unknown"));
        // Each permitted query costs exactly one command: for 1.2.10 that is 0 + 1 = 1. A withheld
        // query must send nothing.
        EXPECT_EQ(link->sent.size() - before, std::size_t(c.asksHw) + std::size_t(c.asksMac));
    }
}

TEST_F(QuarnTest, LayoutAndCounts) {
    auto q = alto();
    EXPECT_EQ(pysem::repr(q->getRFLayout()), "(4, 1, 4)");
    EXPECT_EQ(q->getBoardCount().data, Value(4));
    // Four boards of four channels each give 16.
    EXPECT_EQ(q->getChannelCount(false).data, Value(16));
    EXPECT_EQ(q->getChannelCount(true).data, Value(4));
    RetType mode = q->getRFMode();
    EXPECT_EQ(mode.code, RetCode::ERROR_BF_RFMODE);
    EXPECT_EQ(mode.msg, "Please call setRFMode() first");
    // Both mode enums, for one polarization and for cells, map to the same ICMode.
    EXPECT_EQ(q->getICRFMode(Value(RFMode::RX)).mode, Value(ICMode::RX));
    EXPECT_EQ(q->getICRFMode(Value(CellRFMode::STANDBY)).mode, Value(ICMode::STANDBY));
}

TEST_F(QuarnTest, TcStepsAreWrittenOnlyWhileTheInstrumentDoesNotCompensate) {
    auto q = alto();
    ASSERT_TRUE(q->instanceInit(false).ok());
    std::size_t from = link->sent.size();
    // The switch answers 0 from SetUp, which means the instrument does not compensate by itself.
    // Only then are the steps written, all four ICs in one line.
    EXPECT_TRUE(q->checkTCConfig().ok());
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{
                                   "QUERY_TC_SWITCH\r\n",
                                   "TC_MODULE_CTRL_ 4,0,8,6,2,11,8,6,2,11,8,6,2,11,8,6,2,11\r\n"}));

    link->reply("QUERY_TC_SWITCH", integer(2));  // neither off nor on: leave it alone
    from = link->sent.size();
    EXPECT_TRUE(q->checkTCConfig().ok());
    EXPECT_EQ(sentSince(from), (std::vector<std::string>{"QUERY_TC_SWITCH\r\n"}));

    link->reply("QUERY_TC_SWITCH", RetType(RetCode::ERROR_SEND_CMD, "TCP recv timeout"));
    // A failed query comes back with the link's own code and not as ERROR_BF_TC.
    EXPECT_EQ(q->checkTCConfig().code, RetCode::ERROR_SEND_CMD);
}

TEST_F(QuarnTest, TheFirstRefusedChainEndsTheCheck) {
    auto q = make();
    // The model has one chain of one IC. Widening the layout by hand gives three such chains, and
    // tcConfig has to grow with it because it is indexed by chain.
    q->chainIcMap = {1, 1, 1};
    q->tcConfig = Value::list({Value::list({Value::list({1, 1, 1, 1})}),
                               Value::list({Value::list({2, 2, 2, 2})}),
                               Value::list({Value::list({3, 3, 3, 3})})});
    // The answers are used in order: 0 says the switch is off, 0 accepts chain 0 and 1 refuses
    // chain 1.
    link->answers = {integer(0), integer(0), integer(1)};
    const std::size_t from = link->sent.size();
    RetType r = q->checkTCConfig();
    EXPECT_EQ(r.code, RetCode::ERROR_BF_TC);
    // The code is OK because the reply arrived; the 1 after it is the refusal.
    EXPECT_EQ(r.msg, "[SN7] SetTC(): RetCode.OK:1");
    EXPECT_EQ(sentSince(from).size(), 3u);  // the switch, chain 0, chain 1; not chain 2

    // Chains 0 to 2 exist. The bad index comes back as an error result here, where setChainConfig
    // lets its IndexError through.
    RetType beyond = q->setTCChainConfig(Value(3));
    EXPECT_EQ(beyond.code, RetCode::ERROR_BF_TC);
    EXPECT_EQ(beyond.msg, "SetTC exception");
    // With two polarizations the call succeeds without sending anything.
    q->numPolarization = 2;
    const std::size_t before = link->sent.size();
    EXPECT_TRUE(q->setTCChainConfig(Value(0)).ok());
    EXPECT_EQ(link->sent.size(), before);
}

TEST_F(QuarnTest, StepsReadBackGoOutAgainInTheOrderRead) {
    auto q = alto();
    ASSERT_TRUE(q->instanceInit(false).ok());
    link->reply("QUERY_TC_SWITCH", integer(1));
    link->reply("QUERY_TC_PARAMS", text("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"));
    RetType r = q->queryTCConfig();
    ASSERT_TRUE(r.ok());
    // The first four numbers belong to IC 3 and the last four to IC 0, as the reversed order says.
    EXPECT_EQ(pysem::repr(at(at(r.data, 0), 3)), "[1, 2, 3, 4]");
    EXPECT_EQ(pysem::repr(at(at(r.data, 0), 0)), "[13, 14, 15, 16]");
    // Reading replaces the steps in use but must leave the model's defaults alone.
    EXPECT_EQ(pysem::repr(q->tcConfigDefault),
              "[[[8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11]]]");
    const std::size_t from = link->sent.size();
    // Writing applies the same reversed order again, so the numbers leave exactly as they came: 1
    // to 4 from IC 3 first.
    EXPECT_TRUE(q->setTCChainConfig(Value(0)).ok());
    EXPECT_EQ(sentSince(from),
              (std::vector<std::string>{
                  "TC_MODULE_CTRL_ 4,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\r\n"}));

    // An empty answer is reported as a command the device does not support, not as a number that
    // failed to parse.
    link->reply("QUERY_TC_PARAMS", text(""));
    r = q->queryTCConfig();
    EXPECT_EQ(r.code, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(r.msg, "Device not support this command");
}

// The C++ facade with its default hooks builds the model over the simulator program.
TEST_F(QuarnTest, CoreServiceBuildsAQuarnAltoOverTheSimulator) {
    testing::SimProcess sim("{}", "line", {"--family", "beamformer", "--fw", "1.2.9"});
    CoreService svc(defaultServiceHooks(), Value(), Value(), root_.string());
    RetType r = svc.initDev(Value("ALTO1"), Value(sim.host()),
                            Value(static_cast<std::int64_t>(QEXDevType::DEV_QUARN_ALTO_28A)));
    ASSERT_TRUE(r.ok()) << r.str();
    // The cast succeeds only if the service chose the model class from the type number.
    auto q = std::dynamic_pointer_cast<QuarnAlto28A>(svc.findDevice(Value("ALTO1")));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->fwVer().str(), "v1.2.9");
    EXPECT_EQ(q->getChannelCount(false).data, Value(16));
    // Firmware 1.2.9 is below the limit for this query, so it adds no line to what the simulator
    // receives.
    EXPECT_EQ(q->queryHWVer().data, Value("unknown"));
    // The service is shut down before the simulator is stopped, and the report is read last, so it
    // covers the whole exchange.
    svc.shutdown();
    std::vector<std::string> report = sim.stop();
    std::vector<std::string> received;
    for (const std::string& line : report) {
        // rfind with position 0 tests for the prefix only. substr(5) then drops "RECV " and leaves
        // the bytes in hex.
        if (line.rfind("RECV ", 0) == 0) received.push_back(line.substr(5));
    }
    // "QUERY_FW_VERSION\r\n", then "INIT 0\r\n", in hex.
    EXPECT_EQ(received, (std::vector<std::string>{"51554552595f46575f56455253494f4e0d0a",
                                                  "494e495420300d0a"}));
}

}  // namespace
}  // namespace orv::drivers::quarn
