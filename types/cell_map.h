#pragma once
// One sheet's stored cells: an open-addressing map from the packed (row,
// column) to CellContent. Entries live in fixed-size blocks (no large
// reallocation once a sheet is big) and a table of 32-bit entry numbers indexes
// them by linear probing, so a stored cell costs little beyond its CellContent.
// Iteration order is unspecified.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "types/variant.h"
namespace verdamo_types {

// (row << 32) | column: one integer per position for hash maps and sets.
using CellKey = uint64_t;
constexpr CellKey cell_key(uint32_t row, uint32_t col) { return (uint64_t(row) << 32) | col; }
constexpr uint32_t key_row(CellKey k) { return uint32_t(k >> 32); }
constexpr uint32_t key_col(CellKey k) { return uint32_t(k); }

class CellMap;

// Told of every change to the cells of a map it watches, so that what it
// derived from them (the formula engine's kept indexes, which point at the
// values) is dropped before it is read again. Called inside the change, so
// it must neither throw nor change the map's cells (it may stop watching).
class CellMapWatcher {
public:
    // The cell at (row, col) was added, replaced or removed, moved to
    // another place in memory, or handed out for writing.
    virtual void cell_changed(const CellMap& map, uint32_t row, uint32_t col) noexcept = 0;
    // Any cell may have changed or moved: the map was cleared, assigned or
    // swapped, or its entries were reallocated.
    virtual void cells_replaced(const CellMap& map) noexcept = 0;
    // The map is being destroyed; it no longer has a watcher.
    virtual void map_gone(const CellMap& map) noexcept = 0;

protected:
    ~CellMapWatcher() = default;
};

struct CellEntry {
    CellKey key = 0;
    CellContent cell;
    uint32_t row() const { return key_row(key); }
    uint32_t col() const { return key_col(key); }
};

class CellMap {
public:
    CellMap() = default;
    // A copy has no watcher; a watcher stays with its map through swaps.
    CellMap(const CellMap& o);
    // A copy made a block of entries at a time, each weighed against the
    // running job (types/deadline.h): a sheet of a million cells takes a
    // while, and a job stopped meanwhile gets its failure and no copy.
    static Result<CellMap> copy_of(const CellMap& o);
    CellMap(CellMap&& o) noexcept { swap(o); }
    CellMap& operator=(const CellMap& o);
    CellMap& operator=(CellMap&& o) noexcept {
        if (this != &o) {
            CellMap taken(std::move(o));
            swap(taken);
        }
        return *this;
    }
    ~CellMap() {
        if (watcher_) watcher_->map_gone(*this);
    }
    // A moved-from map is empty.
    void swap(CellMap& o) noexcept {
        blocks_.swap(o.blocks_);
        index_.swap(o.index_);
        std::swap(size_, o.size_);
        std::swap(shift_, o.shift_);
        std::swap(max_row_, o.max_row_);
        std::swap(max_col_, o.max_col_);
        std::swap(tally_, o.tally_);
        replaced();
        o.replaced();
    }

    // The one watcher of the map, or null. Watching reads nothing of the
    // map, so a const map can be watched.
    CellMapWatcher* watcher() const { return watcher_; }
    void watch(CellMapWatcher* w) const { watcher_ = w; }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The largest row and column a cell was stored at since the map was
    // made or cleared: a bound on the used part of the sheet (removals do
    // not lower it), so whole columns and rows read no further.
    uint32_t max_row() const { return max_row_; }
    uint32_t max_col() const { return max_col_; }

    const CellContent* find(uint32_t row, uint32_t col) const { return find_key(cell_key(row, col)); }
    // The mutable forms count as a write of the cell they find (the watcher
    // is told), since the caller may change it through the pointer.
    CellContent* find(uint32_t row, uint32_t col) { return find_key(cell_key(row, col)); }
    const CellContent* find_key(CellKey k) const;
    CellContent* find_key(CellKey k);
    bool contains(uint32_t row, uint32_t col) const { return find(row, col) != nullptr; }
    // The stored value, or Empty.
    Variant value_at(uint32_t row, uint32_t col) const;

    // Starts loading the index slot of a position, for callers that know
    // which cell they will touch well before they touch it.
    void prefetch(CellKey k) const {
        if (!index_.empty()) __builtin_prefetch(&index_[home(k)]);
    }

    // Inserts or replaces.
    CellContent& set(uint32_t row, uint32_t col, CellContent c) { return set_key(cell_key(row, col), std::move(c)); }
    CellContent& set_key(CellKey k, CellContent c);
    // Adds a cell at a position the caller knows holds none (a bulk fill of
    // distinct positions), without looking it up first.
    CellContent& add(uint32_t row, uint32_t col, CellContent&& c) { return add_key(cell_key(row, col), std::move(c)); }
    CellContent& add_key(CellKey k, CellContent&& c);
    // Moves the entries numbered `which` (ascending) to `to`, which must be
    // empty. When they are most of the map, its blocks and index go over
    // whole and the few others come back, so no cell is copied; its bound
    // (max_row, max_col) stays with both.
    void split_off(const std::vector<size_t>& which, CellMap& to);
    // Removes the cell and hands back what it held.
    std::optional<CellContent> take(uint32_t row, uint32_t col) { return take_key(cell_key(row, col)); }
    std::optional<CellContent> take_key(CellKey k);
    bool erase(uint32_t row, uint32_t col) { return take(row, col).has_value(); }
    void clear();
    // Gives entry i the key `to[i]`, or removes it for NO_KEY, in one pass
    // over the entries and one build of the index: how a row or column edit
    // moves a sheet's cells. `to` has one key per entry, and the keys kept
    // are distinct.
    static constexpr CellKey NO_KEY = ~CellKey{0};
    void rekey(const std::vector<CellKey>& to);
    // Removes the entries numbered `which` (ascending), in one pass over the
    // entries and one build of the index: how a large block of cells goes at
    // once, where taking them one by one would look each up and move the
    // last entry into its gap.
    void erase_entries(const std::vector<size_t>& which);
    // Sizes the index for n cells up front, so a bulk fill never re-indexes.
    void reserve(size_t n);

