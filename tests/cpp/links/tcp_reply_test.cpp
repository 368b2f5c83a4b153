// How the TCP link gathers a text reply and keeps every other command's answer out of it,
// against a scripted socket: each case is followed by a command that must get its own answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "orv/base/stop.hpp"
#include "orv/drivers/probe/probe.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/service/device_link.hpp"
#include "tcp_link_test.hpp"

namespace orv {
namespace {

using testing::TcpLinkTest;

struct GatherCase {
    const char* name;
    std::vector<std::string> reads;  // what arrives, read by read
    Value expected;
    std::vector<std::string> warnings;
};

TEST_F(TcpLinkTest, ATextReplyIsGatheredToItsEndAndOnlyItsAnswerCounts) {
    const std::vector<GatherCase> cases = {
        {"split over reads", {"1.2", ".11\r\n"}, "1.2.11", {}},
        {"CR alone ends a line", {"a\r"}, "a", {}},
        {"a CR LF split between reads", {"a\r", "\n"}, "a", {}},
        {"a JSON object needs no line end", {"{\"k\": \"}\"}", "\r\n"}, "{\"k\": \"}\"}", {}},
        {"pretty-printed JSON",
         {"{\r\n  \"k\": [\r\n", "    1\r\n  ]\r\n}\r\n"},
         "{\r\n  \"k\": [\r\n    1\r\n  ]\r\n}",
         {}},
        {"a JSON object cut short", {"{\"k\": 1\r\n"}, "{\"k\": 1", {}},
        {"an echo first",
         {"Q? 1\r\n", "a\r\n"},
         "a",
         {"Passed over a line (echo of the command) for cmd b'Q? 1': b'Q? 1\\r\\n'"}},
        {"an echo in the same read",
         {"Q? 1\r\na\r\n"},
         "a",
         {"Passed over a line (echo of the command) for cmd b'Q? 1': b'Q? 1\\r\\n'"}},
        {"an echo alone acknowledges",
         {"Q? 1\r\n"},
         "Q? 1",
         {"Passed over a line (echo of the command) for cmd b'Q? 1': b'Q? 1\\r\\n'"}},
        {"noise first",
         {"\xc3\x28 bad\r\n", "a\r\n"},
         "a",
         {"Passed over a line (not text) for cmd b'Q? 1': b'\\xc3( bad\\r\\n'"}},
        {"a blank line first",
         {"\r\n", "a\r\n"},
         "a",
         {"Passed over a line (blank) for cmd b'Q? 1': b'\\r\\n'"}},
        {"three blank lines with the answer",
         {"\r\n\r\n\r\na\r\n"},
         "a",
         std::vector<std::string>(3, "Passed over a line (blank) for cmd b'Q? 1': b'\\r\\n'")},
        {"a listing sent at once", {"a\r\nb\r\n"}, "a\r\nb", {}},
        {"a listing and an open prompt", {"a\r\nb\r\n> "}, "a\r\nb", {}},
        {"a doubled answer", {"a\r\na\r\n"}, "a", {"Stale reply data dropped: 3 bytes"}},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = linkOnNewNetwork();
        for (const std::string& r : c.reads) net_.reply(r);
        RetType r = link->sendCmd("Q? 1\r\n", RspType::RSP_STRING);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, c.expected);
        net_.reply("next\r\n");
        EXPECT_EQ(link->sendCmd("N?\r\n", RspType::RSP_STRING).data, Value("next"));
        // What the answer left is dropped before the next command goes out.
        EXPECT_EQ(logged(log::WARNING), c.warnings);
        EXPECT_EQ(net_.sent.size(), 2u);
    }
}

// Where the driver says each answer is one line, the link takes that line and no more; the
// guess, for a link no driver framed, reads a brace as a JSON document and a burst as a
// listing.
TEST_F(TcpLinkTest, ALinkFramedByLinesTakesOneLineWhereTheGuessTakesMore) {
    struct Case {
        const char* name;
        std::string reply;  // in one read
        Value guessed;
        Value framed;
    };
    const Case cases[] = {
        {"a status line in the answer's burst", "7\r\nREADY\r\n", "7\r\nREADY", "7"},
        {"a line that opens with a brace", "{1,2,\r\n3}\r\n", "{1,2,\r\n3}", "{1,2,"},
        {"a pretty-printed object", "{\r\n  \"k\": 1\r\n}\r\n", "{\r\n  \"k\": 1\r\n}", "{"},
    };
    for (const Case& c : cases) {
        for (const ReplyFraming& framing : {ReplyFraming::guessed(), ReplyFraming::lines()}) {
            SCOPED_TRACE(std::string(c.name) + (framing == ReplyFraming::lines() ? " framed" : ""));
            auto link = linkOnNewNetwork();
            link->setReplyFraming(framing);
            net_.reply(c.reply);
            RetType r = link->sendCmd("Q?\r\n", RspType::RSP_STRING);
            EXPECT_EQ(r.code, RetCode::OK);
            EXPECT_EQ(r.data, framing == ReplyFraming::lines() ? c.framed : c.guessed);
            // What the framed answer left is dropped before the next command.
            net_.reply("next\r\n");
            EXPECT_EQ(link->sendCmd("N?\r\n", RspType::RSP_STRING).data, Value("next"));
        }
    }
}

// A driver that knows its instrument's framing tells the link it is built on.
TEST_F(TcpLinkTest, ADriverTellsItsLinkHowItsInstrumentFramesAnswers) {
    std::shared_ptr<TcpConnection> link = connectedLink();
    auto probe = Device::create<drivers::probe::Probe>(
        DeviceArgs{"P1", kHost, 8, std::make_shared<LocalLink>(link), std::nullopt});
    net_.reply("bench\r\nREADY\r\n");
    EXPECT_EQ(probe->getLabel().data, Value("bench"));
    net_.reply("9\r\n");
    EXPECT_EQ(probe->getLabel().data, Value("9"));
}

// A reply that keeps coming never lets a wait run out a slice, where a stop is asked for: the
// stop is still heard while it is gathered.
TEST_F(TcpLinkTest, AStopIsHeardWhileAReplyKeepsComing) {
    auto link = connectedLink();
    for (int i = 0; i < 100; ++i) net_.reply(std::string(1000, 'z'));
    net_.reply("\r\n");
    requestStop();
    EXPECT_THROW(link->sendCmd("DUMP?\r\n", RspType::RSP_STRING), StopRequest);
    EXPECT_NO_THROW(checkStop());  // the stop was taken by the command it stopped
}

TEST_F(TcpLinkTest, TheRefusalStillCountsAfterALinePassedOver) {
    auto link = connectedLink();
    net_.reply("BAD\r\n\xff");
    RetType r = link->sendCmd("BAD\r\n", RspType::RSP_STRING);
    EXPECT_EQ(r.msg, "Wrong response(0xFF), please check cmd:BAD is valid or not");
}

// A line begun after the answer (the second segment of a listing an instrument held under
// Nagle) is gathered to its end as part of that answer, not left to answer the next command.
TEST_F(TcpLinkTest, ALineBegunAfterTheAnswerIsGatheredWithIt) {
    auto link = connectedLink();
    net_.reply("a\r\nO");
    net_.reply("K\r\n");
    EXPECT_EQ(link->sendCmd("A?\r\n", RspType::RSP_STRING).data, Value("a\r\nOK"));
    net_.reply("b\r\n");
    EXPECT_EQ(link->sendCmd("B?\r\n", RspType::RSP_STRING).data, Value("b"));
    EXPECT_EQ(logged(log::WARNING), std::vector<std::string>{});

    // A binary reply dropped leaves no line open.
    net_.reply(std::string("b\r\n\x00", 4));
    EXPECT_EQ(link->sendCmd("B?\r\n", RspType::RSP_STRING).data, Value("b"));
    net_.reply("c\r\n");
    EXPECT_EQ(link->sendCmd("C?\r\n", RspType::RSP_STRING).data, Value("c"));
}

// What came of a line when the time-out passed is the answer: an instrument may end no line.
// When its line end comes after all, what precedes it is that answer's rest, no later
// command's answer; an instrument that ends no line keeps being answered so.
TEST_F(TcpLinkTest, AnAnswerTakenWithoutItsLineEndAnswersNoLaterCommand) {
    struct Case {
        const char* name;
        std::vector<std::string> second;  // what arrives after the second command's write
        Value expected;
        std::string lineEnd;  // the instrument's, after the second answer
    };
    const std::vector<Case> cases = {
        {"its line end comes", {"0\r\n", "b\r\n"}, "b", "\r\n"},
        {"its line end comes in pieces", {"0\r", "\nb\r\n"}, "b", "\r\n"},
        {"the instrument ends no line", {"b"}, "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = linkOnNewNetwork();
        net_.reply("A ");
        EXPECT_EQ(link->sendCmd("A?\r\n", RspType::RSP_STRING).data, Value("A"));
        for (const std::string& r : c.second) net_.reply(r);
        RetType r = link->sendCmd("B?\r\n", RspType::RSP_STRING);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, c.expected);
        net_.reply("c" + c.lineEnd);
        EXPECT_EQ(link->sendCmd("C?\r\n", RspType::RSP_STRING).data, Value("c"));
        EXPECT_EQ(net_.sent.size(), 3u);
    }
}

// An answer the peer sends just before it closes is that answer: one write, one reply. Only
// a close with nothing before it fails the command as a lost connection.
TEST_F(TcpLinkTest, AnAnswerBeforeThePeersCloseIsThatAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;  // an empty read is the end of the stream
        RetCode code;
        Value data;
        std::size_t writes;
    };
    const std::vector<Case> cases = {
        {"text without a line end", {"A 1", ""}, RetCode::OK, "A 1", 1},
        {"a line cut by the close", {"A ", "1", ""}, RetCode::OK, "A 1", 1},
        {"the close alone", {"", "", ""}, RetCode::ERROR_SEND_CMD_TIMEOUT, Value(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = linkOnNewNetwork();
        for (const std::string& r : c.reads) net_.reply(r);
        RetType r = link->sendCmd("Q?\r\n", RspType::RSP_STRING);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(net_.sent.size(), c.writes);
        net_.reply("next\r\n");
        EXPECT_EQ(link->sendCmd("N?\r\n", RspType::RSP_STRING).data, Value("next"));
    }
}

TEST_F(TcpLinkTest, AGreetingIsDroppedBeforeTheFirstCommandOfEachConnection) {
    auto link = connectedLink();
    net_.greet("ORV instrument ready\r\n");
    net_.reply("2.1.0\r\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("2.1.0"));
    EXPECT_EQ(count("Dropped 22 bytes sent on connect"), 1);

    link->closeConnection();
    net_.greet("ORV instrument ready\r\n");
    net_.reply("2.1.0\r\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("2.1.0"));
    EXPECT_EQ(count("Dropped 22 bytes sent on connect"), 2);
}

// A link on a network of its own whose first command timed out once, was sent again and
// took "first" from `reply`: it owes the second answer to that command.
class OwedAnswerTest : public TcpLinkTest {
protected:
    std::unique_ptr<TcpConnection> linkOwing(const std::string& reply) {
        auto link = linkOnNewNetwork();
        net_.timeOut();
        net_.reply(reply);
        EXPECT_EQ(link->sendCmd("FIRST?\r\n", RspType::RSP_STRING).data, Value("first"));
        EXPECT_EQ(net_.sent.size(), 2u);
        return link;
    }
};

// A command sent again after a time-out may be answered twice (a serial bridge delivers the
// first answer late). The next command waits for that answer before it goes out and drops it,
// whatever its text; where none comes within the wait, it goes out all the same and nothing is
// owed any more: a re-send costs a wait, never a command the instrument answered.
TEST_F(OwedAnswerTest, AnAnswerOwedByACommandSentTwiceCostsTheNextCommandAWaitOnly) {
    struct Case {
        const char* name;
        std::optional<std::string> owed;  // what comes before the next command's write
    };
    const std::vector<Case> cases = {
        {"the same answer again", "first\r\n"},
        {"a fresh reading", "first 2\r\n"},
        {"it never comes", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = linkOwing("first\r\n");
        if (c.owed) {
            net_.reply(*c.owed);
        } else {
            net_.timeOut();
        }
        net_.reply("second\r\n");
        EXPECT_EQ(link->sendCmd("SECOND?\r\n", RspType::RSP_STRING).data, Value("second"));
        EXPECT_EQ(net_.sent.size(), 3u);  // no command goes out again for it
        net_.reply("third\r\n");
        EXPECT_EQ(link->sendCmd("THIRD?\r\n", RspType::RSP_STRING).data, Value("third"));
        const std::string dropped = c.owed ? pysem::bytesRepr(*c.owed) : "";
        EXPECT_EQ(count("Dropped an answer owed to an earlier command: " + dropped),
                  c.owed ? 1 : 0);
        EXPECT_EQ(count("1 answers owed did not come: none is owed any more"), c.owed ? 0 : 1);
    }
}

// A command written into a connection the peer then closed is answered on the new one; the
// old connection took the first write's answer with it, so nothing is owed.
TEST_F(TcpLinkTest, AWriteIntoAClosedConnectionOwesNothing) {
    auto link = connectedLink();
    net_.reply("");
    net_.reply("first\r\n");
    EXPECT_EQ(link->sendCmd("FIRST?\r\n", RspType::RSP_STRING).data, Value("first"));
    net_.reply("second\r\n");
    EXPECT_EQ(link->sendCmd("SECOND?\r\n", RspType::RSP_STRING).data, Value("second"));
    EXPECT_EQ(net_.sent.size(), 3u);
    EXPECT_EQ(logged(log::WARNING), std::vector<std::string>{});
}

TEST_F(TcpLinkTest, WhatIsReadIsAcknowledgedAtOnce) {
    auto link = connectedLink();
    net_.options.clear();
    net_.reply("1.");
    net_.reply("0\r\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.0"));
    using Opt = std::tuple<int, int, int>;
    EXPECT_EQ(net_.options, (std::vector<Opt>(2, {IPPROTO_TCP, TCP_QUICKACK, 1})));
}

}  // namespace
}  // namespace orv
