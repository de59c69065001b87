// ByRef arguments: which arguments name a variable of the caller, the copy
// of it that the parameter starts with, and the write-back of the
// parameter's last value when the call ends (ArgRef in runtime_args.h).
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// Gives ByRef parameters their effect by copying values in and back out. eval_call_args evaluates
// the arguments, and for one that names a place of the caller it records an ArgRef in ArgRefs.
// When the call ends, take_ref_params must first collect the parameters' last values while their
// names are still bound; write_back_refs then stores them in the recorded places. Code that runs
// in between can change the caller's variables, so a record holds the argument expression with
// subscripts, a position or an instance id, and the variable is looked up again by name.
ClassInstance* me_instance(Vm& vm) {
    if (vm.class_instance_stack.empty()) return nullptr;
    auto it = vm.class_instances.find(vm.class_instance_stack.back());
    return it == vm.class_instances.end() ? nullptr : &it->second;
}

// Lets element_ref step aside for a name that the running class defines as a Function, since
// name(args) is then a call and not an array element. Outside class code the answer is false.
bool me_has_function(const Vm& vm, const std::string& name) {
    const ClassDefinition* def = running_class(vm);
    return def && def->functions.count(name) != 0;
}

// Only a Range blocks the name; an object variable of another kind still lets var_ref go on to
// Me's field.
bool names_range_variable(const Vm& vm, const std::string& name) {
    if (vm.object_vars.empty()) return false;
    auto it = vm.object_vars.find(name);
    return it != vm.object_vars.end() && it->second.kind() == ObjectRef::Kind::Range;
}

// A name: a variable, else (no Range object of that name, which a read
// takes first) Me's scalar field.
bool var_ref(Vm& vm, const Ex::Var& e, ArgRef& ref, Variant& value) {
    if (const Variant* v = vm.globals.find(e.name, e.slot)) {
        value = *v;
        ref.kind = ArgRef::Kind::Variable;
        return true;
    }
    if (names_range_variable(vm, e.name)) return false;
    if (ClassInstance* me = me_instance(vm)) {
        if (auto f = me->fields.find(e.name); f != me->fields.end()) {
            value = f->second;
            ref.kind = ArgRef::Kind::MeField;
            // The id is kept so that the write-back reaches this same instance, whatever is on top
            // of the stack by then.
            ref.where = vm.class_instance_stack.back();
            return true;
        }
    }
    return false;
}

// name(args): an element of an array variable, once Me's Functions, object
// names and the module's Functions have had the name (as a read takes them).
Result<bool> element_ref(Vm& vm, const Ex::Call& e, ArgRef& ref, Variant& value, std::vector<int64_t>& indices) {
    // Without arguments no element is selected, and a name that starts with '_' is not treated as
    // an array here. False is no error: the argument is then evaluated as an ordinary expression.
    if (e.args.empty() || (!e.name.empty() && e.name[0] == '_') || me_has_function(vm, e.name) ||
        lookup_object_name(vm, e.name) || vm.functions.find(e.name, e.fn_slot)) {
        return false;
    }
    const Variant* var = vm.globals.find(e.name, e.slot);
    if (!var || !(var->is_vba_array() || var->is_array())) return false;
    if (var->is_vba_array()) {
        Subscripts idx;
        VD_CHECK(idx.eval(vm, e.args));
        // The subscripts may have run code that changed the variable.
        var = vm.globals.find(e.name, e.slot);
        if (!var || !var->is_vba_array()) return failf("'{}' is not an array", e.name);
        const auto& a = var->as_vba_array();
        const auto pos = element_position(a, idx.view());
        if (!pos) return vm.vba_array_oob_error_for(e.name, idx.vector(), a.bounds);
        value = a.elements[*pos];
        ref.kind = ArgRef::Kind::ArrayElement;
        // The subscripts of all arguments share one vector, and a ref keeps only where its own
        // begin. For f(a(2, 3), b(5)) the vector is {2, 3, 5}, with first 0 for a and 2 for b;
        // write_back takes as many as the argument has subscripts.
        ref.first = static_cast<uint32_t>(indices.size());
        indices.insert(indices.end(), idx.view().begin(), idx.view().end());
        return true;
    }
    // On this kind of array only the first argument selects the element; further ones are not
    // evaluated here.
    const Variant index = VD_TRY(vm.eval_expr(e.args[0]));
    var = vm.globals.find(e.name, e.slot);
    if (!var || !var->is_array()) return failf("'{}' is not an array", e.name);
    const size_t pos = VD_TRY(flat_position(vm, e.name, index, var->as_array().values.size()));
    value = var->as_array().values[pos];
    ref.kind = ArgRef::Kind::RecordElement;
    // Holds the computed position and not the subscript, so the write-back can index values
    // directly. It checks the size again first, because the array may have shrunk during the call.
    ref.where = pos;
    return true;
}

