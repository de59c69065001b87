#pragma once
// The scalar variables of the interpreter: one namespace for the whole run,
// keyed by the lower-case name, read like a map. A name keeps its slot once
// it has been seen: removing a variable only unbinds the slot, so the
// parameters that every call binds and unbinds cost no allocation, and a
// syntax node can remember the slot of its name and reach the value without
// hashing. A remembered slot is checked against the name before use, so it
// may be stale but is never wrong, whichever table it came from.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/variant.h"

namespace vm {

using verdamo_types::Variant;

// A slot no name has: the starting value of a remembered slot.
inline constexpr uint32_t NO_SLOT = UINT32_MAX;

class VarTable {
public:
    using value_type = std::pair<const std::string, Variant>;

private:
    struct Slot {
        value_type entry;
        bool bound = false;
    };

    template <bool Const>
    class Iter {
        using Table = std::conditional_t<Const, const VarTable, VarTable>;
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

    VarTable() = default;
    VarTable(const VarTable& o) { *this = o; }
    VarTable& operator=(const VarTable& o);
    VarTable(VarTable&&) noexcept = default;
    VarTable& operator=(VarTable&&) noexcept = default;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, slots_.size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, slots_.size()}; }

    size_t size() const { return bound_; }
    bool empty() const { return bound_ == 0; }
    // Unbinds every variable; the names keep their slots.
    void clear();

    iterator find(std::string_view name) {
        const uint32_t s = slot_of(name);
        return s != NO_SLOT && slots_[s]->bound ? iterator{this, s} : end();
    }
    const_iterator find(std::string_view name) const {
        const uint32_t s = slot_of(name);
        return s != NO_SLOT && slots_[s]->bound ? const_iterator{this, s} : end();
    }
    size_t count(std::string_view name) const { return find(name) != end() ? 1 : 0; }
    // The bound variable; the name must be bound.
    Variant& at(std::string_view name);
    const Variant& at(std::string_view name) const;
    // The variable, bound to Empty first when unbound.
    Variant& operator[](const std::string& name) { return bind(name).first->second; }
    // Binds the name to Empty unless it is bound; true when it was not.
    std::pair<iterator, bool> try_emplace(const std::string& name) { return bind(name); }
    size_t erase(std::string_view name);
    iterator erase(iterator it);

    // The bound value, or null. `hint` remembers the slot for the next call.
    Variant* find(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        return s && s->bound ? &s->entry.second : nullptr;
    }
    // The variable, bound to Empty first when unbound (operator[] through a hint).
    Variant& bind(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        if (!s) {
            hint = intern(name);
            s = slots_[hint].get();
        }
        if (!s->bound) {
            s->bound = true;
            ++bound_;
        }
        return s->entry.second;
    }
    // Unbinds the name and hands back the value it had, if it was bound.
    std::optional<Variant> take(const std::string& name, uint32_t& hint) {
        Slot* s = hinted(name, hint);
        if (!s || !s->bound) return std::nullopt;
        return unbind(*s);
    }
    std::optional<Variant> take(std::string_view name) {
        const uint32_t s = slot_of(name);
        if (s == NO_SLOT || !slots_[s]->bound) return std::nullopt;
        return unbind(*slots_[s]);
    }

private:
    static bool same(const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
    }
    Slot* hinted(const std::string& name, uint32_t& hint) {
        if (hint < slots_.size() && same(slots_[hint]->entry.first, name)) return slots_[hint].get();
        const uint32_t s = slot_of(name);
        if (s == NO_SLOT) return nullptr;
        hint = s;
        return slots_[s].get();
    }
    uint32_t slot_of(std::string_view name) const {
        auto it = index_.find(name);
        return it == index_.end() ? NO_SLOT : it->second;
    }
    uint32_t intern(const std::string& name);
    std::pair<iterator, bool> bind(const std::string& name);
    Variant unbind(Slot& s) {
        s.bound = false;
        --bound_;
        return std::exchange(s.entry.second, Variant());
    }

    // Slots live on the heap so that the index's keys (views of the slot
    // names) and references to values stay put while the table grows.
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unordered_map<std::string_view, uint32_t> index_;
    size_t bound_ = 0;
};

}  // namespace vm
