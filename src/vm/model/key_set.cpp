/*
 * Stores keys by linear probing in a power-of-two table, where a lookup ends at the key or at the
 * first free slot. Growth keeps at least half the slots free, so these walks end. The key equal to
 * the marker lives only in a flag, though the size counts it.
 */
#include "vm/model/key_set.h"

namespace vm {

bool KeySet::contains(CellKey k) const {
    if (k == FREE) return has_free_key_;
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    for (size_t s = home(k);; s = (s + 1) & mask) {
        if (slots_[s] == k) return true;
        if (slots_[s] == FREE) return false;
    }
}

void KeySet::rehash(size_t capacity) {
    unsigned bits = 0;
    while ((size_t(1) << bits) < capacity) ++bits;
    std::vector<CellKey> old(size_t(1) << bits, FREE);
    old.swap(slots_);
    // The home slot depends on the table size, shift and salt, so all three must be set before any
    // old key is placed again.
    shift_ = 64 - bits;
    salt_ = uint64_t(bits) * 0x9E3779B97F4A7C15ull;
    const size_t mask = slots_.size() - 1;
    for (CellKey k : old) {
        if (k == FREE) continue;
        size_t s = home(k);
        while (slots_[s] != FREE) s = (s + 1) & mask;
        slots_[s] = k;
    }
}

bool KeySet::insert(CellKey k) {
    if (k == FREE) {
        if (has_free_key_) return false;
        has_free_key_ = true;
        ++size_;
        return true;
    }
    // One walk of the chain finds the key or the free slot it would take.
    if (!slots_.empty()) {
        const size_t mask = slots_.size() - 1;
        size_t s = home(k);
        for (; slots_[s] != FREE; s = (s + 1) & mask)
            if (slots_[s] == k) return false;
        // Eight slots take four keys; a fifth gives 10 > 8 and doubles the table.
        if ((size_ + 1) * 2 <= slots_.size()) {
            slots_[s] = k;
            ++size_;
            return true;
        }
    }
    rehash(slots_.empty() ? 8 : slots_.size() * 2);
    // Growth changed the mask and the home slots, so the slot found above no longer applies.
    const size_t mask = slots_.size() - 1;
    size_t s = home(k);
    while (slots_[s] != FREE) s = (s + 1) & mask;
    slots_[s] = k;
    ++size_;
    return true;
}

bool KeySet::erase(CellKey k) {
    if (k == FREE) {
        if (!has_free_key_) return false;
        has_free_key_ = false;
        --size_;
        return true;
    }
    if (slots_.empty()) return false;
    const size_t mask = slots_.size() - 1;
    size_t s = home(k);
    while (slots_[s] != k) {
        if (slots_[s] == FREE) return false;
        s = (s + 1) & mask;
    }
    // Backward-shift deletion: no tombstones, probe chains stay unbroken.
    size_t i = s;
    for (size_t j = (s + 1) & mask; slots_[j] != FREE; j = (j + 1) & mask) {
        const size_t h = home(slots_[j]);
        // A key stays if its home lies cyclically after the hole i, up to j. With eight slots, i =
        // 6 and j = 1, home 7 stays but home 6 moves into the hole.
        const bool stays = (i <= j) ? (i < h && h <= j) : (i < h || h <= j);
        if (stays) continue;
        slots_[i] = slots_[j];
        i = j;
    }
    slots_[i] = FREE;
    --size_;
    return true;
}

void KeySet::clear() {
    slots_.clear();
    size_ = 0;
    shift_ = 64;
    salt_ = 0;
    has_free_key_ = false;
}

bool operator==(const KeySet& a, const KeySet& b) {
    if (a.size() != b.size()) return false;
    // Members are distinct, so with equal sizes a one-way check is enough.
    for (CellKey k : a) {
        if (!b.contains(k)) return false;
    }
    return true;
}

}  // namespace vm
