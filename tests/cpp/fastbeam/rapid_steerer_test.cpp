// The fast-beam controller mixed into a C++ driver, over a scripted link.
#include "orv/drivers/fastbeam/rapid_steerer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "orv/links/connection.hpp"
#include "orv/service/device_link.hpp"

namespace orv::fastbeam {
namespace {

// Records each line (without its ending) and the delay it was sent with; a scripted line
// answers with its result, or throws when `throwing` names it.
class ScriptedConnection : public DevConnection {
public:
    // Filled before the reply is looked up or the throw happens, so a line whose send fails is
    // still listed here.
    std::vector<std::pair<std::string, double>> sent;
    std::map<std::string, RetType> replies;
    std::string throwing;

    bool initConnection() override { return true; }
    Value getConnAvailable() override { return true; }
    void setConnTimeout(const Value&) override {}
    RetType sendCmd(const Value& cmd, RspType, double user_delay) override {
        // Drops the last two characters, the line's ending, so the keys of `replies` and the text
        // in `throwing` must be written without one.
        std::string line = cmd.asStr().substr(0, cmd.asStr().size() - 2);
        sent.emplace_back(line, user_delay);
        if (line == throwing) throw std::runtime_error("link lost");
        auto it = replies.find(line);
        return it == replies.end() ? RetType(RetCode::OK, std::nullopt, "OK") : it->second;
    }
    bool closeConnection() override { return true; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& [line, delay] : sent) out.push_back(line);
        return out;
    }
};

// Joins the device and the mixin in one object. The gain and pattern overrides are stubs that let
// the class be instantiated; the tests drive the mixin's own methods and reach its memory write
// through `upload`.
class Steerer : public Device, public RapidSteerer {
public:
    explicit Steerer(std::shared_ptr<ScriptedConnection> conn)
        : Device(
              DeviceArgs{"S1", "127.0.0.1", 16, std::make_shared<LocalLink>(conn), std::nullopt}) {}
    // The base class fills the command table first, then the mixin's entries are set on top of it.
    void initDevCmd() override {
        Device::initDevCmd();
        for (auto& [name, entry] : fbsCmdDict()) cmdList().set(name, entry);
    }
    // Counts the calls of `createBeamPatternMgr`, so a test can tell a kept keeper from one made
    // again.
    int keepersMade = 0;
    RetType getFastBeamGain(const Value&, const Value&) override { return RetType(); }
    RetType getFastBeamPattern(const Value&) override { return RetType(); }
    RetType setFastBeamGain(const Value&, const Value&, const Value&, const Value&,
                            const Value&) override {
        return RetType();
    }
    RetType setFastBeamPatternThetaPhi(const Value&, const Value&, const Value&,
                                       const Value&) override {
        return RetType();
    }
    RetType setFastBeamPatternAzEl(const Value&, const Value&, const Value&,
                                   const Value&) override {
        return RetType();
    }
    // Lets a test supply the step between erase and close: one that succeeds, returns an error or
    // throws.
    RetType upload(const std::function<RetType()>& body) { return writePatternMemory(body); }

protected:
    std::shared_ptr<LobeTableKeeper> createBeamPatternMgr() override {
        ++keepersMade;
        return std::make_shared<QuarnCoraLobeTableKeeper>(isWebMode());
    }
    // The mixin sends through this same object, so its commands end up in the scripted
    // connection's record.
    Device& steeredDevice() override { return *this; }
};

const std::string kOpen = "BEAM_PATTERN_STORE_EN 1", kErase = "BEAM_PATTERN_ERASE",
                  kClose = "BEAM_PATTERN_STORE_EN 0", kApply = "BEAM_PATTERN_APPLY_BFIC";

struct Fixture : ::testing::Test {
    // Must stay declared before `driver`, whose initializer uses it; members are initialized in
    // declaration order.
    std::shared_ptr<ScriptedConnection> conn = std::make_shared<ScriptedConnection>();
    std::shared_ptr<Steerer> driver = Device::create<Steerer>(conn);
};

using RapidSteererTest = Fixture;

TEST_F(RapidSteererTest, ExternalControlIsRecordedOnlyWhenAccepted) {
    EXPECT_TRUE(driver->setFastParallelMode(true).ok());
    EXPECT_TRUE(driver->externalControlEnabled());
    // The refused switch-off leaves the recorded state at true. An empty Value asks for off, as
    // the sent "0,0" shows.
    conn->replies["ExtCtrl_EN 0,0"] = RetType(RetCode::ERROR_CMD, "busy");
    EXPECT_EQ(driver->setFastParallelMode(Value()).code, RetCode::ERROR_CMD);
    EXPECT_TRUE(driver->externalControlEnabled());
    // Reading the state also records it: the answer "0" turns the flag false, though the earlier
    // command to do so was refused.
    conn->replies["ExtCtrl_EN?"] = RetType(RetCode::OK, std::nullopt, "0");
    RetType read = driver->getFastParallelMode();
    EXPECT_TRUE(read.data == Value(false));
    EXPECT_FALSE(driver->externalControlEnabled());
    EXPECT_EQ(conn->lines(),
              (std::vector<std::string>{"ExtCtrl_EN 1,0", "ExtCtrl_EN 0,0", "ExtCtrl_EN?"}));
}

TEST_F(RapidSteererTest, EraseSendsFourCommandsWithTheInstrumentsDelays) {
    EXPECT_TRUE(driver->eraseFastBeamConfig().ok());
    ASSERT_EQ(conn->sent.size(), 4u);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose, kApply}));
    EXPECT_EQ(conn->sent[1].second, 2.0);
    EXPECT_EQ(conn->sent[3].second, 2.0);
}

