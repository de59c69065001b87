// Procedure calls: the call-depth guard, binding parameters and the
// procedure's locals (frames.cpp) for the call, the statement loop of a
// procedure with its GoTo and On Error GoTo jumps, and Function results.
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

std::optional<Variant> take_variable(Vm& vm, const std::string& name) { return vm.globals.take(name); }

Status check_call_depth(Vm& vm) {
    const uint64_t frames = vm.call_stack.size();
    if (vm.max_call_depth && frames >= *vm.max_call_depth) {
        return failf(limits::VBA_CALL_DEPTH.message, frames + 1, *vm.max_call_depth);
    }
    const uint64_t internal = vm.max_call_depth ? std::min(*vm.max_call_depth, INTERNAL_MAX_CALL_DEPTH)
                                                : INTERNAL_MAX_CALL_DEPTH;
    if (frames >= internal) {
        return failf(limits::VBA_CALL_DEPTH.message, frames + 1, internal);
    }
    // The native stack decides before it overflows: the limit is then the
    // depth reached so far.
    if (vm.native_stack_base != 0) {
        char here = 0;
        const auto addr = reinterpret_cast<uintptr_t>(&here);
        const size_t used = vm.native_stack_base > addr ? vm.native_stack_base - addr : 0;
        if (used > vm.native_stack_budget) {
            return failf(limits::VBA_CALL_DEPTH.message, frames + 1, frames);
        }
    }
    return {};
}

