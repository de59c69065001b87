/*
 * A name-to-value table whose slots are only ever appended, while a bound flag tells which of them
 * hold a variable at the moment. bind and intern hand out slots; erase and clear drop the value
 * but leave the name and its slot number in place.
 */
#include "vm/macro/var_table.h"

#include <stdexcept>

namespace vm {

VarTable& VarTable::operator=(const VarTable& o) {
    if (this == &o) return *this;
    slots_.clear();
    index_.clear();
    slots_.reserve(o.slots_.size());
    for (const auto& s : o.slots_) {
        slots_.push_back(std::make_unique<Slot>(*s));
        // The key must view the new slot's own name: a view into `o` would dangle once `o` is
        // gone.
        index_.emplace(slots_.back()->entry.first, static_cast<uint32_t>(slots_.size() - 1));
    }
    bound_ = o.bound_;
    return *this;
}

void VarTable::clear() {
    for (auto& s : slots_) {
        if (s->bound) unbind(*s);
    }
}

Variant& VarTable::at(std::string_view name) {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("VarTable::at");
    return it->second;
}

const Variant& VarTable::at(std::string_view name) const {
    auto it = find(name);
    if (it == end()) throw std::out_of_range("VarTable::at");
    return it->second;
}

size_t VarTable::erase(std::string_view name) { return take(name) ? 1 : 0; }

VarTable::iterator VarTable::erase(iterator it) {
    const size_t i = it.slot();
    unbind(*slots_[i]);
    // The iterator's constructor skips unbound slots, so i + 1 lands on the next variable or on
    // end().
    return {this, i + 1};
}

uint32_t VarTable::intern(const std::string& name) {
    if (uint32_t s = slot_of(name); s != NO_SLOT) return s;
    slots_.push_back(std::make_unique<Slot>(Slot{{name, Variant()}, false}));
    const auto s = static_cast<uint32_t>(slots_.size() - 1);
    index_.emplace(slots_.back()->entry.first, s);
    return s;
}

std::pair<VarTable::iterator, bool> VarTable::bind(const std::string& name) {
    const uint32_t s = intern(name);
    Slot& slot = *slots_[s];
    const bool fresh = !slot.bound;
    if (fresh) {
        slot.bound = true;
        ++bound_;
    }
    return {iterator{this, s}, fresh};
}

}  // namespace vm
