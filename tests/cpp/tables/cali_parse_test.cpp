// Reading calibration CSV tables: every outcome of parse, the rows' storage rules and the
// header check.
#include <algorithm>

#include "cali_fixture.hpp"
#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables::testing {
namespace {

// Walks nested tables one key at a time, so {"BOARD_1", "TX"} reads v["BOARD_1"]["TX"]; an empty
// path gives v itself. The result refers into v, so v has to outlive it, and a caller that keeps a
// step copies it into a Value.
const Value& at(const Value& v, std::initializer_list<Value> path) {
    const Value* cur = &v;
    for (const Value& k : path) cur = &pyops::item(*cur, k);
    return *cur;
}

using pysem::repr;

class CaliParse : public TableTest {
protected:
    // Feeds text to parse through a stream in place of a file. The source is a local passed by
    // address, so it is valid only until parse returns; the lambda holds its own copy of the text.
    RetType parseText(CalibrationTableManager& m, const std::string& text, Value freq = 28) {
        const TextSource stream = [text] { return text; };
        return m.parse(freq, &stream);
    }
};

TEST_F(CaliParse, OneBoardTableBuildsTheTree) {
    const auto path = write("SN1_28GHz.csv", CaliText{}.text());
    auto m = manager();
    const RetType r = m->parse(28);
    ASSERT_TRUE(r.ok()) << r.str();
    const Value t = *m->caliTable();
    EXPECT_EQ(repr(t.asDict().keys().front()), "'VER'");
    EXPECT_EQ(repr(at(t, {"DR"})), "{'RX': [-12.0, -6.0], 'TX': [-10.0, -5.0]}");
    // Offsets become integers. The table gives board * 10 + channel, hence 11 to 14 here, and the
    // RX cells are the same numbers negated, as in -14 for channel 4.
    EXPECT_EQ(repr(at(t, {"BOARD_1", "TX", "OFFSET_CHIP_1"})),
              "{'CHANNEL_1': 11, 'CHANNEL_2': 12, 'CHANNEL_3': 13, 'CHANNEL_4': 14}");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "RX", "OFFSET_CHIP_1", "CHANNEL_4"})), "-14");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "TX", "COMDR"})), "[-10.5, -2.5]");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "TX", "ELEDR"})), "[7.5]");  // empty cell left out
    // TEMPADC, TC and COMSTEPDR cells stay text as they stand in the file, while DR, COMDR and
    // ELEDR cells become floats. The quotes in these expectations are therefore part of what is
    // tested.
    EXPECT_EQ(repr(at(t, {"BOARD_1", "RX", "TEMPADC"})), "'37'");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "TX", "TC"})), "['8', '6']");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "RX", "TC"})), "['2', '11']");
    EXPECT_EQ(repr(at(t, {"BOARD_1", "RX", "COMSTEPDR"})),
              "{'COM_2': ['0', '-10'], 'COM_5': ['-6', '-16']}");
    // The key joins the channel, ten times the gain and the phase: channel 3, 3.5 dB and 45 give
    // "3_35_45". The first two values are integers, here the board and the channel, and the last
    // two are floats.
    EXPECT_EQ(repr(at(t, {"BOARD_1", "TX", "DATA_CHIP_1", "COM_5", "3_35_45"})),
              "[1, 3, 3.5, 0.25]");
    // Levels appear in the order the rows create them.
    EXPECT_EQ(repr(Value(at(t, {"BOARD_1", "TX"}).asDict().keys().list())),
              "['OFFSET_CHIP_1', 'COMDR', 'ELEDR', 'TEMPADC', 'TC', 'COMSTEPDR', 'DATA_CHIP_1']");
    EXPECT_TRUE(loggedExactly("Cali file path: " + path.string(), log::INFO));
    EXPECT_TRUE(loggedExactly(path.string() + " parsing done", log::INFO));
    EXPECT_TRUE(loggedExactly("RXmode DR: {-12.000000~-6.000000}", log::DEBUG));
    EXPECT_EQ(*m->pathCali(), path.string());
}

TEST_F(CaliParse, FourBoardTableFillsEveryBoard) {
    CaliText four;
    four.boards = 4;
    write("SN1_28GHz.csv", four.text());
    auto m = manager(4);
    ASSERT_TRUE(m->parse(28).ok());
    // Board 4, channel 2 gives 4 * 10 + 2 = 42, so a row filed under the wrong board would show in
    // the tens digit.
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_4", "TX", "OFFSET_CHIP_1", "CHANNEL_2"})), "42");
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_4", "RX", "DATA_CHIP_1", "COM_2", "1_0_0"})),
              "[4, 1, 0.0, 0.25]");
}

