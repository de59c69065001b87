// Per-call locals. Variables live in one table per kind, keyed by name; a
// call makes its procedure's locals its own by setting aside what the caller
// holds under those names, starting each local afresh (Empty, or its type's
// empty value), and putting the caller's bindings back when it ends. Names
// the procedure never mentions cannot reach the caller's variables, so the
// caller's frame is invisible to it, and recursion keeps one set per level.
// Static variables have names only their procedure uses, so they stay in the
// tables from call to call, one value however deep the recursion; a class
// procedure's are moved in from its instance and back out again, as are the
// instance's array fields.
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
KeptVariable& hidden_entry(Vm& vm, size_t from, const std::string& name) {
    auto& hidden = vm.call_scratch.hidden;
    for (size_t i = from; i < hidden.size(); ++i)
        if (hidden[i].name == name) return hidden[i].kept;
    hidden.push_back(CallScratch::HiddenObjects{name, {}});
    return hidden.back().kept;
}

// Moves what the object tables hold under `name` into `k`.
void take_objects(Vm& vm, const std::string& name, KeptVariable& k) {
    if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
        k.object = std::move(it->second);
        vm.object_vars.erase(it);
    }
    if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
        k.type = std::move(it->second);
        vm.object_var_types.erase(it);
    }
    if (auto it = vm.object_arrays.find(name); it != vm.object_arrays.end()) {
        k.array = std::move(it->second);
        vm.object_arrays.erase(it);
    }
}

// Takes the entries of one object table under the locals' names out,
// handing each to `take(name, value)`.
template <typename Map, typename Take>
void take_local_entries(const Vm& vm, Map& table, const ast::Locals& locals, Take take) {
    std::erase_if(table, [&](auto& e) {
        if (!is_local(vm, locals, e.first)) return false;
        take(e.first, std::move(e.second));
        return true;
    });
}

