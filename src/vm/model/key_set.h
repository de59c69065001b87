#pragma once
// A set of packed cell positions: open addressing over a flat array of keys,
// so a member costs 8-16 bytes and no allocation of its own.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "vm/model/geometry.h"

namespace vm {

class KeySet {
public:
    KeySet() = default;
    KeySet(const KeySet&) = default;
    KeySet& operator=(const KeySet&) = default;
    // A moved-from set is empty.
    KeySet(KeySet&& o) noexcept { swap(o); }
    KeySet& operator=(KeySet&& o) noexcept {
        if (this != &o) {
            clear();
            swap(o);
        }
        return *this;
    }
    void swap(KeySet& o) noexcept {
        slots_.swap(o.slots_);
        std::swap(size_, o.size_);
        std::swap(shift_, o.shift_);
        std::swap(salt_, o.salt_);
        std::swap(has_free_key_, o.has_free_key_);
    }
    KeySet(std::initializer_list<CellKey> keys) {
        for (CellKey k : keys) insert(k);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t count(CellKey k) const { return contains(k) ? 1 : 0; }
    bool contains(CellKey k) const;
    bool insert(CellKey k);  // true when newly added
    // Room for n members without growing.
    void reserve(size_t n) {
        if (n * 2 > slots_.size()) rehash(n * 2);
    }
    void prefetch(CellKey k) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(k)]);
    }
    bool erase(CellKey k);   // true when it was a member
    void clear();

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CellKey;
        using difference_type = std::ptrdiff_t;
        using pointer = const CellKey*;
        using reference = CellKey;
        const_iterator(const KeySet* s, size_t i) : s_(s), i_(i) { skip(); }
        CellKey operator*() const { return i_ < s_->slots_.size() ? s_->slots_[i_] : FREE; }
        const_iterator& operator++() {
            ++i_;
            skip();
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        void skip() {
            while (i_ < s_->slots_.size() && s_->slots_[i_] == FREE) ++i_;
        }
        const KeySet* s_;
        size_t i_;  // slots_.size() stands for the FREE key itself, when a member
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots_.size() + (has_free_key_ ? 1 : 0)}; }

    friend bool operator==(const KeySet& a, const KeySet& b);

private:
    // The key no cell position reaches is the free-slot marker; it is kept
    // aside so that the set still holds any 64-bit value.
    static constexpr CellKey FREE = ~CellKey(0);
    // The key is salted with the table size, then fully mixed: a set filled
    // by walking another one (a journal copying a live set, a rehash) gets
    // its keys in that set's slot order, which must not be an order of home
    // slots here as well, or every insert probes one ever-longer cluster.
    // Only the block of eight rows a key lies in is mixed; the rows of a block
    // take neighbouring slots, so a walk down a column (the usual batch of
    // cells) meets one cache line per eight cells, not one each.
    size_t home(CellKey k) const {
        uint64_t x = (k & ~ROW_IN_BLOCK) ^ salt_;
        x ^= x >> 31;
        x *= 0x7fb5d329728ea185ull;
        x ^= x >> 27;
        x *= 0x81dadef4bc2dd44dull;
        x ^= x >> 33;
        const size_t mask = slots_.size() - 1;
        return (size_t(x >> shift_) + size_t((k & ROW_IN_BLOCK) >> 32)) & mask;
    }
    static constexpr CellKey ROW_IN_BLOCK = CellKey(7) << 32;
    void rehash(size_t capacity);

    std::vector<CellKey> slots_;
    size_t size_ = 0;
    unsigned shift_ = 64;
    uint64_t salt_ = 0;
    bool has_free_key_ = false;
};

}  // namespace vm