namespace {

// The arguments meet the value budgets, and the call the memory budget: a
// recursion whose statements finish only after the calls they make would
// otherwise hold every level's arguments before any statement measures.
Status check_args(Vm& vm, std::span<const Variant> args) {
    for (const Variant& a : args) VD_CHECK(check_value(vm, a));
    return check_memory_budget(vm);
}

bool is_object_position(const ObjectArgs* objects, const ArgRefs* refs, size_t i) {
    if (objects) {
        for (const auto& [pos, obj] : *objects)
            if (pos == i) return true;
    }
    if (refs) {
        for (const auto& [pos, name] : refs->arrays)
            if (pos == i) return true;
    }
    return false;
}

// Arrays of objects passed by name: while the call runs, the parameter's name
// holds the caller's array (what that name held waits aside, its objects
// held), and hands it back when the call ends, with what ReDim and Set did
// to it; a ByVal parameter takes a copy.
class ArrayParams {
public:
    ArrayParams(Vm& vm, const std::vector<std::string>& params, const std::vector<bool>& byval, const ArgRefs* refs)
        : vm_(vm) {
        if (!refs) return;
        for (const auto& [pos, caller] : refs->arrays) {
            auto it = vm.object_arrays.find(*caller);
            if (it == vm.object_arrays.end()) continue;
            Entry e{&params[pos], caller, is_byref_param(byval, pos), std::nullopt};
            ObjectArray a = e.byref ? std::move(it->second) : it->second;
            if (e.byref) vm.object_arrays.erase(it);
            if (auto h = vm.object_arrays.find(*e.param); h != vm.object_arrays.end()) {
                for (const ObjectRef& r : h->second.elements) hold_ref(vm, r);
                e.hidden = std::move(h->second);
                vm.object_arrays.erase(h);
            }
            vm.object_arrays[*e.param] = std::move(a);
            entries_.push_back(std::move(e));
        }
    }
    ArrayParams(const ArrayParams&) = delete;
    ArrayParams& operator=(const ArrayParams&) = delete;
    // Before the parameters' other bindings go back.
    void restore() {
        for (size_t i = entries_.size(); i-- > 0;) {
            Entry& e = entries_[i];
            std::optional<ObjectArray> a;
            if (auto it = vm_.object_arrays.find(*e.param); it != vm_.object_arrays.end()) {
                a = std::move(it->second);
                vm_.object_arrays.erase(it);
            }
            if (e.hidden) {
                for (size_t k = e.hidden->elements.size(); k-- > 0;) release_ref(vm_, e.hidden->elements[k]);
                vm_.object_arrays[*e.param] = std::move(*e.hidden);
            }
            if (!a) continue;
            if (e.byref) {
                vm_.object_arrays[*e.caller] = std::move(*a);
            } else {
                for (const ObjectRef& r : a->elements) note_dropped_ref(vm_, r);
            }
        }
        entries_.clear();
    }
    ~ArrayParams() { restore(); }

private:
    struct Entry {
        const std::string* param;
        const std::string* caller;
        bool byref;
        std::optional<ObjectArray> hidden;
    };
    Vm& vm_;
    std::vector<Entry> entries_;
};

// The parameters bound to values hide the object tables' entries of their
// names (a caller's Collection a, where the procedure takes an array a)
// until the call ends.
class ValueParamObjects {
public:
    ValueParamObjects(Vm& vm, const std::vector<std::string>& params, size_t given, const ObjectArgs* objects,
                      const ArgRefs* refs)
        : vm_(vm), mark_(vm.call_scratch.hidden.size()) {
        if (vm.object_vars.empty() && vm.object_var_types.empty() && vm.object_arrays.empty()) return;
        // A parameter given no value (an event's Target, bound beforehand) keeps what its name holds.
        std::vector<const std::string*> names;
        for (size_t i = 0; i < params.size() && i < given; ++i)
            if (!is_object_position(objects, refs, i)) names.push_back(&params[i]);
        mark_ = hide_objects_named(vm, names);
    }
    ValueParamObjects(const ValueParamObjects&) = delete;
    ValueParamObjects& operator=(const ValueParamObjects&) = delete;
    ~ValueParamObjects() { unhide_objects(vm_, mark_); }

private:
    Vm& vm_;
    size_t mark_;
};

// The codes of the parameters' declared types, found once per procedure.
const std::vector<uint8_t>& param_tags(const std::vector<std::optional<std::string>>& types,
                                       std::vector<uint8_t>& tags) {
    if (tags.size() != types.size()) {
        tags.assign(types.size(), 0);
        for (size_t i = 0; i < types.size(); ++i)
            if (types[i]) tags[i] = declared_type_tag(*types[i]);
    }
    return tags;
}

// Each argument becomes its parameter's declared type (ByVal x As Integer
// given 2.6 holds 3), before anything is bound: a conversion that fails is
// the failure of the call.
Status convert_args(const std::vector<uint8_t>& tags, std::span<Variant> args) {
    for (size_t i = 0; i < args.size() && i < tags.size(); ++i)
        if (converts(tags[i])) VD_CHECK(convert_declared(tags[i], args[i]));
    return {};
}

// Saves what each parameter name holds (on the scratch stack, from the
// returned position) and binds the arguments. A parameter that takes an
// object (`objects`) has its scalar set aside and left unbound: the object
// binding (bind_object_params) answers to the name.
size_t bind_params(Vm& vm, const std::vector<std::string>& params, std::vector<NameSlot>& slots,
                   const std::vector<uint8_t>& tags, std::span<Variant> args, const ObjectArgs* objects,
                   const ArgRefs* refs) {
    if (slots.size() != params.size()) slots.assign(params.size(), NO_SLOT);
    auto& scratch = vm.call_scratch;
    const size_t start = scratch.top;
    if (scratch.saved.size() < start + params.size()) scratch.saved.resize(start + params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        VarTable::Slot& slot = vm.globals.slot(params[i], slots[i]);
        CallScratch::Saved& saved = scratch.saved[scratch.top++];
        Variant& value = slot.entry.second;
        // The parameter's declared type holds while the call runs: what the
        // procedure assigns to it converts.
        saved.tag = slot.tag;
        slot.tag = i < tags.size() ? tags[i] : 0;
        // A bound parameter's old value is set aside; an unbound one stays visible.
        saved.had = slot.bound;
        if ((objects || (refs && !refs->arrays.empty())) && is_object_position(objects, refs, i)) {
            if (slot.bound) {
                saved.old = std::move(value);
                vm.globals.drop(slot);
            }
        } else if (i < args.size()) {
            if (slot.bound) saved.old = std::move(value);
            value = std::move(args[i]);
            vm.globals.mark_bound(slot);
        } else if (slot.bound) {
            saved.old = value;
        }
    }
    return start;
}

void restore_params(Vm& vm, const std::vector<std::string>& params, std::vector<NameSlot>& slots, size_t start) {
    auto& scratch = vm.call_scratch;
    for (size_t i = 0; i < params.size(); ++i) {
        VarTable::Slot& slot = vm.globals.slot(params[i], slots[i]);
        CallScratch::Saved& saved = scratch.saved[start + i];
        slot.tag = saved.tag;
        if (saved.had) {
            slot.entry.second = std::move(saved.old);
            vm.globals.mark_bound(slot);
        } else {
            vm.globals.drop(slot);
        }
    }
    scratch.top = start;
}

// Binds the object arguments as object variables of the parameters' names
// (with the declared types), saving what those names held.
std::vector<SavedRuntimeBinding> bind_object_params(Vm& vm, const std::vector<std::string>& params,
                                                    const std::vector<std::optional<std::string>>& types,
                                                    const ObjectArgs& objects) {
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> declared;
    std::vector<RuntimeArg> values;
    for (const auto& [pos, obj] : objects) {
        names.push_back(params[pos]);
        declared.push_back(pos < types.size() ? types[pos] : std::nullopt);
        values.push_back(RuntimeArg{obj});
    }
    return bind_runtime_args(vm, names, declared, std::move(values));
}

// The statement loop of one procedure body. A failure that On Error GoTo
// takes never reaches it: the handler runs where the failure happened
// (exec_stmt), so that Resume can go back there.
Status run_procedure_body(Vm& vm, const ast::Body& body) {
    size_t i = 0;
    while (true) {
        if (vm.pending_goto) {
            std::string label = std::move(*vm.pending_goto);
            vm.pending_goto.reset();
            VD_CHECK(probe_deadline(vm));
            auto at = find_label(body, label);
            // VBA would not compile a jump to no label.
            if (!at) return refusef("GoTo: label '{}' not found", label);
            i = *at;
            continue;
        }
        // Every exit signal ends here: none leaks into the caller's loops.
        if (vm.pending_control) {
            vm.pending_control.reset();
            return {};
        }
        if (i >= body.size()) return {};
        VD_CHECK(vm.exec_stmt(body[i]));
        ++i;
    }
}

// Pushes the frame and module context for the call (the module, how its
// code compares texts, its Option Base) and takes them down on every path out.
struct FrameGuard {
    Vm& vm;
    std::optional<std::string> saved_module;
    bool saved_compare_text;
    int64_t saved_option_base;
    FrameGuard(Vm& v, const std::string& name, const std::optional<std::string>& module, bool compare_text,
               int64_t option_base, const ast::Body& body)
        : vm(v), saved_compare_text(v.compare_text), saved_option_base(v.option_base) {
        vm.call_stack.push_back(CallFrame{name, ErrorMode::Off, std::nullopt, &body});
        saved_module = std::move(vm.current_module);
        vm.current_module = module;
        vm.compare_text = compare_text;
        vm.option_base = option_base;
    }
    ~FrameGuard() {
        vm.current_module = std::move(saved_module);
        vm.compare_text = saved_compare_text;
        vm.option_base = saved_option_base;
        if (!vm.call_stack.empty()) vm.call_stack.pop_back();
    }
};

}  // namespace

