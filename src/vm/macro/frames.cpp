// Per-call locals. Variables live in one table per kind, keyed by name; a
// call makes its procedure's locals its own by setting aside what the caller
// holds under those names, starting each local afresh (Empty, or its type's
// empty value), and putting the caller's bindings back when it ends. Names
// the procedure never mentions cannot reach the caller's variables, so the
// caller's frame is invisible to it, and recursion keeps one set per level.
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

using Init = ast::LocalName::Init;

bool any_object_tables(const Vm& vm) {
    return !vm.object_vars.empty() || !vm.object_var_types.empty() || !vm.object_arrays.empty();
}

size_t object_entries(const Vm& vm) {
    return vm.object_vars.size() + vm.object_var_types.size() + vm.object_arrays.size();
}

// The object tables are usually smaller than a procedure's list of locals:
// then each entry is checked against the locals (by its slot in the variable
// table, one hash each) rather than each local looked up in three tables.
bool walk_tables(const Vm& vm, const ast::Locals& locals) {
    return object_entries(vm) <= 3 * locals.names.size();
}

bool is_local(const Vm& vm, const ast::Locals& locals, std::string_view name) {
    const uint32_t s = vm.globals.index_of(name);
    if (s == NO_SLOT) return false;
    for (NameSlot x : locals.slots)
        if (x == s) return true;
    return false;
}

// The set-aside entry of `name` among this call's (from `from` on).
CallScratch::HiddenObjects& hidden_entry(Vm& vm, size_t from, const std::string& name) {
    auto& hidden = vm.call_scratch.hidden;
    for (size_t i = from; i < hidden.size(); ++i)
        if (hidden[i].name == name) return hidden[i];
    hidden.push_back(CallScratch::HiddenObjects{name, std::nullopt, std::nullopt, std::nullopt});
    return hidden.back();
}

// Sets aside what the object tables hold under the locals' names.
void hide_objects(Vm& vm, const ast::Locals& locals, size_t from) {
    if (walk_tables(vm, locals)) {
        for (auto it = vm.object_vars.begin(); it != vm.object_vars.end();) {
            if (!is_local(vm, locals, it->first)) {
                ++it;
                continue;
            }
            hidden_entry(vm, from, it->first).object = std::move(it->second);
            it = vm.object_vars.erase(it);
        }
        for (auto it = vm.object_var_types.begin(); it != vm.object_var_types.end();) {
            if (!is_local(vm, locals, it->first)) {
                ++it;
                continue;
            }
            hidden_entry(vm, from, it->first).type = std::move(it->second);
            it = vm.object_var_types.erase(it);
        }
        for (auto it = vm.object_arrays.begin(); it != vm.object_arrays.end();) {
            if (!is_local(vm, locals, it->first)) {
                ++it;
                continue;
            }
            hidden_entry(vm, from, it->first).array = std::move(it->second);
            it = vm.object_arrays.erase(it);
        }
        return;
    }
    for (const auto& n : locals.names) {
        const std::string& name = n.name;
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            hidden_entry(vm, from, name).object = std::move(it->second);
            vm.object_vars.erase(it);
        }
        if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
            hidden_entry(vm, from, name).type = std::move(it->second);
            vm.object_var_types.erase(it);
        }
        if (auto it = vm.object_arrays.find(name); it != vm.object_arrays.end()) {
            hidden_entry(vm, from, name).array = std::move(it->second);
            vm.object_arrays.erase(it);
        }
    }
}

void drop_array(Vm& vm, const ObjectArray& a) {
    for (const ObjectRef& r : a.elements) note_dropped_ref(vm, r);
}

// What the call left in the object tables under a name goes.
void drop_objects(Vm& vm, const std::string& name) {
    if (!vm.object_vars.empty()) {
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            note_dropped_ref(vm, it->second);
            vm.object_vars.erase(it);
        }
    }
    if (!vm.object_var_types.empty()) vm.object_var_types.erase(name);
    if (!vm.object_arrays.empty()) {
        if (auto it = vm.object_arrays.find(name); it != vm.object_arrays.end()) {
            drop_array(vm, it->second);
            vm.object_arrays.erase(it);
        }
    }
}