TEST_F(RapidSteererTest, AnErrorInTheBodyStillClosesAndApplies) {
    // The body throws after open and erase; close and apply are still sent before the exception
    // reaches the caller.
    EXPECT_THROW(driver->upload([]() -> RetType { throw std::logic_error("body"); }),
                 std::logic_error);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose, kApply}));
}

TEST_F(RapidSteererTest, AnErrorInTheCloseReplacesTheBodysAndSkipsTheApply) {
    // The close is recorded and then throws, so its runtime_error comes out in place of the body's
    // logic_error, and no apply follows.
    conn->throwing = kClose;
    EXPECT_THROW(driver->upload([]() -> RetType { throw std::logic_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose}));
}

TEST_F(RapidSteererTest, AFailedApplyIsNotReportedAsAWrite) {
    // The apply's error is returned only when the body succeeded; a body's own error, "gain",
    // takes precedence over it.
    conn->replies[kApply] = RetType(RetCode::ERROR_SEND_CMD, "apply");
    EXPECT_EQ(*driver->upload([] { return RetType(); }).msg, "apply");
    EXPECT_EQ(*driver->upload([] { return RetType(RetCode::ERROR_BF_GAIN, "gain"); }).msg, "gain");
    // With the open refused, the erase is skipped but close and apply still go out. The apply
    // still fails here too, yet the first error, "open", is the one returned.
    conn->replies[kOpen] = RetType(RetCode::ERROR_CMD, "open");
    conn->sent.clear();
    EXPECT_EQ(*driver->upload([] { return RetType(); }).msg, "open");
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kClose, kApply}));
}

TEST_F(RapidSteererTest, DefaultSyncRebootsAndTablesAreMadeOnce) {
    // The reboot is sent as the body of a pattern write, between erase and close, and its
    // disconnect error is returned even though the later commands succeed.
    conn->replies["REBOOT"] = RetType(RetCode::ERROR_DISCONNECT, "gone");
    EXPECT_EQ(driver->syncFastBeamConfig().code, RetCode::ERROR_DISCONNECT);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, "REBOOT", kClose, kApply}));
    const auto& keeper = driver->beamPatternMgr();
    EXPECT_EQ(driver->beamPatternMgr().get(), keeper.get());
    EXPECT_EQ(driver->keepersMade, 1);
}

}  // namespace
}  // namespace orv::fastbeam