// One text and the result parse must give for it. A null msg means that the result must carry no
// message, which the loop compares as an empty optional.
struct Outcome {
    const char* name;
    std::string text;
    RetCode code;
    const char* msg;
};

TEST_F(CaliParse, OutcomeTable) {
    CaliText noEnd;
    noEnd.end = false;
    CaliText oldVer;
    oldVer.ver = "1.9.9";
    CaliText otherSn;
    otherSn.sn = "SN2";
    CaliText otherFreq;
    otherFreq.fcenter = "27.5";
    CaliText floatFreq;
    floatFreq.fcenter = "28.0";
    CaliText afterEnd;
    afterEnd.extra = {"SN,SN9"};
    const std::string good = CaliText{}.text();
    // Copies the good table and changes the first occurrence of from. That text must occur in it:
    // otherwise find gives npos and replace throws std::out_of_range, so a change to the fixture's
    // rows can surface here.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The header check runs when the first range row arrives. If it fails before END, the rows
    // stop there and END is not reached, so the caller gets the general "cali file is broken". If
    // END was already read, the check's own code and message come back instead. A table without
    // range rows is not checked, so even VER 0.1 passes.
    const std::vector<Outcome> cases = {
        {"complete", good, RetCode::OK, nullptr},
        {"FCENTER 28.0 for 28", floatFreq.text(), RetCode::OK, nullptr},
        {"no END", noEnd.text(), RetCode::ERROR_BF_CALI_PARSE, "cali file is broken"},
        {"version too low", oldVer.text(), RetCode::ERROR_BF_CALI_PARSE, "cali file is broken"},
        {"wrong SN", otherSn.text(), RetCode::ERROR_BF_CALI_PARSE, "cali file is broken"},
        {"wrong frequency", otherFreq.text(), RetCode::ERROR_BF_CALI_PARSE, "cali file is broken"},
        {"header check fails after END",
         "VER,1.0\nSN,SN1\nFCENTER,28\nEND\nCOMDR,TX,BOARD,1,DR,1,2\n",
         RetCode::ERROR_BF_CALI_INCOMPLTE, "Version of Cali table is too low, please upgrade it."},
        {"no range rows: no header check", "VER,0.1\nSN,other\nFCENTER,1\nEND\n", RetCode::OK,
         nullptr},
        {"header row after the check is ignored", afterEnd.text(), RetCode::OK, nullptr},
        {"second VER before the check", "VER,2.0.0\nVER,2.1\n", RetCode::ERROR_BF_CALI_PARSE,
         "parse exception"},
        {"offset with a fraction", replaced("OFFSET_TX,11", "OFFSET_TX,1.5"),
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"too few offsets", replaced("OFFSET_TX,11,12,13,14", "OFFSET_TX,11,12,13"),
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"TEMPADC before its board", "TEMPADC,BOARD,1,ADC,37\nEND\n", RetCode::ERROR_BF_CALI_PARSE,
         "parse exception"},
        {"phase with a fraction", replaced(",PHASE,45,", ",PHASE,45.0,"),
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"measured value not a number", replaced(",MEAS,0,0.25", ",MEAS,0,x"),
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"missing DR cell", replaced("DR,-12,-6,-10,-5", "DR,-12,-6,-10"),
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"second COMDR for a board", good + "COMDR,TX,BOARD,1,DR,1,2\n",
         RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
        {"not UTF-8", "VER,2.0.0\nSN,\xff\n", RetCode::ERROR_BF_CALI_PARSE, "parse exception"},
    };
    for (const Outcome& c : cases) {
        // Each case gets a fresh manager, so that none starts from the table an earlier one left.
        auto m = manager();
        const RetType r = parseText(*m, c.text);
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.str();
        EXPECT_EQ(r.msg, c.msg ? std::optional<std::string>(c.msg) : std::nullopt) << c.name;
    }
}

TEST_F(CaliParse, FailuresKeepWhatWasReadAndLogTheirCause) {
    auto m = manager();
    CaliText noEnd;
    noEnd.end = false;
    // Without END the result is an error, yet the rows already read stay available, DATA rows
    // included.
    parseText(*m, noEnd.text());
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_1", "RX", "DATA_CHIP_1", "COM_5", "4_35_45"})),
              "[1, 4, 3.5, 0.25]");
    EXPECT_TRUE(loggedExactly("cali file is broken", log::ERROR));

    // The entries of the previous step have to go, since the checks below look through or count
    // what the sink holds.
    sink_->clear();
    CaliText otherSn;
    otherSn.sn = "SN2";
    parseText(*m, otherSn.text());
    // The log names the real cause with ERROR_BF_CALI_INCOMPLTE, while the caller gets
    // ERROR_BF_CALI_PARSE and the general message for the same text.
    EXPECT_TRUE(loggedExactly("[RetType] ERROR_BF_CALI_INCOMPLTE, Wrong SN!", log::ERROR));
    // The rows stop at the first range row, which is not stored.
    EXPECT_FALSE(at(*m->caliTable(), {"BOARD_1", "TX"}).asDict().contains("COMDR"));

    sink_->clear();
    parseText(*m, "VER,2.0.0\nVER,2.1\n");
    // The repeated key is refused, not overwritten, so the first version stays.
    EXPECT_EQ(repr(*m->caliTable()), "{'VER': '2.0.0'}");
    const auto errors = logged(log::ERROR);
    // The entries are indexed below, so a wrong count must end the test here. One failure is
    // logged twice: first with the key and value at fault, then for the whole parse, where the
    // entry also carries the exception text.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "__updateDict exception with key:VER, value:'2.1'");
    EXPECT_EQ(errors[1], "parse exception");
    EXPECT_NE(sink_->entries().back().failure.find("__updateDict exception"), std::string::npos);
}

