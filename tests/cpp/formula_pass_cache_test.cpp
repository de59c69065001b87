// Entries of the shared-work cache derived from several ranges (totals of a
// selection over a sum range and its criteria ranges): a write into any of
// them drops the entry, in a pass's cache and in a kept one, and a kept
// cache watches every map such an entry reads exactly as long as entries
// read it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "formula/eval/pass_cache.h"

using formula::CellMap;
using formula::eval::CachedRange;
using formula::eval::KeptCacheScope;
using formula::eval::PassCache;
using formula::eval::PassCacheEntry;
using formula::eval::PassCacheKind;
using verdamo_types::CellContent;
using verdamo_types::Variant;

namespace {

CachedRange column(const CellMap& m, uint32_t col) { return {&m, 1, col, 100, col}; }

bool put(PassCache& pc, const CachedRange& r, const std::vector<CachedRange>& also) {
    std::unique_ptr<PassCacheEntry> e = std::make_unique<PassCacheEntry>();
    return pc.put(PassCacheKind::CriteriaTotals, r, "k", e, 64, also) != nullptr;
}

bool found(PassCache& pc, const CachedRange& r) { return pc.find(PassCacheKind::CriteriaTotals, r, "k") != nullptr; }

void write(CellMap& m, uint32_t row, uint32_t col) {
    CellContent c;
    c.value = Variant(int64_t(row));
    m.set(row, col, c);
}

}  // namespace

TEST(PassCacheSeveralRanges, AWriteIntoAnyRangeDropsTheEntry) {
    struct Case {
        const char* name;
        bool kept;
        bool other_map;  // the second range on another sheet's map
        uint32_t col;    // where the write lands: 1 the main range, 3 the other, 5 neither
        bool dropped;
    };
    const Case cases[] = {
        {"pass, main range", false, false, 1, true},   {"pass, other range", false, false, 3, true},
        {"pass, elsewhere", false, false, 5, false},   {"pass, other map", false, true, 3, true},
        {"kept, main range", true, false, 1, true},    {"kept, other range", true, false, 3, true},
        {"kept, elsewhere", true, false, 5, false},    {"kept, other map", true, true, 3, true},
    };
    for (const Case& c : cases) {
        CellMap a, b;
        for (CellMap* m : {&a, &b})
            for (uint32_t r = 1; r <= 100; ++r)
                for (uint32_t col : {1u, 3u, 5u}) write(*m, r, col);
        CellMap& second = c.other_map ? b : a;
        PassCache pc(c.kept ? PassCache::Lifetime::Kept : PassCache::Lifetime::Pass);
        std::optional<KeptCacheScope> scope;
        if (c.kept) scope.emplace(pc, 0);
        ASSERT_TRUE(put(pc, column(a, 1), {column(second, 3)})) << c.name;
        ASSERT_TRUE(found(pc, column(a, 1))) << c.name;
        CellMap& target = c.col == 1 ? a : second;
        // A pass reports its own writes; a kept cache sees them itself.
        if (c.kept) write(target, 50, c.col);
        else pc.note_write(&target, 50, c.col);
        EXPECT_EQ(found(pc, column(a, 1)), !c.dropped) << c.name;
    }
}

TEST(PassCacheSeveralRanges, AKeptCacheWatchesEveryMapItReads) {
    // The entry goes with either map's end, and the map that stays is no
    // longer watched by a cache with nothing over it.
    for (bool main_gone : {false, true}) {
        PassCache pc(PassCache::Lifetime::Kept);
        auto a = std::make_unique<CellMap>(), b = std::make_unique<CellMap>();
        {
            KeptCacheScope scope(pc, 0);
            ASSERT_TRUE(put(pc, column(*a, 1), {column(*b, 1)}));
            EXPECT_NE(a->watcher(), nullptr);
            EXPECT_EQ(a->watcher(), b->watcher());
        }
        std::unique_ptr<CellMap>& gone = main_gone ? a : b;
        std::unique_ptr<CellMap>& stays = main_gone ? b : a;
        gone.reset();
        EXPECT_EQ(stays->watcher(), nullptr) << main_gone;
    }
    // A map another cache watches: the entry is refused, and the map it
    // would have read first is left unwatched.
    PassCache first(PassCache::Lifetime::Kept), second(PassCache::Lifetime::Kept);
    CellMap a, b;
    {
        KeptCacheScope scope(first, 0);
        ASSERT_TRUE(put(first, column(b, 2), {}));
    }
    {
        KeptCacheScope scope(second, 0);
        EXPECT_FALSE(put(second, column(a, 1), {column(b, 1)}));
    }
    EXPECT_EQ(a.watcher(), nullptr);
    EXPECT_NE(b.watcher(), nullptr);
}
