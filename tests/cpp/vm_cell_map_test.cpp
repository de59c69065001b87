#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vm/model/cell_map.h"
#include "vm/model/key_set.h"

using namespace vm;
using verdamo_types::CellContent;
using verdamo_types::Variant;

// Mixed inserts, overwrites and erases (erases stress the backward-shift
// deletion and the move of the last entry into the gap) against std::map.
TEST(VmCellMap, MatchesOrderedMapUnderChurn) {
    std::mt19937_64 rng(7);
    CellMap m;
    std::map<CellKey, int64_t> ref;
    for (int step = 0; step < 200000; ++step) {
        const uint32_t r = uint32_t(rng() % 300 + 1), c = uint32_t(rng() % 40 + 1);
        const CellKey k = cell_key(r, c);
        if (rng() % 3 == 0) {
            auto got = m.take(r, c);
            ASSERT_EQ(got.has_value(), ref.count(k) == 1);
            if (got) {
                EXPECT_EQ(got->value.as_int(), ref[k]);
            }
            ref.erase(k);
        } else {
            const int64_t v = int64_t(rng() % 1000);
            m.set(r, c, CellContent{Variant(v), std::nullopt});
            ref[k] = v;
        }
        if (step % 20000 == 0) {
            ASSERT_EQ(m.size(), ref.size());
            for (const auto& [key, v] : ref) {
                const CellContent* cell = m.find_key(key);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(cell->value.as_int(), v);
            }
        }
    }
    size_t seen = 0;
    for (const CellEntry& e : m) {
        ASSERT_TRUE(ref.count(e.key));
        ++seen;
    }
    EXPECT_EQ(seen, ref.size());

    CellMap copy = m;
    EXPECT_TRUE(copy == m);
    copy.set(1, 1, CellContent{Variant("x"), std::string("=A2")});
    EXPECT_FALSE(copy == m);

    CellMap moved = std::move(copy);
    EXPECT_EQ(moved.size(), ref.size() + (ref.count(cell_key(1, 1)) ? 0 : 1));
    EXPECT_TRUE(copy.empty());  // a moved-from map is empty and usable
    copy.set(2, 2, CellContent{});
    EXPECT_EQ(copy.size(), 1u);
}

TEST(VmCellMap, GrowsPastOneBlockAndEmptiesAgain) {
    CellMap m;
    m.set(5, 5, CellContent{Variant("kept"), std::nullopt});
    m.reserve(20000);  // re-indexing a non-empty map keeps what it holds
    EXPECT_EQ(m.value_at(5, 5), Variant("kept"));
    ASSERT_TRUE(m.erase(5, 5));
    for (uint32_t r = 1; r <= 10000; ++r) m.set(r, 3, CellContent{Variant(int64_t(r)), std::nullopt});
    EXPECT_EQ(m.size(), 10000u);
    EXPECT_EQ(m.value_at(9999, 3), Variant(int64_t(9999)));
    EXPECT_TRUE(m.value_at(9999, 4).is_empty());
    for (uint32_t r = 1; r <= 10000; ++r) ASSERT_TRUE(m.erase(r, 3));
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.erase(1, 3));
}

// What a watcher is told: "R,C" for a changed cell, "all" when any may have
// changed or moved, "gone" when the map ends.
struct Recorder : verdamo_types::CellMapWatcher {
    std::vector<std::string> heard;
    void cell_changed(const CellMap&, uint32_t row, uint32_t col) noexcept override {
        heard.push_back(std::to_string(row) + "," + std::to_string(col));
    }
    void cells_replaced(const CellMap&) noexcept override { heard.push_back("all"); }
    void map_gone(const CellMap&) noexcept override { heard.push_back("gone"); }
};

