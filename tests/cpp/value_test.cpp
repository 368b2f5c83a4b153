#include "orv/pysem/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"

namespace orv {
namespace {

TEST(Value, KindsStayDistinct) {
    EXPECT_TRUE(Value(28).isInt());
    EXPECT_TRUE(Value(28.0).isFloat());
    EXPECT_TRUE(Value(true).isBool());
    EXPECT_TRUE(Value("x").isStr());
    EXPECT_TRUE(Value::bytes("x").isBytes());
    EXPECT_TRUE(Value::tuple({1}).isTuple());
    EXPECT_TRUE(Value(RetCode::OK).isEnum<RetCode>());
    EXPECT_FALSE(Value(RetCode::OK).isEnum<ScanFilter>());
}

TEST(Value, PythonEquality) {
    struct Case {
        Value a, b;
        bool equal;
    };
    const Case cases[] = {
        {28, 28.0, true},
        {1, true, true},
        {0.5, 0, false},
        {Value(9007199254740993LL), 9007199254740992.0, false},  // exact, not via double
        {"a", Value::bytes("a"), false},
        {Value::list({1, 2}), Value::tuple({1, 2}), false},
        {Value::list({1, 2.0}), Value::list({1.0, 2}), true},
        {Value(CellRFMode::RX), 1, true},  // IntEnum equals its integer
        {Value(RFMode::RX), 1, false},     // plain Enum does not
        {Value(RFMode::TX), Value(RFMode::TX), true},
        {Value(RFMode::TX), Value(CellRFMode::TX), false},
        {Value(), Value(nullptr), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

// Ints past int64 are exact values: equal, hashed and ordered as Python's ints, refused
// where an int64 is needed.
TEST(Value, IntegersPastInt64) {
    const Value two64 = Value::integer("18446744073709551616");
    const Value below = Value::integer("-9223372036854775809");
    EXPECT_TRUE(two64.isInt() && two64.isBigInt() && two64.isNumber());
    EXPECT_EQ(two64.typeName(), "int");
    EXPECT_FALSE(Value::integer("-9223372036854775808").isBigInt());
    EXPECT_EQ(Value::integer("42"), Value(42));

    EXPECT_EQ(two64, Value::integer("18446744073709551616"));
    EXPECT_EQ(two64, Value(18446744073709551616.0));  // the float holds it exactly
    EXPECT_NE(Value::integer("18446744073709551617"), Value(18446744073709551616.0));
    EXPECT_NE(two64, Value(std::numeric_limits<std::int64_t>::max()));
    EXPECT_NE(two64, Value("18446744073709551616"));
    EXPECT_EQ(two64.hash(), Value(18446744073709551616.0).hash());

    EXPECT_TRUE(pysem::less(below, Value(std::numeric_limits<std::int64_t>::min())));
    EXPECT_TRUE(pysem::less(Value(1e300), Value::integer("1" + std::string(301, '0'))));
    EXPECT_TRUE(pysem::less(two64, Value(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(pysem::less(two64, Value(std::nan(""))) ||
                 pysem::less(Value(std::nan("")), two64));
    EXPECT_TRUE(pysem::less(Value(1.5), two64) && !pysem::less(two64, Value(1.5)));

    Dict d;
    d.set(two64, "a");
    d.set(Value(18446744073709551616.0), "b");  // the same key, as in Python
    EXPECT_EQ(d.size(), 1u);

    EXPECT_THROW(static_cast<void>(two64.asInt()), OverflowError);
    EXPECT_DOUBLE_EQ(two64.asFloat(), 18446744073709551616.0);
    EXPECT_THROW(static_cast<void>(Value::integer("1" + std::string(400, '0')).asFloat()),
                 OverflowError);
    EXPECT_EQ(pysem::repr(Value::list({two64, below})),
              "[18446744073709551616, -9223372036854775809]");
    EXPECT_TRUE(pysem::truthy(two64));
    EXPECT_EQ(pysem::percentFormat("%05d|%s", Value::tuple({below, two64})),
              "-9223372036854775809|18446744073709551616");
}

TEST(Value, CopyAssignmentTakesTheSourcesKindAndValue) {
    // Every pair: numbers onto numbers of their own kind are stored in place, the rest
    // replaced; either way the target is the source afterwards, kind included.
    const std::vector<Value> samples{Value(),           Value(true),
                                     Value(3),          Value(-7),
                                     Value(2.5),        Value(3.0),
                                     Value("text"),     Value::list({1, 2.5}),
                                     Value::tuple({1}), Value::integer("18446744073709551616")};
    for (const Value& from : samples) {
        for (const Value& to : samples) {
            Value target = to;
            target = from;
            EXPECT_EQ(target.kind(), from.kind()) << pysem::repr(to) << " <- " << pysem::repr(from);
            EXPECT_EQ(pysem::repr(target), pysem::repr(from));
        }
    }
    Value self(4.5);
    const Value& alias = self;
    self = alias;
    EXPECT_EQ(self, Value(4.5));
}

TEST(Dict, KeepsInsertionOrderAndPythonKeyEquality) {
    Dict d;
    d.set("b", 1);
    d.set(28, "int");
    d.set("a", 2);
    d.set(28.0, "float replaces in place");
    d.set(true, "one");
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d.keyAt(0), Value("b"));
    EXPECT_EQ(d.valueAt(1), Value("float replaces in place"));
    EXPECT_TRUE(d.keyAt(1).isInt());  // the first key object stays, as in Python
    EXPECT_EQ(*d.find(1), Value("one"));
    EXPECT_TRUE(d.erase("b"));
    EXPECT_EQ(d.keyAt(0), Value(28));
}

TEST(Dict, LargeDictsFindKeysThroughTheIndex) {
    Dict d;
    for (int i = 0; i < 1000; ++i) d.set(i, i * 2);
    for (int i = 0; i < 1000; i += 37) EXPECT_EQ(*d.find(static_cast<double>(i)), Value(i * 2));
    EXPECT_EQ(d.find(1000), nullptr);
    d.erase(500);
    EXPECT_EQ(d.find(500), nullptr);
    EXPECT_EQ(*d.find(501), Value(1002));
    EXPECT_EQ(d.size(), 999u);
}

// A position hint is only a place to look first: a stale one, one past the end, or one where
// a non-text key sits gives what a search gives, in small (scanned) and large (indexed) dicts.
TEST(Dict, TextKeysFoundFromAHintAsBySearch) {
    for (const int size : {4, 40}) {
        Dict d;
        d.set(1, "int one");
        for (int i = 0; i < size; ++i) d.set("k" + std::to_string(i), i);
        for (const std::size_t hint : {std::size_t{0}, std::size_t{2}, std::size_t{3},
                                       static_cast<std::size_t>(size), std::size_t{1000}}) {
            EXPECT_EQ(d.indexOfText("k2", hint), 3) << size << " " << hint;
            EXPECT_EQ(d.indexOfText("1", hint), -1) << size << " " << hint;  // text is not 1
            EXPECT_EQ(d.findText("missing", hint), nullptr) << size << " " << hint;
        }
        EXPECT_EQ(*d.findText("k0"), Value(0));
    }
}

// Short texts are compared word by word from both ends: a text that differs in any one
// character, at any length around the word sizes, is another text; one a character shorter is
// too. The texts sit inside longer buffers, so a load past either end would read a difference.
TEST(Value, TextsEqualOnlyCharacterForCharacter) {
    const std::string base = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t n = 0; n <= 20; ++n) {
        const std::string left = "<" + base.substr(0, n) + ">";
        const std::string right = "[" + base.substr(0, n) + "]";
        const std::string_view text(left.data() + 1, n);
        EXPECT_TRUE(sameText(text, std::string_view(right.data() + 1, n))) << n;
        if (n > 0) {
            EXPECT_FALSE(sameText(text, std::string_view(right.data() + 1, n - 1))) << n;
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::string other = right;
            other[1 + i] = 'a';
            EXPECT_FALSE(sameText(text, std::string_view(other.data() + 1, n))) << n << " " << i;
        }
        EXPECT_TRUE(Value(std::string(text)).isText(text)) << n;
    }
}

TEST(Dict, ErrorsMatchPython) {
    Dict d;
    EXPECT_THROW(d.set(Value::list({1}), 1), TypeError);
    EXPECT_EQ(d.size(), 0u);
    try {
        d.at("missing");
        FAIL();
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'missing'");
        EXPECT_EQ(e.key(), Value("missing"));
    }
}

TEST(Value, StrictAccessorsRefuseOtherKinds) {
    EXPECT_THROW(Value("1").asInt(), TypeError);
    EXPECT_THROW(Value(1).asStr(), TypeError);
    EXPECT_EQ(Value(true).asInt(), 1);
    EXPECT_DOUBLE_EQ(Value(3).asFloat(), 3.0);
}

struct Widget {
    int n = 7;
};

TEST(Value, NativeObjectsKeepIdentity) {
    auto w = std::make_shared<Widget>();
    Value a = Value::object(w, "orvcore.Widget");
    Value b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.asNative<Widget>(), w);
    EXPECT_EQ(a.typeName(), "Widget");
    EXPECT_NE(a.asObject()->repr().find("<orvcore.Widget object at 0x"), std::string::npos);
    EXPECT_NE(a, Value::object(std::make_shared<Widget>(), "orvcore.Widget"));
}

}  // namespace
}  // namespace orv