// p.x, p.x.y on a variable of a user-defined type (no object of that name).
bool record_field_ref(Vm& vm, const std::string& object, std::span<const std::string> path, ArgRef& ref,
                      Variant& value) {
    if (object == "me" || lookup_object_name(vm, object) || names_workbook(verdamo_types::ascii_lower(object)) ||
        !holds_record(vm, object)) {
        return false;
    }
    const Variant* cur = &vm.globals.at(object);
    for (const auto& m : path) {
        // For p.x.y the walk goes from p to x to y. A missing member, or a step into something
        // that is not a record, ends it, and the parameter starts Empty. The argument still counts
        // as a reference, so the write-back will set that path.
        cur = cur->is_record() ? cur->as_record().find(m) : nullptr;
        if (!cur) break;
    }
    value = cur ? *cur : Variant();
    ref.kind = ArgRef::Kind::RecordField;
    return true;
}

// r(i).x on an array of records.
Result<bool> record_item_field_ref(Vm& vm, const Ex::CallMember& e, ArgRef& ref, Variant& value) {
    if (e.args.empty()) return false;
    if (auto it = vm.globals.find(e.name); it == vm.globals.end() || !it->second.is_array()) return false;
    const Variant index = VD_TRY(vm.eval_expr(e.args[0]));
    auto it = vm.globals.find(e.name);
    if (it == vm.globals.end() || !it->second.is_array()) return failf("'{}' is not an array", e.name);
    const auto& values = it->second.as_array().values;
    const size_t pos = VD_TRY(flat_position(vm, e.name, index, values.size()));
    const Variant& elem = values[pos];
    // An element that is not a record has no member to read, so the parameter starts with the
    // element itself; write_back turns such an element into a record before it sets the member.
    if (!elem.is_record()) {
        value = elem;
    } else {
        const Variant* m = elem.as_record().find(e.member);
        value = m ? *m : Variant();
    }
    ref.kind = ArgRef::Kind::RecordItemField;
    ref.where = pos;
    return true;
}

// Finds the target again from the argument expression, because the call may have replaced or
// resized the variable. Subscripts are not evaluated a second time, so any side effects they have
// happen once. The value is moved from, even though it belongs to the caller's store.
Status write_back(Vm& vm, const ArgRef& ref, const std::vector<int64_t>& indices, Variant& value) {
    const Ex& arg = *ref.arg;
    switch (ref.kind) {
        case ArgRef::Kind::Variable: {
            const auto& e = *arg.as<Ex::Var>();
            return store_variable(vm, vm.globals.slot(e.name, e.slot), std::move(value));
        }
        case ArgRef::Kind::MeField: return set_class_field(vm, ref.where, arg.as<Ex::Var>()->name, std::move(value));
        case ArgRef::Kind::ArrayElement: {
            const auto& e = *arg.as<Ex::Call>();
            const std::span<const int64_t> idx(indices.data() + ref.first, e.args.size());
            VarTable::Slot& slot = vm.globals.slot(e.name, e.slot);
            if (!slot.bound || !slot.entry.second.is_vba_array()) return failf("'{}' is not an array", e.name);
            auto& a = slot.entry.second.as_vba_array();
            // Checked against the bounds as they are now: if the call shrank an array from 1 To 5
            // to 1 To 3, writing back to a(4) gives the out-of-bounds error.
            const auto pos = element_position(a, idx);
            if (!pos) return vm.vba_array_oob_error_for(e.name, {idx.begin(), idx.end()}, a.bounds);
            return store_converted(slot.tag, a.elements[*pos], std::move(value));
        }
        case ArgRef::Kind::RecordElement: {
            const auto& e = *arg.as<Ex::Call>();
            Variant* var = vm.globals.find(e.name, e.slot);
            if (!var || !var->is_array()) return failf("'{}' is not an array", e.name);
            auto& values = var->as_array().values;
            if (ref.where >= values.size()) return vm.array_oob_error(e.name, int64_t(ref.where), 0, values.size());
            values[ref.where] = std::move(value);
            return {};
        }
        case ArgRef::Kind::RecordField: {
            std::string object;
            std::vector<std::string> path;
            // p.x arrives as a Field and p.x.y as a FieldChain; both are brought to an object and
            // a path, here "p" with {"x"} or {"x", "y"}, so that one nested_set serves both.
            if (const auto* f = arg.as<Ex::Field>()) {
                object = f->object;
                path.push_back(f->member);
            } else {
                const auto& c = *arg.as<Ex::FieldChain>();
                object = c.object;
                path = c.members;
            }
            auto it = vm.globals.find(object);
            if (it == vm.globals.end() || !it->second.is_record()) return object_required();
            return nested_set(it->second, path, 0, std::move(value));
        }
        case ArgRef::Kind::RecordItemField: {
            const auto& e = *arg.as<Ex::CallMember>();
            auto it = vm.globals.find(e.name);
            if (it == vm.globals.end() || !it->second.is_array()) return failf("'{}' is not an array", e.name);
            auto& values = it->second.as_array().values;
            if (ref.where >= values.size()) return vm.array_oob_error(e.name, int64_t(ref.where), 0, values.size());
            Variant& elem = values[ref.where];
            // A plain value in this place is discarded for an empty record, as a member can only
            // be set on a record.
            if (!elem.is_record()) elem = Variant(verdamo_types::Record{});
            return set_record_member(elem.as_record(), e.member, std::move(value));
        }
        // write_back_refs sends these two kinds to write_back_object, so they do not get here from
        // it.
        case ArgRef::Kind::Object:
        case ArgRef::Kind::MeObjectField: break;
    }
    return {};
}

