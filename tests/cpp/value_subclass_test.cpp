// A value converted from a Python subclass of int, float or str: named by its class where a
// type is named, and in every other way its base type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv/json/json.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

namespace orv {
namespace {

Value subclassed(Value v, const std::string& name) {
    v.nameSubclass(name);
    return v;
}

struct Scalar {
    Value plain;
    const char* base;
};

const std::vector<Scalar>& scalars() {
    static const std::vector<Scalar> all = {
        {Value(5), "int"},
        {Value::integer("123456789012345678901234567890"), "int"},
        {Value(2.5), "float"},
        {Value("k"), "str"},
    };
    return all;
}

TEST(ValueSubclass, NamedByItsClassAndOtherwiseItsBaseType) {
    for (const Scalar& s : scalars()) {
        const Value sub = subclassed(s.plain, "Mine");
        SCOPED_TRACE(s.base);
        EXPECT_EQ(s.plain.typeName(), s.base);
        EXPECT_EQ(sub.typeName(), "Mine");
        EXPECT_EQ(sub.kind(), s.plain.kind());
        EXPECT_EQ(sub, s.plain);
        EXPECT_EQ(sub.hash(), s.plain.hash());
        EXPECT_EQ(pysem::repr(sub), pysem::repr(s.plain));
        EXPECT_EQ(pysem::str(sub), pysem::str(s.plain));
        EXPECT_EQ(json::dumps(sub), json::dumps(s.plain));
        // Copies are the same object as far as Python could tell.
        Value copied = s.plain;
        copied = sub;
        EXPECT_EQ(copied.typeName(), "Mine");
        const Value moved = Value(sub);
        EXPECT_EQ(moved.typeName(), "Mine");
    }
}

TEST(ValueSubclass, TheNameReachesTheMessagesThatNameTheType) {
    const Value f = subclassed(Value(1.5), "F");
    try {
        (void)f.asStr();
        FAIL() << "a float is no str";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "expected str, got 'F'");
    }
    const Value key = subclassed(Value("k"), "S");
    Dict d{{key, 1}};
    EXPECT_EQ(d.findText("k"), d.find(Value("k")));
    EXPECT_EQ(d.keyAt(0).typeName(), "S");
}

TEST(ValueSubclass, AStoredNumberOfTheBaseTypeForgetsTheClass) {
    Value n = subclassed(Value(5), "I");
    n.setInt(6);
    EXPECT_EQ(n.typeName(), "int");
    Value d = subclassed(Value(0.5), "F");
    d.setFloat(1.5);
    EXPECT_EQ(d.typeName(), "float");
    d = Value(2.5);
    EXPECT_EQ(d.typeName(), "float");
}

TEST(ValueSubclass, KindsWithoutASubclassNameIgnoreIt) {
    for (const Value& v : {Value(true), Value(), Value::bytes("b"), Value::list({1})}) {
        EXPECT_EQ(subclassed(v, "X").typeName(), v.typeName());
    }
}

TEST(ValueSubclass, ANamePastTheKeptBoundNamesTheBaseType) {
    const std::string huge(std::size_t{1} << 17, 'N');
    EXPECT_EQ(subclassed(Value(1.5), huge).typeName(), "float");
}

}  // namespace
}  // namespace orv
