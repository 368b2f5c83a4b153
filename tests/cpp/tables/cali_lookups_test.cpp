// Lookups on a parsed file table and on the built-in dual-polarisation table: offsets,
// dynamic ranges, temperature compensation, common steps and their data, table information.
#include "../support/captured_output.hpp"
#include "cali_fixture.hpp"
#include "orv/base/enums.hpp"
#include "orv/log/console.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/trill_cali.hpp"

namespace orv::tables::testing {
namespace {

using pysem::repr;

using orv::testing::CapturedOutput;

// Gives each lookup test a manager over a freshly parsed file, or one over the built-in table,
// which needs neither a file nor a parse.
class CaliLookups : public TableTest {
protected:
    // The board count goes into both the file and the layout, so the two agree. Each call writes
    // the same file again and returns a manager with empty caches of its own.
    std::unique_ptr<CalibrationTableManager> parsed(int boards = 1) {
        CaliText t;
        t.boards = boards;
        write("SN1_28GHz.csv", t.text());
        auto m = manager(boards);
        EXPECT_TRUE(m->parse(28).ok());
        // Drops the lines logged by parsing, so that checks on the log see only what the lookups
        // write. Lines from earlier in the test go as well.
        sink_->clear();
        return m;
    }

    static std::unique_ptr<CalibrationTableManager> dual(bool web = false) {
        return std::make_unique<CalibrationTableManager>(Value("D1"), Value(28), layout(1, 1, 4),
                                                         true, web);
    }