// The same for every local of the call.
void drop_local_objects(Vm& vm, const ast::Locals& locals) {
    if (!walk_tables(vm, locals)) {
        for (const auto& n : locals.names) drop_objects(vm, n.name);
        return;
    }
    std::erase_if(vm.object_vars, [&](const auto& e) {
        if (!is_local(vm, locals, e.first)) return false;
        note_dropped_ref(vm, e.second);
        return true;
    });
    std::erase_if(vm.object_var_types, [&](const auto& e) { return is_local(vm, locals, e.first); });
    std::erase_if(vm.object_arrays, [&](const auto& e) {
        if (!is_local(vm, locals, e.first)) return false;
        drop_array(vm, e.second);
        return true;
    });
}

void restore_objects(Vm& vm, CallScratch::HiddenObjects& h) {
    if (h.object) vm.object_vars[h.name] = std::move(*h.object);
    if (h.type) vm.object_var_types[h.name] = std::move(*h.type);
    if (h.array) vm.object_arrays[h.name] = std::move(*h.array);
}

void prepare(const ast::Locals& locals) {
    locals.slots.assign(locals.names.size(), NO_SLOT);
    locals.tags.assign(locals.names.size(), 0);
    for (size_t i = 0; i < locals.names.size(); ++i) {
        if (locals.names[i].init == Init::Typed) locals.tags[i] = declared_type_tag(locals.names[i].type);
    }
}

}  // namespace

LocalsMark enter_locals(Vm& vm, const ast::Locals& locals) {
    auto& sc = vm.call_scratch;
    const LocalsMark mark{sc.top, sc.hidden.size()};
    const auto& names = locals.names;
    if (names.empty()) return mark;
    if (locals.slots.size() != names.size()) prepare(locals);
    if (sc.saved.size() < sc.top + names.size()) sc.saved.resize(sc.top + names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        VarTable::Slot& slot = vm.globals.slot(names[i].name, locals.slots[i]);
        CallScratch::Saved& saved = sc.saved[sc.top++];
        saved.slot = &slot;
        saved.had = slot.bound;
        saved.tag = slot.tag;
        if (slot.bound) {
            saved.old = std::move(slot.entry.second);
            vm.globals.drop(slot);
        }
        // Unbound now, holding Empty. Declared with a built-in type: its
        // empty value; declared or assigned otherwise: Empty; an object, a
        // Type or a name only read: unbound until the procedure sets it.
        const uint8_t tag = locals.tags[i];
        slot.tag = tag;
        if ((tag != 0 && tag_default(tag, slot.entry.second)) || names[i].init == Init::Empty) {
            vm.globals.mark_bound(slot);
        }
    }
    if (any_object_tables(vm)) hide_objects(vm, locals, mark.hidden);
    return mark;
}

void leave_locals(Vm& vm, const ast::Locals& locals, const LocalsMark& mark, bool keep) {
    auto& sc = vm.call_scratch;
    const auto& names = locals.names;
    if (names.empty()) return;
    if (!keep && any_object_tables(vm)) drop_local_objects(vm, locals);
    for (size_t i = sc.hidden.size(); i-- > mark.hidden;) {
        if (keep) drop_objects(vm, sc.hidden[i].name);
        restore_objects(vm, sc.hidden[i]);
    }
    sc.hidden.resize(mark.hidden);
    for (size_t i = names.size(); i-- > 0;) {
        CallScratch::Saved& saved = sc.saved[mark.values + i];
        if (keep && !saved.had) {
            vm.entry_locals.push_back(names[i].name);
            continue;
        }
        VarTable::Slot& slot = *saved.slot;
        slot.tag = saved.tag;
        if (saved.had) {
            slot.entry.second = std::move(saved.old);
            vm.globals.mark_bound(slot);
        } else {
            vm.globals.drop(slot);
        }
    }
    sc.top = mark.values;
}

void drop_stale_locals(Vm& vm) {
    for (const std::string& name : vm.entry_locals) {
        if (vm.module_variables.count(name)) continue;
        NameSlot hint = NO_SLOT;
        VarTable::Slot& slot = vm.globals.slot(name, hint);
        slot.tag = 0;
        vm.globals.drop(slot);
        drop_objects(vm, name);
    }
    vm.entry_locals.clear();
}

}  // namespace vm::interp
