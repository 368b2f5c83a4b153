// The TCP link's algorithm against a scripted socket: exact byte sequences, log lines,
// attempt and reconnect counts, and the pauses it asks the clock for.
#include "orv/links/tcp_connection.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "orv/base/clock.hpp"
#include "orv/pysem/errors.hpp"
#include "tcp_link_test.hpp"

namespace orv {
namespace {

using testing::FakeNetwork;
using testing::TcpLinkTest;

// Queues in net_ what the peer will do, calls the link, then compares the bytes sent, the connect
// counts, the log in sink_ and the pauses in clock_. Replies must be queued before the call that
// reads them; with nothing queued, a read times out. Counts add up over a test, so cases that
// share a network clear what they compare, and others take a new network. Much depends on the
// link's state: before its first connection sendCmd refuses, while on a closed link sendCmd
// reconnects and the raw calls do not.
TEST_F(TcpLinkTest, NewLinkOpensNothingAndRefusesCommands) {
    auto link = makeLink();
    RetType r = link->sendCmd("VER?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(r.code, RetCode::ERROR_COMM_NOT_INIT);
    EXPECT_EQ(r.msg, "TCP connection not init, please init network first");
    EXPECT_TRUE(link->closeConnection());
    EXPECT_TRUE(link->getConnAvailable().isNone());
    EXPECT_FALSE(link->pureSendTcpCmd("X").value().ok());
    EXPECT_EQ(net_.created, 0);
    // The lines follow the calls above in order. getConnAvailable accounts for three of them: the
    // peer is not found, the link is closed as a precaution, and the socket is logged, which is
    // None here.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "TCP connection not init, please init network first",
                            "Socket not init, skip closing",
                            "Remote connection(10.1.2.3:5025) not found",
                            "Socket not init, skip closing",
                            "None",
                            "TCP connection not ready, please check network status",
                        }));
    // There is no socket yet to set the time-out on, and this surfaces as an exception instead of
    // a returned error.
    EXPECT_THROW(link->setConnTimeout(1), AttributeError);
}

TEST_F(TcpLinkTest, ConnectAppliesOptionsLogsAndSettles) {
    auto link = makeLink();
    EXPECT_TRUE(link->initConnection());
    // The number before the bracket is the attempt's index, counted from 0, so a connection made
    // at once logs "0)".
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "Setting timeout to 3 sec",
                            "0) TCP connected to 10.1.2.3:5025",
                            "Enable keepalive",
                            "[Linux] Setting TCP keepalive: idle=10s, interval=5s",
                        }));
    using Opt = std::tuple<int, int, int>;
    // Each entry is level, option and value, in the order applied. With these values Linux gives
    // up a silent peer after about 10 + 4 * 5 = 30 seconds.
    EXPECT_EQ(net_.options, (std::vector<Opt>{{IPPROTO_TCP, TCP_NODELAY, 1},
                                              {SOL_SOCKET, SO_KEEPALIVE, 1},
                                              {IPPROTO_TCP, TCP_KEEPIDLE, 10},
                                              {IPPROTO_TCP, TCP_KEEPINTVL, 5},
                                              {IPPROTO_TCP, TCP_KEEPCNT, 4}}));
    // One pause of 5 ms follows a successful connect.
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{0.005});
}

