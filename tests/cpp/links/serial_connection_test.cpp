// The serial link over a scripted port: attempts, reply rebuilding, reconnection, restarts.
#include "orv/links/serial_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_serial.hpp"
#include "link_test_env.hpp"

namespace orv {
namespace {

using testing::FakeDevice;
using testing::FakeSerialSystem;

// Both the key of the scripted device and the text that the expected log lines name, so changing
// it means changing those strings too.
const char* const kPort = "/dev/ttyUSB0";
// Ends in a line feed on purpose: the message a call returns keeps it, while the log line for the
// same failure has it stripped.
const char* const kCmd = "{\"CmdId\": 4, \"Data\": [28]}\n";

class SerialLink : public testing::LinkTest {
protected:
    // Usable before a link has opened its port, which lets a test script lines or an open error
    // ahead of initConnection.
    FakeDevice& dev() { return system->devices[kPort]; }
    // A link that initialised without restart; the logs start empty after it.
    std::unique_ptr<ComPortConn> openLink() {
        // Opens without a restart, so no ready line is waited for and none has to be scripted. The
        // "connected" log line is cleared away, so a test can compare whole log lists from here
        // on.
        auto link = std::make_unique<ComPortConn>(Value(kPort), system);
        EXPECT_TRUE(link->initConnection());
        sink_->clear();
        return link;
    }

    // One system serves all links of a test. A loop that opens a new link per case still meets the
    // same device with its earlier writes, which is why such loops clear dev().writes first.
    std::shared_ptr<FakeSerialSystem> system = std::make_shared<FakeSerialSystem>();
};

// The availability flag has three states: None before a first successful init, true while open,
// false after a close. Refusing a command or closing must leave it at None here.
TEST_F(SerialLink, NeverInitialisedRefusesEverythingQuietly) {
    ComPortConn link(Value(kPort), system);
    EXPECT_TRUE(link.getConnAvailable().isNone());
    RetType r = link.sendCmd(kCmd, RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_NOT_INIT);
    EXPECT_EQ(r.msg, "ComPort connection not ready, please check ComPort status");
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>{*r.msg});
    link.setConnTimeout(Value(5));
    // Closing with nothing open still counts as success and leaves only a debug line, unlike a
    // link that was once open, which logs closeComPortConn at each close.
    EXPECT_TRUE(link.closeConnection());
    EXPECT_EQ(logged(log::DEBUG),
              std::vector<std::string>{"ComPort connection not init, skip closing"});
    EXPECT_TRUE(link.getConnAvailable().isNone());
    EXPECT_TRUE(system->devices.empty());  // no port object was ever made
}

TEST_F(SerialLink, NoReplyWantedWritesOnceAndReadsNothing) {
    auto link = openLink();
    // A good reply lies ready, so a link that did read would find one. The empty timeoutAtRead,
    // which gains an entry per read, shows that none was tried.
    dev().lines = {std::string("{\"RetCode\": 0, \"RetData\": [1]}\n")};
    RetType r = link->sendCmd(kCmd, RspType::RSP_NONE);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.data.isNone());
    EXPECT_EQ(dev().writes, std::vector<std::string>{kCmd});
    EXPECT_TRUE(dev().timeoutAtRead.empty());
    // The pause that goes with each write belongs to waiting for a reply; with none wanted the
    // call returns without it.
    EXPECT_TRUE(clock_->sleeps().empty());
}

struct ReplyCase {
    const char* line;
    RetCode code;
    // Empty when the reply has no RetMsg, which is not the same as an empty message.
    std::optional<std::string> msg;
    Value data;
};