TEST_F(CaliParse, ANewTableGetsNoRowsOfTheOldOne) {
    // Both tables are parsed without reading in between, so the first one's DATA rows are
    // still waiting when it is replaced.
    auto extraChannel = [](const char* ch) {
        // One DATA row more than the plain table. Channel "8" with gain 0 and phase 0 is stored
        // under "8_0_0", with registers 5, 6 and measured values 1, 2.
        CaliText t;
        t.extra = {std::string("DATA,TX,BOARD,1,CHIP,1,CH,") + ch +
                   ",GAIN,DB,0,PHASE,0,COM,2,REG,5,6,MEAS,1,2"};
        return t.text();
    };
    auto m = manager();
    ASSERT_TRUE(parseText(*m, extraChannel("8")).ok());
    ASSERT_TRUE(parseText(*m, extraChannel("9")).ok());
    const Value step = at(*m->caliTable(), {"BOARD_1", "TX", "DATA_CHIP_1", "COM_2"});
    // The plain table's own rows make 16 keys and the second table's extra row one more; a
    // leftover "8_0_0" would make 18.
    EXPECT_EQ(step.asDict().size(), 17u);
    EXPECT_FALSE(step.asDict().contains("8_0_0"));
    EXPECT_EQ(repr(at(step, {"9_0_0"})), "[5, 6, 1.0, 2.0]");

    // The same rule for a table that is set, not parsed: DATA rows are waiting again when
    // setCaliTable replaces their table, and none may reach the new one.
    ASSERT_TRUE(parseText(*m, CaliText{}.text()).ok());
    m->setCaliTable(Dict{{"VER", "3.0.0"}});
    EXPECT_EQ(repr(*m->caliTable()), "{'VER': '3.0.0'}");
}

