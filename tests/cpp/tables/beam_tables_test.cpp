// Beam tables from C++: file names, and a manager driven with plain std::function checks.
#include "cali_fixture.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/beam_files.hpp"
#include "orv/tables/beam_manager.hpp"
#include "orv/tables/beam_shape.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables::testing {
namespace {

// The text written here ends up in table file names, so 28 and 28.0 have to give the same string.
TEST(BeamFiles, FrequencyText) {
    // An integral double loses its ".0" and 1e20 is written out in full with no exponent, while
    // 0.1 + 0.2 keeps all 17 digits after the zero, so nothing is rounded away.
    const std::pair<Value, const char*> cases[] = {
        {Value(28), "28"},
        {Value(28.0), "28"},
        {Value(26.5), "26.5"},
        {Value(27.75), "27.75"},
        {Value(-3.0), "-3"},
        {Value(0.1 + 0.2), "0.30000000000000004"},
        {Value(1e20), "100000000000000000000"},
    };
    for (const auto& [freq, text] : cases) {
        EXPECT_EQ(beam_files::frequencyText(freq), text) << pysem::repr(freq);
    }
    // The quotient is infinity, which has no digits to write, so the call must throw rather than
    // return a text.
    EXPECT_THROW(beam_files::frequencyText(Value(1.0 / 0.0)), OverflowError);
}

TEST(BeamFiles, NamesThatBecomePaths) {
    const std::filesystem::path dir = "/t/BeamTable";
    // A plus sign and a single dot are accepted in the last name. When that name is empty, as in
    // the next check, its underscore goes too.
    EXPECT_EQ(beam_files::tablePath(dir, Value("D1"), Value(26.5), Value("K+1.v2"))->string(),
              "/t/BeamTable/Beam_Configuration_D1_26.5GHz_K+1.v2.json");
    EXPECT_EQ(beam_files::tablePath(dir, Value("D1"), Value(28), Value(""))->string(),
              "/t/BeamTable/Beam_Configuration_D1_28GHz.json");
    // Each pair has one name at fault: empty, a parent directory, a slash, a space, two dots in a
    // row or a non-ASCII letter. "a+b" is refused as the first name although a plus passes in the
    // second.
    const std::pair<const char*, const char*> refused[] = {
        {"", ""},      {"..", ""},     {"a/b", ""},   {"a+b", ""},
        {"D1", "a b"}, {"D1", "K..1"}, {"D1", "K/1"}, {"D1", "K\xc3\xa9"},
    };
    for (const auto& [sn, kit] : refused) {
        EXPECT_FALSE(beam_files::tablePath(dir, Value(sn), Value(28), Value(kit))) << sn << kit;
    }
}

TEST(BeamShape, AFaultNamesItsPlaceInTheDocument) {
    const std::string steering =
        R"({"beam_type": 0, "beam_config": {"db": 1, "theta": 2, "phi": 3}})";
    const std::string channel = R"({"beam_type": 1, "channel_config": {
        "board_1": {"common_db": null, "channel_1": {"sw": 0, "db": 1, "deg": 2}},
        "board_2": {"common_db": 3.5, "channel_1": {"sw": 1, "db": 1, "deg": 2}}}})";
    // A missing key is reported at the mapping that lacks it, a wrong value at its own path. The
    // "sw" document also lacks board_2, yet the fault inside board_1 is the one named, so the
    // order of the checks matters. An empty "TX" is no fault: those documents fail further on, in
    // "RX".
    const std::pair<std::string, std::string> cases[] = {
        {R"({"TX": {}})", "document: no 'RX'"},
        {R"({"TX": [], "RX": {}})", "document['TX']: a mapping is needed, not list"},
        {R"({"TX": {"1": 5}, "RX": {}})", "['TX']['1']: a mapping is needed, not int"},
        {R"({"TX": {}, "RX": {"7": {"beam_type": "0"}}})",
         "['RX']['7']['beam_type']: '0' is not a BeamType"},
        {R"({"TX": {"1": {"beam_type": 0, "beam_config": {"db": 1, "theta": NaN, "phi": 3}}},
             "RX": {}})",
         "['TX']['1']['beam_config']['theta']: not a finite number: nan"},
        {R"({"TX": {"1": )" + steering + R"(}, "RX": {"2": {"beam_type": 1, "channel_config": {
             "board_1": {"common_db": 0, "channel_1": {"sw": 0.5, "db": 1, "deg": 2}}}}}})",
         "['RX']['2']['channel_config']['board_1']['channel_1']['sw']: not an integer: 0.5"},
        {R"({"TX": {}, "RX": {"2": {"beam_type": 1, "channel_config": {
             "board_1": {"common_db": 0, "channel_1": {"sw": 0, "db": 1, "deg": 2}}}}}})",
         "['RX']['2']['channel_config']: no 'board_2'"},
    };
    for (const auto& [doc, place] : cases) {
        try {
            beam_shape::check(json::loads(doc), 2, 1);
            // Reached only when check accepts a faulty document; without this line such a case
            // would pass unnoticed.
            ADD_FAILURE() << doc;
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Beam table " + place) << doc;
        }
    }
    // This document has two boards of one channel, in step with the 2 and 1 passed, and shows that
    // a null common_db is accepted as well as 3.5.
    EXPECT_NO_THROW(beam_shape::check(
        json::loads(R"({"TX": {"1": )" + steering + R"(}, "RX": {"2": )" + channel + "}}"), 2, 1));
}

