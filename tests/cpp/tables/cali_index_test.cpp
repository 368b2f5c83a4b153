// The typed view of a table level that steering reads: it answers as the table lookups do,
// and never from a table that was replaced, edited or read again since it was built.
#include "cali_fixture.hpp"
#include "orv/drivers/quarn/quarn_kept_levels.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv::tables::testing {
namespace {

using pysem::repr;

class CaliIndex : public TableTest {
protected:
    std::unique_ptr<CalibrationTableManager> parsed(const CaliText& t = {}) {
        write("SN1_28GHz.csv", t.text());
        auto m = manager(t.boards);
        EXPECT_TRUE(m->parse(28).ok());
        return m;
    }

    // What the typed view of board 1 holds under `key`, per step: the record or None.
    static std::string typed(CalibrationTableManager& m, const char* mode, ComDataKey key) {
        return stepsText(m.comDataLevel(1, mode, 1), key);
    }

    static std::string stepsText(const ComDataLevel* level, ComDataKey key) {
        if (!level) return "no view";
        std::string out;
        for (const ComDataLevel::Step& step : level->steps()) {
            const Value* record = ComDataLevel::find(step, key);
            out += step.name->asStr() + "=" + (record ? repr(*record) : "None") + " ";
        }
        return out;
    }

    // The same question put to getComData.
    static std::string looked(CalibrationTableManager& m, const char* mode, ComDataKey key) {
        const Value steps = Value::list({Value::list({"COM_2", "COM_5"})});
        const Value channel = Value::list({key.channel});
        ValueList gains(static_cast<std::size_t>(key.channel), Value(std::int64_t{0}));
        gains.back() = Value(static_cast<double>(key.gainTenths) / 10);
        ValueList phases(static_cast<std::size_t>(key.channel), Value(std::int64_t{0}));
        phases.back() = Value(key.phase);
        const Value data = m.getComData(Value(mode), Value(1), Value(1), channel,
                                        Value::list({Value(std::move(gains))}),
                                        Value::list({Value(std::move(phases))}), steps);
        std::string out;
        const Dict& byStep = data.items().at(0).asDict();
        for (std::size_t s = 0; s < byStep.size(); ++s) {
            const ValueList& found = byStep.valueAt(s).items();
            out += byStep.keyAt(s).asStr() + "=" + (found.empty() ? "None" : repr(found[0])) + " ";
        }
        return out;
    }

    static Value& records(Value& table, const char* step) {
        Value& chip = pyops::item(pyops::item(pyops::item(table, Value("BOARD_1")), Value("TX")),
                                  Value("DATA_CHIP_1"));
        return pyops::item(chip, Value(step));
    }
};

TEST_F(CaliIndex, TypedViewAnswersAsTheTableLookupsDo) {
    auto m = parsed();
    const ComDataLevel* level = m->comDataLevel(1, "TX", 1);
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->steps().size(), 2u);
    EXPECT_EQ(level->steps()[0].low, -10);
    EXPECT_EQ(level->steps()[0].high, 0);
    EXPECT_EQ(level->steps()[1].low, -16);
    EXPECT_EQ(level->steps()[1].high, -6);
    const ComDataKey keys[] = {{1, 35, 45}, {4, 0, 0}, {4, 34, 45}, {2, 35, 90}, {5, 0, 0}};
    for (const char* mode : {"TX", "RX"}) {
        for (const ComDataKey& key : keys) {
            EXPECT_EQ(typed(*m, mode, key), looked(*m, mode, key))
                << mode << " " << comDataKeyText(key);
        }
    }
    EXPECT_EQ(typed(*m, "TX", {1, 35, 45}), "COM_2=[1, 1, 3.5, 0.25] COM_5=[1, 1, 3.5, 0.25] ");
}

