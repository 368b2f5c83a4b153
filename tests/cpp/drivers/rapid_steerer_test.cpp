// The fast-beam controller mixed into a C++ driver, over a scripted link.
#include "orv/drivers/fastbeam/rapid_steerer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "orv/service/device_link.hpp"
#include "support/fake_link.hpp"

namespace orv::drivers::fastbeam {
namespace {

// The shared fake link, which can also lose the connection on one command.
class Link : public testing::FakeLink {
public:
    std::string throwing;  // a command line (without its ending) that raises
    // The base call comes first, so a command that is then made to throw is already recorded and
    // still shows up in lines(). Declaring this override hides the base's other sendCmd overloads,
    // which is why the using declaration follows.
    RetType sendCmd(const Value& cmd, RspType rsp, double user_delay) override {
        RetType reply = FakeLink::sendCmd(cmd, rsp, user_delay);
        if (!throwing.empty() && cmd.asStr() == throwing + "\r\n") {
            throw std::runtime_error("link lost");
        }
        return reply;
    }
    using FakeLink::sendCmd;
    // Drops the two-character "\r\n" from each sent text, so expectations can be written as bare
    // commands. A text must be at least two characters long for this to work.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& text : sentTexts()) out.push_back(text.substr(0, text.size() - 2));
        return out;
    }
};

RetType failed(RetCode code, const char* msg) { return RetType(code, msg); }
const RetType kOk;

// Joins both bases in one object: Device supplies the link and the command list, RapidSteerer the
// pattern logic. The stubbed gain and pattern methods send nothing, so recorded traffic comes from
// the controller's shared code.
class Steerer : public Device, public RapidSteerer {
public:
    explicit Steerer(std::shared_ptr<Link> conn)
        : Device(
              DeviceArgs{"S1", "127.0.0.1", 16, std::make_shared<LocalLink>(conn), std::nullopt}) {}
    // The base list is filled first, then the controller's own entries are added to it by name.
    void initDevCmd() override {
        Device::initDevCmd();
        for (auto& [name, entry] : fbsCmdDict()) cmdList().set(name, entry);
    }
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
    // Hands a test's own body to writePatternMemory, so a test can choose a step that succeeds,
    // returns an error or throws between the erase and the close.
    RetType upload(const std::function<RetType()>& body) { return writePatternMemory(body); }

protected:
    // Counts its calls so that a test can tell one creation from repeated ones.
    std::shared_ptr<LobeTableKeeper> createBeamPatternMgr() override {
        ++keepersMade;
        return std::make_shared<QuarnCoraLobeTableKeeper>(isWebMode());
    }
    Device& steeredDevice() override { return *this; }
};

// The four commands of a pattern write, in sending order: open the store, erase, close, apply. The
// body of a write runs between the erase and the close.
const std::string kOpen = "BEAM_PATTERN_STORE_EN 1", kErase = "BEAM_PATTERN_ERASE",
                  kClose = "BEAM_PATTERN_STORE_EN 0", kApply = "BEAM_PATTERN_APPLY_BFIC";

struct Fixture : ::testing::Test {
    std::shared_ptr<Link> conn = std::make_shared<Link>();
    std::shared_ptr<Steerer> driver = Device::create<Steerer>(conn);
};

using RapidSteererTest = Fixture;

TEST_F(RapidSteererTest, ExternalControlIsRecordedOnlyWhenAccepted) {
    EXPECT_TRUE(driver->setFastParallelMode(true).ok());
    EXPECT_TRUE(driver->externalControlEnabled());
    // Queued answers are used up in sending order, so this one refuses the very next command.
    conn->answers = {failed(RetCode::ERROR_CMD, "busy")};
    // A none value counts as off and goes out as "ExtCtrl_EN 0,0". The refusal must leave the flag
    // at the last accepted state, which is on.
    EXPECT_EQ(driver->setFastParallelMode(Value()).code, RetCode::ERROR_CMD);
    EXPECT_TRUE(driver->externalControlEnabled());
    // A reading reports the instrument and leaves the flag to the switching.
    conn->reply("ExtCtrl_EN?", RetType(RetCode::OK, std::nullopt, "0"));
    RetType read = driver->getFastParallelMode();
    EXPECT_TRUE(read.data == Value(false));
    EXPECT_TRUE(driver->externalControlEnabled());
    EXPECT_EQ(conn->lines(),
              (std::vector<std::string>{"ExtCtrl_EN 1,0", "ExtCtrl_EN 0,0", "ExtCtrl_EN?"}));
}

TEST_F(RapidSteererTest, EraseSendsFourCommandsWithTheInstrumentsDelays) {
    EXPECT_TRUE(driver->eraseFastBeamConfig().ok());
    ASSERT_EQ(conn->sent.size(), 4u);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose, kApply}));
    // Entries 1 and 3 are the erase and the apply, the two steps given a delay of 2.0.
    EXPECT_EQ(conn->sent[1].userDelay, 2.0);
    EXPECT_EQ(conn->sent[3].userDelay, 2.0);
}