// Sets aside what the object tables hold under the locals' names.
void hide_objects(Vm& vm, const ast::Locals& locals, size_t from) {
    if (walk_tables(vm, locals)) {
        take_local_entries(vm, vm.object_vars, locals,
                           [&](const std::string& name, ObjectRef o) { hidden_entry(vm, from, name).object = std::move(o); });
        take_local_entries(vm, vm.object_var_types, locals,
                           [&](const std::string& name, std::string t) { hidden_entry(vm, from, name).type = std::move(t); });
        take_local_entries(vm, vm.object_arrays, locals,
                           [&](const std::string& name, ObjectArray a) { hidden_entry(vm, from, name).array = std::move(a); });
        return;
    }
    for (const auto& n : locals.names) {
        const std::string& name = n.name;
        if (vm.object_vars.count(name) || vm.object_var_types.count(name) || vm.object_arrays.count(name)) {
            take_objects(vm, name, hidden_entry(vm, from, name));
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
    take_local_entries(vm, vm.object_vars, locals, [&](const std::string&, ObjectRef o) { note_dropped_ref(vm, o); });
    take_local_entries(vm, vm.object_var_types, locals, [](const std::string&, std::string) {});
    take_local_entries(vm, vm.object_arrays, locals, [&](const std::string&, ObjectArray a) { drop_array(vm, a); });
}

void restore_objects(Vm& vm, const std::string& name, KeptVariable& k) {
    if (k.object) vm.object_vars[name] = std::move(*k.object);
    if (k.type) vm.object_var_types[name] = std::move(*k.type);
    if (k.array) vm.object_arrays[name] = std::move(*k.array);
}

size_t slot_count(const ast::Locals& locals) { return locals.names.size() + locals.statics.size(); }

const ast::LocalName& local_at(const ast::Locals& locals, size_t i) {
    return i < locals.names.size() ? locals.names[i] : locals.statics[i - locals.names.size()];
}

void prepare(const ast::Locals& locals) {
    locals.slots.assign(slot_count(locals), NO_SLOT);
    locals.tags.assign(slot_count(locals), 0);
    for (size_t i = 0; i < slot_count(locals); ++i) {
        const ast::LocalName& n = local_at(locals, i);
        if (n.init == Init::Typed) locals.tags[i] = declared_type_tag(n.type);
    }
}

// An unbound variable starts: declared with a built-in type, at its empty
// value; declared or assigned otherwise, Empty; an object, a Type or a name
// only read stays unbound until the procedure sets it.
void start_afresh(Vm& vm, VarTable::Slot& slot, uint8_t tag, Init init) {
    slot.tag = tag;
    if ((tag != 0 && tag_default(tag, slot.entry.second)) || init == Init::Empty) vm.globals.mark_bound(slot);
}

// ---- Static variables of class procedures, kept with each instance ----

// Moves what every table holds under `name` into a KeptVariable.
KeptVariable take_all(Vm& vm, const std::string& name, NameSlot& hint) {
    VarTable::Slot& slot = vm.globals.slot(name, hint);
    KeptVariable k;
    k.tag = slot.tag;
    slot.tag = 0;
    if (slot.bound) {
        k.value = std::move(slot.entry.second);
        vm.globals.drop(slot);
    }
    take_objects(vm, name, k);
    return k;
}

// Puts a KeptVariable back into the tables under `name` (which hold nothing there).
void put_all(Vm& vm, const std::string& name, NameSlot& hint, KeptVariable& k) {
    VarTable::Slot& slot = vm.globals.slot(name, hint);
    slot.tag = k.tag;
    if (k.value) {
        slot.entry.second = std::move(*k.value);
        vm.globals.mark_bound(slot);
    }
    restore_objects(vm, name, k);
}

// Keeps `k` with instance `id` under `name`; gone with the instance, it is dropped.
void keep_with_instance(Vm& vm, uint64_t id, const std::string& name, KeptVariable k) {
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) {
        if (k.object) note_dropped_ref(vm, *k.object);
        if (k.array) drop_array(vm, *k.array);
        return;
    }
    if (k.object) note_range_holder(vm.range_instances, vm.class_instances, id, *k.object);
    // An array that may hold ranges counts as holding one.
    if (k.array && admits_range(vm, *k.array))
        note_range_holder(vm.range_instances, vm.class_instances, id, ObjectRef{ObjectRef::Range{}});
    inst->second.statics[name] = std::move(k);
}

// Moves the instance's kept `name` into the tables; false when it keeps none.
bool fetch_from_instance(Vm& vm, uint64_t id, const std::string& name, NameSlot& hint) {
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return false;
    auto it = inst->second.statics.find(name);
    if (it == inst->second.statics.end()) return false;
    put_all(vm, name, hint, it->second);
    inst->second.statics.erase(it);
    return true;
}

// Moves the procedure's Static variables out of the tables into the instance.
void stow_statics(Vm& vm, const ast::Locals& locals, uint64_t id) {
    const size_t base = locals.names.size();
    for (size_t i = 0; i < locals.statics.size(); ++i) {
        const std::string& name = locals.statics[i].name;
        keep_with_instance(vm, id, name, take_all(vm, name, locals.slots[base + i]));
    }
}

// Moves the instance's values of them into the tables; at the procedure's
// first call on the instance they start afresh.
void fetch_statics(Vm& vm, const ast::Locals& locals, uint64_t id) {
    auto inst = vm.class_instances.find(id);
    decltype(ClassInstance::statics) none;
    auto& kept = inst == vm.class_instances.end() ? none : inst->second.statics;
    const size_t base = locals.names.size();
    for (size_t i = 0; i < locals.statics.size(); ++i) {
        const ast::LocalName& n = locals.statics[i];
        VarTable::Slot& slot = vm.globals.slot(n.name, locals.slots[base + i]);
        auto it = kept.find(n.name);
        if (it == kept.end()) {
            start_afresh(vm, slot, locals.tags[base + i], n.init);
            continue;
        }
        KeptVariable& k = it->second;
        slot.tag = k.tag;
        if (k.value) {
            slot.entry.second = std::move(*k.value);
            vm.globals.mark_bound(slot);
        }
        restore_objects(vm, n.name, k);
        kept.erase(it);
    }
}

// The instance whose Static variables of this procedure a call uses: Me for
// a class procedure, none (0) otherwise.
uint64_t statics_owner(const Vm& vm, const ast::Locals& locals) {
    return locals.per_instance && !vm.class_instance_stack.empty() ? vm.class_instance_stack.back() : 0;
}

void enter_statics(Vm& vm, const ast::Locals& locals, LocalsMark& mark) {
    const uint64_t owner = statics_owner(vm, locals);
    if (owner == 0) {
        // A standard module's: started at the first call, kept since.
        const size_t base = locals.names.size();
        for (size_t i = 0; i < locals.statics.size(); ++i) {
            VarTable::Slot& slot = vm.globals.slot(locals.statics[i].name, locals.slots[base + i]);
            if (!slot.bound) start_afresh(vm, slot, locals.tags[base + i], locals.statics[i].init);
        }
        return;
    }
    // Another instance's may be in the tables, from a call of the procedure
    // on it that is running still.
    auto it = vm.static_owners.find(&locals);
    mark.static_owner = it == vm.static_owners.end() ? 0 : it->second;
    if (mark.static_owner == owner) return;
    if (mark.static_owner != 0) stow_statics(vm, locals, mark.static_owner);
    fetch_statics(vm, locals, owner);
    vm.static_owners[&locals] = owner;
}

void leave_statics(Vm& vm, const ast::Locals& locals, const LocalsMark& mark) {
    const uint64_t owner = statics_owner(vm, locals);
    if (owner == 0 || mark.static_owner == owner) return;
    stow_statics(vm, locals, owner);
    if (mark.static_owner != 0) {
        fetch_statics(vm, locals, mark.static_owner);
        vm.static_owners[&locals] = mark.static_owner;
    } else {
        vm.static_owners.erase(&locals);
    }
}

}  // namespace

