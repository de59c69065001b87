#pragma once
// Work that formulas share: what a function derived from a range of cells
// (its stored values, the positions a criterion selects, a lookup index) is
// kept for the next formula that reads the same range, so 2,000 SUMIFS over
// one table scan it about once.
//
// A cache is read only while it is the active one on the thread. Two kinds:
//
// - A pass's (PassCacheScope): one pass of the workbook recalculation. Every
//   edit happens between passes, so no entry ever sees one; inside a pass the
//   only writes are the pass's own results, which it reports through
//   note_write (or reset, when cells were added or removed), and an entry
//   over a range that met a write since it was made is dropped on its next
//   lookup. The cell maps must outlive the scope.
// - A kept one (Lifetime::Kept, made active by KeptCacheScope): the model's,
//   for formulas entered one at a time, living across every edit in between.
//   It watches the cell maps its entries read (CellMapWatcher), so every
//   change of a cell, by whatever path, is noted as the pass notes its
//   writes, and a map that is cleared, replaced, reallocated or destroyed
//   loses every entry over it at once.
//
// Entries point into the cell maps they were built from. Without an active
// cache (a worksheet function called from a macro) active_pass_cache() is
// null and every function works as it always does.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/cell_map.h"
#include "types/number_format.h"

namespace formula::eval {

// A normalized rectangle of one cell map.
struct CachedRange {
    const CellMap* map = nullptr;
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    friend bool operator==(const CachedRange&, const CachedRange&) = default;
};

// What the caches hold; each user derives its own.
struct PassCacheEntry {
    virtual ~PassCacheEntry() = default;
    // The cells `changed` (each once, inside `r`, in no order) were written
    // since the entry was made or last brought up to date: it reads them
    // again from r.map and answers true, or answers false and is dropped.
    // Only a kept cache asks, and only when it knows every cell written.
    virtual bool patch(const CachedRange& r, const std::vector<verdamo_types::CellKey>& changed) {
        (void)r, (void)changed;
        return false;
    }
    // Whether patch() may answer true: an entry that never does is dropped
    // at once, without gathering the cells written since it was made (many
    // small entries over one range of formulas would each go through every
    // write of the pass).
    virtual bool patches() const { return false; }
};

// Which user an entry belongs to, so kinds never collide on one range.
enum class PassCacheKind : uint8_t {
    RangeValues,
    CriterionMatches,
    TextPositions,
    ExactIndex,
    ColumnBlock,
    LookupKeys,
    NearestIndex,
    NumberPositions,
    SortedNumbers,
    RunningTotal,
    Aggregates,
    CriteriaTotals,
    CriteriaIndex,
};

class PassCache {
public:
    enum class Lifetime : uint8_t { Pass, Kept };

    explicit PassCache(Lifetime lifetime = Lifetime::Pass);
    ~PassCache();
    PassCache(const PassCache&) = delete;
    PassCache& operator=(const PassCache&) = delete;

    // Ranges too wide for the write bookkeeping are never cached.
    static bool cacheable(const CachedRange& r);

    // The entry made for (kind, range, key), or null when there is none or a
    // write met the range since it was made.
    PassCacheEntry* find(PassCacheKind kind, const CachedRange& r, std::string_view key);
    // Takes the entry, which holds about `bytes` bytes, and answers it; null,
    // leaving the entry with the caller, once the budget for cached data is
    // spent, the range is not cacheable, or (kept) another cache watches
    // its map. An entry derived from other ranges besides `r` names them in
    // `also`: a write into any of them drops it (it is never patched), and
    // the key must tell those ranges apart, as `r` is the only one looked up.
    PassCacheEntry* put(PassCacheKind kind, const CachedRange& r, std::string_view key,
                        std::unique_ptr<PassCacheEntry>& entry, size_t bytes,
                        const std::vector<CachedRange>& also = {});
    // Drops the entry for (kind, range, key), if any.
    void erase(PassCacheKind kind, const CachedRange& r, std::string_view key);