TEST_F(SerialLink, RepliesAreRebuiltFromTheirJsonForm) {
    // A list of one is unwrapped to its element, so [3.5] gives 3.5 and [{"k": 1}] gives the dict,
    // while [1, 2] and [] stay lists. With a non-zero code the rules are looser: a bare 5 under
    // code 19 is passed on as 5, and missing data becomes None, though both fail under code 0.
    const ReplyCase cases[] = {
        {"{\"RetCode\": 0, \"RetData\": [3.5]}\r\n", RetCode::OK, std::nullopt, Value(3.5)},
        {"{\"RetCode\": 0, \"RetData\": [1, 2]}\n", RetCode::OK, std::nullopt, Value::list({1, 2})},
        {"{\"RetCode\": 0, \"RetData\": \"ab\"}\n", RetCode::OK, std::nullopt, Value("ab")},
        {"{\"RetCode\": 0, \"RetData\": \"a\"}\n", RetCode::OK, std::nullopt, Value("a")},
        {"{\"RetCode\": 0, \"RetData\": []}\n", RetCode::OK, std::nullopt, Value::list({})},
        {"  {\"RetCode\": 0, \"RetData\": [\"1.0.2\"]}  \n", RetCode::OK, std::nullopt,
         Value("1.0.2")},
        {"{\"RetCode\": 0, \"RetData\": [{\"k\": 1}]}\n", RetCode::OK, std::nullopt,
         Value(Dict{{"k", 1}})},
        {"{\"RetCode\": 41, \"RetMsg\": \"Please calibrate PD\", \"RetData\": [-1000]}\n",
         RetCode::ERROR_PD_CALI, "Please calibrate PD", Value(-1000)},
        // The detector's own error code survives a reply that carries no list.
        {"{\"RetCode\": 42, \"RetMsg\": \"no source\"}\n", RetCode::ERROR_PD_SOURCE, "no source",
         Value()},
        {"{\"RetCode\": 19, \"RetData\": 5}\n", RetCode::ERROR_CMD, std::nullopt, Value(5)},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.line);
        auto link = openLink();
        dev().writes.clear();
        dev().lines = {std::string(c.line)};
        // The same RSP_INT is asked for throughout, yet floats, strings and dicts come back as
        // they were sent: the kind of the data follows the JSON, not the requested type.
        RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(r.data, c.data);
        // Compared apart from the value, so the check does not hang on whether == tells an integer
        // from an equal float.
        EXPECT_EQ(r.data.kind(), c.data.kind());
        EXPECT_EQ(dev().writes.size(), 1u);
    }
}

// A result that cannot be rebuilt fails the command at once: the detector answered, and a
// second write would run the command again.
TEST_F(SerialLink, ResultsThatCannotBeRebuiltFailAtOnceAndKeepTheLinkOpen) {
    const char* const lines[] = {
        "{\"RetCode\": 0, \"RetData\": 5}\n",           // no length
        "{\"RetCode\": 0}\n",                           // no data at all
        "{\"RetCode\": 0, \"RetData\": null}\n",        // null is no data either
        "{\"RetCode\": 0, \"RetData\": {\"a\": 1}}\n",  // one entry, no element 0
        "{\"RetCode\": 999, \"RetData\": [1]}\n",       // no such code
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        auto link = openLink();
        dev().writes.clear();
        // The second line is a good result laid as a trap: a link that read on past the bad one,
        // or wrote again, would return OK with 1 instead of the error.
        dev().lines = {std::string(line), std::string("{\"RetCode\": 0, \"RetData\": [1]}\n")};
        RetType r = link->sendCmd(kCmd, RspType::RSP_STRING);
        EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
        EXPECT_EQ(r.msg, std::string("ComPort unknown exception for: ") + kCmd);
        EXPECT_EQ(dev().writes.size(), 1u);
        // Bad content is no port failure: the link is neither closed nor reconnected, so the next
        // command can use it at once.
        EXPECT_EQ(link->getConnAvailable(), Value(true));
        // The log line is the message without the command's line end.
        std::vector<std::string> errors = logged(log::ERROR);
        // Stops the test here when nothing was logged, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), std::string("ComPort unknown exception for: ") +
                                     "{\"CmdId\": 4, \"Data\": [28]}");
        dev().lines.clear();
    }
}

