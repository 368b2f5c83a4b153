// Scan lines as the facade reads them, from any scanner or a host's scan callback.
#include "orv/service/scan_table.hpp"

#include <gtest/gtest.h>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"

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

TEST(ScanLines, TheLaterLineOfASerialNumberWins) {
    ParsedScan parsed = parseScanLines({Value("A,x,1"), Value("B,y,2"), Value("A,z,3,DFU")}, kLog);
    EXPECT_EQ(parsed.lines.size(), 3u);
    ASSERT_EQ(parsed.table.items().size(), 2u);
    EXPECT_EQ(parsed.table.items()[0], (ScanTable::Item{"A", {"z", 3, true}}));
}

TEST(ScanLines, ABadLineIsNamed) {
    for (const Value& bad :
         {Value("S1 10.0.0.2 8"), Value("S1,a,eight"), Value("S1,a,8.0"), Value(7)}) {
        try {
            parseScanLines({Value("S0,a,1"), bad}, kLog);
            ADD_FAILURE() << "no error for a bad line";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Invalid scan line: ", 0), 0u);
        }
    }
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
