// The updater's command-line flow over a scripted scan, instrument and transfer: which steps
// run, what each is given, and how the run ends.
#include "orv/update/dfu_command_line.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv/update/image_key.hpp"
#include "support/flow_fixture.hpp"
#include "support/signed_container.hpp"
#include "support/test_dir.hpp"

namespace orv::update {
namespace {

// The flow's commands are recorded and compared as whole strings, so the space and the \n\r order
// count. A full run sends this text twice: over the connected service before the reboot, and over
// the new link after the transfer.
const std::string kQuery = "QUERY_FW_VERSION \n\r";

// Everything the flow asks of the outside, recorded in one list.
struct Instrument : DfuCommService, DfuPeers {
    std::vector<std::string> calls;
    // One comma-separated record per instrument: the serial that run() asks for, the address that
    // connect and newLink later receive, then the device type, which agrees with dev_type in
    // image(). A fourth field, DFU, marks an instrument already in its boot loader.
    RetType scan = RetType(RetCode::OK, std::nullopt, Value(ValueList{Value("S1,127.0.0.5,12")}));
    // Answered only by the link opened after the transfer. sendDevice keeps answering v1.2.11, so
    // a version read before the update can't be mistaken for one read after it.
    std::string versionAfter = "v1.3.0";

    RetType scanDevices() override {
        calls.push_back("scan");
        return scan;
    }
    RetType connectDevice(const Value&, const Value& address) override {
        calls.push_back("connect " + address.asStr());
        return RetType();
    }
    RetType sendDevice(const Value&, const std::string& cmd) override {
        calls.push_back(cmd);
        return RetType(RetCode::OK, std::nullopt, Value("v1.2.11"));
    }
    RetType disConnDevice(const Value&) override {
        calls.push_back("disconnect");
        return RetType();
    }
    Value newService() override { return Value("service"); }
    std::shared_ptr<DfuCommService> service(const Value&) override {
        // The aliasing constructor with an empty owner gives a pointer that owns nothing. Dropping
        // it must not delete this object, which is a member of the fixture; the pointer is good
        // only while the fixture lives.
        return std::shared_ptr<DfuCommService>(std::shared_ptr<void>(), this);
    }
    std::unique_ptr<DfuLink> newLink(const std::string& address) override {
        calls.push_back("link " + address);
        // Only creation and commands reach the shared list. Opening and closing succeed without a
        // record, so the expected lists hold just "link ..." and the query for this stage.
        struct Link : DfuLink {
            Instrument* to;
            bool initConnection() override { return true; }
            RetType sendCmd(const std::string& cmd) override {
                to->calls.push_back(cmd);
                return RetType(RetCode::OK, std::nullopt, Value(to->versionAfter));
            }
            bool closeConnection() override { return true; }
        };
        auto link = std::make_unique<Link>();
        link->to = this;
        return link;
    }
};

class DfuCommandLineFlow : public testing::FlowFixture {
protected:
    void SetUp() override {
        FlowFixture::SetUp();
        // The prefix is set through a free function and not held by the fixture, so it has to be
        // in place before a test runs an image and be taken back in TearDown.
        setImageKeyPrefix("12312312");
    }
    void TearDown() override {
        setImageKeyPrefix(std::nullopt);
        FlowFixture::TearDown();
    }
    // header_times is a raw JSON fragment spliced in after a trailing comma, so it needs at least
    // one member; an empty string would leave malformed JSON. The fw_ver written here matches the
    // default versionAfter, which is why an unchanged Instrument passes the final check.
    std::string image(const std::string& header_times) {
        const std::string header =
            R"({"ver": "1.0", "dev_type": 12, "fw_ver": "1.3.0", "dfu_type": "STM_TFTP", )" +
            header_times + "}";
        // The last argument begins with the prefix set in SetUp; change the two together. Each
        // call uses the same file name, so one test can't keep two different images side by side.
        return dir_.write("fw.tbin", ::orv::testing::signedContainer(header, "IMG", "12312312012"));
    }
    // The default of three words is an odd count and gets past the check that the two-word call in
    // EndsBeforeTheSearch fails.
    DfuRunEnd run(const Value& dfu, std::size_t words = 3) {
        DfuCommandLine line{dfu, Value("S1"), Value(), words, "usage: help\n", progressLine_};
        return runDfuCommandLine(line, instrument_, [this](const Dfu&, const tftp::Progress& p) {
            // Recorded in the same list as the commands, which lets a test prove that the transfer
            // comes after the disconnect and before the new link. Progress is reported only if the
            // flow handed over a callback.
            instrument_.calls.push_back("transmit");
            if (p) {
                p(512, 1000);
                p(1000, 1000);
            }
            return transmitResult_;
        });
    }
    // The pauses the flow took, half-second countdown steps counted apart.
    std::pair<std::vector<double>, std::size_t> pauses() const {
        std::vector<double> others;
        std::size_t steps = 0;
        for (double s : clock_->sleeps()) {
            // Exact comparison works because 0.5 has an exact binary form. A reboot wait of
            // exactly half a second would be counted as a countdown step, so the tests here use
            // other values.
            if (s == 0.5) {
                ++steps;
            } else {
                others.push_back(s);
            }
        }
        return {others, steps};
    }