    // The pass replaced the value at (row, col) of `map`.
    void note_write(const CellMap* map, uint32_t row, uint32_t col);
    // The pass added or removed cells, which moves others in their map:
    // every entry is dropped.
    void reset();

    // The parsed form of a number format text, parsed at its first use
    // (holding nothing when the text is no valid format); null once the
    // budget for cached data is spent, and the caller parses it.
    const std::optional<verdamo_types::NumberFormat>* number_format(std::string_view code);

    // A kept cache: it sees every write itself (the pass need not report
    // its own), and its entries outlive the scope that uses it.
    bool kept() const;

private:
    friend class KeptCacheScope;
    // A kept cache's start of a use: what the entries were computed under
    // (the date system) must be what the next formulas read them under, and
    // a budget spent in the last use frees everything for this one.
    void begin_use(uint64_t context);
    // The end of a use: what is kept until the next is trimmed.
    void end_use();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The cache active on this thread, or null.
PassCache* active_pass_cache();

// Derived data that costs more to build than one search saves (an index): a
// range met once is searched as it stands and only marked; the second
// meeting builds. `Entry` has a `built` flag; build(Entry&) fills a fresh one
// and answers its bytes, or nothing when it gave up (the running job
// stopped). The built entry, or null when there is none yet or it cannot be
// kept.
template <typename Entry, typename Build>
Entry* built_on_second_use(PassCache& pc, PassCacheKind kind, const CachedRange& r, std::string_view key,
                           Build&& build) {
    auto* seen = static_cast<Entry*>(pc.find(kind, r, key));
    if (seen && seen->built) return seen;
    if (!seen) {
        std::unique_ptr<PassCacheEntry> mark = std::make_unique<Entry>();
        pc.put(kind, r, key, mark, 64);
        return nullptr;
    }
    auto made = std::make_unique<Entry>();
    const std::optional<size_t> bytes = build(*made);
    if (!bytes) return nullptr;
    made->built = true;
    std::unique_ptr<PassCacheEntry> entry = std::move(made);
    return static_cast<Entry*>(pc.put(kind, r, key, entry, *bytes));
}

// Rows of one column read by position: block b holds rows b * COLUMN_BLOCK_ROWS
// to b * COLUMN_BLOCK_ROWS + COLUMN_BLOCK_ROWS - 1 (row 0 never holds a cell).
inline constexpr uint32_t COLUMN_BLOCK_ROWS = 1024;

// The stored values of one block of a column, by row within the block (null
// for an absent cell), from the active cache. Null when there is none, or
// when the block is met for the first time: the caller then reads the cells
// itself, and the second reader pays for the table.
const verdamo_types::Variant* const* column_block(const CellMap& cells, uint32_t col, uint32_t block);

// Makes a fresh cache active on this thread for its lifetime (nested scopes
// keep the outer one).
class PassCacheScope {
public:
    PassCacheScope();
    ~PassCacheScope();
    PassCacheScope(const PassCacheScope&) = delete;
    PassCacheScope& operator=(const PassCacheScope&) = delete;

    void note_write(const CellMap* map, uint32_t row, uint32_t col) {
        if (cache_) cache_->note_write(map, row, col);
    }
    void reset() {
        if (cache_) cache_->reset();
    }

private:
    std::unique_ptr<PassCache> cache_;  // null when an outer scope owns the active one
};

// Makes a kept cache the active one on this thread for its lifetime, unless
// a cache is active already (that one stays). `context` is what the
// evaluations read besides cells that the entries depend on (the date
// system); a change of it drops them.
class KeptCacheScope {
public:
    KeptCacheScope(PassCache& kept, uint64_t context);
    ~KeptCacheScope();
    KeptCacheScope(const KeptCacheScope&) = delete;
    KeptCacheScope& operator=(const KeptCacheScope&) = delete;

private:
    bool installed_ = false;
};

}  // namespace formula::eval
