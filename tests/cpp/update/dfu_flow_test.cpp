// Boot-loader entry and the wait for the new firmware, over a recording service and link.
#include "orv/update/dfu_flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "orv/base/clock.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/update/dfu_target.hpp"
#include "support/flow_fixture.hpp"

namespace orv::update {
namespace {

// Plays both the service used before the transfer and the link used after it. Both write to one
// list and draw replies from one queue, so a test scripts answers in the order the commands are
// sent, whichever side sends them.
struct Recorder : DfuCommService, DfuLink {
    std::vector<std::string> calls;
    bool connectOk = true;
    std::deque<bool> inits;       // initConnection results; true once empty
    std::deque<RetType> replies;  // sendCmd/sendDevice results; OK "v1.3.0" once empty

    RetType next() {
        if (replies.empty()) return RetType(RetCode::OK, std::nullopt, Value("v1.3.0"));
        // Copied before the pop, since front() returns a reference that pop_front() ends.
        RetType r = replies.front();
        replies.pop_front();
        return r;
    }
    RetType scanDevices() override { return RetType(); }
    RetType connectDevice(const Value&, const Value&) override {
        calls.push_back("connect");
        return connectOk ? RetType() : RetType(RetCode::ERROR_COMM_INIT, "Init connection failed");
    }
    RetType sendDevice(const Value&, const std::string& cmd) override {
        calls.push_back(cmd);
        return next();
    }
    RetType disConnDevice(const Value&) override {
        calls.push_back("disconnect");
        return RetType();
    }
    bool initConnection() override {
        // Recorded before the result is chosen, so failed attempts are counted as well.
        calls.push_back("init");
        if (inits.empty()) return true;
        bool ok = inits.front();
        inits.pop_front();
        return ok;
    }
    RetType sendCmd(const std::string& cmd) override {
        calls.push_back(cmd);
        return next();
    }
    bool closeConnection() override {
        calls.push_back("close");
        return true;
    }
};

// Hands out the same Recorder for each service and link, so a test can read the calls after the
// flow has dropped its link. Only newService is counted; creating a link leaves no trace until it
// is used.
struct Peers : DfuPeers {
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    int created = 0;
    Value newService() override {
        ++created;
        return Value("service");
    }
    std::shared_ptr<DfuCommService> service(const Value&) override { return rec; }
    std::unique_ptr<DfuLink> newLink(const std::string&) override {
        // newLink must give up ownership through a unique_ptr while the Recorder is shared, so
        // this thin forwarder is what the flow destroys.
        struct Forward : DfuLink {
            std::shared_ptr<Recorder> r;
            bool initConnection() override { return r->initConnection(); }
            RetType sendCmd(const std::string& c) override { return r->sendCmd(c); }
            bool closeConnection() override { return r->closeConnection(); }
        };
        auto link = std::make_unique<Forward>();
        link->r = rec;
        return link;
    }
};

class DfuFlow : public testing::FlowFixture {
protected:
    // With the default comm the device already carries a service, and the flow neither creates nor
    // connects one. Passing Value() instead makes it obtain its own through newService. The device
    // starts outside its boot loader.
    Dfu device(Value comm = Value("given")) {
        return Dfu(
            Value(
                Dict{{"sn", "S1"}, {"address", "127.0.0.1"}, {"dev_type", 12}, {"in_dfu", false}}),
            std::move(comm));
    }
    static void setHeader(Dfu& dfu, Dict header) {
        // Builds a new struct around just the given fields, so a test that needs both waits has to
        // pass them in one call.
        dfu.setDfuStruct(Value(Dict{{"header", Value(std::move(header))}}));
    }

