// The core's numbers under a decimal-comma locale, which a host may set for its whole process
// (a desktop toolkit's setlocale(LC_ALL, "") does): nothing the core reads or writes changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "orv/json/json.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/c_format.hpp"
#include "support/test_dir.hpp"

namespace orv {
namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

class DecimalComma : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (!std::setlocale(LC_ALL, kCommaLocale)) {
            // Made for this test where the machine has none.
            const std::string made = (folder_.path() / kCommaLocale).string();
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
            (void)std::system(command.c_str());
            ::setenv("LOCPATH", folder_.path().c_str(), 1);
        }
        if (!std::setlocale(LC_ALL, kCommaLocale)) GTEST_SKIP() << "no decimal-comma locale";
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }
    void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }

    testing::TestDir folder_{"orv-locale-"};
    std::string saved_;
};

TEST_F(DecimalComma, NumbersAreReadAndWrittenAsInTheCLocale) {
    EXPECT_EQ(pysem::repr(json::loads("[1.5, -2.5e-3, 1e400, 10000000000000000000000]")),
              "[1.5, -0.0025, inf, 10000000000000000000000]");
    EXPECT_EQ(json::dumps(json::loads("[0.1, 1e16, 2.5]")), "[0.1, 1e+16, 2.5]");
    EXPECT_EQ(pysem::parseFloat(" 2.75 "), 2.75);
    EXPECT_EQ(big_int::toDouble("123456789012345678901234567890"), 1.2345678901234568e29);
    EXPECT_EQ(big_int::wholeFloatText(1e22), "10000000000000000000000");
    // printf's own conversions: the alternate forms, and a text longer than to_chars's buffer.
    EXPECT_EQ(pysem::percentFormat("%#.0f|%#.3g|%.1e", Value::tuple({2.0, 1.0, 12345.0})),
              "2.|1.00|1.2e+04");
    const std::string wide = pysem::formatDouble("%.*f", 300, 1e300);
    EXPECT_EQ(wide.find_first_not_of("0123456789"), wide.size() - 301);
    EXPECT_EQ(wide[wide.size() - 301], '.');
}

}  // namespace
}  // namespace orv