// Supplies a manager whose checks are lambdas on the fixture, so a test can see which boards had
// their gain checked and can make that check fail.
class BeamManager : public TableTest {
protected:
    // Board arguments of the gain check in call order, counted from 0.
    std::vector<std::int64_t> icBoards;
    // Read at each gain check, so a test may set it after the manager is built.
    bool icThrows = false;

    // The frequency and its ranges are set before the load, and the load must succeed for the
    // tests to have a table to edit.
    std::unique_ptr<BeamPatternTableManager> loaded() {
        BeamChecks checks;
        // Accepts every beam and hands db, theta and phi back unchanged, so a saved entry can be
        // compared with the values the test passed in.
        checks.beam = [](const Value&, const Value& db, const Value& theta, const Value& phi,
                         const Value&) {
            return RetType(RetCode::OK, std::nullopt, Value::tuple({db, theta, phi}));
        };
        // The lambda holds the fixture's address, so the manager must not be used after the
        // fixture is gone. The throw comes before push_back, so a failed check records no board.
        checks.icGain = [this](const Value&, const Value& board, const Value&, const Value&) {
            if (icThrows) throw TypeError("gain is not a number");
            icBoards.push_back(board.asInt());
            return RetType();
        };
        auto m = std::make_unique<BeamPatternTableManager>(Value("D1"), Value(7), Value(64),
                                                           layout(2), checks);
        // One pair per board, matching the two boards of the layout. The list is passed twice,
        // which gives the same nesting that getCOMDR returns for two modes.
        const Value range = Value::list({Value::list({-6.0, 10.0}), Value::list({-5.0, 11.0})});
        m->updateFreq(Value(28), Value(Dict{{"TX", Value::list({-10, -5})}}),
                      Value::list({range, range}),
                      Value::list({Value::list({3.5, 1.0}), Value::list({3.5, 1.0})}));
        EXPECT_TRUE(m->load(Value(28)).ok());
        return m;
    }
};