// Lines that are no result are passed over within the read time-out: the detector's status
// lines, its echo, noise. The answer after them is the command's, with one write.
TEST_F(SerialLink, LinesThatAreNoResultArePassedOverWithoutWritingAgain) {
    const std::string answer = "{\"RetCode\": 0, \"RetData\": [0.5]}";
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        const char* passed;  // the reason logged for each line passed over
        // Zero for the answer in pieces: its two reads join into one line, so no warning comes and
        // the empty reason above is never compared.
        std::size_t count;
    };
    // In the CR case a single read holds both lines, so the status line must be split off at its
    // CR before the answer can be seen. In the case cut short the closing brace is missing, so the
    // object ends at its line feed and does not parse.
    const std::vector<Case> cases = {
        {"a blank line", {"\r\n", answer + "\r\n"}, "blank", 1},
        {"two status lines",
         {"PD temp 31.5C\r\n", "PD temp 31.6C\r\n", answer + "\n"},
         "no result",
         2},
        {"lines ending in CR alone", {"PD temp 31.5C\r" + answer + "\r"}, "no result", 1},
        {"the command echoed", {kCmd, answer + "\n"}, "echo of the command", 1},
        {"no code", {"{\"RetData\": [1]}\n", answer + "\n"}, "no result", 1},
        {"cut short", {"{\"RetCode\": 0, \"RetData\": [1]\n", answer + "\n"}, "no result", 1},
        {"not UTF-8",
         {"{\"RetCode\": 0, \"RetMsg\": \"\xc3\x28\"}\n", answer + "\n"},
         "not text",
         1},
        {"an answer in pieces", {"{\"RetCode\": 0, ", "\"RetData\": [0.5]}\r\n"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openLink();
        dev().writes.clear();
        // Each entry is what one read returns, not one line: an entry may hold two lines or half
        // of one.
        for (const std::string& r : c.reads) dev().lines.emplace_back(r);
        RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, Value(0.5));
        EXPECT_EQ(dev().writes.size(), 1u);
        std::vector<std::string> warned = logged(log::WARNING);
        EXPECT_EQ(warned.size(), c.count);
        for (const std::string& w : warned) {
            // rfind with position 0 matches at the start only, so this tests the prefix and leaves
            // the quoted line after it free.
            EXPECT_EQ(w.rfind(std::string("Passed over a line (") + c.passed + ")", 0), 0u) << w;
        }
        // A second command on the same link shows that nothing stayed behind: it takes its own
        // answer with one more write, two in all, with no debt left by the lines passed over.
        dev().lines = {answer + "\n"};
        EXPECT_EQ(link->sendCmd(kCmd, RspType::RSP_INT).data, Value(0.5));
        EXPECT_EQ(dev().writes.size(), 2u);
    }
}

// A result later than the read time-out makes the command go out again; the detector then
// owes a second answer. The next command waits for it before it is written and drops it,
// whatever its reading; where none comes within the wait, it is written all the same and
// nothing is owed any more: the write again costs a wait, never a command's own answer.
TEST_F(SerialLink, AnAnswerOwedByACommandWrittenTwiceCostsTheNextCommandAWaitOnly) {
    const std::string first = "{\"RetCode\": 0, \"RetData\": [1]}\n";
    const std::string second = "{\"RetCode\": 0, \"RetData\": [2]}\n";
    struct Case {
        const char* name;
        std::string owed;  // what comes before the next command is written ("": nothing)
    };
    // The fresh reading carries an extra key, so its bytes differ from the first answer. It must
    // be dropped because an answer is owed, not because it looks like one already seen.
    const std::vector<Case> cases = {
        {"the same answer again", first},
        {"a fresh reading", "{\"RetCode\": 0, \"RetData\": [1], \"Reading\": 7}\n"},
        {"it never comes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openLink();
        dev().writes.clear();
        // The empty read is the time-out: write one gets nothing, write two gets the 1. Two writes
        // against one result leave one answer owed.
        dev().lines = {std::string(""), first};
        EXPECT_EQ(link->sendCmd(kCmd, RspType::RSP_INT).data, Value(1));
        EXPECT_EQ(dev().writes.size(), 2u);
        // The owed entry is read before the third write and the 2 after it. If the owed line were
        // taken as the reply, the call would return 1.
        dev().lines.push_back(c.owed);
        dev().lines.push_back(second);
        RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, Value(2));
        EXPECT_EQ(dev().writes.size(), 3u);  // no command goes out again for it
        // The bool compares as 0 or 1: one such log line when the wait ended with nothing, none
        // when the owed answer came.
        EXPECT_EQ(count("1 answers owed did not come: none is owed any more"), c.owed.empty());
        // With the debt settled either way, this answer must be taken at once; a debt still on the
        // books would swallow it.
        dev().lines = {first};
        EXPECT_EQ(link->sendCmd(kCmd, RspType::RSP_INT).data, Value(1));
        sink_->clear();
    }
}