Status call_sub(Vm& vm, const ast::SubDef& sub, std::span<Variant> args, ArgRefs* refs, const ObjectArgs* objects,
                bool keep_locals) {
    VD_CHECK(check_call_depth(vm));
    const auto& tags = param_tags(sub.param_types, sub.param_tags);
    VD_CHECK(convert_args(tags, args));
    VD_CHECK(check_args(vm, args));
    const size_t saved = bind_params(vm, sub.params, sub.param_slots, tags, args, objects, refs);
    std::optional<std::vector<SavedRuntimeBinding>> saved_objects;
    if (objects) saved_objects = bind_object_params(vm, sub.params, sub.param_types, *objects);
    ArrayParams arrays(vm, sub.params, sub.param_byval, refs);
    std::optional<ValueParamObjects> hidden(std::in_place, vm, sub.params, args.size(), objects, refs);
    const LocalsMark locals = enter_locals(vm, sub.locals);
    Status st;
    {
        FrameGuard frame(vm, sub.name, sub.module, sub.compare_text, sub.option_base, sub.body);
        st = run_procedure_body(vm, sub.body);
    }
    leave_locals(vm, sub.locals, locals, keep_locals);
    hidden.reset();
    arrays.restore();
    if (refs) take_ref_params(vm, sub.params, &sub.param_slots, *refs, args);
    if (saved_objects) restore_runtime_args(vm, std::move(*saved_objects));
    restore_params(vm, sub.params, sub.param_slots, saved);
    if (refs) return write_back_refs(vm, *refs, args, std::move(st));
    return st;
}

