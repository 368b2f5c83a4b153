#include <gtest/gtest.h>

#include <string>

#include "orv/json/json.hpp"

// A table read back is written again from its own text only where the dump would be that
// text: the check from the text alone may be unsure, never wrong, and the comparison with the
// dump settles the rest.
namespace orv {
namespace {

const json::DumpOptions kFileForm{.indent = 2, .ensureAscii = false};

bool isTheDump(const std::string& text) {
    return json::dumps(json::loads(text), kFileForm) == text;
}

struct Case {
    std::string text;
    bool sure;  // whether the text alone tells it is the dump
};

class JsonLayout : public ::testing::TestWithParam<Case> {};

TEST_P(JsonLayout, SureOnlyWhereTheDumpIsTheTextAndTheComparisonSettlesTheRest) {
    const Case& c = GetParam();
    EXPECT_EQ(json::laidOutAsDump(c.text, 2), c.sure);
    if (c.sure) {
        EXPECT_TRUE(isTheDump(c.text));
    }
    EXPECT_EQ(json::dumpsTo(json::loads(c.text), kFileForm, c.text), isTheDump(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonLayout,
    ::testing::Values(
        // As json.dumps(v, indent=2, ensure_ascii=False) writes them.
        Case{"{}", true}, Case{"[]", true}, Case{"true", true}, Case{"null", true},
        Case{"NaN", true}, Case{"-Infinity", true}, Case{"0", true}, Case{"-17", true},
        Case{"123456789012345678901234567890", true}, Case{"0.0", true}, Case{"-0.0", true},
        Case{"1.5", true}, Case{"100.0", true}, Case{"0.0001", true}, Case{"-0.000123", true},
        Case{"12345.678901234", true}, Case{"1000000000000000.0", true},
        Case{"\"q\\\"b\\\\s\\n\\t\\b\\f\\r \x7f \xc3\xa9 \xf0\x9f\x98\x80\"", true},
        Case{"{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": null\n  }\n}",
             true},
        Case{"[\n  [\n    [\n      \"x\"\n    ]\n  ]\n]", true},
        // Written otherwise: another layout, another number form, another escape.
        Case{"{\"a\": 1}", false}, Case{"{\n    \"a\": 1\n}", false},
        Case{"{\n  \"a\":1\n}", false}, Case{"{\n  \"a\": 1\n}\n", false}, Case{" []", false},
        Case{"[\n  1,\n  2\n ]", false}, Case{"[\n  1\n  ,2\n]", false}, Case{"-0", false},
        Case{"1.50", false}, Case{"0.10", false}, Case{"1E5", false}, Case{"0.00001", false},
        Case{"1e16", false}, Case{"\"\\/\"", false}, Case{"\"\\u00e9\"", false},
        Case{"\"\\u0041\"", false},
        // The dump, but past what the text alone answers for: the comparison finds it.
        Case{"1e-05", false}, Case{"1e+16", false}, Case{"5e-324", false},
        Case{"1234567890123456.8", false}, Case{"\"\\u001f\"", false}));

// A key named twice is laid out as the dump would lay it out, but the table holds it once: the
// reader tells it.
TEST(JsonLayout, TheReaderTellsARepeatedKey) {
    const std::string twice = "{\n  \"a\": 1,\n  \"a\": 2\n}";
    EXPECT_TRUE(json::laidOutAsDump(twice, 2));
    EXPECT_FALSE(isTheDump(twice));
    bool repeats = false;
    json::loads(twice, repeats);
    EXPECT_TRUE(repeats);
    repeats = true;
    json::loads("{\"a\": {\"b\": 1}, \"c\": [{\"d\": 2}]}", repeats);
    EXPECT_FALSE(repeats);
    json::loads("[{\"a\": 1}, {\"b\": {\"c\": 1, \"c\": 2}}]", repeats);
    EXPECT_TRUE(repeats);
}

}  // namespace
}  // namespace orv
