/*
 * Checks the CSV text made from a kit record, each test starting from the dictionary kit() builds
 * around its own OFFSET_TX value: row order, number spelling, quoting, a nested mapping and a
 * missing field.
 */
#include "orv/tables/tessel_files.hpp"

#include <gtest/gtest.h>

#include "orv/pysem/errors.hpp"

namespace orv::tables {
namespace {

Dict kit(Value offsets) {
    return Dict{{"DEV_TYPE", 12},
                {"TYPE", 0},
                {"SPACING", Value::list({0.25, 1e-05})},
                {"STEERING_H", Value::list({-45.0, 45.0})},
                {"STEERING_V", Value::list({0.0, 1e16})},
                {"OFFSET_TX", offsets},
                {"OFFSET_RX", Value::list({1, -2})}};
}

TEST(KitFileText, RowsInFieldOrderWithPythonNumbersAndMinimalQuoting) {
    Dict record = kit(Value::list({"a,b", "say \"hi\"", "x"}));
    EXPECT_EQ(tessel_files::text("K", record),
              "TESSEL_NAME,K\r\nDEV_TYPE,12\r\nTYPE,0\r\nSPACING,0.25,1e-05\r\n"
              "STEERING_H,-45.0,45.0\r\nSTEERING_V,0.0,1e+16\r\n"
              "OFFSET_TX,\"a,b\",\"say \"\"hi\"\"\",x\r\nOFFSET_RX,1,-2\r\n");
}

TEST(KitFileText, PolarisationMappingIsOneRowHorizonFirst) {
    // The row must read 1,2,3,4 although VERTICAL is inserted first.
    Dict byPolar{{"VERTICAL", Value::list({3, 4})}, {"HORIZON", Value::list({1, 2})}};
    const std::string text = tessel_files::text("K", kit(Value(byPolar)));
    // The line ends on both sides make this match a whole row, so a split or longer one fails.
    EXPECT_NE(text.find("\r\nOFFSET_TX,1,2,3,4\r\n"), std::string::npos) << text;
}

TEST(KitFileText, MissingFieldIsAKeyError) {
    Dict record = kit(Value::list({1, 2}));
    record.erase(Value("STEERING_V"));
    EXPECT_THROW(tessel_files::text("K", record), KeyError);
}

}  // namespace
}  // namespace orv::tables
