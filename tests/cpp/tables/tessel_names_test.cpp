/*
 * Checks the time stamp in kit names from both sides: which strings isKitTimeStamp accepts, and
 * what kitFullName writes for one fixed instant in several time zones. The fixture sets the wall
 * clock and restores the process's TZ afterwards. Each generated stamp also goes through the
 * checker, so the two must agree on the format.
 */
#include "orv/tables/tessel_names.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace orv::tables {
namespace {

TEST(KitTimeStamp, AcceptsBothOffsetSignsAndOnlyRealDates) {
    const std::pair<const char*, bool> cases[] = {
        {"2026121322253012+0800", true},
        {"2026121322253012-0500", true},
        {"2026121322253012+0000", true},
        {"2026121322253012+08:00", true},
        {"2026121322253012+0800+junk", true},  // pieces after the offset are not looked at
        {"2024022923595999+0000", true},       // leap day
        {"2026121322253012", false},           // no offset
        {"2026131322253012+0800", false},      // month 13
        {"2025022912000000+0000", false},      // no 29 February
        {"2026121324000000+0000", false},      // hour 24
        {"2026121322256012+0000", false},      // second 60
        {"0000121322253012+0000", false},      // year 0
        {"2026121322253012+2400", false},      // offset of a whole day
        {"2026121322253012+08", false},
        {"2026121322253012+0800x", false},
        {"20261213x2253012+0800", false},
        {"1+0800", false},
        {"+0800", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(isKitTimeStamp(text), ok) << text;
}

class KitFullName : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        // 2025-12-13 04:26:40.4599 UTC
        setKitWallClock([] {
            return std::chrono::system_clock::time_point(
                std::chrono::microseconds(1765600000459900));
        });
    }
    void TearDown() override {
        setKitWallClock({});
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy, since setenv may invalidate the pointer getenv gave. No value means TZ was unset,
    // which is not the same as empty.
    std::optional<std::string> saved_;
};

TEST_F(KitFullName, LocalTimeHundredthsTruncatedAndOffset) {
    // A POSIX TZ offset counts west of UTC: UTC-8 is eight hours ahead, giving 12:26, and EST5 is
    // five behind, giving 23:26 on the day before. The .4599 s is cut to 45, where rounding would
    // give 46.
    const std::pair<const char*, const char*> zones[] = {
        {"UTC", "MyKit_2025121304264045+0000"},
        {"UTC-8", "MyKit_2025121312264045+0800"},
        {"EST5", "MyKit_2025121223264045-0500"},
    };
    for (const auto& [tz, expected] : zones) {
        ::setenv("TZ", tz, 1);
        const std::string name = kitFullName("MyKit");
        EXPECT_EQ(name, expected) << tz;
        EXPECT_TRUE(isKitTimeStamp(name.substr(name.rfind('_') + 1))) << tz;
    }
}

}  // namespace
}  // namespace orv::tables
