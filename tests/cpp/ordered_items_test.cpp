// The insertion-ordered tables behind a driver's commands and the scan results.
#include "orv/service/ordered_items.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace orv {
namespace {

using Items = OrderedItems<int>;

std::vector<Items::Item> itemsOf(std::initializer_list<Items::Item> list) { return list; }

TEST(OrderedItems, ReplacingKeepsTheFirstPlace) {
    Items items;
    items.set("b", 1);
    items.set("a", 2);
    items.set("b", 3);
    EXPECT_EQ(items.items(), itemsOf({{"b", 3}, {"a", 2}}));
    ASSERT_NE(items.find("b"), nullptr);
    EXPECT_EQ(*items.find("b"), 3);
    EXPECT_EQ(items.find("c"), nullptr);
    EXPECT_EQ(items.size(), 2u);
}

TEST(OrderedItems, EraseTellsWhetherTheKeyWasThere) {
    Items items;
    items.set("a", 1);
    items.set("b", 2);
    items.set("c", 3);
    EXPECT_TRUE(items.erase("b"));
    EXPECT_FALSE(items.erase("b"));
    EXPECT_EQ(items.items(), itemsOf({{"a", 1}, {"c", 3}}));
    items.set("b", 4);  // a key set again after its removal goes to the end
    EXPECT_EQ(items.items(), itemsOf({{"a", 1}, {"c", 3}, {"b", 4}}));
    items.clear();
    EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace orv