TEST_F(CaliParse, VersionCheckUsesPlainTextOrder) {
    auto m = manager();
    // Each is compared as text with "2.0.0": "2.0" is a mere prefix and sorts lower, "10.0.0"
    // loses at '1' < '2', and a space sorts before the digits. A numeric comparison would let
    // "10.0.0" pass.
    for (const char* low : {"1.9.9", "2.0", "10.0.0", " 2.0.0"}) {
        const Value table = Dict{{"VER", low}, {"SN", "SN1"}, {"FCENTER", "28"}};
        EXPECT_EQ(
            m->basicCheck(table).msg,
            std::optional<std::string>("Version of Cali table is too low, please upgrade it."))
            << low;
    }
    // "2.1" wins at its third character, '1' > '0', although it has only two parts. Equality with
    // "2.0.0" is enough.
    for (const char* ok : {"2.1", "3.0.0", "2.0.0"}) {
        EXPECT_TRUE(m->basicCheck(Dict{{"VER", ok}, {"SN", "SN1"}, {"FCENTER", "28"}}).ok()) << ok;
    }
    EXPECT_EQ(m->basicCheck(Dict{{"VER", "2.1"}, {"SN", "SN1"}, {"FCENTER", "27.5"}}).msg,
              std::optional<std::string>("Wrong Freq"));
    // Called directly, basicCheck lets a missing or non-numeric FCENTER escape as an exception,
    // whereas a number that differs is answered with a result.
    EXPECT_THROW(m->basicCheck(Dict{{"VER", "2.1"}, {"SN", "SN1"}}), KeyError);
    EXPECT_THROW(m->basicCheck(Dict{{"VER", "2.1"}, {"SN", "SN1"}, {"FCENTER", "x"}}), ValueError);
}

TEST_F(CaliParse, RowDetails) {
    auto m = manager();
    using namespace std::string_literals;
    // The s suffix keeps the text past its embedded NULs, and the last literal is split because
    // "\07" would be a single octal escape. Blank rows and rows of empty cells are skipped, and a
    // fifth offset is ignored. The short labels B, C and G show that DATA cells are found by
    // position, not by label.
    const std::string rows =
        "VER,2.0.0\nSN,SN1\nFCENTER,28\n\n,,,\nOFFSET_TX,1,2,3,4,99\nOFFSET_RX,5,6,7,8\n"
        "END\n"
        "DATA,TX,B,1,C,1,CH,1,G,D,-0.04,P,45,C,2,R,1,2,M,0.5,1e-05\n"
        "DATA,TX,B,1,C,1,CH,2,G,D,1.15,P,0,C,2,R,1,2,M,0.5,1\n"
        "DATA,TX,B,1,C,1,CH,2,G,D,1.15,P,0,C,2,R,7,8,M,0.5,1\n"
        "TEM\0PADC,BOARD,1,ADC,3\0"
        "7\n"s;
    ASSERT_TRUE(parseText(*m, rows).ok());
    const Value chip = at(*m->caliTable(), {"BOARD_1", "TX", "DATA_CHIP_1", "COM_2"});
    // Gains -0.04 and 1.15 dB give 0 and 11 (1.15 * 10 is 11.5 in doubles); a key given
    // twice keeps the later values.
    EXPECT_EQ(repr(chip), "{'1_0_45': [1, 2, 0.5, 1e-05], '2_11_0': [7, 8, 0.5, 1.0]}");
    // NULs are dropped from the text, so both the row name TEMPADC and its value 37 come out
    // whole.
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_1", "RX", "TEMPADC"})), "'37'");
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_1", "TX", "OFFSET_CHIP_1"})),
              "{'CHANNEL_1': 1, 'CHANNEL_2': 2, 'CHANNEL_3': 3, 'CHANNEL_4': 4}");
}

// As a text file is read: 8192 bytes at a time, a chunk decoded whole when a row needs it.
TEST_F(CaliParse, MalformedTextKeepsTheRowsOfTheChunksBeforeIt) {
    const std::string head = "VER,2.0.0\nSN,SN1\n";
    // The bytes e2 82 begin a three-byte UTF-8 character that the line end cuts short, so decoding
    // their chunk fails.
    const std::string malformed = "REALVER,\xe2\x82\nFCENTER,28\n";
    auto m = manager();
    RetType r = parseText(*m, head + malformed);
    EXPECT_EQ(r.msg, std::optional<std::string>("parse exception"));
    // The head shares its chunk with the malformed row, so not even VER is stored.
    EXPECT_EQ(repr(*m->caliTable()), "{}");
    // Pads the head to exactly 8192 bytes: 17 of its own, 8174 commas and a line end. The padding
    // row has only empty cells and stores nothing, and the malformed row then opens the second
    // chunk.
    const std::string filler = head + std::string(8192 - head.size() - 1, ',') + "\n";
    r = parseText(*m, filler + malformed);
    EXPECT_EQ(r.msg, std::optional<std::string>("parse exception"));
    EXPECT_EQ(repr(*m->caliTable()), "{'VER': '2.0.0', 'SN': 'SN1'}");
}