// The argument can be read as a Var without a check, because note_object_arg_ref records these two
// kinds only for plain names.
Status write_back_object(Vm& vm, const ArgRef& ref, ObjectRef obj) {
    const std::string& name = ref.arg->as<Ex::Var>()->name;
    if (ref.kind == ArgRef::Kind::Object) return assign_object_variable(vm, name, std::move(obj));
    return set_class_object_field(vm, ref.where, name, std::move(obj));
}

}  // namespace

// Tries to treat the argument as a place in the caller. On true, value holds the starting copy and
// refs has gained a record; on false, refs is as before and the caller has to evaluate the
// argument itself.
Result<bool> eval_arg_ref(Vm& vm, const Ex& arg, uint32_t param, Variant& value, ArgRefs& refs) {
    ArgRef& ref = refs.push();
    bool found = false;
    if (const auto* e = arg.as<Ex::Var>()) {
        // Parentheses make an argument a mere value: with f((x)) the parameter gets a copy and
        // changes to it do not reach x. The test comes first, so that no lookup or subscript runs
        // for nothing.
        found = !e->in_parens && var_ref(vm, *e, ref, value);
    } else if (const auto* e = arg.as<Ex::Call>()) {
        found = !e->in_parens && VD_TRY(element_ref(vm, *e, ref, value, refs.indices));
    } else if (const auto* e = arg.as<Ex::Field>()) {
        found = !e->in_parens && record_field_ref(vm, e->object, {&e->member, 1}, ref, value);
    } else if (const auto* e = arg.as<Ex::FieldChain>()) {
        found = !e->in_parens && record_field_ref(vm, e->object, e->members, ref, value);
    } else if (const auto* e = arg.as<Ex::CallMember>()) {
        found = !e->in_parens && VD_TRY(record_item_field_ref(vm, *e, ref, value));
    }
    if (!found) {
        refs.pop();
        return false;
    }
    ref.param = param;
    // Only the address is kept, so the expression must outlive refs.
    ref.arg = &arg;
    return true;
}

// Records where an object argument came from, so that a Set on the parameter can be carried back.
// Anything but a bare name is ignored, and an object variable comes before Me's object field of
// the same name.
void note_object_arg_ref(Vm& vm, const Ex& arg, uint32_t param, ArgRefs& refs) {
    const auto* e = arg.as<Ex::Var>();
    if (!e || e->in_parens) return;
    ArgRef::Kind kind;
    uint64_t where = 0;
    if (vm.object_vars.count(e->name)) {
        kind = ArgRef::Kind::Object;
    } else if (ClassInstance* me = me_instance(vm); me && me->object_fields.count(e->name)) {
        kind = ArgRef::Kind::MeObjectField;
        where = vm.class_instance_stack.back();
    } else {
        return;
    }
    ArgRef& ref = refs.push();
    ref.kind = kind;
    ref.param = param;
    ref.arg = &arg;
    ref.where = where;
}

// False means that no argument was produced and the caller should try another way. An object goes
// into objects under its parameter number, with value left Empty as a placeholder. A plain value
// is handed over without recording a reference.
Result<bool> take_object_argument(Vm& vm, const Ex& arg, uint32_t param, const std::optional<std::string>* type,
                                  bool byref, ArgRefs& refs, ObjectArgs& objects, Variant& value) {
    auto a = VD_TRY(parameter_argument(vm, arg, type ? *type : std::optional<std::string>()));
    if (!a) return false;
    if (auto* obj = std::get_if<ObjectRef>(&a->value)) {
        objects.emplace_back(param, std::move(*obj));
        if (byref) note_object_arg_ref(vm, arg, param, refs);
        value = Variant();
    } else {
        value = std::get<Variant>(std::move(a->value));
    }
    return true;
}

