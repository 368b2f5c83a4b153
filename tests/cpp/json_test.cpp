#include "orv/json/json.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "orv/base/enums.hpp"
#include "orv/json/json_scan.hpp"
#include "orv/pysem/big_int.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/nesting.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/text/c_format.hpp"
#include "support/test_dir.hpp"

// Expected texts are CPython 3.11's json.dumps / json.loads results; the oracle test
// (oracle_test.cpp) covers the same ground with thousands of generated cases.
namespace orv {
namespace {

json::DumpOptions indented(int n) {
    json::DumpOptions o;
    o.indent = n;
    return o;
}

TEST(JsonDumps, Layout) {
    json::DumpOptions sorted;
    sorted.sortKeys = true;
    json::DumpOptions raw;
    raw.ensureAscii = false;
    const Value nested = Dict{{"a", Value::list({1, Dict{{"b", Value::tuple({})}}})},
                              {"c", Dict{}},
                              {"d", Value::list({})}};
    struct Case {
        Value value;
        json::DumpOptions options;
        std::string expected;
    };
    const Case cases[] = {
        {nested, {}, "{\"a\": [1, {\"b\": []}], \"c\": {}, \"d\": []}"},
        {nested, indented(2),
         "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {},\n  \"d\": "
         "[]\n}"},
        {Dict{{"a", Value::list({1, 2})}}, indented(0), "{\n\"a\": [\n1,\n2\n]\n}"},
        {Dict{{2, 1}, {1.5, 2}, {true, 3}}, sorted, "{\"true\": 3, \"1.5\": 2, \"2\": 1}"},
        {Dict{{Value(), 1}, {false, 2}, {1e16, 3}},
         {},
         "{\"null\": 1, \"false\": 2, \"1e+16\": 3}"},
        {Value::list({0.1 + 0.2, -0.0, 1e-5, 100.0}),
         {},
         "[0.30000000000000004, -0.0, 1e-05, 100.0]"},
        {Value::list(
             {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}),
         {},
         "[NaN, -Infinity]"},
        {"\xC3\xA9\xF0\x9F\x98\x80\x7F\x1F\"\\\b\f\n\r\t",
         {},
         "\"\\u00e9\\ud83d\\ude00\\u007f\\u001f\\\"\\\\\\b\\f\\n\\r\\t\""},
        {"\xC3\xA9\xF0\x9F\x98\x80\x7F\x1F", raw, "\"\xC3\xA9\xF0\x9F\x98\x80\x7F\\u001f\""},
        {Value::list({CellRFMode::RX}), {}, "[1]"},  // IntEnum members are integers
        {Dict{{CellRFMode::TX, true}}, {}, "{\"0\": true}"},
    };
    for (const Case& c : cases) EXPECT_EQ(json::dumps(c.value, c.options), c.expected);
}

TEST(JsonDumps, RefusesWhatPythonRefuses) {
    json::DumpOptions strict;
    strict.allowNan = false;
    json::DumpOptions sorted;
    sorted.sortKeys = true;
    struct Case {
        Value value;
        json::DumpOptions options;
        std::string message;
    };
    const Case cases[] = {
        {Value::bytes("x"), {}, "Object of type bytes is not JSON serializable"},
        {Value::list({RetCode::OK}), {}, "Object of type RetCode is not JSON serializable"},
        {DevInterface::LAN, {}, "Object of type DevInterface is not JSON serializable"},
        {Dict{{Value::tuple({1}), 1}}, {}, "keys must be str, int, float, bool or None, not tuple"},
        {Dict{{RetCode::OK, 1}}, {}, "keys must be str, int, float, bool or None, not RetCode"},
        {Dict{{"b", 1}, {2, 2}}, sorted, "'<' not supported between instances of 'int' and 'str'"},
        {Value::list({std::numeric_limits<double>::infinity()}), strict,
         "Out of range float values are not JSON compliant"},
    };
    for (const Case& c : cases) {
        try {
            json::dumps(c.value, c.options);
            ADD_FAILURE() << "accepted " << pysem::repr(c.value);
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(JsonDumps, LargeTablesStayLinear) {
    ValueList rows;
    for (int i = 0; i < 20000; ++i) {
        rows.push_back(Dict{{"freq", 28.0 + i * 0.001}, {"gain", i}, {"sn", "D2400"}});
    }
    const std::string text = json::dumps(Value(std::move(rows)), indented(4));
    EXPECT_GT(text.size(), 1000000u);
    EXPECT_EQ(json::loads(text).items().size(), 20000u);
}

TEST(JsonLoads, KindsAndOrder) {
    const Value v = json::loads(
        "{\"b\": 1, \"a\": [1.0, -0, -0.0, 1e400, NaN, -Infinity, \"\\u00e9\"], \"b\": 2}");
    // A repeated key keeps its first place and takes the last value, as a Python dict does.
    EXPECT_EQ(pysem::repr(v), "{'b': 2, 'a': [1.0, 0, -0.0, inf, nan, -inf, '\xC3\xA9']}");
}

// Integers are exact at any size, as Python's; numbers with a fraction or exponent stay floats.
TEST(JsonLoads, IntegersPastInt64StayExact) {
    const std::string huge = "-1" + std::string(400, '0');
    struct Case {
        std::string doc, repr;
    };
    const Case cases[] = {
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "9223372036854775808"},
        {"18446744073709551615", "18446744073709551615"},
        {"[18446744073709551616, -9223372036854775809]",
         "[18446744073709551616, -9223372036854775809]"},
        {"[" + huge + ", 1" + std::string(400, '0') + ".0, NaN]", "[" + huge + ", inf, nan]"},
        {"{\"k\": 1e400, \"n\": " + huge + "}", "{'k': inf, 'n': " + huge + "}"},
    };
    for (const Case& c : cases) EXPECT_EQ(pysem::repr(json::loads(c.doc)), c.repr) << c.doc;
    for (const std::string& doc :
         std::vector<std::string>{"[18446744073709551616, -9223372036854775809]", huge}) {
        EXPECT_EQ(json::dumps(json::loads(doc)), doc);
    }
    EXPECT_TRUE(json::loads("18446744073709551616").isBigInt());
    EXPECT_TRUE(json::loads("-9223372036854775808").isInt());
    EXPECT_FALSE(json::loads("-9223372036854775808").isBigInt());
    // int()'s own limit on digits, with its message.
    EXPECT_THROW(json::loads(std::string(4301, '7')), ValueError);
    EXPECT_EQ(json::dumps(json::loads("[" + std::string(4300, '7') + "]")),
              "[" + std::string(4300, '7') + "]");
}

// A lone surrogate escape loads as Python loads it: the core holds the surrogate in its
// 3-byte form, which repr and dumps show as Python does. A pair still joins.
TEST(JsonLoads, LoneSurrogateEscapes) {
    const Value lone =
        json::loads("{\"k\\udcff\": [\"a\\ud800b\", \"\\ud83d\\ude00\", \"\\udc80\\ud800\"]}");
    EXPECT_EQ(pysem::repr(lone),
              "{'k\\udcff': ['a\\ud800b', '\xF0\x9F\x98\x80', '\\udc80\\ud800']}");
    EXPECT_EQ(lone.asDict().keyAt(0).asStr(), "k\xED\xB3\xBF");
    EXPECT_EQ(json::dumps(lone),
              "{\"k\\udcff\": [\"a\\ud800b\", \"\\ud83d\\ude00\", \"\\udc80\\ud800\"]}");
    // The stand-in character's own escape and text stay what they are.
    EXPECT_EQ(pysem::repr(json::loads("[\"\\ue000dcff\", \"\\udcff\"]")),
              "['\\ue000dcff', '\\udcff']");
}

// The stand-ins for NaN and Infinity never collide with the document's own text.
TEST(JsonLoads, SpecialTokensNextToLookalikeNumbers) {
    const std::string look = "0E-00000000000000001";
    const Value v = json::loads("[\"" + look + "2\", " + look + ", NaN, Infinity]");
    EXPECT_EQ(pysem::repr(v), "['" + look + "2', 0.0, nan, inf]");
}

TEST(JsonLoads, ErrorsAsJsonDecodeError) {
    struct Case {
        std::string doc;
        std::string msg;
        std::size_t pos;
        std::string text;
    };
    const Case cases[] = {
        {"", "Expecting value", 0, "Expecting value: line 1 column 1 (char 0)"},
        {"[1,\n 2 x", "Expecting ',' delimiter", 7,
         "Expecting ',' delimiter: line 2 column 4 (char 7)"},
        // Offsets count characters, not bytes, as Python's str does.
        {"{\"\xC3\xA9\xC3\xA9\":}", "Expecting value", 6,
         "Expecting value: line 1 column 7 (char 6)"},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0,
         "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
        {"[\"a\xFF\"]", "Invalid UTF-8 byte", 3, "Invalid UTF-8 byte: line 1 column 4 (char 3)"},
        // A surrogate's 3-byte form is one character of the text; the stray byte after it
        // is what is refused.
        {"[\"\xED\xB3\xBF\xFF\"]", "Invalid UTF-8 byte", 3,
         "Invalid UTF-8 byte: line 1 column 4 (char 3)"},
    };
    for (const Case& c : cases) {
        try {
            json::loads(c.doc);
            ADD_FAILURE() << "accepted " << c.doc;
        } catch (const JsonDecodeError& e) {
            EXPECT_EQ(e.what(), c.msg);
            EXPECT_EQ(e.pos(), c.pos);
            EXPECT_EQ(json::decodeErrorText(e), c.text);
        }
    }
}

TEST(JsonLoads, NestingAsDeepAsCPythonReadsIsRead) {
    Value v = json::loads(std::string(1001, '[') + std::string(1001, ']'));
    int depth = 0;
    for (const Value* inner = &v; inner->isList() && !inner->items().empty(); ++depth) {
        inner = &inner->items()[0];
    }
    EXPECT_EQ(depth, 1000);
}

int nestedDepth(const Value& v) {
    int depth = 0;
    for (const Value* inner = &v; inner->isList() && !inner->items().empty(); ++depth) {
        inner = &inner->items()[0];
    }
    return depth;
}

// The host's recursion limit at the time of the read bounds the nesting, both ways; past it
// the read is CPython's RecursionError, whichever of the two readers meets it first.
TEST(JsonLoads, NestingFollowsTheHostsLimitAtTheRead) {
    static int limit = 0;
    pysem::setDeepestValueSource([] { return limit; });
    const std::string deep = std::string(1500, '[') + std::string(1500, ']');
    const std::string deepObjects = [] {
        std::string doc;
        for (int i = 0; i < 1500; ++i) doc += "{\"a\": ";
        return doc + "0" + std::string(1500, '}');
    }();
    limit = 3000;
    EXPECT_EQ(nestedDepth(json::loads(deep)), 1499);
    EXPECT_TRUE(json::loads(deepObjects).isDict());
    limit = 1000;
    const std::pair<std::string, const char*> refused[] = {
        {deep,
         "maximum recursion depth exceeded while decoding a JSON array from a unicode string"},
        {deepObjects,
         "maximum recursion depth exceeded while decoding a JSON object from a unicode string"},
        // A syntax error past the limit is not reached, as in CPython.
        {deep + "x",
         "maximum recursion depth exceeded while decoding a JSON array from a unicode string"},
    };
    for (const auto& [doc, message] : refused) {
        try {
            json::loads(doc);
            ADD_FAILURE() << "accepted";
        } catch (const pysem::RecursionError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    pysem::setDeepestValueSource(nullptr);
    EXPECT_THROW(json::loads(deep), pysem::RecursionError);
}

TEST(JsonLoads, UndecodableDocumentIsShownDecodable) {
    try {
        json::loads("[\xFF");
        FAIL();
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(e.doc(), "[\xEF\xBF\xBD");  // the host can hold it as text
    }
    try {
        json::loads("[\xED\xA0\x80\xFF");
        FAIL();
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(e.doc(), "[\xED\xA0\x80\xEF\xBF\xBD");  // a lone surrogate crosses as it is
    }
}

// Bytes read as json.loads reads them: the encodings json.detect_encoding names.
TEST(JsonLoadsBytes, EncodingsAsJsonDetectsThem) {
    using namespace std::string_literals;
    const Value expected(ValueList{Value("\xC3\xA9"), Value(std::int64_t{1})});  // ["é", 1]
    const std::pair<std::string, const char*> docs[] = {
        {"\xEF\xBB\xBF[\"\xC3\xA9\", 1]"s, "UTF-8 with its mark"},
        {"[\0\"\0\xE9\0\"\0,\0001\0]\0"s, "UTF-16-LE, told by its zero bytes"},
        {"\xFE\xFF\0[\0\"\0\xE9\0\"\0,\0001\0]"s, "UTF-16-BE with its mark"},
        {"\0\0\0[\0\0\0\"\0\0\0\xE9\0\0\0\"\0\0\0,\0\0\0001\0\0\0]"s, "UTF-32-BE"},
        {"\xFF\xFE\0\0[\0\0\0\"\0\0\0\xE9\0\0\0\"\0\0\0,\0\0\0001\0\0\0]\0\0\0"s,
         "UTF-32-LE with its mark"},
    };
    for (const auto& [doc, what] : docs) EXPECT_EQ(json::loadsBytes(doc), expected) << what;
    // A surrogate pair in UTF-16 is one character; lone surrogates pass, as surrogatepass lets
    // them.
    EXPECT_EQ(json::loadsBytes("\"\0=\xD8\0\xDE\0\xDC\"\0"s),
              Value("\xF0\x9F\x98\x80\xED\xB0\x80"));
}

TEST(JsonLoadsBytes, RefusalsAsPythonsCodecsAndDecoderGiveThem) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> refused[] = {
        {"[\0001\0]\0x"s, "'utf-16-le' codec can't decode byte 0x78 in position 6: truncated data"},
        {"\0\0\0[\0\0\0001\0\0\0"s,
         "'utf-32-be' codec can't decode bytes in position 8-10: truncated data"},
        {"[\0\0\0\0\0\x11\0]\0\0\0"s,
         "'utf-32-le' codec can't decode bytes in position 4-7: code point not in range(0x110000)"},
        {"\xEF\xBB\xBF[\xFF]"s,
         "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
        {"[\"\xED\xA0\"]"s,
         "'utf-8' codec can't decode byte 0xed in position 2: invalid continuation byte"},
    };
    for (const auto& [doc, message] : refused) {
        try {
            json::loadsBytes(doc);
            ADD_FAILURE() << message;
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // A mark left once the bytes are decoded is a character like any other.
    try {
        json::loadsBytes("\xEF\xBB\xBF\xEF\xBB\xBF{}");
        FAIL();
    } catch (const JsonDecodeError& e) {
        EXPECT_EQ(json::decodeErrorText(e), "Expecting value: line 1 column 1 (char 0)");
    }
}

TEST(JsonLoadsBytes, ReadStopsAtItsDeadline) {
    std::string many = "[0";
    for (int i = 0; i < 100000; ++i) many += ",0";
    many += "]";
    const auto now = std::chrono::steady_clock::now();
    EXPECT_THROW(json::loadsBytes(many, now - std::chrono::seconds(1)), json::scan::Overdue);
    EXPECT_EQ(json::loadsBytes(many, now + std::chrono::hours(1)).items().size(), 100001u);
    // A short document is read before the clock is first looked at.
    EXPECT_EQ(json::loadsBytes("[1]", now - std::chrono::seconds(1)), json::loads("[1]"));
}

TEST(Json, RoundTripsPythonOutput) {
    const char* docs[] = {
        "{\"RetCode\": 0, \"RetMsg\": \"ok\", \"RetData\": [1, 2.5, null, true, \"\\u00e9\"]}",
        "[1e-05, 1e+16, 0.1, -0.0, 5e-324, 1.7976931348623157e+308, NaN, Infinity]",
        "{\"a\": {\"b\": {\"c\": []}}, \"d\": {}}",
        "\"\\ud83d\\ude00\\u2028\\\"\"",
    };
    for (const char* doc : docs) EXPECT_EQ(json::dumps(json::loads(doc)), doc);
}

// The core's numbers under a decimal-comma locale, which a host may set for its whole process
// (a desktop toolkit's setlocale(LC_ALL, "") does): nothing the core reads or writes changes.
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
