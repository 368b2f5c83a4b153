/*
 * Checks `isSafeFileName` against a table: ASCII letters, digits, dashes, underscores and single
 * dots pass, while an empty name, double dots, separators, wildcards, brackets, whitespace, tildes
 * and non-ASCII bytes are refused.
 */
#include "orv/base/file_names.hpp"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(FileNames, OnlyPlainNamePartsAreSafe) {
    const std::pair<const char*, bool> cases[] = {
        {"QA-SIM_001.v2", true}, {"a", true},     {"", false},
        {"..", false},           {"a..b", false}, {"../etc", false},
        {"a/b", false},          {"a\\b", false}, {"*", false},
        {"a?", false},           {"[ab]", false}, {"a b", false},
        {"caf\xc3\xa9", false},  {"a\nb", false}, {"~root", false},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(isSafeFileName(name), safe) << name;
}

}  // namespace
}  // namespace orv
