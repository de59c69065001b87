// The variable table: a remembered slot is only a hint, checked against the
// name, so one taken from another table, a copy or an unbound name never
// reaches the wrong entry; unbinding keeps the slot; the map view shows the
// bound entries only, in the order their names were first bound.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vm/macro/name_table.h"

namespace {

using verdamo_types::Variant;
using Table = vm::VarTable;

std::vector<std::string> names(const Table& t) {
    std::vector<std::string> out;
    for (const auto& [name, value] : t) out.push_back(name);
    return out;
}

TEST(VmNameTable, HintsFromAnotherTableOrACopyNeverMislead) {
    Table a, b;
    uint32_t hint_x = vm::NO_SLOT, hint_y = vm::NO_SLOT;
    a.bind("x", hint_x) = Variant(int64_t{1});
    a.bind("y", hint_y) = Variant(int64_t{2});
    // The other table has the names in the other slots.
    b["y"] = Variant(int64_t{20});
    b["x"] = Variant(int64_t{10});
    uint32_t h = hint_x;
    ASSERT_NE(b.find("x", h), nullptr);
    EXPECT_EQ(*b.find("x", h), Variant(int64_t{10}));
    EXPECT_EQ(*a.find("x", hint_x), Variant(int64_t{1}));
    // A copy answers the same hints with its own values.
    Table c = a;
    c.bind("x", hint_x) = Variant(int64_t{100});
    EXPECT_EQ(*a.find("x", hint_x), Variant(int64_t{1}));
    EXPECT_EQ(*c.find("x", hint_x), Variant(int64_t{100}));
    // A hint past the end or of the wrong name falls back to the name.
    uint32_t far = 12345, wrong = hint_y;
    EXPECT_EQ(*a.find("x", far), Variant(int64_t{1}));
    EXPECT_EQ(*a.find("x", wrong), Variant(int64_t{1}));
    EXPECT_EQ(wrong, hint_x);
}

TEST(VmNameTable, UnbindingKeepsTheSlotAndTheMapViewShowsBoundNamesOnly) {
    Table t;
    uint32_t h = vm::NO_SLOT;
    t["b"] = Variant(int64_t{1});
    t.bind("a", h) = Variant(std::string("text"));
    t["c"];
    EXPECT_EQ(names(t), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(t.size(), 3u);
    const uint32_t slot = h;
    auto taken = t.take("a", h);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, Variant(std::string("text")));
    EXPECT_EQ(t.count("a"), 0u);
    EXPECT_EQ(t.find("a", h), nullptr);
    EXPECT_EQ(names(t), (std::vector<std::string>{"b", "c"}));
    // Bound again: the same slot, starting Empty.
    EXPECT_TRUE(t.bind("a", h).is_empty());
    EXPECT_EQ(h, slot);
    EXPECT_EQ(t.size(), 3u);
    // A name only looked for gets a slot but no entry.
    uint32_t never = vm::NO_SLOT;
    EXPECT_EQ(t.find("zz", never), nullptr);
    EXPECT_NE(never, vm::NO_SLOT);
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.count("zz"), 0u);
    t.clear();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(names(t), std::vector<std::string>{});
}

}  // namespace