// Every way to change a watched map's cells reaches the watcher: the kept
// indexes of entered formulas point at the values and rely on it.
TEST(VmCellMap, TellsItsWatcherOfEveryChange) {
    auto cell = [](int64_t v) { return CellContent{Variant(v), std::nullopt}; };
    // Three cells at (1,1), (2,1), (3,1), entered in that order, in a block
    // with room for more.
    auto filled = [&] {
        CellMap m;
        m.reserve(8);
        for (uint32_t r = 1; r <= 3; ++r) m.set(r, 1, cell(r));
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(CellMap&)> change;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {"a value replaced", [&](CellMap& m) { m.set(2, 1, cell(9)); }, {"2,1"}},
        {"a cell added", [&](CellMap& m) { m.set(7, 2, cell(9)); }, {"7,2"}},
        {"the last cell removed", [&](CellMap& m) { m.erase(3, 1); }, {"3,1"}},
        // The last entry moves into the gap: its cell lives elsewhere now.
        {"a cell removed", [&](CellMap& m) { m.erase(1, 1); }, {"1,1", "3,1"}},
        {"an absent cell removed", [&](CellMap& m) { m.erase(5, 5); }, {}},
        {"a cell handed out for writing", [&](CellMap& m) { m.find(2, 1)->value = Variant(int64_t(0)); }, {"2,1"}},
        {"an absent cell looked for", [&](CellMap& m) { EXPECT_EQ(m.find(9, 9), nullptr); }, {}},
        {"an entry handed out", [&](CellMap& m) { m.entry(0).cell.value = Variant(); }, {"1,1"}},
        {"a read", [&](CellMap& m) { std::as_const(m).find(2, 1); }, {}},
        {"re-indexed", [&](CellMap& m) { m.reserve(5000); }, {}},
        {"cleared", [&](CellMap& m) { m.clear(); }, {"all"}},
        {"assigned", [&](CellMap& m) { m = CellMap(); }, {"all"}},
        {"swapped", [&](CellMap& m) {
             CellMap other;
             m.swap(other);
         }, {"all"}},
        {"moved from", [&](CellMap& m) { CellMap taken(std::move(m)); }, {"all"}},
        // The first block grows like a vector (capacity 4 here): the fifth
        // cell moves every entry.
        {"entries reallocated", [&](CellMap& m) {
             m.set(4, 1, cell(4));
             m.set(5, 1, cell(5));
         }, {"4,1", "all"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder w;  // outlives the map, which tells it of its end
        CellMap m = filled();
        m.watch(&w);
        c.change(m);
        EXPECT_EQ(w.heard, c.heard);
        EXPECT_EQ(m.watcher(), &w);  // a watcher stays with its map
        m.watch(nullptr);
    }

    // A copy is not watched; the end of a watched map is told.
    Recorder w;
    {
        CellMap m = filled();
        m.watch(&w);
        CellMap copy = m;
        EXPECT_EQ(copy.watcher(), nullptr);
        copy.set(1, 1, cell(5));
    }
    EXPECT_EQ(w.heard, std::vector<std::string>{"gone"});
}

TEST(VmKeySet, MatchesOrderedSetUnderChurn) {
    std::mt19937_64 rng(11);
    KeySet s;
    std::set<CellKey> ref;
    // ~0 is the set's free-slot marker; it must still be an ordinary member.
    const CellKey special = ~CellKey(0);
    for (int step = 0; step < 100000; ++step) {
        const CellKey k = rng() % 50 == 0 ? special : cell_key(uint32_t(rng() % 200), uint32_t(rng() % 30));
        if (rng() % 2) {
            EXPECT_EQ(s.insert(k), ref.insert(k).second);
        } else {
            EXPECT_EQ(s.erase(k), ref.erase(k) == 1);
        }
    }
    ASSERT_EQ(s.size(), ref.size());
    std::set<CellKey> seen(s.begin(), s.end());
    EXPECT_EQ(seen, ref);
    KeySet copy = s;
    EXPECT_TRUE(copy == s);
    copy.erase(*ref.begin());
    EXPECT_FALSE(copy == s);
}

// Every entry takes its new key or goes, in one pass: lookups, the count and
// the bounds follow, and the map keeps working for later writes.
TEST(VmCellMap, RekeyMovesAndDropsEntries) {
    CellMap m;
    for (uint32_t r = 1; r <= 5000; ++r) m.set(r, 1 + r % 3, CellContent{Variant(int64_t(r)), std::nullopt});
    std::vector<CellKey> to;
    for (const auto& e : m) {
        // Rows 100 to 199 go; the rest move down by 10 and over by one column.
        to.push_back(e.row() >= 100 && e.row() < 200 ? CellMap::NO_KEY : cell_key(e.row() + 10, e.col() + 1));
    }
    m.rekey(to);
    EXPECT_EQ(m.size(), 4900u);
    EXPECT_EQ(m.max_row(), 5010u);
    EXPECT_EQ(m.max_col(), 4u);
    for (uint32_t r = 1; r <= 10; ++r) EXPECT_EQ(m.find(r, 1 + r % 3), nullptr) << r;
    for (uint32_t r = 1; r <= 5000; ++r) {
        const CellContent* c = m.find(r + 10, 2 + r % 3);
        if (r >= 100 && r < 200) {
            EXPECT_EQ(c, nullptr) << r;
        } else {
            ASSERT_NE(c, nullptr) << r;
            EXPECT_EQ(c->value.as_int(), int64_t(r));
        }
    }
    m.set(1, 1, CellContent{Variant(int64_t(-1)), std::nullopt});
    EXPECT_EQ(m.value_at(1, 1), Variant(int64_t(-1)));
    m.rekey(std::vector<CellKey>(m.size(), CellMap::NO_KEY));
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.find(1, 1), nullptr);
}

// A block of cells split off to an empty map: a few (copied out) or most of
// the map (its storage handed over, the others brought back). Either way both
// maps find exactly their cells, keep their text count and the bound, and the
// watcher stays with the map it watched.
TEST(VmCellMap, SplitOffMovesABlockToAnotherMap) {
    struct Case {
        const char* what;
        uint32_t rows;                          // cells (r, 1) for r in 1..rows, text in every 10th
        std::function<bool(uint32_t)> taken;    // rows split off
    };
    const std::vector<Case> cases = {
        {"a few", 6000, [](uint32_t r) { return r % 7 == 0; }},
        {"most", 6000, [](uint32_t r) { return r != 1 && r != 3000; }},
        {"all", 50, [](uint32_t) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto value = [](uint32_t r) { return r % 10 == 0 ? Variant(std::string(5, 'x')) : Variant(int64_t(r)); };
        CellMap m;
        for (uint32_t r = 1; r <= c.rows; ++r) m.set(r, 1, CellContent{value(r), std::nullopt});
        m.set(9000, 30, CellContent{Variant(int64_t(-1)), std::nullopt});
        m.erase(9000, 30);  // the bound stays past the cells
        std::vector<size_t> which;
        for (size_t i = 0; i < m.size(); ++i)
            if (c.taken(m.entry(i).row())) which.push_back(i);
        const uint64_t text = m.text_bytes();
        Recorder w;
        m.watch(&w);
        CellMap block;
        m.split_off(which, block);
        EXPECT_EQ(m.watcher(), &w);
        ASSERT_FALSE(w.heard.empty());
        EXPECT_EQ(w.heard.back(), "all");  // its cells moved
        EXPECT_EQ(block.watcher(), nullptr);
        m.watch(nullptr);
        EXPECT_EQ(m.size() + block.size(), size_t(c.rows));
        EXPECT_EQ(block.size(), which.size());
        EXPECT_EQ(m.text_bytes() + block.text_bytes(), text);
        EXPECT_EQ(m.max_row(), 9000u);
        EXPECT_EQ(m.max_col(), 30u);
        for (uint32_t r = 1; r <= c.rows; ++r) {
            const CellMap& has = c.taken(r) ? block : m;
            const CellMap& lacks = c.taken(r) ? m : block;
            ASSERT_NE(has.find(r, 1), nullptr) << r;
            EXPECT_EQ(has.find(r, 1)->value, value(r)) << r;
            EXPECT_EQ(lacks.find(r, 1), nullptr) << r;
        }
        // Both go on as ordinary maps.
        m.set(1, 2, CellContent{Variant(int64_t(7)), std::nullopt});
        block.set(1, 2, CellContent{Variant(int64_t(8)), std::nullopt});
        EXPECT_EQ(m.value_at(1, 2), Variant(int64_t(7)));
        EXPECT_EQ(block.value_at(1, 2), Variant(int64_t(8)));
    }
}