TEST_F(CaliParse, NumbersConvertAsPythonFloatDoes) {
    // Expected texts are CPython's repr(float(cell)).
    const std::vector<std::pair<const char*, const char*>> cells = {
        {"0.1", "0.1"},
        {"-0.04", "-0.04"},
        {"2.675", "2.675"},
        {"5.", "5.0"},
        {"-0", "-0.0"},
        {"123456789012345", "123456789012345.0"},
        {"1234567890123456", "1234567890123456.0"},
        {"0.30000000000000004", "0.30000000000000004"},
        {" 1.5", "1.5"},
        {"1_0.5", "10.5"},
        {"+3", "3.0"},
        {"1e-05", "1e-05"},
        {"1e500", "inf"},
    };
    // All cells go into one ELEDR row while expected grows into the matching Python list. Its size
    // exceeds 1 once an item follows the bracket, which is when a separator is due.
    std::string row = "ELEDR,TX,BOARD,1,DR";
    std::string expected = "[";
    for (const auto& [cell, repr_] : cells) {
        row += std::string(",") + cell;
        expected += std::string(expected.size() > 1 ? ", " : "") + repr_;
    }
    auto m = manager();
    ASSERT_TRUE(parseText(*m, "VER,2.0.0\nSN,SN1\nFCENTER,28\n" + row + "\nEND\n").ok());
    EXPECT_EQ(repr(at(*m->caliTable(), {"BOARD_1", "TX", "ELEDR"})), expected + "]");
    // Each text must be refused as a whole, with no leading part taken as the number; C's strtod
    // would read 16 from "0x10" and 1.2 from "1.2.3". The quotes keep "1,5" in one cell, since
    // without them it would be two good numbers.
    for (const char* bad : {"1.2.3", "-", ".", "1e", "0x10", "1,5"}) {
        auto other = manager();
        const std::string text =
            std::string("VER,2.0.0\nSN,SN1\nFCENTER,28\nCOMDR,TX,B,1,D,\"") + bad + "\"\nEND\n";
        EXPECT_EQ(parseText(*other, text).msg, std::optional<std::string>("parse exception"))
            << bad;
    }
}

TEST_F(CaliParse, StreamUsesTheRecordedFrequencyAndLeavesFileState) {
    write("SN1_28GHz.csv", CaliText{}.text());
    auto m = manager();
    ASSERT_TRUE(m->parse(28).ok());
    // Fills the range cache, so that the test can tell whether the stream parse drops it.
    m->getCOMDR();
    ASSERT_TRUE(m->hasRangeCache());
    const std::string path = *m->pathCali();
    // FCENTER 28 passes although the call names 29: the check uses the recorded frequency.
    EXPECT_TRUE(parseText(*m, CaliText{}.text(), 29).ok());
    EXPECT_EQ(m->freq(), Value(28));
    EXPECT_TRUE(m->hasRangeCache());
    EXPECT_EQ(*m->pathCali(), path);
}

TEST_F(CaliParse, StreamFailureIsAParseException) {
    auto m = manager();
    // An exception from the source must not leave parse; it ends in the same result as a malformed
    // row.
    const TextSource broken = []() -> std::string { throw OSError("stream closed"); };
    const RetType r = m->parse(28, &broken);
    EXPECT_EQ(r.msg, std::optional<std::string>("parse exception"));
}

TEST_F(CaliParse, MissingFileResetsFrequencyCachesAndTable) {
    write("SN1_28GHz.csv", CaliText{}.text());
    auto m = manager();
    ASSERT_TRUE(m->parse(28).ok());
    m->getCOMDR();
    // There is no file for 26.5. The failed call still takes over the new frequency and drops the
    // table and caches, so that values for 28 cannot be read as those for 26.5. The table is then
    // empty, not absent.
    const RetType r = m->parse(26.5);
    EXPECT_EQ(r.code, RetCode::ERROR_BF_CALI_PATH);
    EXPECT_EQ(r.msg, std::optional<std::string>("Can not find file for Cali table"));
    EXPECT_EQ(m->freq(), Value(26.5));
    EXPECT_FALSE(m->hasRangeCache());
    EXPECT_TRUE(m->caliTable()->asDict().empty());
    EXPECT_TRUE(loggedExactly("Cali file path: False", log::INFO));
    EXPECT_TRUE(loggedExactly("Can not find file for Cali table", log::ERROR));
}

