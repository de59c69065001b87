/*
 * Keeps a sheet's cells as entries numbered 0 to size_ - 1 in blocks, with a hash index leading
 * from a key to its entry number. Writers must keep entries, index, tally and watcher in step.
 * Single cells go through set_key, add_key and take_key, which adjust the index in place; rekey,
 * erase_entries and split_off handle many cells and rebuild it. append_unindexed leaves the index
 * behind until reindex runs.
 */
#include "types/cell_map.h"

#include <algorithm>

#include <cstring>
#include <new>

#include "types/deadline.h"

namespace verdamo_types {

namespace {
constexpr size_t NOT_FOUND = SIZE_MAX;
}  // namespace

// Copying a vector need not keep its spare capacity, so a partly filled last block could otherwise
// reallocate and move its entries on a later append.
CellMap::CellMap(const CellMap& o)
    : blocks_(o.blocks_),
      index_(o.index_),
      size_(o.size_),
      shift_(o.shift_),
      max_row_(o.max_row_),
      max_col_(o.max_col_),
      tally_(o.tally_) {
    // Keep the "later blocks are full-size" guarantee in the copy.
    for (size_t b = 1; b < blocks_.size(); ++b) blocks_[b].reserve(BLOCK_SIZE);
}

Result<CellMap> CellMap::copy_of(const CellMap& o) {
    CellMap c;
    c.blocks_.reserve(o.blocks_.size());
    for (const auto& block : o.blocks_) {
        c.blocks_.push_back(block);
        if (c.blocks_.size() > 1) c.blocks_.back().reserve(BLOCK_SIZE);
        VD_CHECK(work_charge_elements(block.size()));
    }
    // Entry numbers are the same in the copy, so the index can be taken over as it is, together
    // with the shift its slots were placed by.
    c.index_ = o.index_;
    c.size_ = o.size_;
    c.shift_ = o.shift_;
    c.max_row_ = o.max_row_;
    c.max_col_ = o.max_col_;
    c.tally_ = o.tally_;
    return c;
}

CellMap& CellMap::operator=(const CellMap& o) {
    if (this != &o) {
        // The copy is made first, so if it throws, this map is unchanged.
        CellMap tmp(o);
        swap(tmp);
    }
    return *this;
}

// Answers the index slot, not the entry number. The loop ends because the index is kept at most
// half full, so a free slot always stops the probe.
size_t CellMap::find_slot(CellKey k) const {
    if (index_.empty()) return NOT_FOUND;
    const size_t mask = index_.size() - 1;
    for (size_t s = home(k);; s = (s + 1) & mask) {
        uint32_t e = index_[s];
        if (e == 0) return NOT_FOUND;
        if (at(e - 1).key == k) return s;
    }
}

const CellContent* CellMap::find_key(CellKey k) const {
    size_t s = find_slot(k);
    return s == NOT_FOUND ? nullptr : &at(index_[s] - 1).cell;
}

CellContent* CellMap::find_key(CellKey k) {
    size_t s = find_slot(k);
    if (s == NOT_FOUND) return nullptr;
    // The watcher is told before the caller gets the pointer; later writes through a pointer the
    // caller keeps are not reported.
    changed(k);
    return &at(index_[s] - 1).cell;
}

Variant CellMap::value_at(uint32_t row, uint32_t col) const {
    const CellContent* c = find(row, col);
    return c ? c->value : Variant();
}

// Rounds the capacity up to a power of two, which the probe mask needs: 10 becomes 16. Keys are
// placed without comparing them, so they must be distinct. A capacity of at least 2 keeps shift_
// below 64, where home() could not shift.
void CellMap::rebuild_index(size_t capacity) {
    unsigned bits = 0;
    while ((size_t(1) << bits) < capacity) ++bits;
    std::vector<uint32_t> idx(size_t(1) << bits, 0);
    index_.swap(idx);
    shift_ = 64 - bits;
    const size_t mask = index_.size() - 1;
    for (size_t i = 0; i < size_; ++i) {
        size_t s = home(at(i).key);
        while (index_[s] != 0) s = (s + 1) & mask;
        index_[s] = uint32_t(i + 1);
    }
}

void CellMap::reserve(size_t n) {
    // The same limit as in push_entry: an entry number plus one must fit a 32-bit index slot.
    if (n > UINT32_MAX - 1) n = UINT32_MAX - 1;
    if (n * 2 > index_.size()) rebuild_index(n * 2);
}

void CellMap::grow_index() {
    // Keep the load at or below 1/2: a miss (most reads of a sparse sheet)
    // then probes about 2.5 slots, and the index costs 8-16 bytes per cell.
    if (index_.empty()) {
        rebuild_index(8);
    } else if ((size_ + 1) * 2 > index_.size()) {
        // With 8 slots the fifth cell asks for 10 and doubles the index to 16.
        rebuild_index(index_.size() * 2);
    }
}

bool CellMap::push_entry(CellKey k, CellContent&& c) {
    if (size_ >= UINT32_MAX - 1) throw std::bad_alloc();
    size_t b = size_ >> BLOCK_BITS;
    if (b == blocks_.size()) {
        // Growing the outer vector moves only the block headers, so entries keep their addresses.
        blocks_.emplace_back();
        if (b > 0) blocks_.back().reserve(BLOCK_SIZE);
    }
    std::vector<CellEntry>& block = blocks_[b];
    // Must be tested before the append, which changes the capacity. An empty block has no entries
    // to move.
    const bool moved = block.size() == block.capacity() && !block.empty();
    block.emplace_back(k, std::move(c));
    ++size_;
    max_row_ = std::max(max_row_, key_row(k));
    max_col_ = std::max(max_col_, key_col(k));
    return moved;
}

CellContent& CellMap::set_key(CellKey k, CellContent c) {
    size_t s = find_slot(k);
    if (s != NOT_FOUND) {
        CellContent& slot = at(index_[s] - 1).cell;
        // The tally is settled before the move, while both the old and the new content can still
        // be measured.
        tally_.remove(slot);
        tally_.add(c);
        slot = std::move(c);
        changed(k);
        return slot;
    }
    return add_key(k, std::move(c));
}

CellContent& CellMap::add_key(CellKey k, CellContent&& c) {
    // Has to come before push_entry: a rebuild indexes every stored entry, so the new one would
    // get a second slot below.
    grow_index();
    tally_.add(c);
    const bool moved = push_entry(k, std::move(c));
    const size_t mask = index_.size() - 1;
    size_t s = home(k);
    while (index_[s] != 0) s = (s + 1) & mask;
    // size_ already counts the new entry, so it equals the entry number plus one.
    index_[s] = uint32_t(size_);
    if (moved) replaced();
    else changed(k);
    return at(size_ - 1).cell;
}

void CellMap::append_unindexed(CellKey k, CellContent&& c) {
    tally_.add(c);
    push_entry(k, std::move(c));
}

void CellMap::reindex() {
    rebuild_index(std::max<size_t>({index_.size(), size_ * 2, 8}));
    replaced();
}

std::optional<CellContent> CellMap::take_key(CellKey k) {
    size_t s = find_slot(k);
    if (s == NOT_FOUND) return std::nullopt;
    // The entry number is saved now, because the shifting below may overwrite slot s.
    const size_t e = index_[s] - 1;
    std::optional<CellContent> out(std::move(at(e).cell));
    tally_.remove(*out);
    changed(k);

    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    const size_t mask = index_.size() - 1;
    size_t i = s;
    for (size_t j = (s + 1) & mask; index_[j] != 0; j = (j + 1) & mask) {
        size_t h = home(at(index_[j] - 1).key);
        // An entry at slot j may stay only if its home h lies after the hole i, going around the
        // end of the index. With 8 slots, hole 7 and j = 0, home 7 moves back into the hole while
        // home 0 stays.
        bool stays = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
        if (stays) continue;
        index_[i] = index_[j];
        i = j;
    }
    index_[i] = 0;

    // Move the last entry into the gap so entries stay contiguous.
    const size_t last = size_ - 1;
    if (e != last) {
        // The last entry now lives elsewhere: a write of its cell to a
        // watcher holding its address.
        size_t ls = find_slot(at(last).key);
        // Only the slot's number changes, since the key keeps its place in the index.
        index_[ls] = uint32_t(e + 1);
        at(e) = std::move(at(last));
        changed(at(e).key);
    }
    blocks_[last >> BLOCK_BITS].pop_back();
    // No empty block is left at the end; push_entry relies on that to tell when a new block is
    // due.
    if (blocks_.back().empty()) blocks_.pop_back();
    --size_;
    return out;
}

void CellMap::rekey(const std::vector<CellKey>& to) {
    size_t kept = 0;
    uint32_t max_row = 0, max_col = 0;
    for (size_t i = 0; i < size_ && i < to.size(); ++i) {
        const CellKey k = to[i];
        if (k == NO_KEY) {
            tally_.remove(at(i).cell);
            continue;
        }
        // A removed entry's content goes when a later one moves over it, or
        // with the tail below.
        if (kept != i) at(kept) = std::move(at(i));
        // Set after the move, which brings the old key along. With keys {A, NO_KEY, C}, entry 2
        // moves to number 1 and the tail loop drops one entry.
        at(kept).key = k;
        max_row = std::max(max_row, key_row(k));
        max_col = std::max(max_col, key_col(k));
        ++kept;
    }
    while (size_ > kept) {
        blocks_[(size_ - 1) >> BLOCK_BITS].pop_back();
        if (blocks_.back().empty()) blocks_.pop_back();
        --size_;
    }
    // Unlike other removals, this sets the bounds afresh from the kept keys.
    max_row_ = max_row;
    max_col_ = max_col;
    if (size_ == 0) {
        // Lookups and grow_index test for an empty index first, so home() is not reached with a
        // shift of 64.
        index_.clear();
        shift_ = 64;
    } else {
        rebuild_index(std::max<size_t>(index_.size(), 8));
    }
    replaced();
}

void CellMap::erase_entries(const std::vector<size_t>& which) {
    if (which.empty()) return;
    size_t kept = 0, w = 0;
    for (size_t i = 0; i < size_; ++i) {
        // `which` is walked in step with the entries, so a number out of order would be passed
        // over. Removing {1, 3} of five entries moves 2 to 1 and 4 to 2.
        if (w < which.size() && which[w] == i) {
            // Its content goes when a later entry moves over it, or with the tail.
            tally_.remove(at(i).cell);
            ++w;
            continue;
        }
        if (kept != i) at(kept) = std::move(at(i));
        ++kept;
    }
    while (size_ > kept) {
        blocks_[(size_ - 1) >> BLOCK_BITS].pop_back();
        if (blocks_.back().empty()) blocks_.pop_back();
        --size_;
    }
    // An index sized for what is left (at a load of at most 1/2).
    if (size_ == 0) {
        index_.clear();
        shift_ = 64;
    } else {
        rebuild_index(std::max<size_t>(size_ * 2, 8));
    }
    replaced();
}

void CellMap::split_off(const std::vector<size_t>& which, CellMap& to) {
    // With 10 entries, 4 chosen ones are copied out and erased here; from 5 on, the others are
    // taken out instead.
    if (which.size() * 2 < size_) {
        for (size_t i : which) to.append_unindexed(at(i).key, CellContent(at(i).cell));
        to.reindex();
        erase_entries(which);
        return;
    }
    // Keys are collected first because take_key moves the last entry into each gap, so entry
    // numbers would not hold.
    std::vector<CellKey> others;
    others.reserve(size_ - which.size());
    for (size_t i = 0, w = 0; i < size_; ++i) {
        if (w < which.size() && which[w] == i) ++w;
        else others.push_back(at(i).key);
    }
    CellMap kept;
    for (CellKey k : others) kept.append_unindexed(k, std::move(*take_key(k)));
    kept.reindex();
    kept.max_row_ = max_row_;
    kept.max_col_ = max_col_;
    // This map's watcher stays with it and hears of the swap.
    swap(kept);
    // After the swap above, `kept` holds the chosen cells and this map the others.
    to.swap(kept);
}

void CellMap::clear() {
    // Told first, while the cells still exist.
    replaced();
    blocks_.clear();
    index_.clear();
    size_ = 0;
    shift_ = 64;
    max_row_ = max_col_ = 0;
    tally_ = {};
}

size_t CellMap::memory_bytes() const {
    // Counts capacity rather than size, so reserved room in a block is included.
    size_t n = index_.capacity() * sizeof(uint32_t) + blocks_.capacity() * sizeof(std::vector<CellEntry>);
    for (const auto& b : blocks_) n += b.capacity() * sizeof(CellEntry);
    return n;
}

bool operator==(const CellMap& a, const CellMap& b) {
    if (a.size() != b.size()) return false;
    // Sizes match and keys are distinct, so finding every cell of `a` in `b` is enough; entry
    // order and bounds play no part.
    for (const CellEntry& e : a) {
        const CellContent* o = b.find_key(e.key);
        if (!o || !(*o == e.cell)) return false;
    }
    return true;
}

}  // namespace verdamo_types