TEST_F(BeamManager, EditsAreWrittenWholeThroughATemporaryFile) {
    auto m = loaded();
    const Value steering(Dict{{"db", -6}, {"theta", 0}, {"phi", 0}});
    EXPECT_TRUE(
        m->setBeamPattern(Value(RFMode::TX), Value(1), Value(BeamType::BEAM), steering).ok());
    // With the config left out the edit still succeeds. The gain check then ran once for each of
    // the two boards, and neither the load nor the steering edit added to the list.
    EXPECT_TRUE(m->setBeamPattern(Value(RFMode::RX), Value(2), Value(BeamType::CHANNEL)).ok());
    EXPECT_EQ(icBoards, (std::vector<std::int64_t>{0, 1}));
    const auto folder = files() / "BeamTable";
    std::vector<std::string> names;
    // A temporary file left behind would show up here as a second name and break the comparison.
    // With one expected file, the unspecified order of the iterator does not matter.
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Beam_Configuration_D1_28GHz.json"});
    const Value saved = json::loads(files::readText(folder / names[0]));
    // Beam 1 was set with an integer but is stored under the string "1", as JSON keys are strings.
    // Comparing the repr also pins the order of the keys.
    EXPECT_EQ(pysem::repr(pyops::item(pyops::item(saved, Value("TX")), Value("1"))),
              "{'beam_description': '', 'beam_type': 0, 'beam_config': {'db': -6, 'theta': 0, "
              "'phi': 0}}");
    // The two sides differ in ensureAscii, which changes nothing while the section holds only
    // ASCII text.
    EXPECT_EQ(json::dumps(pyops::item(saved, Value("RX")), {.indent = 2, .ensureAscii = false}),
              json::dumps(pyops::item(*m->beamTable(), Value("RX")), {.indent = 2}));
}

TEST_F(BeamManager, ATableHandedOutSharedStaysAsLoadedWhileTheManagerEditsItsOwn) {
    auto m = loaded();
    const SharedLoad handed = m->loadShared(Value(28));  // the file the first load wrote
    ASSERT_TRUE(handed.result.ok());
    ASSERT_TRUE(handed.table);
    // The table travels in handed.table, so the data of the result stays None; load, by contrast,
    // returns the table as data.
    EXPECT_TRUE(handed.result.data.isNone());
    const std::string asLoaded = json::dumps(*handed.table);
    EXPECT_EQ(json::dumps(m->load(Value(28)).data), asLoaded);

    // This second holder is alive during the edit, so the manager has to change a copy. An edit
    // made in place would show up in the dump of again.
    const SharedLoad again = m->loadShared(Value(28));
    const Value steering(Dict{{"db", -6}, {"theta", 0}, {"phi", 0}});
    EXPECT_TRUE(
        m->setBeamPattern(Value(RFMode::TX), Value(1), Value(BeamType::BEAM), steering).ok());
    EXPECT_EQ(json::dumps(*again.table), asLoaded);
    EXPECT_NE(json::dumps(*m->beamTable()), asLoaded);

    // Held by the manager alone, the table is changed where it is.
    const Value* own = m->sharedBeamTable().get();
    EXPECT_TRUE(m->setBeamPattern(Value(RFMode::RX), Value(2), Value(BeamType::CHANNEL)).ok());
    // The same address means no copy was made. The test keeps only a raw pointer, because a shared
    // one held here would count as another holder.
    EXPECT_EQ(m->sharedBeamTable().get(), own);
}

TEST_F(BeamManager, CheckThatThrowsIsAFailureForEditsAndRaisesForBatches) {
    auto m = loaded();
    icThrows = true;
    // The TypeError does not leave setBeamPattern: the caller gets a code and a general message,
    // and the cause is found only in the failure text of the log entry.
    const RetType r = m->setBeamPattern(Value(RFMode::TX), Value(3), Value(BeamType::CHANNEL));
    EXPECT_EQ(r.code, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(r.msg, "SetBeamPattern exception");
    EXPECT_TRUE(loggedExactly("Invalid channel config", log::ERROR));
    EXPECT_EQ(sink_->entries().back().failure, "TypeError: gain is not a number");
    Dict entry;
    m->generateDefaultBeam(entry, BeamType::CHANNEL, RFMode::TX);
    const Value batch(Dict{{"TX", Dict{{"3", Value(entry)}}}});
    // The same failing check is not turned into a result here, so callers of a batch must be ready
    // to catch the exception.
    EXPECT_THROW(m->setBatchBeamPattern(batch, Value(BTSetOption::UI_IMPORT), {}), TypeError);
}

}  // namespace
}  // namespace orv::tables::testing
