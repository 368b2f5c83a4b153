/*
 * Checks how a version text is split into numbers, printed and compared. Parsing and printing are
 * tested separately because the shown text keeps the original spelling, while ordering works on
 * the numbers.
 */
#include "orv/base/version.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(VER, ParsesLikeThePythonRules) {
    struct Case {
        const char* text;
        std::vector<Value> numbers;
        const char* shown;
    };
    // Parts are read as Python's int() reads them: " 7 " is 7, "+2" is 2 and "1_0" is 10. An empty
    // or non-numeric part counts as 0, so "1..2" gives 1, 0, 2.
    const Case cases[] = {
        {"1.2.11", {1, 2, 11}, "v1.2.11"},
        {"v1.1.0", {1, 1, 0}, "v1.1.0"},
        {"1.1.0.0", {1, 1, 0, 0}, "v1.1.0"},
        {"1.1.0.0.0", {1, 1, 0, 0, 0}, "v1.1.0.0.0"},
        {"", {0}, "v"},
        {".5", {0, 5}, "v5"},
        {"1..2", {1, 0, 2}, "v1..2"},
        {" 7 .-1.+2", {7, -1, 2}, "v 7 .-1.+2"},
        {"1_0.x.V", {10, 0, 0}, "v1_0.x.V"},
        {"2.99999999999999999999",
         {2, Value::integer("99999999999999999999")},
         "v2.99999999999999999999"},
    };
    for (const Case& c : cases) {
        VER v(c.text);
        EXPECT_EQ(v.numbers(), c.numbers) << c.text;
        EXPECT_EQ(v.str(), c.shown) << c.text;
    }
    EXPECT_EQ(VER("1.1.0.0", false).str(), "v1.1.0.0");
}

TEST(VER, ComparesPartsAsNumbers) {
    EXPECT_LT(VER("1.2.9"), VER("1.2.11"));
    // When one list of parts begins the other, the shorter is the smaller, so a trailing zero
    // matters.
    EXPECT_LT(VER("1.0"), VER("1.0.0"));
    EXPECT_NE(VER("1.0"), VER("1.0.0"));
    EXPECT_GT(VER("1.1.0.0"), VER("v1.1.0"));
    // Printing drops the fourth part, so parsing the printed text again gives three numbers.
    EXPECT_EQ(VER(VER("1.1.0.0").str()), VER("1.1.0"));
    EXPECT_GT(VER("1.99999999999999999999"), VER("1.5"));
    // Parts have no fixed width: past 64 bits they still compare exactly.
    EXPECT_NE(VER("1.99999999999999999999"), VER("1.99999999999999999998"));
    EXPECT_GT(VER("1.99999999999999999999"), VER("1.99999999999999999998"));
    EXPECT_LT(VER("1.-99999999999999999999"), VER("1.-9223372036854775808"));
}

}  // namespace
}  // namespace orv