bool returns_object(const Vm& vm, const ast::FuncDef& fn) {
    if (fn.locals.object_result < 0) {
        fn.locals.object_result =
            fn.locals.sets_result || (fn.return_type && is_object_type_name(vm, *fn.return_type)) ? 1 : 0;
    }
    return fn.locals.object_result == 1;
}

// An object result where a value is wanted: a Range gives its value.
Status object_value(Vm& vm, const ObjectRef& obj, Operand& out) {
    if (obj.is_nothing()) return fail("Object variable or With block variable not set");
    if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) {
        // The Function may have written cells since the expression began.
        VD_CHECK(fresh_values(vm));
        out.set(VD_TRY(vm.read_range_ref_value(r->range)));
        return {};
    }
    return fail("Object doesn't support this property or method");
}

namespace {

// While a Function whose result is an object runs, Set F = obj stores the
// result in the object table under its name: the caller's object of that
// name waits aside.
struct ObjectResult {
    Vm& vm;
    const std::string& name;
    std::optional<ObjectRef> outer;
    std::optional<std::string> outer_type;
    ObjectResult(Vm& v, const ast::FuncDef& fn) : vm(v), name(fn.name) {
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            outer = std::move(it->second);
            vm.object_vars.erase(it);
            hold_ref(vm, *outer);
        }
        if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
            outer_type = std::move(it->second);
            vm.object_var_types.erase(it);
        }
        if (fn.return_type && is_object_type_name(vm, *fn.return_type)) vm.object_var_types[name] = *fn.return_type;
    }
    // The result: what the body Set (Nothing when it set none), or none for
    // a Variant Function that gave a value.
    std::optional<ObjectRef> take(bool typed) {
        std::optional<ObjectRef> obj;
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            obj = std::move(it->second);
            vm.object_vars.erase(it);
        } else if (typed) {
            obj = ObjectRef{};
        }
        vm.object_var_types.erase(name);
        // Unheld until the caller stores it.
        if (obj) note_created(vm, *obj);
        return obj;
    }
    ~ObjectResult() {
        vm.object_var_types.erase(name);
        if (outer) {
            release_ref(vm, *outer);
            vm.object_vars[name] = std::move(*outer);
        }
        if (outer_type) vm.object_var_types[name] = std::move(*outer_type);
    }
};

}  // namespace