TEST_F(TcpLinkTest, KeepAlivePerSystem) {
    struct Case {
        std::string system;
        std::vector<std::tuple<int, int, int>> options;  // after TCP_NODELAY
        bool logsEnable;
    };
    // Windows gets one combined value, 10 s + 5 s = 15000 ms, and does not log "Enable keepalive".
    // FreeBSD gets the plain switch with no times, yet the closing log line reads the same for
    // each system.
    const std::vector<Case> cases = {
        {"Darwin", {{SOL_SOCKET, SO_KEEPALIVE, 1}, {IPPROTO_TCP, 16, 10}}, true},
        {"Windows", {{-1, 1, 15000}}, false},  // SIO_KEEPALIVE_VALS: idle + interval in ms
        {"FreeBSD", {{SOL_SOCKET, SO_KEEPALIVE, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.system);
        net_.options.clear();
        sink_->clear();
        auto link = makeLink(c.system);
        // This has to be an ASSERT: after a failed connect the options could be empty, and begin()
        // + 1 below would run past their end.
        ASSERT_TRUE(link->initConnection());
        std::vector<std::tuple<int, int, int>> after(net_.options.begin() + 1, net_.options.end());
        EXPECT_EQ(after, c.options);
        EXPECT_EQ(count("Enable keepalive"), c.logsEnable ? 1 : 0);
        EXPECT_EQ(logged().back(),
                  "[" + c.system + "] Setting TCP keepalive: idle=10s, interval=5s");
    }
}

TEST_F(TcpLinkTest, ConnectAttemptsAndTheirFailures) {
    auto link = makeLink();
    // Zero attempts count as a failure, but one without a socket or a log line.
    EXPECT_FALSE(link->initConnection(0));
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(net_.created, 0);

    // Each connect attempt uses up one queued error. Two errors make attempts 0 and 1 fail and
    // attempt 2 succeed, and three sockets are created because an attempt does not reuse the last
    // one's.
    net_.connectErrors = {"[Errno 111] Connection refused", "timed out"};
    EXPECT_TRUE(link->initConnection());
    EXPECT_EQ(net_.created, 3);
    EXPECT_EQ(count("TCP exception while connecting to 10.1.2.3:5025"), 2);
    EXPECT_EQ(count("2) TCP connected to 10.1.2.3:5025"), 1);

    // Every attempt failing leaves the flag as it was: a closed link stays closed.
    link->closeConnection();
    // Three errors use up the default number of attempts.
    net_.connectErrors = {"a", "b", "c"};
    EXPECT_FALSE(link->initConnection());
    // The answer is false and not None: None is what a link gives before it has ever been
    // connected.
    EXPECT_EQ(link->getConnAvailable(), Value(false));

    sink_->clear();
    // A failure of another kind is logged under its own wording, so the two can be told apart.
    net_.otherConnectError = true;
    EXPECT_FALSE(link->initConnection(1));
    EXPECT_EQ(count("Other exception while connecting to 10.1.2.3:5025"), 1);
}

TEST_F(TcpLinkTest, FailedFirstConnectKeepsTheLinkUninitialised) {
    auto link = makeLink();
    net_.connectErrors = {"x", "y", "z"};
    EXPECT_FALSE(link->initConnection());
    // The link counts as initialised after its first successful connect, not after the first try.
    // Until then sendCmd refuses instead of connecting by itself.
    EXPECT_EQ(link->sendCmd("VER?\r\n").code, RetCode::ERROR_COMM_NOT_INIT);
}

// One exchange: the peer's successive reads, the reply type asked for and the value it must
// become. The name labels a failing case.
struct TcpReplyCase {
    const char* name;
    RspType rsp;
    std::vector<std::string> reads;
    Value expected;
};

TEST_F(TcpLinkTest, RepliesConvertByType) {
    // An integer reply is its raw bytes, big-endian: "0\r\n" is 0x30 0x0D 0x0A, so 48 * 65536 + 13
    // * 256 + 10 = 3149066. There is no 64-bit limit: 0x01 and eight zero bytes give 2^64. A truth
    // value is taken from the first byte, so 00 01 is false although as a number it would be 1.
    const std::vector<TcpReplyCase> cases = {
        {"string stripped", RspType::RSP_STRING, {"  1.2.11\r\n"}, "1.2.11"},
        {"string utf-8",
         RspType::RSP_STRING,
         {"\xc2\xb0"
          "C\n"},
         "\xc2\xb0"
         "C"},
        {"int zero byte", RspType::RSP_INT, {std::string("\x00", 1)}, 0},
        {"int big-endian", RspType::RSP_INT, {std::string("\x01\x00", 2)}, 256},
        {"int is not decimal", RspType::RSP_INT, {"0\r\n"}, 3149066},
        {"int with the top bit set",
         RspType::RSP_INT,
         {"\x80\x01\x02\x03\x04\x05\x06\x07"},
         Value::integer("9223655723807081991")},
        {"int of nine bytes",
         RspType::RSP_INT,
         {std::string("\x01\0\0\0\0\0\0\0\0", 9)},
         Value::integer("18446744073709551616")},
        {"int of an error text",
         RspType::RSP_INT,
         {"ERROR 12\r\n"},
         Value::integer("327361851381582191004938")},
        {"int with leading zeros",
         RspType::RSP_INT,
         {std::string("\0\0\x7f\xff\xff\xff\xff\xff\xff\xff", 10)},
         std::numeric_limits<std::int64_t>::max()},
        {"bool zero", RspType::RSP_BOOL, {std::string("\x00\x01", 2)}, false},
        {"bool non-zero", RspType::RSP_BOOL, {"\x02"}, true},
        {"string after blank", RspType::RSP_STRING, {"\r\n", "ok\r\n"}, "ok"},
    };
    auto link = connectedLink();
    for (const TcpReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& r : c.reads) net_.reply(r);
        RetType ret = link->sendCmd("Q?\r\n", c.rsp);
        EXPECT_EQ(ret.code, RetCode::OK);
        EXPECT_EQ(ret.data, c.expected);
        // The kind is checked as well as the value, so that a number returned where a truth value
        // is due fails the case.
        EXPECT_EQ(ret.data.kind(), c.expected.kind());
        // A leftover read would be taken for the next case's reply, since the cases share one
        // link.
        EXPECT_TRUE(net_.reads.empty());
    }
    // One send per case, including the one with a blank first reply: the link read again without
    // repeating the command.
    EXPECT_EQ(net_.sent.size(), cases.size());
}

TEST_F(TcpLinkTest, ByteCommandsForListReplies) {
    auto link = connectedLink();
    net_.reply("done\r\n");
    RetType r = link->sendCmd(Value::bytes(std::string("\x01\x02\r\n", 4)), RspType::RSP_LIST);
    // In spite of its name, RSP_LIST gives back stripped text here, not a list.
    EXPECT_EQ(r.data, Value("done"));
    EXPECT_EQ(net_.sent.back(), std::string("\x01\x02\r\n", 4));
    // The trace shows the bytes in Python notation with the line end removed, while the line above
    // proves that the line end was sent.
    EXPECT_EQ(logged(log::DEBUG).front(), "[CMD][SEND] \"b'\\x01\\x02'\"");
}

TEST_F(TcpLinkTest, NoReplyWantedReadsNothing) {
    auto link = connectedLink();
    net_.reply("late\r\n");
    // Without a reply type the link returns as soon as the command is written, so the queued reply
    // stays unread.
    RetType r = link->sendCmd("SET 1\r\n");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.data.isNone());
    EXPECT_TRUE(clock_->sleeps().empty());
    // A reply that comes only after the next command has gone out is read as its reply: the
    // link drops only what is waiting when a command is sent.
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("late"));
}