    static Value offsets(CalibrationTableManager& m, const Value& boards, const char* mode) {
        return std::get<Value>(m.getBoardsOffset(boards, Value(mode)));
    }
};

TEST_F(CaliLookups, OffsetsAreGatheredOnceForEveryMode) {
    auto m = parsed(4);
    // This first call decides which boards the cache holds. It asks for TX alone, yet the log line
    // checked next shows that RX was gathered in the same pass.
    EXPECT_EQ(repr(offsets(*m, Value::list({1, 3}), "TX")), "[[11, 12, 13, 14], [31, 32, 33, 34]]");
    EXPECT_TRUE(loggedExactly("OFFSET_RX: brd:3, offsets:[-31, -32, -33, -34]", log::DEBUG));
    // Later calls are answered from the cache, whatever boards they name.
    EXPECT_EQ(repr(offsets(*m, Value::list({2}), "RX")),
              "[[-11, -12, -13, -14], [-31, -32, -33, -34]]");
    EXPECT_TRUE(loggedExactly("Fetch RX Offset from cache", log::DEBUG));
    EXPECT_THROW(offsets(*m, Value::list({1}), "STANDBY"), KeyError);

    auto fresh = parsed();
    // A new manager is needed here, since the first one would answer from its cache of boards 1
    // and 3.
    EXPECT_EQ(repr(offsets(*fresh, Value(ValueList{}), "TX")), "[]");
    auto other = parsed();
    EXPECT_THROW(offsets(*other, Value::list({1}), "XX"), KeyError);
    EXPECT_TRUE(other->hasOffsetCache());  // filled before the unknown mode fails
}

TEST_F(CaliLookups, OffsetsOfAMissingBoardFailAndCacheNothing) {
    auto m = parsed();
    // Board 1 is present and only board 2 is missing. Were the part already gathered kept, later
    // calls would be answered from it as if it were complete.
    EXPECT_THROW(offsets(*m, Value::list({1, 2}), "TX"), KeyError);
    EXPECT_FALSE(m->hasOffsetCache());
}

TEST_F(CaliLookups, DynamicRangeOfTheWholeTableOrOneMode) {
    auto m = parsed();
    // Without a mode both ranges come back keyed by name, as doubles even though the file writes
    // whole numbers.
    EXPECT_EQ(repr(m->getDR().data), "{'RX': [-12.0, -6.0], 'TX': [-10.0, -5.0]}");
    EXPECT_EQ(repr(m->getDR(RFMode::TX).data), "[-10.0, -5.0]");
    EXPECT_EQ(repr(m->getDR(1).data), "[-12.0, -6.0]");               // converted with RFMode
    EXPECT_EQ(repr(m->getDR(CellRFMode::RX).data), "[-12.0, -6.0]");  // an IntEnum is an int
    EXPECT_THROW(m->getDR(CellRFMode::STANDBY), ValueError);          // no special case here
    EXPECT_THROW(m->getDR(7), ValueError);
}

TEST_F(CaliLookups, DualPolarisationRangesComeFromTheBuiltInTable) {
    auto m = dual(/*web=*/true);
    EXPECT_EQ(repr(m->getDR(0).data), "{'HORIZON': [-9.5, 5.0], 'VERTICAL': [-8.0, 7.0]}");
    // The built-in table answers STANDBY with an OK result that has no data, where a file table
    // throws ValueError. A caller has to look at the data and not only at ok().
    const RetType standby = m->getDR(CellRFMode::STANDBY);
    EXPECT_TRUE(standby.ok());
    EXPECT_EQ(standby.msg, std::optional<std::string>("DR not support for STANDBY mode"));
    EXPECT_TRUE(standby.data.isNone());
    EXPECT_TRUE(loggedExactly("DR not support for STANDBY mode", log::WARNING));
    EXPECT_EQ(repr(m->getCOMDR().data),
              "[[{'HORIZON': [-9.5, -2.0], 'VERTICAL': [-8.0, -0.5]}], "
              "[{'HORIZON': [-5.0, 2.5], 'VERTICAL': [-6.0, 1.5]}]]");
    EXPECT_EQ(repr(m->getBoardELEDR(RFMode::RX, 0)), "{'HORIZON': 4.0, 'VERTICAL': 5.5}");
    // A file table answers this name; the built-in one has no such entry.
    EXPECT_THROW(m->getXXXDR("COMSTEPDR"), KeyError);
    EXPECT_EQ(m->db(), nullptr);
}

TEST_F(CaliLookups, RangeCacheIsFilledByOneWalk) {
    auto m = parsed(2);
    // The outer list is TX then RX, the inner one goes by board.
    EXPECT_EQ(repr(m->getCOMDR().data),
              "[[[-10.5, -2.5], [-10.5, -2.5]], [[-6.0, 1.5], [-6.0, 1.5]]]");
    EXPECT_EQ(repr(m->getELEDR().data), "[[7.5, 7.5], [4.5, 4.5]]");  // one-element lists unwrapped
    // getELEDR was not called before, so its cache can only have been filled by the getCOMDR call
    // above.
    EXPECT_TRUE(loggedExactly("Fetch ELEDR from cache", log::DEBUG));
    EXPECT_EQ(logged(log::INFO).size(), 1u);  // "All DR: ..." once
    // Here mode 1 is RX and boards count from 0. As with a Python list, -1 in the next check is
    // the last board and an index past the end raises IndexError.
    EXPECT_EQ(repr(m->getBoardCOMDR(1, 0)), "[-6.0, 1.5]");
    EXPECT_EQ(repr(m->getBoardELEDR(RFMode::TX, -1)), "7.5");
    EXPECT_THROW(m->getBoardCOMDR(0, 2), IndexError);
    // Step ranges stay the strings read from the file, high value first, so code that compares
    // them has to convert them.
    EXPECT_EQ(repr(m->getXXXDR("COMSTEPDR")),
              "[[{'COM_2': ['0', '-10'], 'COM_5': ['-6', '-16']}, "
              "{'COM_2': ['0', '-10'], 'COM_5': ['-6', '-16']}], "
              "[{'COM_2': ['0', '-10'], 'COM_5': ['-6', '-16']}, "
              "{'COM_2': ['0', '-10'], 'COM_5': ['-6', '-16']}]]");
}

TEST_F(CaliLookups, FailedRangeWalkLeavesNoPartialCache) {
    CaliText two;
    two.boards = 2;
    std::string text = two.text();
    const std::string lastRange = "COMDR,RX,BOARD,2,DR,-6,1.5\n";
    // The row removed belongs to the last mode and the last board, so all other ranges are read
    // before the walk fails. Should the row no longer be found, erase throws out_of_range and the
    // test cannot pass by mistake.
    text.erase(text.find(lastRange), lastRange.size());
    write("SN1_28GHz.csv", text);
    auto m = manager(2);
    ASSERT_TRUE(m->parse(28).ok());
    EXPECT_THROW(m->getCOMDR(), KeyError);  // the walk stops at its last chain
    EXPECT_FALSE(m->hasRangeCache());
    // The range asked for is in the file, but answering takes the whole walk, which fails again.
    EXPECT_THROW(m->getBoardCOMDR(0, 0), KeyError);
}

TEST_F(CaliLookups, TemperatureCompensationRows) {
    auto m = parsed(4);
    EXPECT_EQ(repr(m->getTC()), "[[[8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11]]]");
    EXPECT_EQ(repr(dual()->getTC()), "[[[[8, 3, 2, 11], [8, 3, 2, 11]]]]");

    // Values convert as int() does; the entry is as long as the values read.
    auto one = manager();
    // These tables are passed to parse through a text source, so no file is written for them.
    const std::string base = CaliText{}.text();
    for (const auto& [row, expected] : std::vector<std::pair<std::string, std::string>>{
             {"TC,BOARD,1,VAL, 8,+6,2,11", "[[[8, 6, 2, 11]]]"},
             {"TC,BOARD,1,VAL,8,6,2,11,99", "[[[8, 6, 2, 11]]]"}}) {
        // The searched row is 23 characters long, so the replacement takes out exactly that row. A
        // leading space and a plus sign are accepted, and a fifth value does not appear in the
        // result.
        std::string text = base;
        text.replace(text.find("TC,BOARD,1,VAL,8,6,2,11"), 23, row);
        const TextSource s = [text] { return text; };
        ASSERT_TRUE(one->parse(28, &s).ok());
        EXPECT_EQ(repr(one->getTC()), expected) << row;
    }
    std::string fraction = base;
    fraction.replace(fraction.find("VAL,8,6"), 7, "VAL,8.0,6");
    const TextSource s = [fraction] { return fraction; };
    ASSERT_TRUE(one->parse(28, &s).ok());
    // Parsing accepts "8.0"; the failure comes when getTC converts it, since Python's int()
    // refuses a text with a decimal point.
    EXPECT_THROW(one->getTC(), ValueError);

    // Two boards of two ICs: four sections, still one chain.
    CaliText four;
    four.boards = 4;
    write("SN1_28GHz.csv", four.text());
    // Two boards of two ICs need the four BOARD sections of the file. The index 3 used below is
    // therefore a section, not one of the two boards.
    CalibrationTableManager twoByTwo(Value("SN1"), Value(28), layout(2, 2, 1));
    ASSERT_TRUE(twoByTwo.parse(28).ok());
    EXPECT_EQ(repr(twoByTwo.getTC()),
              "[[[8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11], [8, 6, 2, 11]]]");
    EXPECT_EQ(repr(twoByTwo.getBoardELEDR(0, 3)), "7.5");
}

TEST_F(CaliLookups, CommonStepRangeTest) {
    // A step fits when its low end is at or below the lower limit and its high end at or above the
    // upper one. For -8 to -2, A fits, B stops at -5, C starts at -5, and D fits with both ends
    // equal. The low end is read first: E's -9 passes, so its "x" must be converted and throws.
    const Value steps = Dict{{"A", Value::list({0, -10})},
                             {"B", Value::list({-5, -15})},
                             {"C", Value::list({5, -5})},
                             {"D", Value::list({"-2", "-8"})},
                             {"E", Value::list({"x", "-9"})}};  // first value read only when needed
    EXPECT_THROW(CalibrationTableManager::appendComDictToList(steps, -8, -2), ValueError);
    Dict withoutE = steps.asDict();
    withoutE.erase("E");
    EXPECT_EQ(repr(CalibrationTableManager::appendComDictToList(Value(withoutE), -8, -2)),
              "['A', 'D']");
    // The low end -1 lies above -8, which rules the step out before "x" is read.
    EXPECT_EQ(repr(CalibrationTableManager::appendComDictToList(
                  Dict{{"E", Value::list({"x", "-1"})}}, -8, -2)),
              "[]");
    // A range with one value has no low end to read, hence IndexError.
    EXPECT_THROW(
        CalibrationTableManager::appendComDictToList(Dict{{"F", Value::list({1})}}, -8, -2),
        IndexError);

    auto m = parsed();
    // COM_5 covers -16 to -6 and so cannot reach -2. In the next check both steps fit, each with
    // one limit exactly on its own end.
    EXPECT_EQ(repr(m->searchComStepDR(1, "TX", -8, -2)), "['COM_2']");
    EXPECT_EQ(repr(m->searchComStepDR(1, "RX", -10, -6)), "['COM_2', 'COM_5']");
    // When no step covers the range the result is an empty list, not an error, so callers must
    // handle it.
    EXPECT_EQ(repr(m->searchComStepDR(1, "RX", -20, 5)), "[]");
    EXPECT_TRUE(loggedExactly("Search COMSTEPDR -> COM list: []", log::DEBUG));
    EXPECT_THROW(m->searchComStepDR(1, "STANDBY", -8, -2), KeyError);
}

TEST_F(CaliLookups, CommonStepDataFromTheTable) {
    auto m = parsed(2);
    const Value channels = Value::list({1, 2, 3, 4});
    // One row per section and one value per channel. The key takes tenths of a dB cut off, not
    // rounded: 3.49 becomes 34, while rounding would give 35 and find a record.
    const Value gains = Value::list({Value::list({3.5, 3.5, 0, 3.49}), Value::list({0, 0, 0, 0})});
    const Value phases = Value::list({Value::list({45, 45, 0, 45}), Value::list({0, 0, 0, 0})});
    const Value steps = Value::list({Value::list({"COM_2", "COM_5"}), Value::list({"COM_5"})});
    // A channel without a record is left out and no placeholder takes its place, so the first
    // section holds three records for four channels. A position in the list therefore does not
    // identify the channel.
    const Value data = m->getComData("TX", 2, 1, channels, gains, phases, steps);
    // Channel 4 asks for 3.49 dB (key part 34), which the table does not hold.
    EXPECT_EQ(
        repr(data),
        "[{'COM_2': [[1, 1, 3.5, 0.25], [1, 2, 3.5, 0.25], [1, 3, 0.0, 0.25]], "
        "'COM_5': [[1, 1, 3.5, 0.25], [1, 2, 3.5, 0.25], [1, 3, 0.0, 0.25]]}, "
        "{'COM_5': [[2, 1, 0.0, 0.25], [2, 2, 0.0, 0.25], [2, 3, 0.0, 0.25], [2, 4, 0.0, 0.25]]}]");
    EXPECT_TRUE(loggedExactly("[COM_2] Can not find the ComData from key: 4_34_45", log::ERROR));
    EXPECT_TRUE(
        loggedExactly("[ComData] key: TX, 0/1/[1, 2, 3, 4] gain/phase: [3.5, 3.5, 0, 3.49]/"
                      "[45, 45, 0, 45] with com list: ['COM_2', 'COM_5']",
                      log::DEBUG));

    // The second argument is the number of sections to answer; with 0 nothing is looked up.
    EXPECT_EQ(repr(m->getComData("TX", 0, 1, channels, gains, phases, steps)), "[]");
    // A step the second section lacks: the first section is still answered.
    const Value badSteps = Value::list({Value::list({"COM_2"}), Value::list({"COM_9"})});
    // The unknown step does not raise. The failure is logged and the sections finished so far are
    // returned, so a caller has to compare the length with the number it asked for.
    const Value partial = m->getComData("TX", 2, 1, channels, gains, phases, badSteps);
    EXPECT_EQ(partial.items().size(), 1u);
    EXPECT_EQ(logged(log::ERROR).back().substr(0, 26), "Exception to fetch ComData");
    // A tuple of channels, by contrast, raises to the caller instead of being logged.
    EXPECT_THROW(m->getComData("TX", 1, 1, Value::tuple({1}), gains, phases, steps), TypeError);
}

TEST_F(CaliLookups, StepsReadByLookupsAppearOnceInTheWholeTable) {
    // Taken from a second manager that never served a lookup, as the reference for the comparison
    // at the end.
    const std::string untouched = repr(*parsed(2)->caliTable());
    auto m = parsed(2);
    const Value channels = Value::list({1, 2});
    const Value gains = Value::list({Value::list({0, 3.5}), Value::list({0, 0})});
    const Value phases = Value::list({Value::list({0, 45}), Value::list({0, 0})});
    // The steps are asked for in the reverse of their file order. The answer follows the request,
    // but the table must not, or the last comparison would fail.
    const Value steps = Value::list({Value::list({"COM_5", "COM_2"}), Value::list({"COM_5"})});
    const std::string first = repr(m->getComData("RX", 2, 1, channels, gains, phases, steps));
    EXPECT_EQ(first,
              "[{'COM_5': [[1, 1, 0.0, 0.25], [1, 2, 3.5, 0.25]], "
              "'COM_2': [[1, 1, 0.0, 0.25], [1, 2, 3.5, 0.25]]}, "
              "{'COM_5': [[2, 1, 0.0, 0.25], [2, 2, 0.0, 0.25]]}]");
    // Asking again must neither change the answer nor add the records a second time.
    EXPECT_EQ(repr(m->getComData("RX", 2, 1, channels, gains, phases, steps)), first);
    // The same table, each entry once and in row order, as when no lookup came first.
    EXPECT_EQ(repr(*m->caliTable()), untouched);
}

TEST_F(CaliLookups, JsonFormAndTableInformation) {
    auto printed = std::make_shared<CapturedOutput>();
    // Parsing the JSON form prints the table to the console, so the writer is swapped to catch the
    // text and reset before it is compared.
    console::setWriter(printed);
    write("SN1_26.5GHz.json", "{\"VER\": \"2.5.0\", \"x\": [1, 2.0]}");
    write("SN1_28GHz.json", "{\"VER\": \"2.4.0\", \"ünï\": \"ç\"}");
    write("SN1_30GHz.csv", CaliText{}.text());
    auto m = manager();
    // Until the JSON form is parsed the list comes from the CSV files; afterwards it comes from
    // the JSON files, as the second check of freqList shows.
    EXPECT_EQ(repr(m->freqList()), "[30.0]");
    EXPECT_TRUE(m->parseRawJson().ok());
    console::setWriter(nullptr);
    // Printed as a Python dict, with single quotes and with non-ASCII letters left as they are.
    EXPECT_EQ(printed->text, "{'VER': '2.4.0', 'ünï': 'ç'}\n");
    EXPECT_EQ(repr(m->freqList()), "[26.5, 28.0]");
    EXPECT_EQ(m->queryCaliTableVer().data, Value("2.4.0"));
    EXPECT_EQ(repr(m->getFrequencyList().data), "[26.5, 28.0]");
    // The argument true selects the CSV files, even though the JSON form was the last one parsed.
    EXPECT_EQ(repr(m->getFrequencyList(true).data), "[30.0]");
    EXPECT_EQ(m->checkCaliTableLocation().data, Value(true));

    // No file exists for 29 GHz. Both calls report this through their result, each with its own
    // code, and do not throw.
    auto at29 = manager(1, 29);
    const RetType missing = at29->parseRawJson();
    EXPECT_EQ(missing.code, RetCode::ERROR_BF_CALI_PARSE);
    EXPECT_EQ(missing.msg, std::optional<std::string>("cali file error"));
    const RetType noVersion = at29->queryCaliTableVer();
    EXPECT_EQ(noVersion.code, RetCode::ERROR_BF_CALI_INCOMPLTE);
    EXPECT_EQ(noVersion.msg, std::optional<std::string>("Can not found any calibration table"));

    std::filesystem::remove(files() / "SN1_30GHz.csv");
    // The JSON files are still there, so it is the CSV file that decides this answer.
    EXPECT_EQ(m->checkCaliTableLocation().data, Value(false));
    write("SN1_28GHz.json", "{broken");
    // Broken JSON throws, unlike a missing file, which comes back as an error result.
    EXPECT_THROW(m->parseRawJson(), JsonDecodeError);
    EXPECT_EQ(m->queryCaliTableVer().data, Value("2.4.0"));  // the table stays
}

TEST_F(CaliLookups, DualPolarisationInformationIsFixed) {
    auto m = dual();
    EXPECT_EQ(repr(m->getFrequencyList(true).data), "[26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]");
    EXPECT_EQ(m->queryCaliTableVer().data, Value("3.0.0"));
    // The built-in table has no JSON form to parse. The failed call leaves the frequency list as
    // it was.
    EXPECT_EQ(m->parseRawJson().msg, std::optional<std::string>("cali file error"));
    EXPECT_EQ(repr(m->freqList()), "[26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]");
    EXPECT_TRUE(m->usesBuiltinTable());
    // The tables are compared by content, so this holds whether or not the manager keeps a copy.
    EXPECT_EQ(*m->caliTable(), builtinDualPolTable());
}

}  // namespace
}  // namespace orv::tables::testing