// Tries the special ways of passing an argument in turn; false leaves eval_call_args to evaluate
// it as an expression. The order matters: an untyped ByRef parameter looks for a plain variable
// before an object, a typed one the other way round.
Result<bool> module_arg(Vm& vm, const Ex& arg, uint32_t i, bool byref, const std::optional<std::string>* type,
                        ArgRefs& refs, ObjectArgs& objects, Variant& value) {
    // An array of objects by its name: the parameter takes the array itself.
    if (const auto* v = arg.as<Ex::Var>(); v && names_object_array(vm, *v)) {
        // The name is held by pointer into the expression, and the Empty value keeps the
        // argument's place in the list.
        refs.arrays.emplace_back(i, &v->name);
        value = Variant();
        return true;
    }
    const bool typed = type && *type;
    // A variable of the caller for an untyped ByRef parameter: the usual case.
    if (byref && !typed && VD_TRY(eval_arg_ref(vm, arg, i, value, refs))) return true;
    if (may_take_object(vm, arg, type) && VD_TRY(take_object_argument(vm, arg, i, type, byref, refs, objects, value))) {
        return true;
    }
    return byref && typed && VD_TRY(eval_arg_ref(vm, arg, i, value, refs));
}

// Works from left to right and stops at the first failure. The result has one value per argument,
// placeholders for objects and arrays included, so index i stays parameter i. With 2 parameters
// and 3 arguments, the third is just evaluated and gets no reference.
Result<std::vector<Variant>> eval_call_args(Vm& vm, const std::vector<bool>& byval,
                                            const std::vector<std::optional<std::string>>& types, size_t nparams,
                                            const ast::ExprList& args, ArgRefs& refs, ObjectArgs& objects) {
    std::vector<Variant> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        Variant v;
        bool given = false;
        if (i < nparams) {
            // The list of types may be shorter than the parameters; a null pointer then stands for
            // no declared type.
            const std::optional<std::string>* type = i < types.size() ? &types[i] : nullptr;
            given = VD_TRY(module_arg(vm, args[i], uint32_t(i), is_byref_param(byval, i), type, refs, objects, v));
        }
        if (!given) v = VD_TRY(vm.eval_expr(args[i]));
        out.push_back(std::move(v));
    }
    return out;
}

// Must run before the parameters' names are unbound or given back to the caller. store is indexed
// by parameter number, so it needs room for each one recorded in refs. A parameter that is no
// longer bound leaves taken unset, and its write-back is skipped.
void take_ref_params(Vm& vm, const std::vector<std::string>& params, std::vector<NameSlot>* slots, ArgRefs& refs,
                     std::span<Variant> store) {
    for (ArgRef& ref : refs.view()) {
        const std::string& name = params[ref.param];
        if (ref.kind == ArgRef::Kind::Object || ref.kind == ArgRef::Kind::MeObjectField) {
            if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
                // For object kinds first is the index into refs.objects; for an ArrayElement the
                // same field marks the start of its subscripts.
                ref.first = static_cast<uint32_t>(refs.objects.size());
                refs.objects.push_back(it->second);
                // Held until it is back: nothing else may hold it once the
                // parameter goes, and a write-back's Set may run a reclaim pass.
                hold_ref(vm, it->second);
                ref.taken = true;
            }
            continue;
        }
        NameSlot none = ast::NO_NAME_SLOT;
        if (Variant* v = vm.globals.find(name, slots ? (*slots)[ref.param] : none)) {
            // Moved and not copied, so the parameter must not be read after this.
            store[ref.param] = std::move(*v);
            ref.taken = true;
        }
    }
}

// Goes through all refs even when the call or an earlier write-back failed, and returns the first
// error, with the call's own status ahead of the rest. Refs are handled one after another: if x is
// passed for two parameters that end as 1 and 2, the later record decides and x becomes 2.
Status write_back_refs(Vm& vm, ArgRefs& refs, std::span<Variant> store, Status st) {
    for (const ArgRef& ref : refs.view()) {
        if (!ref.taken) continue;
        Status w;
        if (ref.kind == ArgRef::Kind::Object || ref.kind == ArgRef::Kind::MeObjectField) {
            const ObjectRef& obj = refs.objects[ref.first];
            w = write_back_object(vm, ref, obj);
            // Ends the hold from take_ref_params, and does so after the store, whether or not that
            // succeeded; leaving early on an error would keep the object held.
            release_ref(vm, obj);
        } else {
            w = write_back(vm, ref, refs.indices, store[ref.param]);
        }
        if (st.ok() && !w.ok()) st = std::move(w);
    }
    return st;
}

}  // namespace vm::interp