size_t hide_objects_named(Vm& vm, std::span<const std::string* const> names) {
    auto& hidden = vm.call_scratch.hidden;
    const size_t mark = hidden.size();
    if (!any_object_tables(vm)) return mark;
    for (const std::string* name : names) {
        if (!vm.object_vars.count(*name) && !vm.object_var_types.count(*name) && !vm.object_arrays.count(*name)) continue;
        hidden.push_back(CallScratch::HiddenObjects{*name, {}});
        take_objects(vm, *name, hidden.back().kept);
    }
    return mark;
}

void unhide_objects(Vm& vm, size_t mark) {
    auto& hidden = vm.call_scratch.hidden;
    for (size_t i = hidden.size(); i-- > mark;) {
        // What the call made under the name goes; what it hid comes back.
        drop_objects(vm, hidden[i].name);
        restore_objects(vm, hidden[i].name, hidden[i].kept);
    }
    hidden.resize(std::min(mark, hidden.size()));
}

ArrayFieldsMark enter_array_fields(Vm& vm, uint64_t id) {
    ArrayFieldsMark mark;
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return mark;
    auto def = vm.classes.find(inst->second.class_name);
    if (def == vm.classes.end()) return mark;
    for (const auto& field : def->second.array_fields) {
        const std::string& name = field.first;
        auto owner = vm.array_field_owners.find(name);
        const uint64_t before = owner == vm.array_field_owners.end() ? 0 : owner->second;
        // A call on the instance whose arrays stand there already.
        if (before == id) continue;
        NameSlot hint = NO_SLOT;
        // Another instance of the class is running: its array goes back to it.
        if (before != 0) keep_with_instance(vm, before, name, take_all(vm, name, hint));
        fetch_from_instance(vm, id, name, hint);
        vm.array_field_owners[name] = id;
        mark.moved.emplace_back(&name, before);
    }
    return mark;
}

void leave_array_fields(Vm& vm, uint64_t id, const ArrayFieldsMark& mark) {
    for (size_t i = mark.moved.size(); i-- > 0;) {
        const std::string& name = *mark.moved[i].first;
        const uint64_t before = mark.moved[i].second;
        NameSlot hint = NO_SLOT;
        keep_with_instance(vm, id, name, take_all(vm, name, hint));
        if (before != 0) {
            fetch_from_instance(vm, before, name, hint);
            vm.array_field_owners[name] = before;
        } else {
            vm.array_field_owners.erase(name);
        }
    }
}

LocalsMark enter_locals(Vm& vm, const ast::Locals& locals) {
    auto& sc = vm.call_scratch;
    LocalsMark mark{sc.top, sc.hidden.size()};
    const auto& names = locals.names;
    if (names.empty() && locals.statics.empty()) return mark;
    if (locals.slots.size() != slot_count(locals)) prepare(locals);
    if (!locals.statics.empty()) enter_statics(vm, locals, mark);
    if (names.empty()) return mark;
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
        // Unbound now, holding Empty.
        start_afresh(vm, slot, locals.tags[i], names[i].init);
    }
    if (any_object_tables(vm)) hide_objects(vm, locals, mark.hidden);
    return mark;
}

void leave_locals(Vm& vm, const ast::Locals& locals, const LocalsMark& mark, bool keep) {
    auto& sc = vm.call_scratch;
    const auto& names = locals.names;
    if (!locals.statics.empty()) leave_statics(vm, locals, mark);
    if (names.empty()) return;
    // Objects go with the call even when its values are kept: an entry Sub's
    // objects end with its run, and their Class_Terminate belongs to it.
    if (any_object_tables(vm)) drop_local_objects(vm, locals);
    for (size_t i = sc.hidden.size(); i-- > mark.hidden;) restore_objects(vm, sc.hidden[i].name, sc.hidden[i].kept);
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
