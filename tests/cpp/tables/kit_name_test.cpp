/*
 * Runs isSafeKitName over a table of names: letters, digits, underscores, hyphens, a plus sign and
 * single inner dots pass, while empty names, double dots, slashes, backslashes, wildcards,
 * whitespace and non-ASCII bytes are refused.
 */
#include "orv/tables/kit_name.hpp"

#include <gtest/gtest.h>

namespace orv::tables {
namespace {

TEST(KitName, StampedNamesPassAndPathPartsDoNot) {
    const std::pair<const char*, bool> cases[] = {
        {"Kit4", true},
        {"MyKit_2026121322253012+0800", true},
        {"MyKit_2026121322253012-0500", true},
        {"a.b_c-d", true},
        {"", false},
        {"..", false},
        {"a..b", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"*", false},
        {"a b", false},
        {"caf\xc3\xa9", false},
        {"a\nb", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(isSafeKitName(name), safe) << name;
}

}  // namespace
}  // namespace orv::tables