    Instrument instrument_;
    RetType transmitResult_;
    bool progressLine_ = false;
    ::orv::testing::TestDir dir_{"orv-dfu-cli-"};
};

const std::string kFrame = "\r\n" + std::string(71, '*') + "\r\n";

TEST_F(DfuCommandLineFlow, RunningInstrumentIsUpdated) {
    // The two waits show up differently in pauses(): 5 is one single pause, while 20.7 is cut to
    // 20 and split into half seconds, 20 / 0.5 = 40 steps. Rounding up to 21 would give 42.
    const DfuRunEnd end = run(Value(image(R"("reboot_time": 5, "update_time": 20.7)")));
    EXPECT_EQ(end, (DfuRunEnd{0, false}));
    EXPECT_EQ(instrument_.calls,
              (std::vector<std::string>{"scan", "connect 127.0.0.5", kQuery, "IAPEnable 1 \n\r",
                                        "SystemReboot \n\r", "disconnect", "transmit",
                                        "link 127.0.0.5", kQuery}));
    // The header's reboot wait, then its update wait truncated to whole seconds.
    EXPECT_EQ(pauses(), (std::pair<std::vector<double>, std::size_t>{{5.0}, 40}));
    EXPECT_TRUE(logged("[DFU] Done! FW version after upgraded: v1.2.11 -> v1.3.0"));
    EXPECT_TRUE(logged(kFrame + "DFU processing succeeded" + kFrame));
    EXPECT_TRUE(logged(
        "Hardware and boot-loader version windows of the image not checked: the scan does not "
        "report the instrument's versions"));
    EXPECT_EQ(out_->text.find("Sending image"), std::string::npos);  // not a terminal
}

TEST_F(DfuCommandLineFlow, InstrumentInBootLoaderGetsNoCommand) {
    // The fourth field makes the flow skip connect, the entry commands and the disconnect. With no
    // query before the transfer the old version stays empty, hence the two spaces before the arrow
    // in the log line below.
    instrument_.scan.data = Value(ValueList{Value("S1,127.0.0.5,12,DFU")});
    const std::string bare = dir_.write("fw.bin", "IMG");
    EXPECT_EQ(run(Value(bare)), (DfuRunEnd{0, false}));
    EXPECT_EQ(instrument_.calls,
              (std::vector<std::string>{"scan", "transmit", "link 127.0.0.5", kQuery}));
    EXPECT_TRUE(logged("Device already in DFU mode"));
    EXPECT_TRUE(logged("[DFU] Done! FW version after upgraded:  -> v1.3.0"));
    EXPECT_EQ(pauses().second, 20u);  // a bare image: the check's own 10 s
}

TEST_F(DfuCommandLineFlow, FailuresEndTheRunWhereTheyHappen) {
    struct Case {
        const char* name;
        std::optional<std::string> header_times;  // nullopt: no --dfu
        RetCode transmitted = RetCode::OK;
        std::string versionAfter = "v1.3.0";
        const char* logged;
        std::vector<std::string> calls;  // after the scan
    };
    // The calls of a running instrument from connect up to the transfer, without the leading scan,
    // which the loop adds for every case.
    const std::vector<std::string> entry = {"connect 127.0.0.5", kQuery,       "IAPEnable 1 \n\r",
                                            "SystemReboot \n\r", "disconnect", "transmit"};
    auto then = [&](std::vector<std::string> more) {
        std::vector<std::string> all = entry;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"no image given", std::nullopt, RetCode::OK, "v1.3.0", "Invalid DFU header", {}},
        {"reboot time not a number",
         R"("reboot_time": "5")",
         RetCode::OK,
         "v1.3.0",
         "Invalid DFU header",
         {}},
        {"null update time: the check's own wait", R"("update_time": null)", RetCode::OK, "v1.3.0",
         "DFU processing succeeded", then({"link 127.0.0.5", kQuery})},
        {"update time a list",
         R"("update_time": [1])",
         RetCode::OK,
         "v1.3.0",
         "Invalid DFU header",
         {}},
        {"transfer refused", R"("update_time": 1)", RetCode::ERROR_DFU_TRANSMIT, "v1.3.0",
         "DFU transmission failed", entry},
        {"old version back", R"("update_time": 1)", RetCode::OK, "v1.2.11", "Post DFU check failed",
         then({"link 127.0.0.5", kQuery})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        instrument_.calls.clear();
        records_->clear();
        // The message "refused" is given even with an OK code, so the successful case also shows
        // that the code alone decides.
        transmitResult_ = RetType(c.transmitted, "refused");
        instrument_.versionAfter = c.versionAfter;
        // A missing header_times becomes a None value, as if no image had been named; no file is
        // written for that case.
        const Value dfu = c.header_times ? Value(image(*c.header_times)) : Value();
        const DfuRunEnd end = run(dfu);
        // The expected log text doubles as the success flag: it selects status 0 or -1 and whether
        // the line must be framed.
        const bool succeeded = std::string(c.logged) == "DFU processing succeeded";
        EXPECT_EQ(end, (DfuRunEnd{succeeded ? 0 : -1, false}));
        EXPECT_TRUE(logged(succeeded ? kFrame + c.logged + kFrame : c.logged));
        std::vector<std::string> expected{"scan"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(instrument_.calls, expected);
    }
}

TEST_F(DfuCommandLineFlow, EndsBeforeTheSearch) {
    // An even count of words: the help text, one second, and nothing else.
    EXPECT_EQ(run(Value("fw.tbin"), 2), (DfuRunEnd{-1, false}));
    EXPECT_EQ(out_->text, "usage: help\n");
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{1.0});
    EXPECT_TRUE(instrument_.calls.empty());

    // A scan that failed with nothing found ends the process at once.
    instrument_.scan = RetType(RetCode::ERROR_SCAN, "Can not found any device", Value(ValueList{}));
    // The second member is true only for this outcome; the other early ends in this test give the
    // same status -1 with false.
    EXPECT_EQ(run(Value("fw.tbin")), (DfuRunEnd{-1, true}));
    // A scan that found others only.
    instrument_.scan =
        RetType(RetCode::OK, std::nullopt, Value(ValueList{Value("S2,127.0.0.6,12")}));
    EXPECT_EQ(run(Value("fw.tbin")), (DfuRunEnd{-1, false}));
    EXPECT_TRUE(logged("Can not find device to DFU"));
    // The list isn't cleared between runs: the help run added nothing and the two searches one
    // scan each, with no connect after either.
    EXPECT_EQ(instrument_.calls, (std::vector<std::string>{"scan", "scan"}));
}

TEST_F(DfuCommandLineFlow, ProgressLineOnlyWhenAsked) {
    progressLine_ = true;
    ASSERT_EQ(run(Value(image(R"("update_time": 0)"))).status, 0);
    // 512 of 1000 is 51.2 percent, shown as 51 and padded to three columns. The bare \r lets the
    // next report overwrite the line, and only the final one ends with \r\n.
    EXPECT_NE(out_->text.find("Sending image  51% (512/1000 bytes)\rSending image 100% "
                              "(1000/1000 bytes)\r\n"),
              std::string::npos)
        << out_->text;
}

}  // namespace
}  // namespace orv::update
