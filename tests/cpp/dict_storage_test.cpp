// The Dict's storage: held on the heap by Value (deep copies), indexed by an open-addressing
// table once large, its keys shared by the dicts of one document and by copies.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "orv/json/json.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/value.hpp"

namespace orv {
namespace {

TEST(DictStorage, ValuesCopyDictsDeeplyAndStaySmall) {
    static_assert(sizeof(Value) <= 48, "a dict is held outside the Value");
    Value a = Dict{{"k", Value::list({1})}};
    Value b = a;
    b.asDict().set("k", 2);
    b.asDict().set("n", 3);
    EXPECT_EQ(pysem::repr(a), "{'k': [1]}");
    EXPECT_EQ(pysem::repr(b), "{'k': 2, 'n': 3}");
    Value moved = std::move(b);
    EXPECT_EQ(pysem::repr(moved), "{'k': 2, 'n': 3}");
    a = moved;
    EXPECT_EQ(a, moved);
}

TEST(DictStorage, LargeDictKeepsOrderAcrossGrowthReplacementAndErasure) {
    Dict d;
    for (int i = 0; i < 5000; ++i) d.set("key" + std::to_string(i), i);
    d.set("key7", "seven");  // replaced in place
    EXPECT_EQ(pysem::repr(d.keyAt(7)), "'key7'");
    EXPECT_EQ(pysem::repr(d.valueAt(7)), "'seven'");
    for (int i = 0; i < 5000; i += 499) {
        ASSERT_NE(d.find("key" + std::to_string(i)), nullptr) << i;
    }
    for (int i = 0; i < 4990; ++i) d.erase("key" + std::to_string(i));
    EXPECT_EQ(d.size(), 10u);
    EXPECT_EQ(*d.find("key4995"), Value(4995));
    EXPECT_EQ(d.find("key7"), nullptr);
    d.set(1.0, "one");  // numbers with equal values are one key
    EXPECT_EQ(*d.find(true), Value("one"));
}

TEST(DictStorage, ReservedRoomKeepsLookupsOrderAndReplacement) {
    // Reserving before the index exists, once it exists, and less than is held: every key
    // stays reachable and in insertion order, whatever size the index was built for.
    for (std::size_t early : {0, 10, 40}) {
        Dict d;
        for (std::size_t i = 0; i < early; ++i) d.set(static_cast<int>(i), "v");
        d.reserve(3000);
        d.reserve(5);
        for (std::size_t i = early; i < 4000; ++i) d.set(static_cast<int>(i), "v");
        d.set(3, "three");
        ASSERT_EQ(d.size(), 4000u) << early;
        for (std::size_t i = 0; i < 4000; ++i) {
            ASSERT_EQ(d.keyAt(i), Value(static_cast<int>(i))) << early;
            ASSERT_NE(d.find(static_cast<int>(i)), nullptr) << early << " " << i;
        }
        EXPECT_EQ(*d.find(3), Value("three"));
        EXPECT_EQ(d.find(4000), nullptr);
        d.erase(0);
        EXPECT_EQ(*d.find(3999), Value("v"));
    }
}

TEST(DictStorage, CopiesOfLargeAndSmallDictsLookUpApartAfterEdits) {
    auto numbered = [](int n) {
        Dict d;
        for (int i = 0; i < n; ++i) d.set(i, i);
        return d;
    };
    // Copied whole and assigned over a dict with an index, one without, and an empty one.
    for (int target : {0, 3, 100}) {
        for (int source : {3, 100}) {
            const Dict original = numbered(source);
            Dict copy = numbered(target);
            copy = original;
            Dict constructed(original);
            copy.set(source + 1, "new");
            constructed.erase(0);
            for (int i = 0; i < source; ++i) {
                ASSERT_EQ(*original.find(i), Value(i)) << target << " " << source << " " << i;
                ASSERT_EQ(*copy.find(i), Value(i)) << target << " " << source << " " << i;
            }
            EXPECT_EQ(*copy.find(source + 1), Value("new"));
            EXPECT_EQ(original.find(source + 1), nullptr);
            EXPECT_EQ(constructed.find(0), nullptr);
            EXPECT_EQ(*constructed.find(source - 1), Value(source - 1));
            EXPECT_EQ(original.size(), static_cast<std::size_t>(source));
        }
    }
}

// A tree copied again and again onto one of its shape (a steering call's settings) keeps
// its storage; onto a dict of its size but other keys, the copy looks up by the new keys.
TEST(DictStorage, CopiedOntoItsShapeKeepsStorageAndOntoOtherKeysLooksUpByThem) {
    Value tree = Dict{{"db", -6.5}, {"beam", Dict{{"theta", 10}, {"phi", 20}}}};
    Value target = tree;
    const Value* leaf = &target.asDict().valueAt(1).asDict().valueAt(0);
    tree.asDict().valueAt(1).asDict().set("theta", 30);
    target = tree;
    EXPECT_EQ(&target.asDict().valueAt(1).asDict().valueAt(0), leaf);
    EXPECT_EQ(target, tree);

    for (int size : {3, 40}) {  // without and with an index
        Dict numbers, names;
        for (int i = 0; i < size; ++i) {
            numbers.set(i, i);
            names.set("k" + std::to_string(i), i);
        }
        numbers = names;
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            ASSERT_EQ(*numbers.find("k" + std::to_string(i)), Value(i)) << size << " " << i;
            ASSERT_EQ(numbers.find(i), nullptr) << size << " " << i;
        }
        numbers.set("k0", "again");
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(size));
        EXPECT_EQ(*names.find("k0"), Value(0));
    }
}

