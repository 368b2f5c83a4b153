// The decimal running sum that times polling waits (the CPython corpus checks it at large;
// these cases run without the corpus).
#include "orv/pysem/decimal_sum.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orv/pysem/errors.hpp"

namespace orv {
namespace {

TEST(DecimalSumTest, StepsOfPointThreeReadAsTheNearestDoubleOfTheExactSum) {
    const double expected[] = {0.3, 0.6, 0.8999999999999999, 1.2, 1.5, 1.8,
                               2.1, 2.4, 2.6999999999999997, 3.0};
    DecimalSum elapsed;
    EXPECT_EQ(elapsed.value(), 0.0);
    for (double want : expected) {
        elapsed.add(0.3);
        EXPECT_EQ(elapsed.value(), want);
    }
    EXPECT_EQ(elapsed.digits(), "2999999999999999888977697539");
    EXPECT_EQ(elapsed.exponent(), -27);
}

TEST(DecimalSumTest, RoundingCarriesAndTiesGoToEven) {
    struct Case {
        double first, second;
        std::string digits;
        std::int64_t exponent;
    };
    const Case cases[] = {
        // 28 nines and a half: rounds up into one more digit, then drops the trailing zero.
        {1e28, 416880263167.5, "1" + std::string(27, '0'), 1},
        // A half after an even digit stays, after an odd one rounds up.
        {4503599627370496.0, 0x1p-13, "4503599627370496000122070312", -12},
        {4503599627370496.0, 0x3p-13, "4503599627370496000366210938", -12},
    };
    for (const Case& c : cases) {
        DecimalSum sum;
        sum.add(c.first);
        sum.add(c.second);
        EXPECT_EQ(sum.digits(), c.digits);
        EXPECT_EQ(sum.exponent(), c.exponent);
    }
}

TEST(DecimalSumTest, ExactCancellationGivesPositiveZeroAndNonFiniteStepsAreRefused) {
    DecimalSum sum;
    sum.add(-0.5);
    sum.add(0.5);
    EXPECT_FALSE(sum.negative());
    EXPECT_EQ(sum.digits(), "0");
    EXPECT_FALSE(std::signbit(sum.value()));
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(sum.add(bad), ValueError);
    }
    EXPECT_EQ(sum.digits(), "0");
}

}  // namespace
}  // namespace orv