// Only a result pays a write. A write a line that is no result followed ("busy", or a status
// line ahead of a result later than the time-out), a command that failed unanswered, and one
// whose reply was not read all owe their results: the next command waits for them before it
// is written, and takes its own whether they come or not.
TEST_F(SerialLink, EveryWriteNoResultPaidIsOwedToTheNextCommand) {
    const std::string first = "{\"RetCode\": 0, \"RetData\": [1]}\n";
    const std::string second = "{\"RetCode\": 0, \"RetData\": [2]}\n";
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // the first command's
        RspType rspType;
        RetCode code;
        std::size_t writes;
        std::vector<std::string> owed;  // what comes before the next command is written
    };
    // Take the late result: the status line is passed over, the empty read ends the wait, and the
    // second write gets the 1, so one result is still owed. It then arrives behind another status
    // line, which must not settle the debt. Three writes with no result owe three, and a command
    // sent with RSP_NONE owes one.
    const std::vector<Case> cases = {
        {"busy, and nothing more",
         {"PD busy\r\n", "", first},
         RspType::RSP_INT,
         RetCode::OK,
         2,
         {""}},
        {"a status line ahead of a late result",
         {"PD temp 31.5C\r\n", "", first},
         RspType::RSP_INT,
         RetCode::OK,
         2,
         {"PD temp 31.5C\r\n", first}},
        {"noise", {"#\x07noise\r\n", "", first}, RspType::RSP_INT, RetCode::OK, 2, {first}},
        {"three writes unanswered",
         {},
         RspType::RSP_INT,
         RetCode::ERROR_SEND_CMD,
         3,
         {first, first, first}},
        {"a reply not read", {}, RspType::RSP_NONE, RetCode::OK, 1, {first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openLink();
        dev().writes.clear();
        dev().lines.assign(c.reads.begin(), c.reads.end());
        RetType r = link->sendCmd(kCmd, c.rspType);
        EXPECT_EQ(r.code, c.code);
        // The remaining cases have no result to compare: one failed, the other asked for no reply.
        if (c.code == RetCode::OK && c.rspType != RspType::RSP_NONE) {
            EXPECT_EQ(r.data, Value(1));
        }
        EXPECT_EQ(dev().writes.size(), c.writes);
        dev().lines.assign(c.owed.begin(), c.owed.end());
        // Reads 2 where the owed results read 1, so the value alone tells whether the command got
        // its own answer.
        dev().lines.emplace_back(second);
        r = link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, Value(2));
        EXPECT_EQ(dev().writes.size(), c.writes + 1);
        // All owed entries were consumed as well as the answer; one left over would reach a later
        // command.
        EXPECT_TRUE(dev().lines.empty());
        const bool none_came = c.owed == std::vector<std::string>{""};
        // Only an owed entry that is a single empty read leaves the debt unpaid, and there the
        // debt is one, which is the number in the message.
        EXPECT_EQ(count("1 answers owed did not come: none is owed any more"), none_came);
        sink_->clear();
    }
}

TEST_F(SerialLink, CommandThatIsNotTextIsRefusedWithoutWriting) {
    auto link = openLink();
    // The bytes are plain ASCII, so it is the kind of the value that is refused, not its content.
    // The message shows it in Python's bytes notation.
    RetType r = link->sendCmd(Value::bytes("IDN?\n"), RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r.msg, "ComPort unknown exception for: b'IDN?\\n'");
    EXPECT_TRUE(dev().writes.empty());
}

TEST_F(SerialLink, EmptyRepliesEveryTimeFailAfterThreeWritesWithDoublingPauses) {
    auto link = openLink();
    RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r.msg, "Empty data from ComPort!");
    EXPECT_EQ(dev().writes.size(), 3u);
    // Three writes give three pauses, so a pause goes with each write and is not just a gap
    // between two. It starts at 0.01 when the caller names none and doubles each time.
    EXPECT_EQ(clock_->sleeps(), (std::vector<double>{0.01, 0.02, 0.04}));
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>(3, "Empty data from ComPort!"));
}