TEST_F(CaliIndex, AReplacedEditedOrReloadedTableIsNeverAnsweredFromAnOlderView) {
    auto m = parsed();
    ASSERT_EQ(typed(*m, "TX", {1, 35, 45}), "COM_2=[1, 1, 3.5, 0.25] COM_5=[1, 1, 3.5, 0.25] ");

    Value table = *m->caliTable();
    Dict& com2 = records(table, "COM_2").asDict();
    com2.set(Value("1_35_45"), Value::list({9, 9, 0.5, 0.5}));
    com2.erase(Value("1_0_0"));
    com2.set(Value("01_0_0"), Value::list({8, 8, 0.0, 0.0}));  // no lookup spells a key so
    com2.set(Value("1_7_5"), Value::list({7, 7, 0.7, 0.0}));
    m->setCaliTable(table);
    EXPECT_EQ(typed(*m, "TX", {1, 35, 45}), "COM_2=[9, 9, 0.5, 0.5] COM_5=[1, 1, 3.5, 0.25] ");
    for (const ComDataKey& key : {ComDataKey{1, 0, 0}, ComDataKey{1, 7, 5}}) {
        EXPECT_EQ(typed(*m, "TX", key), looked(*m, "TX", key)) << comDataKeyText(key);
    }
    EXPECT_EQ(typed(*m, "TX", {1, 0, 0}), "COM_2=None COM_5=[1, 1, 0.0, 0.25] ");

    // Read again from a file whose later row gives the key new values.
    CaliText changed;
    changed.extra = {"DATA,TX,BOARD,1,CHIP,1,CH,1,GAIN,DB,3.5,PHASE,45,COM,2,REG,6,6,MEAS,1.5,0.5"};
    write("SN1_28GHz.csv", changed.text());
    ASSERT_TRUE(m->parse(28).ok());
    EXPECT_EQ(typed(*m, "TX", {1, 35, 45}), "COM_2=[6, 6, 1.5, 0.5] COM_5=[1, 1, 3.5, 0.25] ");
    EXPECT_EQ(typed(*m, "TX", {1, 7, 5}), "COM_2=None COM_5=None ");
}

// A driver keeps its levels between steering calls: after an edit or a new reading it must
// answer from the new table, and levels kept from a manager since destroyed are never read.
TEST_F(CaliIndex, KeptLevelsAnswerFromTheTableTheyWereKeptFor) {
    drivers::quarn::KeptLevels kept;
    auto keptText = [&kept](CalibrationTableManager& m, ComDataKey key) {
        const auto held = m.hold();
        const auto levels = kept.of(m, "TX", 1);
        return levels.empty() ? std::string("no view") : stepsText(levels[0], key);
    };
    auto m = parsed();
    EXPECT_EQ(keptText(*m, {1, 35, 45}), "COM_2=[1, 1, 3.5, 0.25] COM_5=[1, 1, 3.5, 0.25] ");

    Value table = *m->caliTable();
    records(table, "COM_2").asDict().set(Value("1_35_45"), Value::list({9, 9, 0.5, 0.5}));
    m->setCaliTable(table);
    EXPECT_EQ(keptText(*m, {1, 35, 45}), "COM_2=[9, 9, 0.5, 0.5] COM_5=[1, 1, 3.5, 0.25] ");

    CaliText changed;
    changed.extra = {"DATA,TX,BOARD,1,CHIP,1,CH,1,GAIN,DB,3.5,PHASE,45,COM,2,REG,6,6,MEAS,1.5,0.5"};
    write("SN1_28GHz.csv", changed.text());
    ASSERT_TRUE(m->parse(28).ok());
    EXPECT_EQ(keptText(*m, {1, 35, 45}), "COM_2=[6, 6, 1.5, 0.5] COM_5=[1, 1, 3.5, 0.25] ");

    auto other = parsed();
    m.reset();
    EXPECT_EQ(keptText(*other, {1, 35, 45}), "COM_2=[1, 1, 3.5, 0.25] COM_5=[1, 1, 3.5, 0.25] ");
}