Status call_function_into(Vm& vm, const ast::FuncDef& fn, std::span<Variant> args, Operand& out, ArgRefs* refs,
                          const ObjectArgs* objects, std::optional<ObjectRef>* object_out) {
    VD_CHECK(check_call_depth(vm));
    const auto& tags = param_tags(fn.param_types, fn.param_tags);
    VD_CHECK(convert_args(tags, args));
    VD_CHECK(check_args(vm, args));
    const size_t saved = bind_params(vm, fn.params, fn.param_slots, tags, args, objects, refs);
    std::optional<std::vector<SavedRuntimeBinding>> saved_objects;
    if (objects) saved_objects = bind_object_params(vm, fn.params, fn.param_types, *objects);
    ArrayParams arrays(vm, fn.params, fn.param_byval, refs);
    // The result lives under the Function's name; an outer call's partial
    // result waits aside until this call ends.
    VarTable::Slot& result = vm.globals.slot(fn.name, fn.result_slot);
    const bool outer_had = result.bound;
    const uint8_t outer_tag = result.tag;
    Variant outer;
    if (outer_had) {
        outer = std::move(result.entry.second);
        vm.globals.drop(result);
    }
    // F = 7.5 in a Function As Long returns 8.
    if (fn.result_tag < 0) fn.result_tag = fn.return_type ? declared_type_tag(*fn.return_type) : 0;
    result.tag = uint8_t(fn.result_tag);
    // The result starts at its type's empty value (As Long: 0), Empty
    // untyped: F = F + 1 reads it before the first assignment.
    if (auto d = fn.return_type ? typed_default(*fn.return_type) : std::optional<Variant>(Variant())) {
        result.entry.second = std::move(*d);
        vm.globals.mark_bound(result);
    }
    std::optional<ObjectResult> object_result;
    if (returns_object(vm, fn)) object_result.emplace(vm, fn);
    std::optional<ValueParamObjects> hidden(std::in_place, vm, fn.params, args.size(), objects, refs);
    const LocalsMark locals = enter_locals(vm, fn.locals);
    Status st;
    {
        FrameGuard frame(vm, fn.name, fn.module, fn.compare_text, fn.option_base, fn.body);
        st = run_procedure_body(vm, fn.body);
    }
    leave_locals(vm, fn.locals, locals);
    hidden.reset();
    arrays.restore();
    std::optional<ObjectRef> obj;
    if (object_result) {
        obj = object_result->take(fn.return_type.has_value());
        object_result.reset();
        if (obj) note_in_flight(vm, *obj);
    }
    if (st.ok()) {
        if (obj) {
            // Held while the arguments go back: a write-back's Set may reclaim.
            hold_ref(vm, *obj);
            if (object_out) {
                *object_out = *obj;
                out.set(Scalar());
            } else {
                st = object_value(vm, *obj, out);
            }
        } else if (result.bound) {
            out.set(std::move(result.entry.second));
        } else {
            out.set(Scalar());
        }
    }
    vm.globals.drop(result);
    if (refs) take_ref_params(vm, fn.params, &fn.param_slots, *refs, args);
    if (saved_objects) restore_runtime_args(vm, std::move(*saved_objects));
    restore_params(vm, fn.params, fn.param_slots, saved);
    result.tag = outer_tag;
    if (outer_had) {
        result.entry.second = std::move(outer);
        vm.globals.mark_bound(result);
    }
    if (refs) st = write_back_refs(vm, *refs, args, std::move(st));
    if (obj) release_ref(vm, *obj);
    // The result left the Function's variable: a temporary of the caller's
    // statement now, beside what the run holds.
    if (st.ok() && !out.is_scalar) st = measure_copy(vm, out.v);
    return st;
}

namespace {

// Inside a class procedure, Me's Function or Property Get of that name:
// whether there is one, and whether it is declared As an object type.
std::optional<bool> me_function_returns_object(const Vm& vm, const std::string& name) {
    const ClassDefinition* def = running_class(vm);
    if (!def) return std::nullopt;
    const std::optional<std::string>* type = nullptr;
    if (auto f = def->functions.find(name); f != def->functions.end()) {
        type = &f->second->return_type;
    } else if (auto g = def->properties[size_t(ast::PropertyKind::Get)].find(name);
               g != def->properties[size_t(ast::PropertyKind::Get)].end()) {
        type = &g->second->return_type;
    } else {
        return std::nullopt;
    }
    return *type && is_object_type_name(vm, **type);
}

}  // namespace