// Records of a document read, with keys that look alike and ids met once: each key comes back
// under its own name, and the field names are held a few times over 300 records, not 300.
TEST(DictStorage, KeysOfOneDocumentAreHeldOnceAndKeepTheirOwnNames) {
    std::string doc = "[";
    for (int i = 0; i < 300; ++i) {
        doc += std::string(i ? "," : "") + "{\"a" + std::to_string(i % 3) +
               "z\": " + std::to_string(i) + R"(, "db": 1, "": 2, ")" + std::to_string(i) +
               R"(": 3})";
    }
    const Value read = json::loads(doc + "]");
    std::set<const Value*> fieldKeys;
    for (int i = 0; i < 300; ++i) {
        const Dict& r = read.items()[static_cast<std::size_t>(i)].asDict();
        const std::string name = "a" + std::to_string(i % 3) + "z";
        ASSERT_EQ(r.keys().list(), (ValueList{name, "db", "", std::to_string(i)})) << i;
        ASSERT_EQ(*r.find(name), Value(i));
        for (std::size_t k = 0; k < 3; ++k) fieldKeys.insert(&r.keyAt(k));
    }
    EXPECT_LT(fieldKeys.size(), 30u);

    // A copy shares its keys, and an edit of the copy leaves the original as it was.
    const Dict& last = read.items()[299].asDict();
    Value copy = read;
    Dict& edited = copy.items()[299].asDict();
    EXPECT_EQ(&edited.keyAt(1), &last.keyAt(1));
    edited.set("db", 7);
    edited.erase("");
    EXPECT_EQ(pysem::repr(last), "{'a2z': 299, 'db': 1, '': 2, '299': 3}");
    EXPECT_EQ(pysem::repr(edited), "{'a2z': 299, 'db': 7, '299': 3}");
}

// A str subclass keeps a key of its own, so a message naming the key's type names the class.
TEST(DictStorage, AKeyOfAStrSubclassIsNotSharedWithPlainText) {
    Dict plain{{"db", 1}};
    Value named("db");
    named.nameSubclass("Field");
    Dict sub;
    sub.set(named, 2);
    EXPECT_EQ(sub.keyAt(0).typeName(), "Field");
    EXPECT_EQ(plain.keyAt(0).typeName(), "str");
    EXPECT_EQ(*sub.find("db"), Value(2));
}

}  // namespace
}  // namespace orv
