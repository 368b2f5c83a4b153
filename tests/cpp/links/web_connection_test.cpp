// The web connection as a C++ embedder uses it.
#include "orv/links/web_connection.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct Call {
    std::string sn;
    Value payload;
    Value rspType;
};

TEST(WebConnection, HandsOverAtOnceOrAsOneQueue) {
    std::vector<Call> calls;
    WebConnection conn(
        "SN01",
        [&](const std::string& sn, const Value& p, const Value& r) {
            calls.push_back({sn, p, r});
            return RetType(RetCode::OK, std::nullopt, "reply");
        },
        "client");
    // The last argument hands the command over at once, and the callback's reply becomes the
    // result.
    EXPECT_EQ(conn.sendCmd("A", RspType::RSP_NONE, true).data, Value("reply"));
    RetType queued = conn.sendCmd("B", RspType::RSP_INT, false);
    EXPECT_TRUE(queued.ok());
    // A queued command does not reach the callback: it reports OK with 0 as data, whatever
    // response type was asked.
    EXPECT_EQ(queued.data, Value(0));
    conn.sendCmd("C", RspType::RSP_STRING, false);
    conn.sendCmd("D", RspType::RSP_BOOL, true);
    // Four commands make two calls. "A" went alone as a plain string; "D" took the waiting "B" and
    // "C" along in one list, in order, under its own response type.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].sn, "SN01");
    EXPECT_EQ(calls[0].payload, Value("A"));
    EXPECT_EQ(calls[1].payload, Value::list({"B", "C", "D"}));
    EXPECT_EQ(calls[1].rspType, Value(RspType::RSP_BOOL));
    EXPECT_TRUE(conn.batchCmdList().empty());
}

TEST(WebConnection, TimeOutIsAWholeNumberCommand) {
    std::vector<Value> payloads;
    WebConnection conn(
        "SN01",
        [&](const std::string&, const Value& p, const Value& r) {
            EXPECT_EQ(r, Value(RspType::RSP_NONE));
            payloads.push_back(p);
            return RetType();
        },
        "client");
    conn.setConnTimeout(20);
    conn.setConnTimeout(2.7);
    conn.setConnTimeout(true);
    EXPECT_THROW(conn.setConnTimeout("5"), TypeError);
    EXPECT_THROW(conn.setConnTimeout(Value::tuple({5})), TypeError);
    // 2.7 is cut to 2, not rounded, and true counts as 1. The string and the tuple threw before
    // anything was sent, so they leave no payload.
    EXPECT_EQ(payloads, (std::vector<Value>{"conn_param:20", "conn_param:2", "conn_param:1"}));
}

TEST(WebConnection, FailedHandOverKeepsTheQueue) {
    // Without a callback the hand-over itself fails.
    WebConnection conn("SN01", nullptr, "client");
    conn.sendCmd("A", RspType::RSP_NONE, false);
    EXPECT_THROW(conn.sendCmd("B", RspType::RSP_NONE, true), TypeError);
    // "B" joined the queue before the failure, so both commands are kept in order.
    EXPECT_EQ(conn.batchCmdList(), (ValueList{"A", "B"}));
}

}  // namespace
}  // namespace orv