bool is_object_function(const Vm& vm, const std::string& name) {
    if (auto me = me_function_returns_object(vm, name)) return *me;
    auto it = vm.functions.find(name);
    return it != vm.functions.end() && returns_object(vm, *it->second);
}

std::optional<Result<RuntimeArg>> call_object_function(Vm& vm, const std::string& name, const ast::ExprList& args) {
    if (auto is_object = me_function_returns_object(vm, name)) {
        if (!*is_object) return std::nullopt;
        // Groups(k) of a member taking no parameters: the default member of
        // the object it gives takes the arguments.
        const ObjectRef me{ObjectRef::ClassInstance{vm.class_instance_stack.back()}};
        auto obj = member_object(vm, me, name, args);
        if (!obj.ok()) return Result<RuntimeArg>(std::move(obj).failure());
        return Result<RuntimeArg>(RuntimeArg{std::move(*obj)});
    }
    auto it = vm.functions.find(name);
    if (it == vm.functions.end() || !returns_object(vm, *it->second)) return std::nullopt;
    // Held: a nested run that replaces the procedure tables must not free it.
    const std::shared_ptr<const ast::FuncDef> fn = it->second;
    // D(k) of a Function taking no parameters: the default member of the
    // object it gives takes the arguments.
    if (fn->params.empty() && !args.empty()) {
        Operand out;
        std::optional<ObjectRef> obj;
        Status st = call_function_into(vm, *fn, {}, out, nullptr, nullptr, &obj);
        if (!st.ok()) return Result<RuntimeArg>(std::move(st).failure());
        if (!obj) return Result<RuntimeArg>(object_required());
        const HeldRef held(vm, *obj);
        auto item = member_object(vm, *obj, "item", args);
        if (!item.ok()) return Result<RuntimeArg>(std::move(item).failure());
        return Result<RuntimeArg>(RuntimeArg{std::move(*item)});
    }
    ArgRefs refs;
    ObjectArgs objects;
    auto values = eval_call_args(vm, fn->param_byval, fn->param_types, fn->params.size(), args, refs, objects);
    if (!values.ok()) return Result<RuntimeArg>(std::move(values).failure());
    Operand out;
    std::optional<ObjectRef> obj;
    Status st = call_function_into(vm, *fn, *values, out, &refs, objects.empty() ? nullptr : &objects, &obj);
    if (!st.ok()) return Result<RuntimeArg>(std::move(st).failure());
    if (obj) return Result<RuntimeArg>(RuntimeArg{std::move(*obj)});
    return Result<RuntimeArg>(RuntimeArg{out.take()});
}

Result<Variant> call_function(Vm& vm, const ast::FuncDef& fn, std::span<Variant> args, ArgRefs* refs,
                              const ObjectArgs* objects) {
    Operand out;
    VD_CHECK(call_function_into(vm, fn, args, out, refs, objects));
    return out.take();
}

Status run_body_in_frame(Vm& vm, const std::string& name, const std::optional<std::string>& module,
                         bool compare_text, int64_t option_base, const ast::Body& body) {
    FrameGuard frame(vm, name, module, compare_text, option_base, body);
    return run_procedure_body(vm, body);
}

std::optional<size_t> find_label(const ast::Body& body, const std::string& name) {
    for (size_t i = 0; i < body.size(); ++i) {
        const auto* l = body[i].stmt.as<St::Label>();
        if (l && l->name == name) return i;
    }
    return std::nullopt;
}

}  // namespace vm::interp