TEST_F(TcpLinkTest, RefusalForEveryReplyType) {
    auto link = connectedLink();
    struct Case {
        RspType rsp;
        std::vector<std::string> reads;
    };
    // An integer reply is refused by its value and not by its length: 00 FF is 0 * 256 + 255 =
    // 255, the same as a lone FF.
    const std::vector<Case> cases = {
        {RspType::RSP_STRING, {"\xff"}},
        {RspType::RSP_INT, {"\xff"}},
        {RspType::RSP_BOOL, {"\xff"}},
        {RspType::RSP_INT, {std::string("\x00\xff", 2)}},  // still the number 255
        {RspType::RSP_STRING, {"\r\n", "\xff"}},           // the refusal after a blank reply
    };
    for (const Case& c : cases) {
        for (const auto& r : c.reads) net_.reply(r);
        RetType ret = link->sendCmd("  BAD 1\r\n", c.rsp);
        EXPECT_EQ(ret.code, RetCode::ERROR_SEND_CMD);
        // The message quotes the command without its surrounding blanks and line end; a byte
        // command is quoted in Python notation, as below.
        EXPECT_EQ(ret.msg, "Wrong response(0xFF), please check cmd:BAD 1 is valid or not");
    }
    net_.reply("\xff");
    EXPECT_EQ(link->sendCmd(Value::bytes(" \x05\n"), RspType::RSP_LIST).msg,
              "Wrong response(0xFF), please check cmd:b'\\x05' is valid or not");
    EXPECT_EQ(net_.connects, 1);  // a refusal keeps the connection
}