TEST_F(SerialLink, LateReplyAfterAnEmptyReadIsTakenOnTheNextAttempt) {
    auto link = openLink();
    // The empty read ends the first attempt. After the second write the status line is passed over
    // and the result taken, both within that attempt, so there are two writes and not three.
    dev().lines = {std::string(""), std::string("PD ready\r\n"),
                   std::string("{\"RetCode\": 0, \"RetData\": [0.512]}\n")};
    // The last argument is the first pause: 0.1 here, hence 0.1 and then 0.2 for the two writes.
    RetType r = link->sendCmd(kCmd, RspType::RSP_INT, 0.1);
    EXPECT_EQ(r.code, RetCode::OK);
    EXPECT_EQ(r.data, Value(0.512));
    EXPECT_EQ(dev().writes.size(), 2u);
    EXPECT_EQ(clock_->sleeps(), (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(logged(log::INFO),
              (std::vector<std::string>{"Read ComPort: ", "Read ComPort: PD ready",
                                        "Read ComPort: {\"RetCode\": 0, \"RetData\": [0.512]}"}));
}

// Whatever arrives after a command went out answers it; only what an earlier command left
// is dropped, and only before the first write. Writing again would run the command twice.
TEST_F(SerialLink, WhatArrivesAfterTheWriteAnswersThatCommand) {
    const std::string answer = "{\"RetCode\": 0, \"RetData\": [0.512]}\r\n";
    const std::string other = "{\"RetCode\": 0, \"RetData\": [7]}\r\n";
    struct Case {
        const char* name;
        std::string stale;  // waiting before the command
        std::string burst;  // what the device sends back to the first write
        std::size_t dropped;
        std::size_t passed;  // lines passed over
        std::size_t extra;   // bytes read beyond the answer
    };
    const Case cases[] = {
        {"status line, then the answer", "", "PD temp 31.5C\r\n" + answer, 0, 1, 0},
        {"a late reply to the earlier command, then the answer", other, answer, other.size(), 0, 0},
        {"both at once", other, "PD temp 31.5C\r\n" + answer, other.size(), 1, 0},
        {"two answers: the first counts", "", answer + other, 0, 0, other.size()},
        {"status lines, then the answer", "", "a\nb\nc\n" + answer, 0, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = openLink();
        dev().writes.clear();
        // These bytes are waiting before the command, whereas a burst arrives in return for a
        // write. That difference in time is what makes the same text stale in one case and an
        // answer in another.
        dev().pending = c.stale;
        dev().bursts = {c.burst};
        RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, Value(0.512));
        EXPECT_EQ(dev().writes, std::vector<std::string>{kCmd});
        std::vector<std::string> warned = logged(log::WARNING);
        const auto stale = [&](std::size_t bytes) {
            // The byte count is part of the match: the earlier reply is 32 bytes with its CR LF,
            // so the line must say 32.
            return std::count(warned.begin(), warned.end(),
                              fmt::format("Stale reply data dropped: {} bytes", bytes));
        };
        // All stale bytes share one warning, while each line passed over has its own: for "both at
        // once" that is 1 + 1 = 2.
        EXPECT_EQ(warned.size(), (c.dropped > 0) + c.passed);
        if (c.dropped) {
            EXPECT_EQ(stale(c.dropped), 1);
        }
        // Empties the device side only. The second of two answers was already read into the link
        // along with the first, so it is from there that the next command must drop it.
        dev().pending.clear();
        // What came beyond the answer is dropped before the next command is written.
        dev().bursts = {answer};
        EXPECT_EQ(link->sendCmd(kCmd, RspType::RSP_INT).data, Value(0.512));
        EXPECT_EQ(logged(log::WARNING).size() - warned.size(), c.extra > 0 ? 1u : 0u);
        if (c.extra) {
            EXPECT_EQ(count(fmt::format("Stale reply data dropped: {} bytes", c.extra)), 1);
        }
    }
}

TEST_F(SerialLink, NoJsonReplyAtAllIsAFailureNamingTheCommand) {
    auto link = openLink();
    // Two reads per write: a line that is no result, then an empty read that ends the attempt.
    // Because something did come, the error names the command instead of saying "Empty data from
    // ComPort!".
    dev().lines = {std::string("garbage\n"), std::string(""),    std::string("?\n"),
                   std::string(""),          std::string("x\n"), std::string("")};
    RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r.msg, std::string("No JSON reply from ComPort for: ") + kCmd);
    EXPECT_EQ(dev().writes.size(), 3u);
}

TEST_F(SerialLink, PortFailureClosesThenReconnectsWithTheStandingTimeout) {
    auto link = openLink();
    link->setConnTimeout(Value(5));
    // The read error uses up the first write and closes the port. Reopening takes the boot line
    // for itself, and the result answers the second write.
    dev().lines = {SerialError("read failed: [Errno 5] Input/output error", 5),
                   std::string("PD boot\r\n"),
                   std::string("{\"RetCode\": 0, \"RetData\": [-17.4]}\n")};
    RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::OK);
    EXPECT_EQ(r.data, Value(-17.4));
    EXPECT_EQ(dev().writes.size(), 2u);
    EXPECT_EQ(dev().portsMade, 2);
    // DTR stays low at both opens: reconnecting does not ask the detector to restart.
    EXPECT_EQ(dev().dtrAtOpen, (std::vector<bool>{false, false}));
    // The 5 s apply to the read on the first port. On the new port both the read after reopening
    // and the read of the result wait 1.0.
    EXPECT_EQ(dev().timeoutAtRead, (std::vector<double>{5.0, 1.0, 1.0}));
    EXPECT_EQ(logged(log::ERROR),
              std::vector<std::string>{
                  "ComPort exception(read failed: [Errno 5] Input/output error) for: "
                  "{\"CmdId\": 4, \"Data\": [28]}"});
    for (const auto& e : sink_->entries()) {
        if (e.level == log::ERROR) {
            EXPECT_EQ(e.failure, "OSError: read failed: [Errno 5] Input/output error");
        }
    }
    std::vector<std::string> info = logged(log::INFO);
    // Guards the indexing below. The order matters: the old port is closed and logged before the
    // reconnection starts.
    ASSERT_GE(info.size(), 4u);
    EXPECT_EQ(info[0], "closeComPortConn");
    EXPECT_EQ(info[1], "ComPort disconnected, reconnecting");
    EXPECT_EQ(info[2], "ComPort connected to /dev/ttyUSB0");
    EXPECT_EQ(info[3], "Re-plugin then read: b'PD boot\\r\\n'");
}