namespace vm {

Status Vm::call_sub_def(const parser::ast::SubDef& sub, std::vector<Variant> args) {
    return interp::call_sub(*this, sub, args);
}

Result<Variant> Vm::call_func_def(const parser::ast::FuncDef& fn, std::vector<Variant> args) {
    return interp::call_function(*this, fn, args);
}

}  // namespace vm

namespace vm::interp {

std::vector<SavedRuntimeBinding> bind_runtime_args(Vm& vm, const std::vector<std::string>& params,
                                                   const std::vector<std::optional<std::string>>& types,
                                                   std::vector<RuntimeArg> args) {
    std::vector<SavedRuntimeBinding> saved;
    const size_t n = std::min(params.size(), args.size());
    saved.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = params[i];
        SavedRuntimeBinding b{name, std::nullopt, std::nullopt, std::nullopt};
        NameSlot hint = NO_SLOT;
        VarTable::Slot& slot = vm.globals.slot(name, hint);
        if (slot.bound) {
            b.value = std::move(slot.entry.second);
            vm.globals.drop(slot);
        }
        // A value parameter holds its declared type while the call runs.
        b.tag = std::exchange(slot.tag, 0);
        if (i < types.size() && types[i] && std::holds_alternative<Variant>(args[i].value)) {
            slot.tag = declared_type_tag(*types[i]);
        }
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            b.object = std::move(it->second);
            vm.object_vars.erase(it);
        }
        if (b.object) hold_ref(vm, *b.object);
        if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
            b.object_type = std::move(it->second);
            vm.object_var_types.erase(it);
        }
        if (auto* v = std::get_if<Variant>(&args[i].value)) {
            vm.globals[name] = std::move(*v);
        } else {
            note_stored(vm, std::get<ObjectRef>(args[i].value));
            vm.object_vars[name] = std::get<ObjectRef>(std::move(args[i].value));
            if (i < types.size() && types[i]) vm.object_var_types[name] = *types[i];
        }
        saved.push_back(std::move(b));
    }
    return saved;
}

void restore_runtime_args(Vm& vm, std::vector<SavedRuntimeBinding> saved) {
    for (auto& b : saved) {
        vm.globals.erase(b.name);
        NameSlot hint = NO_SLOT;
        vm.globals.slot(b.name, hint).tag = b.tag;
        if (auto it = vm.object_vars.find(b.name); it != vm.object_vars.end()) {
            note_dropped_ref(vm, it->second);
            vm.object_vars.erase(it);
        }
        vm.object_var_types.erase(b.name);
        if (b.value) vm.globals[b.name] = std::move(*b.value);
        if (b.object) {
            release_ref(vm, *b.object);
            vm.object_vars[b.name] = std::move(*b.object);
        }
        if (b.object_type) vm.object_var_types[b.name] = std::move(*b.object_type);
    }
}

Status run_with_body(Vm& vm, WithValue subject, const ast::Body& body) {
    if (const auto* c = std::get_if<WithValue::Collection>(&subject.v)) {
        note_stored(vm, ObjectRef{ObjectRef::Collection{c->id}});
    } else if (const auto* d = std::get_if<WithValue::Dictionary>(&subject.v)) {
        note_stored(vm, ObjectRef{ObjectRef::Dictionary{d->id}});
    } else if (const auto* i = std::get_if<WithValue::Instance>(&subject.v)) {
        note_stored(vm, ObjectRef{ObjectRef::ClassInstance{i->id}});
    }
    vm.with_stack.push_back(std::move(subject));
    // A With body is a block like any other: a jump out of it ends it.
    Status st = run_block(vm, body);
    if (!vm.with_stack.empty()) {
        const WithValue& top = vm.with_stack.back();
        if (!std::holds_alternative<WithValue::Range>(top.v) && !std::holds_alternative<WithValue::Sheet>(top.v)) {
            vm.reclaim_pending = true;
        }
        vm.with_stack.pop_back();
    }
    reclaim_unreachable_collections(vm);
    return st;
}

}  // namespace vm::interp
