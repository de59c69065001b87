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

void hide_objects(Vm& vm, const std::string& name) {
    CallScratch::HiddenObjects h;
    if (!vm.object_vars.empty()) {
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            h.object = std::move(it->second);
            vm.object_vars.erase(it);
        }
    }
    if (!vm.object_var_types.empty()) {
        if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
            h.type = std::move(it->second);
            vm.object_var_types.erase(it);
        }
    }
    if (!vm.object_arrays.empty()) {
        if (auto it = vm.object_arrays.find(name); it != vm.object_arrays.end()) {
            h.array = std::move(it->second);
            vm.object_arrays.erase(it);
        }
    }
    if (h.object || h.type || h.array) {
        h.name = name;
        vm.call_scratch.hidden.push_back(std::move(h));
    }
}

// What the call left in the object tables under the name goes.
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
            for (const ObjectRef& r : it->second.elements) note_dropped_ref(vm, r);
            vm.object_arrays.erase(it);
        }
    }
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
    const bool objects = any_object_tables(vm);
    for (size_t i = 0; i < names.size(); ++i) {
        VarTable::Slot& slot = vm.globals.slot(names[i].name, locals.slots[i]);
        CallScratch::Saved& saved = sc.saved[sc.top++];
        saved.had = slot.bound;
        saved.tag = slot.tag;
        if (slot.bound) saved.old = std::move(slot.entry.second);
        const uint8_t tag = locals.tags[i];
        slot.tag = tag;
        Variant& value = slot.entry.second;
        // Declared with a built-in type: its empty value; declared or
        // assigned otherwise: Empty; an object, a Type or a name only read:
        // unbound until the procedure gives it a value.
        if (tag != 0 && tag_default(tag, value)) {
            vm.globals.mark_bound(slot);
        } else if (names[i].init == Init::Empty) {
            value = Variant();
            vm.globals.mark_bound(slot);
        } else {
            vm.globals.drop(slot);
        }
        if (objects) hide_objects(vm, names[i].name);
    }
    return mark;
}

void leave_locals(Vm& vm, const ast::Locals& locals, const LocalsMark& mark, bool keep) {
    auto& sc = vm.call_scratch;
    const auto& names = locals.names;
    if (names.empty()) return;
    if (!keep && any_object_tables(vm)) {
        for (const auto& n : names) drop_objects(vm, n.name);
    }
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
        VarTable::Slot& slot = vm.globals.slot(names[i].name, locals.slots[i]);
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
