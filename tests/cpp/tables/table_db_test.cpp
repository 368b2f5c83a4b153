// The remote table database front over a scripted client: payload shapes, held-back
// queries, the reply check, and a web-mode manager's requests.
#include "orv/tables/table_db.hpp"

#include <deque>

#include "cali_fixture.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables::testing {
namespace {

using pysem::repr;

// Records every request and answers from a script (JSON texts, or a plain text for a
// transfer failure); an empty script answers {"code": 0, "data": {}}.
struct ScriptedClient : db::TableClient {
    struct Request {
        std::string command;
        // The payload as JSON text, so that comparing it also covers the order of the keys.
        std::string body;
    };
    std::vector<Request> requests;
    std::deque<Value> replies;

    // Records the request before answering, so a test sees it even when the reply makes the caller
    // fail. Replies are used up in the order they were queued, one per request.
    Value queryDB(const Value& payload, const Value& queryCmd) override {
        requests.push_back({queryCmd.asStr(), json::dumps(payload)});
        if (replies.empty()) return json::loads(R"({"code": 0, "data": {}})");
        Value r = replies.front();
        replies.pop_front();
        return r;
    }
    // Takes valid JSON only. A transfer failure is a bare string Value, which tests push onto
    // replies directly.
    void reply(const std::string& json) { replies.push_back(json::loads(json)); }
};

// client has to stay declared before db: members are initialized in that order, and TableDb calls
// back for its client while it is being constructed. The callback captures this, so a Front must
// stay where it was built.
struct Front {
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    TableDb db{Value("calibration"), Dict{{"sn", "SN1"}, {"frequency", 28}},
               [this](const Value&) { return client; }};
};

// Runs f and gives the code of the TableDbError it throws, or OK if it returns normally. Other
// exceptions pass through and fail the test, and msg is written only when a TableDbError was
// caught.
RetCode failureCode(const std::function<void()>& f, std::string* msg = nullptr) {
    try {
        f();
    } catch (const TableDbError& e) {
        if (msg) *msg = e.what();
        return e.ret().code;
    }
    return RetCode::OK;
}

TEST(TableDbFront, QueryPayloadsAndDottedKeys) {
    Front f;
    f.db.query();
    EXPECT_EQ(f.client->requests.back().command, "getData");
    EXPECT_EQ(f.client->requests.back().body,
              R"({"sn": "SN1", "frequency": 28, "category": "GENERAL", "query": [""]})");
    // A list of strings is the path of one key and is joined with dots. A list of lists gives one
    // dotted key for each inner list, an empty list gives no keys, and a plain string is a single
    // key.
    const std::vector<std::pair<Value, std::string>> keys = {
        {Value::list({"TX", "COMDR"}), R"(["TX.COMDR"])"},
        {Value::list({Value::list({"TX", "COMDR"}), Value::list({"RX", "COMDR"})}),
         R"(["TX.COMDR", "RX.COMDR"])"},
        {Value(ValueList{}), "[]"},
        {Value("VER"), R"(["VER"])"},
    };
    for (const auto& [key, query] : keys) {
        f.db.query(key, "BOARD_2");
        EXPECT_EQ(
            f.client->requests.back().body,
            R"({"sn": "SN1", "frequency": 28, "category": "BOARD_2", "query": )" + query + "}");
    }
    // Lists that mix shapes or hold a non-string must throw before anything is sent, which the
    // unchanged request count proves.
    const std::size_t sent = f.client->requests.size();
    EXPECT_THROW(f.db.query(Value::list({Value::list({"TX", "COMDR"}), "RX"})), TypeError);
    EXPECT_THROW(f.db.query(Value::list({"TX", 1})), TypeError);
    EXPECT_EQ(f.client->requests.size(), sent);
}

TEST(TableDbFront, ReplyCheck) {
    Front f;
    // Hands the reply straight to returnDB, so the client and the payloads play no part here.
    auto check = [&](const std::string& reply) { return f.db.returnDB(json::loads(reply)); };
    // Data with a single entry is unwrapped to its value, so {"VER": "2.0.0"} gives "2.0.0". Two
    // entries, none, or a list of one come back as they are, and a code of 0.0 counts as 0.
    EXPECT_EQ(check(R"({"code": 0, "data": {"VER": "2.0.0"}})").data, Value("2.0.0"));
    EXPECT_EQ(repr(check(R"({"code": 0.0, "data": {"a": 1, "b": 2}})").data), "{'a': 1, 'b': 2}");
    EXPECT_EQ(repr(check(R"({"code": 0, "data": {}})").data), "{}");
    EXPECT_EQ(repr(check(R"({"code": 0, "data": [1]})").data), "[1]");
    std::string msg;
    // A string in place of a reply object means that the transfer failed. Its text is replaced by
    // a fixed message, whereas a nonzero code passes on the server's own message.
    EXPECT_EQ(failureCode([&] { f.db.returnDB(Value("Read timed out.")); }, &msg),
              RetCode::ERROR_DB_SERVER);
    EXPECT_EQ(msg, "DB server connection error");
    EXPECT_EQ(failureCode([&] { check(R"({"code": 3, "message": "no such table"})"); }, &msg),
              RetCode::ERROR_DB_FEEDBACK);
    EXPECT_EQ(msg, "no such table");
    // Replies without the expected fields are not turned into a TableDbError: a missing code, or a
    // nonzero code without a message, is a KeyError, and a list is a TypeError.
    EXPECT_THROW(check(R"({"data": 1})"), KeyError);
    EXPECT_THROW(check(R"({"code": 1})"), KeyError);
    EXPECT_THROW(check("[1]"), TypeError);
}

TEST(TableDbFront, HeldBackQueriesTravelTogether) {
    Front f;
    // With false as the last argument the query is only queued, and its result carries None.
    EXPECT_TRUE(f.db.query("DR", "GENERAL", false).data.isNone());
    // Each queued query keeps the template as it stood when it was queued: query-0 goes out with
    // 28, while the two after this call carry 26.5.
    f.db.setFreq(26.5);
    f.db.query(Value::list({"TX", "TC"}), "BOARD_1", false);
    EXPECT_TRUE(f.client->requests.empty());
    // The entries arrive out of order on purpose. Results are placed by the number in "query-N",
    // giving a, b, c, and the query that triggers the sending takes the last number.
    f.client->reply(R"({"code": 0, "data": {"query-2": "c", "query-0": "a", "query-1": "b"}})");
    const RetType r = f.db.query("VER");
    ASSERT_EQ(f.client->requests.size(), 1u);
    EXPECT_EQ(f.client->requests[0].command, "getMultiData");
    EXPECT_EQ(
        f.client->requests[0].body,
        R"({"query-0": {"sn": "SN1", "frequency": 28, "category": "GENERAL", "query": ["DR"]}, )"
        R"("query-1": {"sn": "SN1", "frequency": 26.5, "category": "BOARD_1", "query": ["TX.TC"]}, )"
        R"("query-2": {"sn": "SN1", "frequency": 26.5, "category": "GENERAL", "query": ["VER"]}})");
    EXPECT_EQ(repr(r.data), "['a', 'b', 'c']");
    EXPECT_EQ(f.db.heldBack(), 0u);

    f.db.query("DR", "GENERAL", false);
    // Drops the queued query, so the next one goes out alone as getData and not as part of a
    // batch.
    f.db.cleanQueryCache();
    f.db.query("DR");
    EXPECT_EQ(f.client->requests.back().command, "getData");
}

TEST(TableDbFront, MultiReplyShapes) {
    Front f;
    f.db.query("a", "GENERAL", false);
    f.db.query("b", "GENERAL", false);
    f.client->reply(R"({"code": 0, "data": {"query-0": 1, "query-1": 2}})");
    EXPECT_EQ(repr(f.db.query("c").data), "[1, 2]");  // as long as the reply's data

    f.db.query("a", "GENERAL", false);
    f.db.query("b", "GENERAL", false);
    // The result list is as long as the data, here 2, so the index from "query-2" falls outside
    // it.
    f.client->reply(R"({"code": 0, "data": {"query-0": 1, "query-2": 3}})");
    EXPECT_THROW(f.db.query("c"), IndexError);
    // The failed batch is gone: the next query goes out alone.
    EXPECT_EQ(f.db.heldBack(), 0u);
    f.db.query("d");
    EXPECT_EQ(f.client->requests.back().command, "getData");

    f.db.query("a", "GENERAL", false);
    // A transfer failure must empty the queue too, or the next query would send the old ones
    // again.
    f.client->replies.push_back(Value("connection refused"));
    EXPECT_EQ(failureCode([&] { f.db.query("b"); }), RetCode::ERROR_DB_SERVER);
    EXPECT_EQ(f.db.heldBack(), 0u);
}

TEST(TableDbFront, TableListAndTemplateSetters) {
    Front f;
    f.client->reply(R"({"code": 0, "data": [26.5, 28.0]})");
    // The name is put into the command, so "Freq" becomes getFreqList, and the payload is the bare
    // template without category or query.
    EXPECT_EQ(repr(f.db.getTableList("Freq").data), "[26.5, 28.0]");
    EXPECT_EQ(f.client->requests.back().command, "getFreqList");
    EXPECT_EQ(f.client->requests.back().body, R"({"sn": "SN1", "frequency": 28})");
    EXPECT_TRUE(f.db.setTesselName("kit-A").ok());
    EXPECT_EQ(repr(Value(f.db.templ())), "{'sn': 'SN1', 'frequency': 28, 'TESSEL_NAME': 'kit-A'}");
    // Setting a name changes the template and sends nothing, so the count is still that of the
    // list request.
    EXPECT_EQ(f.client->requests.size(), 1u);
    EXPECT_THROW(f.db.getTableList(3), TypeError);
}

TEST_F(TableTest, FrontWithoutClientLogsAndFailsLater) {
    // The callback's exception does not leave the constructor. It is logged, the front stays not
    // ready, and later calls throw AttributeError, even setFreq, which sends no request.
    TableDb db(Value("calibration"), Dict{}, [](const Value&) -> std::shared_ptr<db::TableClient> {
        throw RuntimeError("no client here");
    });
    const auto errors = logged(log::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Dynamically import DB lib failed");
    EXPECT_EQ(sink_->entries().back().failure, "RuntimeError: no client here");
    EXPECT_FALSE(db.ready());
    EXPECT_THROW(db.query(), AttributeError);
    EXPECT_THROW(db.getTableList("Freq"), AttributeError);
    EXPECT_THROW(db.setFreq(28), AttributeError);
}

// ---- a web-mode manager over the scripted client ----------------------------------------

class WebManager : public TableTest {
protected:
    std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
    // The callback captures the fixture, so the manager must not outlive it. Tests script and
    // inspect the same client that the manager uses.
    std::unique_ptr<CalibrationTableManager> web(int boards) {
        return std::make_unique<CalibrationTableManager>(Value("SN1"), Value(28), layout(boards),
                                                         false, true, true,
                                                         [this](const Value&) { return client; });
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& r : client->requests) out.push_back(r.command);
        return out;
    }
};

TEST_F(WebManager, OffsetsCostOneRequestPerMode) {
    auto m = web(4);
    EXPECT_FALSE(m->caliTable().has_value());
    EXPECT_EQ(repr(m->freqList()), "[]");
    // Builds one batch reply for four boards with CHANNEL_1 = sign * (board number), so sign -1
    // gives -3 for the third board. The key's prefix "X" is not the requested "TX", so the values
    // cannot be looked up by the full key.
    auto answer = [](int sign) {
        std::string data = "{";
        for (int b = 0; b < 4; ++b) {
            data += (b ? ", " : "") + std::string("\"query-") + std::to_string(b) +
                    "\": {\"X.OFFSET_CHIP_1\": {\"CHANNEL_1\": " + std::to_string(sign * (b + 1)) +
                    ", \"CHANNEL_2\": 0}}";
        }
        return R"({"code": 0, "data": )" + data + "}}";
    };
    // The first call fetches both modes, TX and then RX, so two replies have to be waiting before
    // it.
    client->reply(answer(1));
    client->reply(answer(-1));
    const Value tx = std::get<Value>(m->getBoardsOffset(Value::list({1, 2, 3, 4})));
    EXPECT_EQ(repr(tx), "[[1, 0], [2, 0], [3, 0], [4, 0]]");
    EXPECT_EQ(commands(), (std::vector<std::string>{"getMultiData", "getMultiData"}));
    EXPECT_NE(
        client->requests[0].body.find(
            R"("query-3": {"sn": "SN1", "frequency": 28, "category": "BOARD_4", "query": ["TX.OFFSET_CHIP_1"]})"),
        std::string::npos);
    // Answered from the cache without a third request. The whole cached list comes back, four
    // boards, although only board 1 is asked for.
    EXPECT_EQ(repr(std::get<Value>(m->getBoardsOffset(Value::list({1}), "RX"))),
              "[[-1, 0], [-2, 0], [-3, 0], [-4, 0]]");
    EXPECT_EQ(client->requests.size(), 2u);
}

TEST_F(WebManager, RemoteFailuresAnswerTheirResult) {
    // The calls below report a remote failure in different ways: getBoardsOffset and getCOMDR
    // return it as a result, while getBoardCOMDR and getTC let the TableDbError through. A failed
    // offset request must leave no cache, or later calls would take it for an answer.
    auto m = web(1);
    client->reply(R"({"code": 7, "message": "no calibration for SN1"})");
    const auto r = m->getBoardsOffset(Value::list({1}));
    ASSERT_TRUE(std::holds_alternative<RetType>(r));
    EXPECT_EQ(std::get<RetType>(r).code, RetCode::ERROR_DB_FEEDBACK);
    EXPECT_FALSE(m->hasOffsetCache());
    EXPECT_TRUE(loggedExactly("Exception: [RetType] ERROR_DB_FEEDBACK, no calibration for SN1",
                              log::ERROR));
    client->replies.push_back(Value("timed out"));
    EXPECT_EQ(m->getCOMDR().code, RetCode::ERROR_DB_SERVER);
    client->replies.push_back(Value("timed out"));
    EXPECT_THROW(m->getBoardCOMDR(0, 0), TableDbError);
    client->replies.push_back(Value("timed out"));
    EXPECT_THROW(m->getTC(), TableDbError);
}

TEST_F(WebManager, ComDataIsBatchedCachedAndCleanedUp) {
    auto m = web(2);
    const Value channels = Value::list({1, 2});
    const Value gains = Value::list({Value::list({3.5, 0}), Value::list({0, 0})});
    const Value phases = Value::list({Value::list({45, 0}), Value::list({0, 0})});
    const Value steps = Value::list({Value::list({"COM_2"}), Value::list({"COM_2", "COM_5"})});
    // Each board becomes one query, and its keys are built like those of the CSV rows: channel 1,
    // gain 3.5 and phase 45 give "1_35_45". The second board's reply leaves out COM_2 for channel
    // 2, so that step ends up with one value.
    client->reply(
        R"({"code": 0, "data": {"query-0": {"TX.DATA_CHIP_1.COM_2.1_35_45": [1], "TX.DATA_CHIP_1.COM_2.2_0_0": [2]},)"
        R"( "query-1": {"TX.DATA_CHIP_1.COM_2.1_0_0": [3], "TX.DATA_CHIP_1.COM_5.1_0_0": [4], "TX.DATA_CHIP_1.COM_5.2_0_0": [5]}}})");
    const std::string expected = "[{'COM_2': [[1], [2]]}, {'COM_2': [[3]], 'COM_5': [[4], [5]]}]";
    EXPECT_EQ(repr(m->getComData("TX", 2, 1, channels, gains, phases, steps)), expected);
    EXPECT_EQ(commands(), std::vector<std::string>{"getMultiData"});
    // The same arguments again must be served from the cache, which the request count below
    // confirms.
    EXPECT_EQ(repr(m->getComData("TX", 2, 1, channels, gains, phases, steps)), expected);
    EXPECT_EQ(client->requests.size(), 1u);
    EXPECT_TRUE(loggedExactly("[ComData] Fetched from cache", log::DEBUG));
    EXPECT_EQ(m->db()->heldBack(), 0u);

    // A failure after the first section was queued drops that queued request.
    const Value short_gains = Value::list({Value::list({3.5, 0})});
    // There is one row of gains for two sections, so the second section fails and the whole call
    // answers an empty list.
    EXPECT_EQ(repr(m->getComData("TX", 2, 1, channels, short_gains, phases, steps)), "[]");
    EXPECT_EQ(m->db()->heldBack(), 0u);

    // One section with one key is answered with the value alone.
    client->reply(R"({"code": 0, "data": {"TX.DATA_CHIP_1.COM_2.1_0_0": [9, 9, 0.5, 0.5]}})");
    // The reply check unwraps data with a single entry, so the step name and key are lost on the
    // way. The manager has to put the bare value back under COM_2 from what it asked for.
    EXPECT_EQ(
        repr(m->getComData("TX", 1, 1, Value::list({1}), Value::list({Value::list({0})}),
                           Value::list({Value::list({0})}), Value::list({Value::list({"COM_2"})}))),
        "[{'COM_2': [[9, 9, 0.5, 0.5]]}]");
}

}  // namespace
}  // namespace orv::tables::testing