TEST_F(RapidSteererTest, AnErrorInTheBodyStillClosesAndApplies) {
    // The lambda needs its explicit return type: with nothing but a throw it would be deduced as
    // void and would not convert to a function returning RetType.
    EXPECT_THROW(driver->upload([]() -> RetType { throw std::logic_error("body"); }),
                 std::logic_error);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose, kApply}));
}

TEST_F(RapidSteererTest, AnErrorInTheCloseReplacesTheBodysAndSkipsTheApply) {
    conn->throwing = kClose;
    // The close runs while the body's logic_error is pending, and the error it raises itself is
    // what reaches the caller. The apply after it is not reached.
    EXPECT_THROW(driver->upload([]() -> RetType { throw std::logic_error("body"); }),
                 std::runtime_error);
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, kClose}));
}

TEST_F(RapidSteererTest, AFailedCloseOrApplyIsNotReportedAsAWrite) {
    // This reply stays in force for the rest of the test, so the apply fails in the later uploads
    // too and they show which failure wins.
    conn->reply("BEAM_PATTERN_APPLY_BFIC", failed(RetCode::ERROR_SEND_CMD, "apply"));
    EXPECT_EQ(*driver->upload([] { return RetType(); }).msg, "apply");
    // Body and apply both fail here; the earlier failure, the body's, is the one returned.
    EXPECT_EQ(*driver->upload([] { return RetType(RetCode::ERROR_BF_GAIN, "gain"); }).msg, "gain");
    // The three answers go to open, erase and close. The close's message is returned although the
    // apply also fails.
    conn->answers = {kOk, kOk, failed(RetCode::ERROR_SEND_CMD, "close")};
    EXPECT_EQ(*driver->upload([] { return RetType(); }).msg, "close");
    conn->answers = {failed(RetCode::ERROR_CMD, "open")};
    // Removes the traffic of the three uploads above, so the next check sees one upload alone.
    conn->sent.clear();
    EXPECT_EQ(*driver->upload([] { return RetType(); }).msg, "open");
    // A refused open skips the erase and the body, but the close and the apply are still sent.
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kClose, kApply}));
}

TEST_F(RapidSteererTest, DefaultSyncRebootsAndTablesAreMadeOnce) {
    conn->reply("REBOOT", failed(RetCode::ERROR_DISCONNECT, "gone"));
    EXPECT_EQ(driver->syncFastBeamConfig().code, RetCode::ERROR_DISCONNECT);
    // The default sync is a pattern write whose body is the reboot. Its failure is returned, yet
    // the close and the apply still follow it.
    EXPECT_EQ(conn->lines(), (std::vector<std::string>{kOpen, kErase, "REBOOT", kClose, kApply}));
    const auto& keeper = driver->beamPatternMgr();
    // Comparing the raw pointers shows that the second request returns the same object, not an
    // equal new one.
    EXPECT_EQ(driver->beamPatternMgr().get(), keeper.get());
    EXPECT_EQ(driver->keepersMade, 1);
}

}  // namespace
}  // namespace orv::drivers::fastbeam
