// The TCP link against the simulated instrument on a loopback address: real sockets, real
// time-outs (kept short), the library's own pauses on a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "link_test_env.hpp"
#include "orv/base/clock.hpp"
#include "orv/links/tcp_connection.hpp"
#include "sim_process.hpp"

namespace orv {
namespace {

using testing::SimProcess;

constexpr double kTimeout = 0.15;

class TcpSimTest : public testing::LinkTest {
protected:
    std::unique_ptr<TcpConnection> connect(const SimProcess& sim) {
        auto link = std::make_unique<TcpConnection>(sim.host(), sim.port());
        EXPECT_TRUE(link->initConnection());
        link->setConnTimeout(kTimeout);
        return link;
    }

    static long countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
};

TEST_F(TcpSimTest, RepliesOfEveryKind) {
    SimProcess sim(R"({"N?": {"hex": "0100"}, "ON?": {"hex": "01"},
                      "SPLIT?": {"text": "abcd\r\n", "segments": 2, "gap": 0.02}})");
    auto link = connect(sim);
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.2.11"));
    EXPECT_EQ(link->sendCmd("N?\r\n", RspType::RSP_INT).data, Value(256));
    EXPECT_EQ(link->sendCmd("ON?\r\n", RspType::RSP_BOOL).data, Value(true));
    RetType refused = link->sendCmd("NOPE 1\r\n", RspType::RSP_STRING);
    EXPECT_EQ(refused.msg, "Wrong response(0xFF), please check cmd:NOPE 1 is valid or not");
    // A text reply is gathered to its line end, however it was split (its pieces closer than
    // the quiet that completes a text no line end closes).
    EXPECT_EQ(link->sendCmd("SPLIT?\r\n", RspType::RSP_STRING).data, Value("abcd"));
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.2.11"));
    EXPECT_EQ(countPrefix(sim.stop(), "CONNECT"), 1);
}

TEST_F(TcpSimTest, FaultsEndWithinTheirTimeOuts) {
    SimProcess sim(R"({"SILENT?": {"silent": true}, "LATE?": {"text": "x\r\n", "delay": 0.6},
                      "SOON?": {"text": "y\r\n", "delay": 0.05}, "BAD?": {"hex": "c328"},
                      "EMPTY?": {"eof": true}})");
    auto link = connect(sim);
    EXPECT_EQ(link->sendCmd("SOON?\r\n", RspType::RSP_STRING).data, Value("y"));

    // The answers a failed command's writes may still bring are the next command's to wait
    // for, as long as that command waited and half a time-out more.
    double owed = 0.0;
    for (const char* cmd : {"SILENT?\r\n", "LATE?\r\n"}) {
        SCOPED_TRACE(cmd);
        const auto start = std::chrono::steady_clock::now();
        RetType r = link->sendCmd(cmd, RspType::RSP_STRING);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
        EXPECT_EQ(r.msg, "TCP cmd exception: timed out");
        EXPECT_LT(took, owed + 3 * kTimeout + 0.5);  // three reads, two loopback reconnects
        owed = took + kTimeout / 2;
    }

    sink_->clear();
    RetType bad = link->sendCmd("BAD?\r\n", RspType::RSP_STRING);
    EXPECT_EQ(bad.code, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(bad.msg, "TCP cmd exception: BAD?\r\n");

    // The instrument ends its side of the stream each time: no reply, and no empty one.
    RetType ended = link->sendCmd("EMPTY?\r\n", RspType::RSP_STRING, 0.2);
    EXPECT_EQ(ended.code, RetCode::ERROR_SEND_CMD_TIMEOUT);
    EXPECT_EQ(ended.msg, "TCP cmd exception: connection closed by peer");
    const std::vector<double> pauses = clock_->sleeps();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 0.2), 0);  // no wait for a reply

    auto report = sim.stop();
    // Each time-out or end of stream leaves the link closed: every later attempt, and the
    // next command's first, connects again.
    EXPECT_EQ(countPrefix(report, "CONNECT"), 1 + 2 + 3 + 1 + 2);
    // An answer that arrived but cannot be read is sent once only.
    EXPECT_EQ(std::count(report.begin(), report.end(), "RECV " + std::string("4241443f0d0a")), 1);
}

TEST_F(TcpSimTest, DroppedConnectionIsFoundAndReopened) {
    SimProcess sim(R"({"BYE": {"drop": true}})");
    auto link = connect(sim);
    TcpConnection observer(sim.host(), sim.port());
    EXPECT_EQ(link->getConnAvailable(), Value(true));
    EXPECT_TRUE(observer.getConnAvailable().isNone());  // the other link's connection counts

    link->sendCmd("BYE\r\n");
    // The peer is gone: no established connection to it remains on the machine.
    Value state = link->getConnAvailable();
    for (int i = 0; i < 50 && state == Value(true); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = link->getConnAvailable();
    }
    EXPECT_EQ(state, Value(false));
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.2.11"));
    EXPECT_EQ(countPrefix(sim.stop(), "CONNECT"), 2);
}

// The peer closes after a command that wants no reply: the next command must not go into the
// closed connection, where it would be lost, but to a new one, at no cost of an attempt.
TEST_F(TcpSimTest, ConnectionThePeerClosedIsReplacedBeforeTheNextCommand) {
    SimProcess sim(R"({"BYE": {"drop": true}})");
    auto link = connect(sim);
    EXPECT_TRUE(link->sendCmd("BYE\r\n").ok());
    ASSERT_TRUE(sim.waitFor("CLOSE", std::chrono::seconds(5)));
    sink_->clear();
    EXPECT_EQ(link->sendCmd("VER?\r\n", RspType::RSP_STRING).data, Value("1.2.11"));
    EXPECT_TRUE(logged(log::ERROR).empty());
    EXPECT_EQ(countPrefix(logged(), "Socket disconnected, reconnecting"), 1);
    auto report = sim.stop();
    EXPECT_EQ(countPrefix(report, "CONNECT"), 2);
    EXPECT_EQ(std::count(report.begin(), report.end(), "RECV " + std::string("5645523f0d0a")), 1);
}

TEST_F(TcpSimTest, RawChannel) {
    SimProcess sim("{}");
    auto link = connect(sim);
    EXPECT_TRUE(link->sendRawBytes(Value::bytes("VER?\r\n")));
    EXPECT_EQ(link->recvRawBytes(), "1.2.11\r\n");
    EXPECT_FALSE(link->pureSendTcpCmd("*IDN?\r\n").has_value());
    EXPECT_EQ(link->pureRecvTcp().data, Value("ORV,SIM-TCP,SIM0001,1.0.0\r\n"));
    EXPECT_EQ(link->pureRecvTcp().msg, "TCP recv timeout");
}

}  // namespace
}  // namespace orv
