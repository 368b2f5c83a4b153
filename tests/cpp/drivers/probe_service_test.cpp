// A C++ host's facade: CoreService with the default hooks builds the probe over the
// simulated instrument in local mode, and through the host's callback in web mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "links/link_test_env.hpp"
#include "links/sim_process.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/drivers/probe/probe.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/core_service.hpp"
#include "orv/service/web_comm_port.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;
using drivers::probe::Probe;

// Runs the probe from initDev to DeInitDev through CoreService, once against a simulator process
// and once through a callback that records what it is given. Both modes use the same device type,
// which the fixture points at the Probe class before each test. The fixture also gives each test
// its own folder and afterwards restores the registry and the working directories, which outlive a
// single test.
constexpr std::int64_t kProbeType = static_cast<std::int64_t>(QEXDevType::DEV_QUARN_ALTO_28A);

class ProbeServiceTest : public testing::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        saved_ = working_dirs::current();
        // The test's name is part of the path, so tests of this fixture do not share a folder.
        root_ = fs::temp_directory_path() /
                ("orv_probe_service_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left.
        fs::remove_all(root_);
        device_registry::overrideForTesting(kProbeType, {"orvcore.qexdev.DevProbe", "Probe"});
    }
    void TearDown() override {
        device_registry::clearTestOverrides();
        // The directories go back to their saved values before the folder is deleted, so no later
        // test is left pointing into it.
        working_dirs::init(saved_.root, saved_.files, saved_.log);
        fs::remove_all(root_);
        LinkTest::TearDown();
    }

    working_dirs::Dirs saved_;
    fs::path root_;
};

TEST_F(ProbeServiceTest, LocalModeDrivesTheProbeOverTheSimulator) {
    // The pair ties SET_LEVEL to QUERY_LEVEL, which lets getLevel() read back the 2.5 set below.
    testing::SimProcess sim(R"({"QUERY_FW_VERSION": {"text": "1.4.0\r\n"},
                               "QUERY_COUNT": {"text": "12\r\n"}})",
                            "line", {"--pairs", R"([["SET_LEVEL", "QUERY_LEVEL", "0.0"]])"});
    CoreService svc(defaultServiceHooks(), Value(), Value(), root_.string());
    ASSERT_TRUE(svc.initDev("P1", sim.host(), kProbeType).ok());
    auto probe = std::dynamic_pointer_cast<Probe>(svc.findDevice("P1"));
    ASSERT_NE(probe, nullptr);
    // The version was already read during initDev, and its line ending is gone.
    EXPECT_EQ(probe->fwVer(), VER("1.4.0"));
    EXPECT_TRUE(probe->setLevel(2.5, true).ok());
    EXPECT_EQ(probe->getLevel().data, Value(2.5));
    EXPECT_EQ(probe->getCount().data, Value(12));
    EXPECT_TRUE(svc.DeInitDev("P1").ok());
}

TEST_F(ProbeServiceTest, WebModeHandsEveryLineToTheHostsCallback) {
    std::vector<std::string> seen;
    auto host = [&seen](const std::string& sn, const Value& payload, const Value& rsp) {
        seen.push_back(sn + " " + pysem::repr(payload) + " " + pysem::str(rsp));
        if (payload == Value("QUERY_FW_VERSION\r\n"))
            return RetType(RetCode::OK, std::nullopt, "1.4.0");
        // A list is a batch of queued lines and gets one answer for the whole batch, here the text
        // that getLevel() turns into 1.5.
        if (payload.isList()) return RetType(RetCode::OK, std::nullopt, "1.5");
        return RetType(RetCode::OK, std::nullopt, 0);
    };
    CoreService svc(defaultServiceHooks(), webCallbackValue(host), "client-1", root_.string());
    ASSERT_TRUE(svc.initDev("P1", "unused", kProbeType).ok());
    auto probe = std::dynamic_pointer_cast<Probe>(svc.findDevice("P1"));
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->isWebMode());
    EXPECT_TRUE(probe->setLevel(1.5, false).ok());  // queued: nothing reaches the host yet
    EXPECT_EQ(probe->getLevel().data, Value(1.5));
    EXPECT_TRUE(svc.DeInitDev("P1").ok());
    // Three calls in all: the queued SET_LEVEL travels in the same list as the query that follows
    // it, and closing the device reaches the host as a plain disconnect payload.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "P1 'QUERY_FW_VERSION\\r\\n' _RspType.RSP_STRING",
                        "P1 ['SET_LEVEL 1.5\\r\\n', 'QUERY_LEVEL\\r\\n'] _RspType.RSP_STRING",
                        "P1 'disconnect' _RspType.RSP_NONE"}));
}

TEST_F(ProbeServiceTest, WebModeRefusesACallbackNoCppHostMade) {
    // The callback is checked in the constructor, before any device is set up.
    EXPECT_THROW(CoreService(defaultServiceHooks(), "not a callback", "client-1", root_.string()),
                 TypeError);
}

}  // namespace
}  // namespace orv