TEST_F(SerialLink, ReconnectionThatNeverSucceeds) {
    // The first attempt's own failure is what the call reports.
    auto link = openLink();
    // Both errors are set after openLink, so the open port fails at the write and later openings
    // fail too. They stay set for the second call.
    dev().writeError = SerialError("write failed: [Errno 5] Input/output error", 5);
    dev().openError = SerialError("could not open port /dev/ttyUSB0: gone", 2);
    RetType r = link->sendCmd(kCmd, RspType::RSP_INT);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r.msg, std::string("ComPort exception(write failed: [Errno 5] Input/output error) "
                                 "for: ") +
                         kCmd);
    EXPECT_EQ(link->getConnAvailable(), Value(false));

    // With the link closed beforehand no attempt gets as far as writing.
    sink_->clear();
    r = link->sendCmd(kCmd, RspType::RSP_INT);
    // The code differs from the first call's: there a write was tried and failed, here no port
    // could be had to write to. Failed writes are not recorded, so the count below stays 0 over
    // both calls.
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_INIT);
    EXPECT_EQ(r.msg, std::string("ComPort reconnection failed for: ") + kCmd);
    EXPECT_EQ(dev().writes.size(), 0u);
    std::vector<std::string> errors = logged(log::ERROR);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0],
              "ComPort exception while connecting to /dev/ttyUSB0: could not open port "
              "/dev/ttyUSB0: gone");
    EXPECT_EQ(link->getConnAvailable(), Value(false));
}

TEST_F(SerialLink, RestartAssertsDtrBeforeOpeningAndWaitsForTheReadyLine) {
    ComPortConn link(Value(kPort), system);
    // Scripted before the init because the restart reads at once: two empty reads give the two
    // retry lines, and the third read ends the wait.
    dev().lines = {std::string(""), std::string(""), std::string("PD ready\r\n")};
    EXPECT_TRUE(link.initConnection(true));
    EXPECT_EQ(dev().dtrAtOpen, std::vector<bool>{true});
    EXPECT_EQ(
        logged(log::DEBUG),
        (std::vector<std::string>{
            "FlowCtl:0, RTS/CTS:0, DSR:0/DTR:1", "Timedout, retry for reboot ready msg",
            "Timedout, retry for reboot ready msg", "Got reboot ready msg: b'PD ready\\r\\n'"}));
    EXPECT_EQ(logged(log::INFO),
              std::vector<std::string>{"ComPort connected to /dev/ttyUSB0 with rebooting"});
    EXPECT_EQ(link.getConnAvailable(), Value(true));
}

