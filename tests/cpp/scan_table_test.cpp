// Scan lines as the facade reads them, from any scanner or a host's scan callback.
#include "orv/service/scan_table.hpp"

#include <gtest/gtest.h>

#include "orv/base/enums.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {
namespace {

const log::Logger kLog("ScanTableTest");

struct LineCase {
    const char* line;
    const char* normalised;
    ScanEntry entry;
};

TEST(ScanLines, EachLineIsTrimmedAndNormalised) {
    const LineCase cases[] = {
        {"S1,10.0.0.2,8", "S1,10.0.0.2,8", {"10.0.0.2", 8, false}},
        {" S1 , 10.0.0.2 , 8 \r\n", "S1,10.0.0.2,8", {"10.0.0.2", 8, false}},
        {"S1,10.0.0.2,8,DFU", "S1,10.0.0.2,8,DFU", {"10.0.0.2", 8, true}},
        {"S1,10.0.0.2,8, DFU\n", "S1,10.0.0.2,8,DFU", {"10.0.0.2", 8, true}},
        {"S1,10.0.0.2,8,dfu", "S1,10.0.0.2,8", {"10.0.0.2", 8, false}},
        {"S1,COM3", "S1,COM3,0", {"COM3", 0, false}},
        {"S1,a,8,DFU,x", "S1,a,0", {"a", 0, false}},
        {"S1,a,+1_0", "S1,a,10", {"a", 10, false}},
    };
    for (const LineCase& c : cases) {
        ParsedScan parsed = parseScanLines({Value(c.line)}, kLog);
        EXPECT_EQ(parsed.lines, ValueList{Value(c.normalised)}) << c.line;
        ASSERT_EQ(parsed.table.items().size(), 1u) << c.line;
        EXPECT_EQ(parsed.table.items()[0], (ScanTable::Item{"S1", c.entry})) << c.line;
    }
}

// Records the facade's warnings for the tests that read them.
class ScanLinesLog : public ::testing::Test {
protected:
    void SetUp() override { log::setSink(sink); }
    void TearDown() override { log::setSink(nullptr); }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.level == log::WARNING) out.push_back(e.message);
        return out;
    }
    std::shared_ptr<log::MemorySink> sink = std::make_shared<log::MemorySink>();
};

// The later line wins; a second address for a known serial number is named, the same
// instrument seen twice at one address is not.
TEST_F(ScanLinesLog, TheLaterLineOfASerialNumberWinsAndATakeOverIsNamed) {
    ParsedScan parsed = parseScanLines(
        {Value("A,x,1"), Value("B,y,2"), Value("B, y ,2"), Value("A,z,3,DFU")}, kLog);
    EXPECT_EQ(parsed.lines.size(), 4u);
    ASSERT_EQ(parsed.table.items().size(), 2u);
    EXPECT_EQ(parsed.table.items()[0], (ScanTable::Item{"A", {"z", 3, true}}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "Serial number 'A' answered from 'x' and then from 'z': the later "
                              "is kept"}));
}

TEST_F(ScanLinesLog, AStrayLineIsNamedAndLeftOut) {
    const Value stray[] = {Value("S1 10.0.0.2 8"), Value(""), Value("S1,a,eight"),
                           Value("S1,a,8.0"),      Value(7),  Value("EVIL-2,10.0.0.9,abc")};
    ValueList lines{Value("S0,a,1")};
    lines.insert(lines.end(), std::begin(stray), std::end(stray));
    lines.emplace_back("S9,b,2");
    ParsedScan parsed = parseScanLines(lines, kLog);
    EXPECT_EQ(parsed.lines, (ValueList{Value("S0,a,1"), Value("S9,b,2")}));
    ASSERT_EQ(parsed.table.items().size(), 2u);
    std::vector<std::string> expected;
    for (const Value& line : stray)
        expected.push_back("Invalid scan line, skipped: " + pysem::repr(line));
    EXPECT_EQ(warnings(), expected);
}

// The detector's type field decides, not a substring of the line: an address that begins
// like its type must not clear a boot-loader mark.
TEST(ScanLines, OnlyPowerDetectorLinesLoseTheirBootLoaderMark) {
    std::string pd = std::to_string(static_cast<std::int64_t>(QEXDevType::DEV_PD_COMPORT));
    ParsedScan parsed = parseScanLines({Value("P1,/dev/ttyUSB0," + pd + ",DFU"),
                                        Value("R1," + pd + "7,23,DFU"), Value("Q1,a,8,DFU")},
                                       kLog);
    clearDfuOfPowerDetectors(parsed.lines, parsed.table);
    std::vector<bool> in_dfu;
    for (const auto& item : parsed.table.items()) in_dfu.push_back(item.second.inDfu);
    EXPECT_EQ(in_dfu, (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace orv
