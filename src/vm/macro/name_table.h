#pragma once
// A table keyed by the (lower-case) names of a macro, read like a map: the
// scalar variables, and the procedures of the running module. A name keeps
// its slot once it has been seen: removing an entry only unbinds the slot,
// so the parameters that every call binds and unbinds cost no allocation,
// and a syntax node can remember the slot of its name and reach the entry
// without hashing, for a found name and a missing one alike. A remembered
// slot is checked against the name before use, so it may be stale but is
// never wrong, whichever table it came from.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/variant.h"
#include "types/keyed_hash.h"

namespace vm {

// A slot no name has: the starting value of a remembered slot.
inline constexpr uint32_t NO_SLOT = UINT32_MAX;

template <typename T>
class NameTable {
public:
    using value_type = std::pair<const std::string, T>;

    // `tag`: a byte the owner keeps with the name, bound or not (the
    // variable table: the declared type of the variable).
    struct Slot {
        value_type entry;
        bool bound = false;
        uint8_t tag = 0;
    };

private:
    template <bool Const>
    class Iter {
        using Table = std::conditional_t<Const, const NameTable, NameTable>;
        using Ref = std::conditional_t<Const, const value_type&, value_type&>;
        using Ptr = std::conditional_t<Const, const value_type*, value_type*>;

    public:
        Iter(Table* t, size_t i) : t_(t), i_(i) { skip(); }
        Ref operator*() const { return t_->slots_[i_]->entry; }
        Ptr operator->() const { return &t_->slots_[i_]->entry; }
        Iter& operator++() {
            ++i_;
            skip();
            return *this;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }
        size_t slot() const { return i_; }

    private:
        void skip() {
            while (i_ < t_->slots_.size() && !t_->slots_[i_]->bound) ++i_;
        }
        Table* t_;
        size_t i_;
    };

public:
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    NameTable() = default;
    NameTable(const NameTable& o) { *this = o; }
    NameTable& operator=(const NameTable& o) {
        if (this == &o) return *this;
        slots_.clear();
        index_.clear();
        slots_.reserve(o.slots_.size());
        for (const auto& s : o.slots_) {
            slots_.push_back(std::make_unique<Slot>(*s));
            index_.emplace(slots_.back()->entry.first, static_cast<uint32_t>(slots_.size() - 1));
        }
        bound_ = o.bound_;
        return *this;
    }
    NameTable(NameTable&&) noexcept = default;
    NameTable& operator=(NameTable&&) noexcept = default;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, slots_.size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots_.size()}; }

    size_t size() const { return bound_; }
    bool empty() const { return bound_ == 0; }
    // Unbinds every entry; the names keep their slots.
    void clear() {
        for (auto& s : slots_) {
            if (s->bound) unbind(*s);
        }
    }

    iterator find(std::string_view name) {
        const uint32_t s = slot_of(name);
        return s != NO_SLOT && slots_[s]->bound ? iterator{this, s} : end();
    }
    const_iterator find(std::string_view name) const {
        const uint32_t s = slot_of(name);
        return s != NO_SLOT && slots_[s]->bound ? const_iterator{this, s} : end();
    }
    size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
    // The bound entry; the name must be bound.
    T& at(std::string_view name) {
        auto it = find(name);
        if (it == end()) throw std::out_of_range("NameTable::at");
        return it->second;
    }
    const T& at(std::string_view name) const {
        auto it = find(name);
        if (it == end()) throw std::out_of_range("NameTable::at");
        return it->second;
    }
    // The entry, bound to T() first when unbound.
    T& operator[](const std::string& name) { return bind(name).first->second; }
    // Binds the name to T() unless it is bound; true when it was not.
    std::pair<iterator, bool> try_emplace(const std::string& name) { return bind(name); }
    size_t erase(std::string_view name) { return take(name) ? 1 : 0; }
    iterator erase(iterator it) {
        const size_t i = it.slot();
        unbind(*slots_[i]);
        return {this, i + 1};
    }

    // The bound entry, or null. `hint` remembers the slot for the next call;
    // a name not seen before gets an unbound slot, so that a missing name is
    // found missing as fast the next time.
    T* find(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        return s->bound ? &s->entry.second : nullptr;
    }
    // The entry, bound to T() first when unbound (operator[] through a hint).
    T& bind(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        if (!s->bound) {
            s->bound = true;
            ++bound_;
        }
        return s->entry.second;
    }
    // Unbinds the name and hands back the entry it had, if it was bound.
    std::optional<T> take(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        if (!s->bound) return std::nullopt;
        return unbind(*s);
    }
    std::optional<T> take(std::string_view name) {
        const uint32_t s = slot_of(name);
        if (s == NO_SLOT || !slots_[s]->bound) return std::nullopt;
        return unbind(*slots_[s]);
    }

    // Slot-level access for the procedure runner, which binds and unbinds
    // parameters around every call. A slot stays where it is until the table
    // is assigned to or destroyed; an unbound slot holds T().
    Slot& slot(const std::string& name, uint32_t& hint) { return *hinted(name, hint); }
    void mark_bound(Slot& s) {
        if (!s.bound) {
            s.bound = true;
            ++bound_;
        }
    }
    // The slot of a name, bound or not (NO_SLOT for a name never seen).
    uint32_t index_of(std::string_view name) const { return slot_of(name); }
    // The tag of a name (0 for a name never seen).
    uint8_t tag_of(std::string_view name) const {
        const uint32_t s = slot_of(name);
        return s == NO_SLOT ? 0 : slots_[s]->tag;
    }
    // Unbinds without handing the entry back.
    void drop(Slot& s) {
        if (s.bound) {
            s.bound = false;
            --bound_;
            s.entry.second = T();
        }
    }

private:
    // Names are short: a byte loop beats a call of memcmp.
    static bool same_name(const std::string& a, const std::string& b) {
        const size_t n = a.size();
        if (n != b.size()) return false;
        const char* x = a.data();
        const char* y = b.data();
        for (size_t i = 0; i < n; ++i) {
            if (x[i] != y[i]) return false;
        }
        return true;
    }
    Slot* hinted(const std::string& name, uint32_t& hint) {
        if (hint < slots_.size() && same_name(slots_[hint]->entry.first, name)) return slots_[hint].get();
        hint = intern(name);
        return slots_[hint].get();
    }
    uint32_t slot_of(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? NO_SLOT : it->second;
    }
    uint32_t intern(const std::string& name) {
        if (uint32_t s = slot_of(name); s != NO_SLOT) return s;
        slots_.push_back(std::make_unique<Slot>(Slot{{name, T()}, false, 0}));
        const auto s = static_cast<uint32_t>(slots_.size() - 1);
        index_.emplace(slots_.back()->entry.first, s);
        return s;
    }
    std::pair<iterator, bool> bind(const std::string& name) {
        const uint32_t s = intern(name);
        Slot& slot = *slots_[s];
        const bool fresh = !slot.bound;
        if (fresh) {
            slot.bound = true;
            ++bound_;
        }
        return {iterator{this, s}, fresh};
    }
    T unbind(Slot& s) {
        s.bound = false;
        --bound_;
        return std::exchange(s.entry.second, T());
    }

    // Slots live on the heap so that the index's keys (views of the slot
    // names) and references to entries stay put while the table grows.
    std::vector<std::unique_ptr<Slot>> slots_;
    verdamo_types::KeyedMap<std::string_view, uint32_t> index_;
    size_t bound_ = 0;
};

using VarTable = NameTable<verdamo_types::Variant>;

}  // namespace vm