    // Entries by number 0..size()-1; erasing moves the last entry into the gap.
    const CellEntry& entry(size_t i) const { return at(i); }
    CellEntry& entry(size_t i) {
        CellEntry& e = at(i);
        changed(e.key);
        return e;
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CellEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = const CellEntry*;
        using reference = const CellEntry&;
        const_iterator(const CellMap* m, size_t i) : m_(m), i_(i) {}
        const CellEntry& operator*() const { return m_->entry(i_); }
        const CellEntry* operator->() const { return &m_->entry(i_); }
        const_iterator& operator++() { ++i_; return *this; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    private:
        const CellMap* m_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    // Bytes held by the map itself (entries and index), not by the strings
    // or arrays that values own.
    size_t memory_bytes() const;
    // Bytes of the texts the cells hold (values and formulas), and the
    // cells holding a formula with the bytes of those formulas' texts, kept
    // up to date by the map's own writers and set_value: a write through a
    // pointer it handed out is not seen, so these are estimates.
    uint64_t text_bytes() const { return tally_.text; }
    uint64_t formula_count() const { return tally_.formulas; }
    uint64_t formula_text_bytes() const { return tally_.formula_text; }
    // Gives `c`, a cell of this map, the value `v`, counting its text.
    void set_value(CellContent& c, Variant v) {
        // The formula stays: only the value's bytes are counted again.
        tally_.text -= std::min<uint64_t>(tally_.text, value_bytes(c.value));
        c.value = std::move(v);
        tally_.text += value_bytes(c.value);
    }
    static uint64_t value_bytes(const Variant& v) { return v.is_str() ? v.as_str().size() : 0; }
    static uint64_t owned_bytes(const CellContent& c) {
        return (c.value.is_str() ? c.value.as_str().size() : 0) + (c.formula ? c.formula.size() : 0);
    }

    friend bool operator==(const CellMap& a, const CellMap& b);

private:
    static constexpr size_t BLOCK_BITS = 12;
    static constexpr size_t BLOCK_SIZE = size_t(1) << BLOCK_BITS;
    static constexpr size_t BLOCK_MASK = BLOCK_SIZE - 1;

    const CellEntry& at(size_t i) const { return blocks_[i >> BLOCK_BITS][i & BLOCK_MASK]; }
    CellEntry& at(size_t i) { return blocks_[i >> BLOCK_BITS][i & BLOCK_MASK]; }
    void changed(CellKey k) const {
        if (watcher_) watcher_->cell_changed(*this, key_row(k), key_col(k));
    }
    void replaced() const {
        if (watcher_) watcher_->cells_replaced(*this);
    }
    // Rows of one column are hashed in runs of ROW_RUN: the run is placed by
    // a hash of (row / ROW_RUN, column), each row at its own offset in it, so
    // a pass down a column (a formula per row reading the rows beside it)
    // finds neighbouring rows in one cache line of the index.
    static constexpr unsigned ROW_RUN_BITS = 4;
    static constexpr CellKey ROW_RUN_MASK = (CellKey(1) << ROW_RUN_BITS) - 1;
    size_t home(CellKey k) const {
        const CellKey run = k & ~(ROW_RUN_MASK << 32);
        const size_t h = size_t((run * 0x9E3779B97F4A7C15ull) >> shift_);
        return ((h & ~size_t(ROW_RUN_MASK)) | size_t((k >> 32) & ROW_RUN_MASK)) & (index_.size() - 1);
    }
    size_t find_slot(CellKey k) const;  // slot index or SIZE_MAX
    void grow_index();
    // Adds a cell at a position the caller knows holds none, left out of the
    // index until reindex(): a block of distinct cells is indexed once.
    // Nothing may read or write the map between.
    void append_unindexed(CellKey k, CellContent&& c);
    void reindex();
    void rebuild_index(size_t capacity);
    // True when the entries moved to make room (block 0 growing).
    bool push_entry(CellKey k, CellContent&& c);

    // Block 0 grows like a vector up to BLOCK_SIZE; later blocks are allocated
    // whole, so small maps stay small and big ones never move their entries.
    std::vector<std::vector<CellEntry>> blocks_;
    std::vector<uint32_t> index_;  // entry number + 1; 0 is a free slot
    size_t size_ = 0;
    unsigned shift_ = 64;
    uint32_t max_row_ = 0, max_col_ = 0;
    struct Tally {
        uint64_t text = 0, formulas = 0, formula_text = 0;
        // A formula's size is counted once: a shared text renders to tell it.
        void add(const CellContent& c) {
            text += value_bytes(c.value);
            if (!c.formula) return;
            const uint64_t n = c.formula.size();
            text += n, ++formulas, formula_text += n;
        }
        void remove(const CellContent& c) {
            text -= std::min(text, value_bytes(c.value));
            if (!c.formula) return;
            const uint64_t n = c.formula.size();
            text -= std::min(text, n);
            formulas -= std::min<uint64_t>(formulas, 1);
            formula_text -= std::min<uint64_t>(formula_text, n);
        }
    };
    Tally tally_;
    mutable CellMapWatcher* watcher_ = nullptr;
};

}  // namespace verdamo_types