TEST_F(CaliParse, FileThatCannotBeReadIsAParseException) {
    // A directory under the file's name is found by the search, so the failure comes from reading
    // it and is not reported as a missing file.
    std::filesystem::create_directory(files() / "SN1_28GHz.csv");
    auto m = manager();
    EXPECT_EQ(m->parse(28).msg, std::optional<std::string>("parse exception"));
}

TEST_F(CaliParse, JsonExportIsWrittenOnlyForAGoodTable) {
    write("SN1_28GHz.csv", CaliText{}.text());
    auto m = manager();
    ASSERT_TRUE(m->parse(28, nullptr, true).ok());
    const auto json = files() / "SN1_28GHz.json";
    json::DumpOptions o;
    o.indent = 4;
    o.ensureAscii = false;
    EXPECT_EQ(files::readText(json), json::dumps(*m->caliTable(), o));

    CaliText noEnd;
    noEnd.end = false;
    write("SN1_28GHz.csv", noEnd.text());
    // Kept for comparison: a failed parse that asks for the export must leave the last good JSON
    // unchanged.
    const std::string good = files::readText(json);
    EXPECT_EQ(m->parse(28, nullptr, true).code, RetCode::ERROR_BF_CALI_PARSE);
    EXPECT_EQ(files::readText(json), good);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files()), {}), 2);
}

TEST_F(CaliParse, SearchListsTheUnitsFilesAndPicksTheLastMatch) {
    // Near misses of the pattern: ".csv.bak" ends differently, "SN1GHz.csv" has no frequency and
    // the .json belongs to the second search. "SN10_27GHz.csv" does count, because its name starts
    // with SN1, and puts 27.0 in the list.
    for (const char* name :
         {"SN1_28GHz.csv", "SN1_26.5GHz.csv", "SN1_old_28GHz.csv", "SN1_28GHz.csv.bak",
          "SN10_27GHz.csv", "SN1_28.0GHz.json", "SN1GHz.csv"}) {
        write(name, "");
    }
    auto m = manager();
    std::string lastMatch;
    // The order of directory entries is unspecified, so the expected match comes from walking the
    // folder here. This relies on both walks giving the same order.
    for (const auto& e : std::filesystem::directory_iterator(files())) {
        const std::string n = e.path().filename().string();
        if (n == "SN1_28GHz.csv" || n == "SN1_old_28GHz.csv") lastMatch = e.path().string();
    }
    EXPECT_EQ(m->searchCaliFile(), std::optional<std::string>(lastMatch));
    // The list is sorted whatever the directory order, and both 28 GHz files stay in it.
    EXPECT_EQ(repr(m->freqList()), "[26.5, 27.0, 28.0, 28.0]");
    EXPECT_EQ(m->searchCaliFile(".json"), (files() / "SN1_28.0GHz.json").string());
    EXPECT_EQ(repr(m->freqList()), "[28.0]");
}

TEST_F(CaliParse, UnsafeSerialNumbersFindNothing) {
    write("SN1_28GHz.csv", "");
    std::filesystem::create_directories(files() / "sub");
    write("sub/x_28GHz.csv", "");
    // Taken as patterns, the wildcard names would match SN1_28GHz.csv, and "sub/x" leads to a file
    // that does exist. Each must still find nothing and leave the frequency list empty.
    for (const char* sn : {"S*", "SN?", "[S]N1", "../files/SN1", "", "sub/x"}) {
        CalibrationTableManager m(Value(sn), Value(28), layout(1));
        EXPECT_EQ(m.searchCaliFile(), std::nullopt) << sn;
        EXPECT_EQ(repr(m.freqList()), "[]") << sn;
    }
}

// The layout callback is evaluated during construction, so a bad layout throws there: two or four
// entries are a ValueError, and three entries with a fraction among them a TypeError.
TEST(CaliConstruction, LayoutMustBeThreeIntegers) {
    EXPECT_THROW(CalibrationTableManager(Value("S"), Value(28),
                                         [] {
                                             return Value::list({1, 1});
                                         }),
                 ValueError);
    EXPECT_THROW(CalibrationTableManager(Value("S"), Value(28),
                                         [] {
                                             return Value::list({1, 1, 4, 1});
                                         }),
                 ValueError);
    EXPECT_THROW(CalibrationTableManager(Value("S"), Value(28),
                                         [] {
                                             return Value::list({1, 1.5, 4});
                                         }),
                 TypeError);
}

}  // namespace
}  // namespace orv::tables::testing