// A steering call with DEBUG on writes these lines from the typed view; they must read as the
// table lookups' own, a missing record's error line included.
TEST_F(CaliIndex, DebugLinesFromTheTypedViewReadAsTheLookupsWriteThem) {
    auto m = parsed();
    const Value gains = Value::list({3.5, 3.5, 0, std::int64_t{0}});
    const Value phases = Value::list({0, 45, 90, 0, "past the channels"});
    const std::vector<std::int64_t> snapped = {0, 45, 90, 0};  // 90 has no record
    auto entries = [&] {
        std::vector<std::string> out;
        for (const auto& e : sink_->entries()) {
            out.push_back(std::to_string(e.level) + " " + e.logger + " " + e.message);
        }
        sink_->clear();
        return out;
    };

    m->comDataLevel(1, "TX", 1);
    sink_->clear();
    m->searchComStepDR(Value(1), Value("TX"), Value(-8), Value(-6));
    m->getComData(Value("TX"), Value(1), Value(1), Value::list({1, 2, 3, 4}), Value::list({gains}),
                  Value::list({phases}), Value::list({Value::list({"COM_2", "COM_5"})}));
    const std::vector<std::string> looked = entries();

    const auto held = m->hold();
    std::vector<const ComDataLevel::Step*> covering;
    for (const ComDataLevel::Step& step : m->comDataLevel(1, "TX", 1)->steps()) {
        covering.push_back(&step);
    }
    std::vector<ComDataKey> keys;
    for (std::int64_t c = 1; c <= 4; ++c) {
        keys.push_back({c, c <= 2 ? 35 : 0, snapped[static_cast<std::size_t>(c - 1)]});
    }
    StepCandidates found;
    m->traceCovering(covering);
    m->traceComDataKey({"TX", 0, 4, gains, snapped, phases, covering});
    m->findComData(covering, keys, found);
    m->traceComDataFound(0, found);
    m->traceComDataFound(0, found);  // the records' texts kept from the first line
    std::vector<std::string> typed = entries();

    ASSERT_EQ(looked.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(typed.begin(), typed.end() - 1), looked);
    EXPECT_EQ(typed.back(), looked.back());
    EXPECT_EQ(looked[1],
              "10 CaliTbl [ComData] key: TX, 0/1/[1, 2, 3, 4] gain/phase: [3.5, 3.5, 0, 0]/[0, 45, "
              "90, 0, 'past the channels'] with com list: ['COM_2', 'COM_5']");
}

TEST_F(CaliIndex, LevelsThatCannotBeReadPlainlyHaveNoView) {
    auto m = parsed();
    EXPECT_EQ(m->comDataLevel(2, "TX", 1), nullptr);  // no such board
    EXPECT_EQ(m->comDataLevel(1, "TX", 2), nullptr);  // no such chip
    EXPECT_EQ(m->comDataLevel(1, "STANDBY", 1), nullptr);

    Value table = *m->caliTable();
    Value& tx = pyops::item(pyops::item(table, Value("BOARD_1")), Value("TX"));
    Value& ranges = pyops::item(tx, Value("COMSTEPDR"));
    pyops::item(ranges, Value("COM_5")) = Value::list({"high", -16});
    m->setCaliTable(table);
    EXPECT_EQ(m->comDataLevel(1, "TX", 1), nullptr);  // a range that is not a number

    pyops::item(ranges, Value("COM_5")) = Value::list({-6, -16});
    pyops::item(tx, Value("DATA_CHIP_1")).asDict().erase(Value("COM_5"));
    m->setCaliTable(table);
    EXPECT_EQ(m->comDataLevel(1, "TX", 1), nullptr);  // a step without its records
    EXPECT_NE(m->comDataLevel(1, "RX", 1), nullptr);

    auto dual = std::make_unique<CalibrationTableManager>(Value("D1"), Value(28), layout(1, 1, 4),
                                                          true, true);
    EXPECT_EQ(dual->comDataLevel(1, "TX", 1), nullptr);  // web mode asks the table database
}

}  // namespace
}  // namespace orv::tables::testing
