// A value converted from a Python subclass of int, float, str, list, tuple or dict: named by
// its class where a type is named, and in every other way its base type.
#include <gtest/gtest.h>

#include <string>
#include <utility>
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

struct Subclassable {
    Value plain;
    const char* base;
};

const std::vector<Subclassable>& subclassables() {
    static const std::vector<Subclassable> all = {
        {Value(5), "int"},
        {Value::integer("123456789012345678901234567890"), "int"},
        {Value(2.5), "float"},
        {Value("k"), "str"},
        {Value::list({1, "a"}), "list"},
        {Value::tuple({1, Value::list({2})}), "tuple"},
        {Value(Dict{{"a", 1}, {"b", Value::list({2})}}), "dict"},
    };
    return all;
}

// hash(), or the message of the TypeError it raises for an unhashable kind.
std::string hashOrRefusal(const Value& v) {
    try {
        return std::to_string(v.hash());
    } catch (const TypeError& e) {
        return e.what();
    }
}

TEST(ValueSubclass, NamedByItsClassAndOtherwiseItsBaseType) {
    for (const Subclassable& s : subclassables()) {
        const Value sub = subclassed(s.plain, "Mine");
        SCOPED_TRACE(s.base);
        EXPECT_EQ(s.plain.typeName(), s.base);
        EXPECT_EQ(sub.typeName(), "Mine");
        EXPECT_EQ(sub.kind(), s.plain.kind());
        EXPECT_EQ(sub, s.plain);
        const std::string plainHash = hashOrRefusal(s.plain);
        const std::string refusal = "unhashable type: '" + std::string(s.base) + "'";
        EXPECT_EQ(hashOrRefusal(sub), plainHash == refusal ? "unhashable type: 'Mine'" : plainHash);
        EXPECT_EQ(pysem::repr(sub), pysem::repr(s.plain));
        EXPECT_EQ(pysem::str(sub), pysem::str(s.plain));
        EXPECT_EQ(json::dumps(sub), json::dumps(s.plain));
        // Copies are the same object as far as Python could tell, onto a value of the same
        // kind too (stored in place); the base type copied over forgets the class.
        Value copied = s.plain;
        copied = sub;
        EXPECT_EQ(copied.typeName(), "Mine");
        EXPECT_EQ(Value(copied).typeName(), "Mine");
        copied = s.plain;
        EXPECT_EQ(copied.typeName(), s.base);
        Value held = sub;
        const Value moved = std::move(held);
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
    // A container's name survives the deep copy of a tree that holds it.
    const Value tree = Value::list({subclassed(Value::list({1}), "L")});
    const Value copy = tree;
    try {
        (void)copy.items()[0].asDict();
        FAIL() << "a list is no dict";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "expected dict, got 'L'");
    }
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
    for (const Value& v : {Value(true), Value(), Value::bytes("b"), Value::bytearray("b")}) {
        EXPECT_EQ(subclassed(v, "X").typeName(), v.typeName());
    }
}

TEST(ValueSubclass, ANamePastTheKeptBoundNamesTheBaseType) {
    const std::string huge(std::size_t{1} << 17, 'N');
    for (const Subclassable& s : subclassables()) {
        EXPECT_EQ(subclassed(s.plain, huge).typeName(), s.base);
    }
}

}  // namespace
}  // namespace orv