TEST_F(TcpLinkTest, BlankRepliesPauseThenGiveEmptyText) {
    auto link = connectedLink();
    for (int i = 0; i < 3; ++i) net_.reply("\r\n");
    RetType r = link->sendCmd("VER?\r\n", RspType::RSP_STRING, 0.25);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.data, Value(""));
    // The pause follows each blank read, the last one included, so three blank replies cost 0.75
    // s. After the third the link settles for empty text and reports success.
    EXPECT_EQ(clock_->sleeps(), (std::vector<double>{0.25, 0.25, 0.25}));
    EXPECT_EQ(count("retry due to zero size of recv_data: b'\\r\\n'"), 3);
    EXPECT_EQ(net_.sent.size(), 1u);  // reads again, never sends again

    // The default pause, and a pause the sleeper refuses, which is the exchange's error.
    clock_->clearSleeps();
    net_.reply(" \r\n");
    net_.reply("x\r\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("x"));
    EXPECT_EQ(clock_->sleeps(), std::vector<double>{0.01});
    for (int i = 0; i < 3; ++i) net_.reply("\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING, -1).code, RetCode::ERROR_SEND_CMD);
}

// The end of the stream where a reply was due is the connection's failure, for every reply
// type: never an empty answer, never the number 0.
TEST_F(TcpLinkTest, EndOfStreamFailsTheAttemptAndTheCommandGoesOutAgain) {
    struct Case {
        const char* name;
        Value cmd;
        RspType rsp;
        const char* reply;
        Value expected;
    };
    const std::vector<Case> cases = {
        {"text", "VER?\r\n", RspType::RSP_STRING, "1.0\r\n", "1.0"},
        {"list", Value::bytes("L\r\n"), RspType::RSP_LIST, "l\r\n", "l"},
        {"integer", "N?\r\n", RspType::RSP_INT, "\x01", 1},
        {"truth value", "ON?\r\n", RspType::RSP_BOOL, "\x01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new network for each case lets the counts of sends and connects below start afresh.
        auto link = linkOnNewNetwork();
        // The first read meets the end of the stream; the second reply is for the command sent
        // again on the new connection.
        net_.reply("");
        net_.reply(c.reply);
        RetType r = link->sendCmd(c.cmd, c.rsp);
        EXPECT_EQ(r.code, RetCode::OK);
        EXPECT_EQ(r.data, c.expected);
        EXPECT_EQ(net_.sent.size(), 2u);
        EXPECT_EQ(net_.connects, 2);
        EXPECT_EQ(logged(log::ERROR),
                  std::vector<std::string>{"connection closed by peer, trying to disconnect then "
                                           "reconnnect"});
        // An end of stream must not pass for a blank reply, which would be read again on the same
        // dead connection.
        EXPECT_EQ(count("retry due to zero size of recv_data: b''"), 0);
        EXPECT_EQ(clock_->sleeps(), std::vector<double>{0.005});  // the reconnect's settling
    }
}

TEST_F(TcpLinkTest, PeerClosingOnEveryAttemptLeavesTheLinkClosed) {
    auto link = connectedLink();
    for (int i = 0; i < 3; ++i) net_.reply("");
    RetType r = link->sendCmd("A?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    EXPECT_EQ(r.msg, "TCP cmd exception: connection closed by peer");
    EXPECT_EQ(net_.sent.size(), 3u);
    // Three attempts have two reconnects between them. After the last failure the link is closed
    // and stays closed until the next sendCmd.
    EXPECT_EQ(count("Socket disconnected, reconnecting"), 2);
    // The raw send does not reopen a closed link, so it fails here, while the sendCmd below
    // reconnects and gets its answer.
    EXPECT_EQ(link->pureSendTcpCmd("X\r\n")->code, RetCode::ERROR_COMM_NOT_INIT);

    net_.reply("b\r\n");
    EXPECT_EQ(link->sendCmd("B?\r\n", RspType::RSP_STRING).data, Value("b"));
    EXPECT_EQ(net_.sent.back(), "B?\r\n");
}

// Written to a connection the peer has closed, a command would be lost, and one that wants
// no reply would even be reported sent.
TEST_F(TcpLinkTest, ConnectionThePeerClosedIsReplacedBeforeWriting) {
    // RSP_NONE is the harder case: with no reply to wait for, nothing after the write would reveal
    // that the peer is gone.
    for (RspType rsp : {RspType::RSP_NONE, RspType::RSP_STRING}) {
        SCOPED_TRACE(static_cast<int>(rsp));
        auto link = linkOnNewNetwork();
        net_.hangUp();
        net_.reply("ok\r\n");
        EXPECT_TRUE(link->sendCmd("SET 1\r\n", rsp).ok());
        // A single send shows that the closed connection was noticed before writing; noticed
        // afterwards, the command would appear twice.
        EXPECT_EQ(net_.sent, std::vector<std::string>{"SET 1\r\n"});
        EXPECT_EQ(net_.connects, 2);
        EXPECT_EQ(count("Socket disconnected, reconnecting"), 1);
        EXPECT_TRUE(logged(log::ERROR).empty());  // no attempt lost on it
    }
}

TEST_F(TcpLinkTest, TimeOutOnEveryAttemptReconnectsTwiceAndLeavesTheLinkClosed) {
    auto link = connectedLink();
    // No reply is queued, so the read of each attempt times out.
    RetType r = link->sendCmd("VER?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    EXPECT_EQ(r.msg, "TCP cmd exception: timed out");
    EXPECT_EQ(count("timed out, trying to disconnect then reconnnect"), 3);
    EXPECT_EQ(sink_->entries()[1].message, "timed out, trying to disconnect then reconnnect");
    // The message holds just the error's text; the failure recorded with it adds the error's type.
    EXPECT_EQ(sink_->entries()[1].failure, "OSError: timed out");
    EXPECT_EQ(count("Socket disconnected, reconnecting"), 2);
    EXPECT_EQ(net_.connects, 3);
    EXPECT_EQ(net_.sent.size(), 3u);
    EXPECT_EQ(link->getConnAvailable(), Value(false));

    // The next command reconnects first.
    net_.reply("1.0\r\n");
    sink_->clear();
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.0"));
    EXPECT_EQ(count("Socket disconnected, reconnecting"), 1);
}

TEST_F(TcpLinkTest, LostPeerThatCannotBeReachedAgainStillEnds) {
    auto link = connectedLink();
    // The next read fails with a connection reset, which ends the first attempt.
    net_.reset();
    for (int i = 0; i < 6; ++i) net_.connectErrors.push_back("[Errno 111] Connection refused");
    RetType r = link->sendCmd("VER?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    // The caller gets the last attempt's error. The reset belongs to the first attempt; the later
    // ones try to write on a link that could not be reopened and end in a broken pipe.
    EXPECT_EQ(r.msg, "TCP cmd exception: [Errno 32] Broken pipe");
    EXPECT_EQ(net_.connects, 1 + 6);  // two reconnects of three connect attempts each
    EXPECT_EQ(count("[Errno 104] Connection reset by peer, trying to disconnect then reconnnect"),
              1);
}

// Nothing the link could deliver again would change these: the command goes out at most once.
TEST_F(TcpLinkTest, UnreadableAnswersAndMalformedCommandsFailOnce) {
    struct Case {
        const char* name;
        Value cmd;
        RspType rsp;
        const char* reply;
        std::size_t sent;
        const char* msg;
    };
    // The byte C3 opens a two-byte UTF-8 character and 28 cannot continue it. The listing case
    // shows that text after the first line is decoded too. A null reply marks commands rejected
    // before anything is sent. Unlike a refusal, these messages quote the command with its line
    // end.
    const std::vector<Case> cases = {
        {"invalid utf-8", "VER?\r\n", RspType::RSP_STRING, "\xc3\x28\r\n", 1,
         "TCP cmd exception: VER?\r\n"},
        {"invalid utf-8 without a line end", "VER?\r\n", RspType::RSP_STRING, "\xc3\x28", 1,
         "TCP cmd exception: VER?\r\n"},
        {"invalid utf-8 in a listing's later line", "VER?\r\n", RspType::RSP_STRING,
         "1.2\r\n\xc3\x28\r\n", 1, "TCP cmd exception: VER?\r\n"},
        {"text as a byte command", "X\r\n", RspType::RSP_LIST, nullptr, 0,
         "TCP cmd exception: X\r\n"},
        {"a tuple is one command", Value::tuple({"A", "B"}), RspType::RSP_STRING, nullptr, 0,
         "TCP cmd exception: ('A', 'B')"},
    };
    auto link = connectedLink();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one link, so the sends and the log are cleared to count for one case
        // alone.
        net_.sent.clear();
        sink_->clear();
        if (c.reply) net_.reply(c.reply);
        RetType r = link->sendCmd(c.cmd, c.rsp);
        EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_EQ(net_.sent.size(), c.sent);
        EXPECT_EQ(count(c.msg), 1);
        EXPECT_EQ(net_.connects, 1);  // not a connection fault: no reconnect
    }
}

// A text reply is read whole however long it is; only an integer reply, read once, can be cut.
TEST_F(TcpLinkTest, LongTextRepliesAreReadWholeAndIntegerRepliesCanBeCut) {
    auto link = connectedLink();
    // 3000 bytes take more than one read of 1024; the line end tells the link that the text is
    // complete.
    net_.reply(std::string(3000, 'M') + "\r\n");
    EXPECT_EQ(link->sendCmd("DESC?\r\n", RspType::RSP_STRING).data, Value(std::string(3000, 'M')));

    net_.reply(std::string(3000, '\x01'));
    net_.reply("ok\r\n");
    RetType cut = link->sendCmd("N?\r\n", RspType::RSP_INT);
    EXPECT_EQ(cut.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(cut.msg, "TCP reply cut at 1024 bytes for cmd: N?");
    EXPECT_EQ(link->sendCmd("PORT?\r\n", RspType::RSP_STRING).data, Value("ok"));
    // The integer reply was read once, so 3000 - 1024 = 1976 bytes were still waiting when the
    // next command was sent, and they were dropped first. The "ok" is not counted, as the fake
    // holds a reply not yet begun back until after the send.
    EXPECT_EQ(logged(log::WARNING),
              (std::vector<std::string>{"Stale reply data dropped: 1976 bytes"}));

    // A reply of exactly one read's size is whole.
    net_.reply(std::string(1024, '7'));
    // A full read is not enough to call a reply cut; there must be more waiting behind it.
    EXPECT_EQ(link->sendCmd("FULL?\r\n", RspType::RSP_INT).code, RetCode::OK);

    // The bound is the line's, wherever the read that crosses it ends.
    for (const std::size_t size : {ReplyLines::kMaxLine, ReplyLines::kMaxLine + 1}) {
        // The line end does not count towards the bound: kMaxLine characters plus "\r\n" pass, one
        // character more fails.
        const std::string line(size, 'y');
        net_.reply(line + "\r\n");
        RetType r = link->sendCmd("DUMP?\r\n", RspType::RSP_STRING);
        EXPECT_EQ(r.code, size > ReplyLines::kMaxLine ? RetCode::ERROR_SEND_CMD : RetCode::OK)
            << r.msg.value_or("");
        if (r.ok()) {
            EXPECT_EQ(r.data, Value(line));
        }
        net_.reply("ok\r\n");
        // After a line that was too long, its remains must not be taken for this command's answer.
        EXPECT_EQ(link->sendCmd("PORT?\r\n", RspType::RSP_STRING).data, Value("ok"));
    }

    // A line that never ends may not fill the memory: it fails at its bound.
    const std::string piece(ReplyLines::kMaxLine / 4, 'x');
    // Four quarters reach the bound exactly without passing it; the fifth crosses it.
    for (int i = 0; i < 5; ++i) net_.reply(piece);
    RetType endless = link->sendCmd("FLOOD?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(endless.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(endless.msg, "TCP reply cut at 1048576 bytes for cmd: FLOOD?");

    // Replies that are cut or too long are the command's failure and do not cost the connection.
    EXPECT_EQ(net_.connects, 1);
}

TEST_F(TcpLinkTest, BatchStopsAtTheFirstFailure) {
    auto link = connectedLink();
    net_.reply("a\r\n");
    net_.reply("\xff");
    // The refusal of B ends the batch, so C is not sent, and the batch returns B's error.
    RetType r = link->sendCmd(Value::list({"A\r\n", "B\r\n", "C\r\n"}), RspType::RSP_STRING);
    EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(net_.sent, (std::vector<std::string>{"A\r\n", "B\r\n"}));
    EXPECT_EQ(count("[BatchCmd]: Wrong response(0xFF), please check cmd:B is valid or not"), 1);

    net_.reply("1\r\n");
    net_.reply("2\r\n");
    // A batch returns the reply of its last command; the "1" for A is not passed on.
    EXPECT_EQ(link->sendCmd(Value::list({"A\r\n", "B\r\n"}), RspType::RSP_STRING).data, Value("2"));
    // An empty batch has no last reply to return, and it throws instead of giving an error code.
    EXPECT_THROW(link->sendCmd(Value::list({})), ValueError);
}

TEST_F(TcpLinkTest, CloseAndReopen) {
    auto link = connectedLink();
    EXPECT_TRUE(link->closeConnection());
    EXPECT_TRUE(link->closeConnection());
    // Closing twice succeeds and logs the same line both times. This differs from a link that was
    // never connected, which logs that it skips closing.
    EXPECT_EQ(count("Closed socket"), 2);
    EXPECT_EQ(link->pureSendTcpCmd("X\r\n")->msg,
              "TCP connection not ready, please check network status");
    // The raw calls report a closed link by an empty string or false, and do not reconnect.
    EXPECT_EQ(link->recvRawBytes(), "");
    EXPECT_FALSE(link->sendRawBytes(Value::bytes("x")));

    net_.reply("ok\r\n");
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("ok"));
    // The second socket is the one sendCmd opened by itself.
    EXPECT_EQ(net_.created, 2);
}

TEST_F(TcpLinkTest, TimeOutIsStoredAndOutlivesTheSocket) {
    auto link = connectedLink();
    link->setConnTimeout(0.5);
    link->setConnTimeout(0);
    link->setConnTimeout(Value());
    // The log shows whole seconds, so 0.5 reads as 0, the same as for 0 and None.
    EXPECT_EQ(logged(),
              (std::vector<std::string>{"Setting timeout to 0 sec", "Setting timeout to 0 sec",
                                        "Setting timeout to 0 sec"}));
    EXPECT_THROW(link->setConnTimeout(-1), ValueError);
    EXPECT_THROW(link->setConnTimeout("2"), TypeError);
    link->closeConnection();
    link->initConnection();
    // The reconnect uses 0.5: neither 0 nor None replaced it, and the two rejected values left it
    // alone as well.
    EXPECT_EQ(net_.timeouts.back(), 0.5);
    link->setConnTimeout(7);
    EXPECT_EQ(logged().back(), "Setting timeout to 7 sec");
}

TEST_F(TcpLinkTest, RawChannel) {
    auto link = connectedLink();
    EXPECT_THROW(link->sendRawBytes("text"), TypeError);
    EXPECT_THROW(link->sendRawBytes(Value()), TypeError);
    // Sending no bytes succeeds and still reaches the socket, as the empty first entry of the
    // sends below shows.
    EXPECT_TRUE(link->sendRawBytes(Value::bytes("")));
    // No value means success here; a returned RetType carries the error. The 5 below is not text,
    // so it fails and nothing is sent.
    EXPECT_FALSE(link->pureSendTcpCmd("LOG?\r\n").has_value());
    EXPECT_EQ(link->pureSendTcpCmd(5)->msg, "TCP cmd exception: 5");

    net_.reply("a\\tb\\x41\xe9\\u00e9 \\q");
    EXPECT_EQ(link->pureRecvTcp().data, Value("a\tbA\xc3\xa9\xc3\xa9 \\q"));
    RetType timeout = link->pureRecvTcp();
    EXPECT_EQ(timeout.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(timeout.msg, "TCP recv timeout");
    net_.reset();
    EXPECT_EQ(link->pureRecvTcp().msg, "TCP recv exception");
    net_.reply("\\x4");
    // \x needs two hex digits, so the reply cannot be decoded; it is reported with the same
    // message as a lost connection.
    EXPECT_EQ(link->pureRecvTcp().msg, "TCP recv exception");

    net_.reply(std::string("\x00\x01\xff", 3));
    EXPECT_EQ(link->recvRawBytes(2), std::string("\x00\x01", 2));
    EXPECT_EQ(link->recvRawBytes(), "\xff");  // the rest waits for the next read
    // A time-out also gives an empty string, so the cause can be learnt from the log alone.
    EXPECT_EQ(link->recvRawBytes(), "");
    EXPECT_EQ(logged().back(), "recvRawBytes exception: timed out");
    EXPECT_EQ(net_.sent, (std::vector<std::string>{"", "LOG?\r\n"}));
    EXPECT_EQ(count("[CMD][SEND] \"LOG?\""), 0);  // the raw channel writes no traces
}

TEST_F(TcpLinkTest, AvailabilityLooksForAnyEstablishedConnectionToThePeer) {
    auto link = connectedLink();
    // Three near misses: the right peer but not established, another port, and an address that
    // merely begins with the right one. A match needs the exact address, the port and the
    // established state.
    table_ = {{"10.1.2.3", 5025, false}, {"10.1.2.3", 5026, true}, {"10.1.2.30", 5025, true}};
    EXPECT_EQ(link->getConnAvailable(), Value(false));
    // When the peer is not found, the check itself closes the link and then logs the socket.
    EXPECT_EQ(logged(), (std::vector<std::string>{"Remote connection(10.1.2.3:5025) not found",
                                                  "Closed socket", "<fake socket [closed]>"}));
    sink_->clear();
    table_.push_back({"10.1.2.3", 5025, true});  // another process's connection counts too
    // The table matches now, but the check above closed the link. Availability needs both the
    // link's own flag and a matching entry, so it is true after the reconnect below.
    EXPECT_EQ(link->getConnAvailable(), Value(false));
    link->initConnection();
    sink_->clear();
    EXPECT_EQ(link->getConnAvailable(), Value(true));
    EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace orv