TEST_F(SerialLink, RestartOfASilentDeviceStillSucceedsAfterFiveReads) {
    ComPortConn link(Value(kPort), system);
    EXPECT_TRUE(link.initConnection(true));
    // The ready line is waited for but not required: after five empty reads the init gives up
    // waiting and still reports success.
    EXPECT_EQ(dev().timeoutAtRead.size(), 5u);
    EXPECT_EQ(link.getConnAvailable(), Value(true));
}

TEST_F(SerialLink, InitOnAReadyLinkKeepsItsPort) {
    auto link = openLink();
    EXPECT_TRUE(link->initConnection());
    dev().lines = {std::string("PD ready\r\n")};
    // A restart on an open link goes through the port it has: the ready line is awaited again, but
    // no second port is made or opened.
    EXPECT_TRUE(link->initConnection(true));
    EXPECT_EQ(dev().portsMade, 1);
    EXPECT_EQ(dev().opens, 1);
    EXPECT_EQ(logged(log::ERROR), std::vector<std::string>{});
    EXPECT_EQ(logged(log::DEBUG).back(), "Got reboot ready msg: b'PD ready\\r\\n'");
}

TEST_F(SerialLink, FailedOpenLeavesTheFlagAsItWas) {
    ComPortConn link(Value(kPort), system);
    dev().openError = SerialError("could not open port /dev/ttyUSB0: busy", 16);
    EXPECT_FALSE(link.initConnection());
    // A failed open does not write the flag: it stays None here, and stays false further down,
    // where a close came before the failure.
    EXPECT_TRUE(link.getConnAvailable().isNone());
    EXPECT_EQ(logged(log::ERROR),
              std::vector<std::string>{"ComPort exception while connecting to /dev/ttyUSB0: "
                                       "could not open port /dev/ttyUSB0: busy"});
    dev().openError.reset();
    EXPECT_TRUE(link.initConnection());
    EXPECT_TRUE(link.closeConnection());
    dev().openError = SerialError("gone", 2);
    EXPECT_FALSE(link.initConnection());
    EXPECT_EQ(link.getConnAvailable(), Value(false));
}

TEST_F(SerialLink, PortNameThatIsNotTextFailsAsAnUnknownError) {
    // The constructor takes any value as the name; the failure shows at the init, as a false
    // return and a log line without a reason after the name.
    ComPortConn link(Value(3), system);
    EXPECT_FALSE(link.initConnection());
    EXPECT_EQ(logged(log::ERROR),
              std::vector<std::string>{"ComPort exception while connecting to 3"});
}

TEST_F(SerialLink, CloseIsRepeatableAndTheDestructorLetsGo) {
    {
        auto link = openLink();
        EXPECT_TRUE(link->closeConnection());
        EXPECT_TRUE(link->closeConnection());
        EXPECT_EQ(logged(log::INFO), std::vector<std::string>(2, "closeComPortConn"));
        EXPECT_EQ(link->getConnAvailable(), Value(false));
        // A closed link can be opened again, and must hold exactly one open port so that the
        // destructor has one to release.
        EXPECT_TRUE(link->initConnection());
        EXPECT_EQ(dev().openNow, 1);
    }
    // The link is gone at the end of the block, but the device belongs to the fixture's system and
    // can still be asked.
    EXPECT_EQ(dev().openNow, 0);
}

TEST_F(SerialLink, TimeoutSetting) {
    struct Case {
        Value timeout;
        double applied;
    };
    // Values that Python counts as false, and true itself, fall back to 1.0 second instead of
    // being refused.
    const Case cases[] = {{Value(5), 5.0}, {Value(0.25), 0.25}, {Value(0), 1.0},
                          {Value(), 1.0},  {Value(true), 1.0},  {Value(""), 1.0}};
    auto link = openLink();
    for (const Case& c : cases) {
        // Setting 7 first makes sure the 1.0 comes from the fallback and not from a setting that
        // was ignored.
        link->setConnTimeout(Value(7));
        link->setConnTimeout(c.timeout);
        // Nothing is scripted, so the command fails; it is sent just to make the link read and
        // record its time-out.
        link->sendCmd(kCmd, RspType::RSP_INT);
        EXPECT_EQ(dev().timeoutAtRead.back(), c.applied);
    }
    // A negative number or text that is not empty throws, even when the text reads as a number.
    EXPECT_THROW(link->setConnTimeout(Value(-1)), ValueError);
    EXPECT_THROW(link->setConnTimeout(Value("5")), ValueError);
}

}  // namespace
}  // namespace orv