    Peers peers_;
};

// The text form of a returned version ("" stays "").
std::string text(const Value& v) { return v.isStr() ? v.asStr() : versionOf(v).str(); }

// Ends in \n\r, unlike the query that waitAndVerify sends, which ends in \r\n; see
// VerificationRetries.
const std::string kFirmwareQuery = "QUERY_FW_VERSION \n\r";

// Covers which answer becomes the returned version and which wait is taken. Without a query in the
// list the result is an empty string, not None: None is kept for an entry that failed.
TEST_F(DfuFlow, BootLoaderEntryCases) {
    struct Case {
        const char* name;
        ValueList commands;
        Value header_reboot;  // None: no header
        Value reboot_arg;
        std::string returned;
        double waited;
    };
    const std::vector<Case> cases = {
        {"empty list", {}, {}, Value(8), "", 8},
        {"no query", {Value("IAPEnable 1 \n\r")}, {}, Value(8), "", 8},
        {"two queries, last wins",
         {Value(kFirmwareQuery), Value(kFirmwareQuery)},
         {},
         Value(8),
         "v2.0",
         8},
        {"header wait over argument", {}, Value(15), Value(3), "", 15},
        {"fractional argument", {}, {}, Value(0.5), "", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peers_.rec->calls.clear();
        // Assignment replaces whatever the previous case left unread. With two queries the answers
        // are v1.9 and then v2.0, and v2.0 is returned; in the "no query" case v1.9 answers the
        // switch command and must not be taken for a version.
        peers_.rec->replies = {RetType(RetCode::OK, std::nullopt, Value("v1.9")),
                               RetType(RetCode::OK, std::nullopt, Value("v2.0"))};
        clock_->clearSleeps();
        records_->clear();
        Dfu dfu = device();
        if (!c.header_reboot.isNone()) setHeader(dfu, Dict{{"reboot_time", c.header_reboot}});
        Value r = setToDFUMode(dfu, peers_, Value(c.commands), c.reboot_arg);
        EXPECT_EQ(text(r), c.returned);
        // One call per command plus the closing disconnect. A connect would break the count, as
        // the device came with its service.
        EXPECT_EQ(peers_.rec->calls.size(), c.commands.size() + 1);
        EXPECT_EQ(peers_.rec->calls.back(), "disconnect");
        // The wait is a single pause, not a countdown, and a header value of 15 beats an argument
        // of 3.
        EXPECT_EQ(clock_->sleeps(), std::vector<double>{c.waited});
        EXPECT_EQ(logged("Update reboot time to 15s"), !c.header_reboot.isNone());
    }
    EXPECT_EQ(peers_.created, 0);
}

TEST_F(DfuFlow, BootLoaderEntryRefusalsTouchNothing) {
    Dfu dfu = device();
    // A tuple holding a valid command is still refused: the commands must come as a list.
    EXPECT_THROW(setToDFUMode(dfu, peers_, Value::tuple({Value(kFirmwareQuery)})), TypeError);
    setHeader(dfu, Dict{{"reboot_time", "soon"}});
    EXPECT_THROW(setToDFUMode(dfu, peers_, Value(ValueList{Value(kFirmwareQuery)})), TypeError);
    EXPECT_TRUE(peers_.rec->calls.empty());
}

// Waits no clock can take, from a header or a caller: each is refused before a command is
// sent, a link opened or a pause taken.
TEST_F(DfuFlow, WaitsNoClockCanTakeAreRefusedBeforeAnything) {
    // The integer is 10 to the power 30, too large for 64 bits. -0.5 matters because cutting it to
    // whole seconds would give 0, so the sign has to be checked before any truncation.
    const std::vector<Value> bad = {Value(std::nan("")),
                                    Value(HUGE_VAL),
                                    Value(-HUGE_VAL),
                                    Value(1e300),
                                    Value(-5),
                                    Value(-0.5),
                                    Value::integer("1" + std::string(30, '0'))};
    const Value entry(ValueList{Value(kFirmwareQuery)});
    for (const Value& wait : bad) {
        SCOPED_TRACE(pysem::repr(wait));
        Dfu dfu = device();
        // Each wait goes in first as an argument with no header set, then through the header with
        // the argument left out, so both sources are covered. Exceptions derived from Error
        // satisfy these checks too.
        EXPECT_THROW(setToDFUMode(dfu, peers_, entry, wait), Error);
        EXPECT_THROW(waitAndVerify(dfu, peers_, Value(), wait), Error);
        EXPECT_THROW(postDFUCheck(peers_, "127.0.0.5", Value(), wait), Error);
        setHeader(dfu, Dict{{"reboot_time", wait}, {"update_time", wait}});
        EXPECT_THROW(setToDFUMode(dfu, peers_, entry), Error);
        EXPECT_THROW(waitAndVerify(dfu, peers_), Error);
    }
    // Checked once after the loop, since nothing clears the lists in between: a single command,
    // link opening or pause from any of the values would show here.
    EXPECT_TRUE(peers_.rec->calls.empty());
    EXPECT_TRUE(clock_->sleeps().empty());
}

TEST_F(DfuFlow, OwnServiceConnectsOnceAndFailedConnectReturnsNone) {
    Dfu dfu = device(Value());
    peers_.rec->connectOk = false;
    // None tells the caller that entry failed. After a refused connect there is no command, no
    // disconnect and no pause.
    EXPECT_TRUE(setToDFUMode(dfu, peers_, Value(ValueList{Value(kFirmwareQuery)})).isNone());
    EXPECT_EQ(peers_.rec->calls, std::vector<std::string>{"connect"});
    EXPECT_TRUE(clock_->sleeps().empty());
    EXPECT_TRUE(logged("Device connect failed"));
    // The kept service is reused: no second connect.
    peers_.rec->calls.clear();
    // connectOk is still false here, so a second connect attempt would fail and show up in the
    // calls. The empty list leaves the disconnect as the only call.
    setToDFUMode(dfu, peers_, Value(ValueList{}));
    EXPECT_EQ(peers_.rec->calls, std::vector<std::string>{"disconnect"});
    EXPECT_EQ(peers_.created, 1);
}

TEST_F(DfuFlow, FailedVersionQueryDoesNotStopTheList) {
    Dfu dfu = device();
    // Only the query gets the scripted timeout; the reboot command then draws the default OK
    // reply.
    peers_.rec->replies = {
        RetType(RetCode::ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: timed out")};
    Value r = setToDFUMode(dfu, peers_,
                           Value(ValueList{Value(kFirmwareQuery), Value("SystemReboot \n\r")}));
    // An unknown version is still a value, printed as vNone, and differs from the plain None of a
    // failed connect or a refused switch.
    EXPECT_EQ(text(r), "vNone");
    EXPECT_EQ(peers_.rec->calls.size(), 3u);
}

// An instrument that answers the boot-loader switch with an error stays in its firmware: the
// reboot would only restart that, and no transfer could reach a boot loader.
TEST_F(DfuFlow, BootLoaderEntryStopsAtAnErrorAnswer) {
    const Value entry(
        ValueList{Value(kFirmwareQuery), Value("IAPEnable 1 \n\r"), Value("SystemReboot \n\r")});
    // The second answer shows that surrounding white space and letter case don't hide an error. A
    // plain "0" counts as acceptance.
    for (const auto& [answer, refused] : std::vector<std::pair<std::string, bool>>{
             {"ERR", true}, {" error 12\r\n", true}, {"OK", false}, {"0", false}}) {
        SCOPED_TRACE(answer);
        peers_.rec->calls.clear();
        clock_->clearSleeps();
        // The first reply goes to the version query and the second to the IAPEnable command under
        // test. If the reboot is sent, it gets the default reply.
        peers_.rec->replies = {RetType(RetCode::OK, std::nullopt, Value("1.2.11")),
                               RetType(RetCode::OK, std::nullopt, Value(answer))};
        Dfu dfu = device();
        Value before = setToDFUMode(dfu, peers_, entry);
        EXPECT_EQ(before.isNone(), refused);
        // Refused: query, switch, disconnect, which is 3. Accepted: the reboot comes in between,
        // which makes 4. Even a refusal ends with the disconnect, but it takes no pause.
        EXPECT_EQ(peers_.rec->calls.size(), refused ? 3u : 4u);  // the reboot never sent
        EXPECT_EQ(peers_.rec->calls.back(), "disconnect");
        EXPECT_EQ(clock_->sleeps().empty(), refused);
    }
    // The log records are not cleared in the loop, so the line from the first answer can still be
    // found here.
    EXPECT_TRUE(logged("[DFU] Device refused to enter DFU mode: IAPEnable 1 -> ERR"));
    // A version query answered with an error only leaves the version unknown.
    peers_.rec->replies = {RetType(RetCode::OK, std::nullopt, Value("ERR"))};
    Dfu dfu = device();
    EXPECT_EQ(text(setToDFUMode(dfu, peers_, Value(ValueList{Value(kFirmwareQuery)}))), "vERR");
}

TEST_F(DfuFlow, WaitCountdownFollowsTheHeader) {
    Dfu dfu = device();
    setHeader(dfu, Dict{{"update_time", 20}});
    // The header's 20 wins over the argument 5: 20 seconds in half-second steps make 40 pauses,
    // where 5 would make 10.
    RetType r = waitAndVerify(dfu, peers_, Value(), Value(5));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(text(r.data), "v1.3.0");
    EXPECT_EQ(clock_->sleeps().size(), 40u);
    // The first of 40 steps is 2.5 percent, cut to 2 and printed with a leading zero. Each report
    // ends in \r so that the next one overwrites it.
    EXPECT_EQ(out_->text.substr(0, 4), "02%\r");
    EXPECT_EQ(out_->text.substr(out_->text.size() - 5), "100%\r");
    EXPECT_TRUE(logged("[DFU] Waiting 20s for device to flash and reboot..."));
    const std::string banner = "\r\n" + std::string(71, '*') + "\r\n";
    // The old version reads None because the caller passed none. With no fw_ver in the header, the
    // answer is reported without being compared.
    EXPECT_TRUE(logged(banner + "[DFU] Done! FW ver: None -> v1.3.0" + banner));

    setHeader(dfu, Dict{{"update_time", 0}});
    clock_->clearSleeps();
    // The output and the pauses of the first run have to go first, or the checks for a zero wait,
    // which expects neither, would fail.
    out_->text.clear();
    ASSERT_TRUE(waitAndVerify(dfu, peers_).ok());
    EXPECT_TRUE(clock_->sleeps().empty());
    EXPECT_TRUE(out_->text.empty());
}

TEST_F(DfuFlow, VerificationRetries) {
    Dfu dfu = device();
    const std::string query = "QUERY_FW_VERSION \r\n";
    // A failed query, then success: two connects on the same link, one pause.
    peers_.rec->replies = {RetType(RetCode::ERROR_SEND_CMD_TIMEOUT, "x")};
    // A wait of 0 removes the countdown, so the recorded pauses are those between attempts alone.
    // The retry opens the connection again without closing it first; the close comes once, at the
    // end.
    ASSERT_TRUE(waitAndVerify(dfu, peers_, Value(), Value(0)).ok());
    EXPECT_EQ(peers_.rec->calls, (std::vector<std::string>{"init", query, "init", query, "close"}));
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{2.0});

    peers_.rec->calls.clear();
    clock_->clearSleeps();
    // Three failed openings use up the attempts. No query is sent, a 2-second pause follows each
    // failure including the last, and the link is still closed.
    peers_.rec->inits = {false, false, false};
    RetType r = waitAndVerify(dfu, peers_, Value(), Value(0));
    EXPECT_EQ(r.code, RetCode::ERROR);
    EXPECT_EQ(r.msg, "[DFU] Post DFU verification failed, could not reconnect to device");
    EXPECT_EQ(peers_.rec->calls, (std::vector<std::string>{"init", "init", "init", "close"}));
    EXPECT_EQ(clock_->sleeps(), (std::vector<double>{2.0, 2.0, 2.0}));
    // Text is refused even when it spells a number; the wait must be numeric.
    EXPECT_THROW(waitAndVerify(dfu, peers_, Value(), Value("5")), TypeError);
}

// The proof is the version the instrument states, read strictly: VER's lax reading (a part
// that is no integer counts 0) would take "1.3.x" for 1.3.0.
TEST_F(DfuFlow, VerificationNeedsTheImageVersionStatedCleanly) {
    // Accepted forms may have one lower-case v, leading zeros and a fourth part if it is 0. Three
    // parts are the minimum, so "1.3" fails although the missing part could be read as 0. The last
    // entry has a first part too large for 64 bits.
    const std::vector<std::pair<std::string, bool>> answers = {{"1.3.0", true},
                                                               {"v1.3.0", true},
                                                               {"1.3.0.0", true},
                                                               {"01.3.0", true},
                                                               {"v1.2.11", false},
                                                               {"1.3.x", false},
                                                               {"1.3.0junk", false},
                                                               {"1.3.-0", false},
                                                               {"vv1.v3.0", false},
                                                               {"1.3", false},
                                                               {"1.3.0.1", false},
                                                               {"1.3.0.", false},
                                                               {"1..3.0", false},
                                                               {" 1.3.0", false},
                                                               {"1.3.0.0.0", false},
                                                               {"V1.3.0", false},
                                                               {"99999999999999999999.3.0", false}};
    for (const auto& [answer, proves] : answers) {
        records_->clear();
        Dfu dfu = device();
        // The fw_ver field is what makes the check compare versions; headers without it accept the
        // version that comes back.
        setHeader(dfu, Dict{{"fw_ver", "1.3.0"}, {"update_time", 0}});
        // Only one reply is queued, and a further query would get the default v1.3.0 and pass. The
        // rejected cases therefore also show that a wrong version is final, while a failed query
        // is retried.
        peers_.rec->replies = {RetType(RetCode::OK, std::nullopt, Value(answer))};
        RetType r = waitAndVerify(dfu, peers_);
        EXPECT_EQ(r.ok(), proves) << answer;
        // The data holds the lax reading of the answer even when the check fails, so the caller
        // can still show what the instrument reported; success has to be read from the code.
        EXPECT_EQ(text(r.data), VER(answer).str()) << answer;
        if (!proves) {
            EXPECT_EQ(r.msg, "[DFU] Post DFU verification failed, FW version " + answer +
                                 " differs from the image's 1.3.0");
            // A rejected version must not leave a success line in the log, whatever the returned
            // code says.
            for (const auto& e : records_->entries())
                EXPECT_EQ(e.message.find("Done!"), std::string::npos) << answer;
        }
    }
}

TEST_F(DfuFlow, UpdateFromBootLoaderNeedsTheBootLoader) {
    Dfu dfu = device();
    bool sent = false;
    // The path names no existing file, yet the message is about the mode, so a device outside its
    // boot loader is turned away before the image matters.
    RetType r = processDFUInDFUMode(dfu, peers_, Value("/no/such.tbin"), [&] {
        sent = true;
        return RetType();
    });
    EXPECT_EQ(r.msg, "[DFU] Device is not in DFU mode");
    EXPECT_FALSE(sent);
    // The same device with a number as image throws instead of reporting the mode: the argument's
    // type is checked first.
    EXPECT_THROW(processDFUInDFUMode(dfu, peers_, Value(3), [] { return RetType(); }), TypeError);
}

}  // namespace
}  // namespace orv::update
