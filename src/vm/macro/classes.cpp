// Class modules: definitions and their lookup tables, instances and their
// fields with the Private rule, the calls of Subs, Functions and Property
// procedures on an instance, Implements and interface views.
#include <algorithm>

#include "types/unicode.h"
#include "vba/compile_check.h"
#include "vba/locals.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// Calls on an instance pass through three layers. lookup picks the procedure, through an interface
// when the variable's declared type is one. invoke checks access, result kind and argument count
// and evaluates the arguments. run_proc binds them by name in the variable tables shared with the
// caller, runs the body and puts the old bindings back. Reads and assignments that find no
// procedure fall back to the instance's fields. The top of vm.class_instance_stack is Me, which
// the Private rule and the bare-name functions consult. evaluate_class_constants must see a
// program before make_class_definition freezes it, since new_class_instance reads constants as
// literals.
constexpr std::string_view NOT_SET = "Object variable or With block variable not set";

using verdamo_types::ascii_lower;

// Type names are compared with plain string equality further on, so lowering them is what makes
// those matches ignore case. An absent type stays absent, which keeps "untyped" distinct from any
// name.
void lower_opt(std::optional<std::string>& s) {
    if (s) s = ascii_lower(*s);
}

void lower_all(std::vector<std::optional<std::string>>& types) {
    for (auto& t : types) lower_opt(t);
}

// Get, Let and Set must stay adjacent and in this order: find_proc turns them into an index into
// ClassDefinition::properties by subtracting Get, and make_class_definition fills the same array
// by the parser's property kind.
enum class Member : uint8_t { Sub, Func, Get, Let, Set };

// What the runner needs of a Sub, Function or Property procedure.
struct Proc {
    // The pointers aim into the definition proc_of was given, which the class's shared module
    // owns. Copying a Proc is therefore cheap, but it is valid only while that module lives.
    const std::string* name = nullptr;
    const std::vector<std::string>* params = nullptr;
    // Runs parallel to `params` by position; an element without a value is an untyped parameter,
    // whose argument is bound unconverted.
    const std::vector<std::optional<std::string>>* types = nullptr;
    const std::vector<bool>* byval = nullptr;
    // Two levels of absence: the pointer is null for a Sub, while a Function or Property declared
    // without a type has a pointer to an empty optional. Test both before reading the type name.
    const std::optional<std::string>* ret = nullptr;  // none for a Sub
    const ast::Body* body = nullptr;
    const ast::Locals* locals = nullptr;
    const std::optional<std::string>* module = nullptr;
    bool compare_text = false;
    int64_t option_base = 0;
    bool is_private = false;
    bool via = false;  // reached through an interface view
};

// One template serves Sub, Function and Property definitions because the fields it reads have the
// same names in them. The argument must be the lasting definition, never a temporary, since the
// result keeps addresses of its members.
template <typename Def>
Proc proc_of(const Def& d) {
    Proc p;
    p.name = &d.name;
    p.params = &d.params;
    p.types = &d.param_types;
    p.byval = &d.param_byval;
    if constexpr (!std::is_same_v<Def, ast::SubDef>) p.ret = &d.return_type;
    p.body = &d.body;
    p.locals = &d.locals;
    p.module = &d.module;
    p.compare_text = d.compare_text;
    p.option_base = d.option_base;
    p.is_private = d.visibility == ast::Visibility::Private;
    return p;
}

// Looks only in the class's own table for that kind, by exact key, so names must arrive in lower
// case. It knows nothing of interfaces or of Private; lookup and invoke add those.
std::optional<Proc> find_proc(const ClassDefinition& def, Member m, const std::string& name) {
    switch (m) {
        case Member::Sub:
            if (auto it = def.subs.find(name); it != def.subs.end()) return proc_of(*it->second);
            return std::nullopt;
        case Member::Func:
            if (auto it = def.functions.find(name); it != def.functions.end()) return proc_of(*it->second);
            return std::nullopt;
        default: {
            // Sub is 0, Func 1 and Get 2, so Let, which is 3, gives 3 - 2 = 1, the second table.
            const auto& table = def.properties[size_t(m) - size_t(Member::Get)];
            if (auto it = table.find(name); it != table.end()) return proc_of(*it->second);
            return std::nullopt;
        }
    }
}

// Meant for the three property kinds only: anything other than Get or Let comes out as "Set", so
// missing_message deals with Sub and Func before it calls this.
const char* kind_name(Member m) {
    switch (m) {
        case Member::Get: return "Get";
        case Member::Let: return "Let";
        default: return "Set";
    }
}

std::string missing_message(Member m, const std::string& name) {
    if (m == Member::Sub) return fmt::format("Class method '{}' not found", name);
    if (m == Member::Func) return fmt::format("Class function '{}' not found", name);
    return fmt::format("Property '{} {}' not found", kind_name(m), name);
}

// Resolves an id in two steps, id to instance and instance to class. An id whose instance is gone
// reads as an unset object variable, so callers need no separate liveness check. The pointer
// refers to the entry in vm.classes, not to a copy.
Result<const ClassDefinition*> instance_class(const Vm& vm, uint64_t id) {
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return fail(std::string(NOT_SET));
    auto def = vm.classes.find(inst->second.class_name);
    if (def == vm.classes.end()) return failf("Class '{}' is not registered", inst->second.class_name);
    return &def->second;
}

// A lookup that may find nothing: the caller picks the next form or reports `missing`.
struct Lookup {
    std::optional<Proc> proc;
    // Filled only when `proc` is empty. Callers that try several kinds keep the message of the
    // form they consider primary and report that one if every form fails.
    std::string missing;
};

// Not finding the member is an ordinary answer with its message in `missing`; a failure is
// returned only when the instance, its class or the viewed interface cannot be resolved. That
// difference lets callers go on to the next kind after a miss yet stop at once on a broken object.
Result<Lookup> lookup(const Vm& vm, uint64_t id, Member m, const std::string& name,
                      const std::optional<std::string>& static_type) {
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    const auto view = interface_view(vm, id, static_type);
    if (!view) {
        if (auto p = find_proc(*def, m, name)) return Lookup{p, {}};
        return Lookup{std::nullopt, missing_message(m, name)};
    }
    auto iface = vm.classes.find(*view);
    if (iface == vm.classes.end()) return failf("Interface '{}' is not registered", *view);
    // Through an interface variable only what the interface declares is visible, in the same kind.
    // A member that the class has but the interface lacks is reported missing here, before the
    // class is even searched.
    if (!find_proc(iface->second, m, name)) {
        const char* what = m == Member::Sub ? "Sub" : m == Member::Func ? "Function" : "Property";
        return Lookup{std::nullopt, fmt::format("Interface '{}' has no {} '{}'", *view, what, name)};
    }
    // For the view "ishape" and the name "area" this tries "ishape_area" and then plain "area".
    // The helper `implementation` uses the same order, and the two must agree, or the procedure
    // that was validated would not be the one that runs.
    auto p = find_proc(*def, m, *view + "_" + name);
    if (!p) p = find_proc(*def, m, name);
    if (!p) {
        const char* what = m == Member::Sub ? "method" : m == Member::Func ? "function" : "property";
        return Lookup{std::nullopt, fmt::format("Class {} '{}.{}' not found", what, *view, name)};
    }
    // VBA classes usually declare their implementations Private (Private Sub IShape_Area), so
    // invoke uses this mark to leave out the access check that would otherwise refuse them.
    p->via = true;
    return Lookup{p, {}};
}

// A Dictionary (As Scripting.Dictionary) is an object here too: a Property
// Get or Function of that type gives it with Set.
bool is_object_type(const Vm& vm, const std::optional<std::string>& t) { return t && is_object_type_name(vm, *t); }

using CallResult = std::variant<std::monostate, Variant, ObjectRef>;
// Tells run_proc where the result will be: Scalar takes it from the globals, Object from
// object_vars, and None sets up no result variable at all, as for a Sub, Property Let or Property
// Set.
enum class Want : uint8_t { None, Scalar, Object };

// Binds, runs the body with the instance as Me, takes the result and restores
// every binding the call touched, also after a failure.
Result<CallResult> run_proc(Vm& vm, uint64_t id, const Proc& p, std::vector<RuntimeArg> args, Want want,
                            ArgRefs& refs) {
    // Everything down to the argument conversion may return early because no binding has changed
    // yet. From enter_array_fields on, an early return would leave the caller's variables
    // replaced.
    VD_CHECK(check_call_depth(vm));
    // As a module procedure's call: the memory budget before the frame grows.
    VD_CHECK(check_memory_budget(vm));
    const std::string& name = *p.name;
    // Each value argument becomes its parameter's declared type before
    // anything is bound.
    for (size_t i = 0; i < args.size() && i < p.types->size(); ++i) {
        // Object arguments are passed over here. A value that cannot become the declared type ends
        // the call before the body starts.
        auto* v = std::get_if<Variant>(&args[i].value);
        if (v && (*p.types)[i]) VD_CHECK(convert_declared(declared_type_tag(*(*p.types)[i]), *v));
    }
    // The instance's array fields first: parameters and locals hide them.
    const ArrayFieldsMark fields = enter_array_fields(vm, id);
    std::vector<SavedRuntimeBinding> saved = bind_runtime_args(vm, *p.params, *p.types, std::move(args));
    // The address of the local vector is published, so the result binding appended below is seen
    // through it too. It has to be popped before `saved` is moved away.
    vm.call_scratch.class_saved.push_back(&saved);
    // The result is an ordinary variable with the procedure's own name, so whatever has that name
    // now must be set aside first. In a recursive function that is the outer call's half-built
    // result: while Fact(3) runs Fact(2), the value of the outer Fact waits in `saved`.
    if (want != Want::None) {
        SavedRuntimeBinding b{name, take_variable(vm, name), std::nullopt, std::nullopt};
        // The result holds its declared type (Get Total() As Long).
        NameSlot hint = NO_SLOT;
        VarTable::Slot& result = vm.globals.slot(name, hint);
        // The old tag is cleared as well as saved; otherwise an untyped result, or an object one,
        // would inherit the declared type of an unrelated variable of the same name.
        b.tag = std::exchange(result.tag, 0);
        if (want == Want::Scalar && p.ret && *p.ret) result.tag = declared_type_tag(**p.ret);
        if (want == Want::Object) {
            // Once moved out, the object is no longer in the variable table, so it is held
            // explicitly to survive any reclaim pass during the body.
            if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
                b.object = std::move(it->second);
                vm.object_vars.erase(it);
                hold_ref(vm, *b.object);
            }
            if (auto it = vm.object_var_types.find(name); it != vm.object_var_types.end()) {
                b.object_type = std::move(it->second);
                vm.object_var_types.erase(it);
            }
            // The double dereference relies on invoke, which lets Want::Object through only when
            // the procedure has a declared return type and that type is an object type.
            vm.object_var_types[name] = **p.ret;
        } else {
            // Empty untyped, or the type's empty value: read before it is set.
            const std::optional<Variant> d = p.ret && *p.ret ? typed_default(**p.ret) : Variant();
            // A type without a default value leaves the variable unset; if the body does not
            // assign it either, the result is read as Empty below.
            if (d) vm.globals[name] = *d;
        }
        // Kept with the parameters' bindings so that the single restore below puts back both.
        saved.push_back(std::move(b));
    }
    // Me first: the procedure's Static variables are the instance's.
    vm.class_instance_stack.push_back(id);
    const LocalsMark locals = enter_locals(vm, *p.locals);
    // The status is kept rather than returned: the locals, the Me stack, the result variable and
    // the bindings must be undone in either case, and only after that is a failure passed on.
    Status st = run_body_in_frame(vm, name, *p.module, p.compare_text, p.option_base, *p.body);
    leave_locals(vm, *p.locals, locals);
    vm.class_instance_stack.pop_back();
    CallResult out;
    if (want == Want::Scalar) {
        // The result is removed from the table even when the body failed, so that the restore
        // finds the name free. A result that was never set becomes Empty.
        out = take_variable(vm, name).value_or(Variant());
    } else if (want == Want::Object) {
        ObjectRef obj;
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) {
            obj = std::move(it->second);
            vm.object_vars.erase(it);
        }
        vm.object_var_types.erase(name);
        // Unheld until the caller stores it.
        note_created(vm, obj);
        out = std::move(obj);
    }
    std::vector<Variant> last;
    // The parameters' final values are read while they are still bound, but written to the
    // caller's variables only after the restore. With Sub Inc(x) called as obj.Inc x, both
    // variables are named x: writing earlier would hit the parameter, and the restore would then
    // bring back the caller's old value.
    if (!refs.empty()) {
        last.resize(p.params->size());
        take_ref_params(vm, *p.params, nullptr, refs, last);
    }
    // Must come before the next line moves `saved`, because the entry points at that vector.
    vm.call_scratch.class_saved.pop_back();
    // Undone in reverse order of entry: the parameters go first, as they were bound on top of the
    // array fields and may hide one of the same name.
    restore_runtime_args(vm, std::move(saved));
    leave_array_fields(vm, id, fields);
    if (!refs.empty()) {
        // The object result waits held while the arguments go back (a
        // write-back's Set may run a reclaim pass).
        const ObjectRef* result = std::get_if<ObjectRef>(&out);
        if (result) hold_ref(vm, *result);
        // The write-back receives the body's status and returns the one to report, so it takes
        // place after a failed body as well.
        st = write_back_refs(vm, refs, last, std::move(st));
        if (result) release_ref(vm, *result);
    }
    if (!st.ok()) return std::move(st).failure();
    return out;
}

// The arguments in order; the ByRef ones that name a variable (or, for an
// object parameter, an object variable) go to `refs` as well.
Result<std::vector<RuntimeArg>> eval_args(Vm& vm, const Proc& p, const ast::ExprList& args, ArgRefs& refs) {
    std::vector<RuntimeArg> out;
    // One place more than the written arguments, for the value that invoke appends on a Property
    // Let or Set.
    out.reserve(args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::optional<std::string> none;
        // `type` may refer to `none`, so `none` has to live as long as the loop body does.
        const std::optional<std::string>& type = i < p.types->size() ? (*p.types)[i] : none;
        const bool byref = i < p.params->size() && is_byref_param(*p.byval, i);
        if (const auto* v = args[i].as<Ex::Var>(); v && names_object_array(vm, *v)) {
            return not_supported(vm, fmt::format("Passing an array of objects ('{}') to a class procedure", parser::shown_name(v->name)),
                                 "pass a Collection of the objects, or call a procedure of a standard module");
        }
        std::optional<RuntimeArg> a;
        // Objects are tried first, guided by the parameter's declared type. What comes back may
        // still be a plain value, which then gets the same check as any scalar argument.
        if (may_take_object(vm, args[i], &type)) a = VD_TRY(parameter_argument(vm, args[i], type));
        if (a) {
            if (std::holds_alternative<ObjectRef>(a->value)) {
                if (byref) note_object_arg_ref(vm, args[i], static_cast<uint32_t>(i), refs);
            } else {
                VD_CHECK(check_value(vm, std::get<Variant>(a->value)));
            }
            out.push_back(std::move(*a));
            continue;
        }
        Variant v;
        // When the argument is not something that can be written back to, such as a sum or a
        // literal, this yields false and the expression is evaluated by value below. A ByRef
        // parameter thus accepts any expression, and only real variables are entered in `refs`.
        if (byref && VD_TRY(eval_arg_ref(vm, args[i], static_cast<uint32_t>(i), v, refs))) {
            VD_CHECK(check_value(vm, v));
            out.push_back(RuntimeArg{std::move(v)});
            continue;
        }
        v = VD_TRY(vm.eval_expr(args[i]));
        VD_CHECK(check_value(vm, v));
        out.push_back(RuntimeArg{std::move(v)});
    }
    return out;
}

// The checks of one call family, then argument evaluation and the run.
Result<CallResult> invoke(Vm& vm, uint64_t id, const Proc& p, Member m, Want want, const ast::ExprList& args,
                          std::optional<RuntimeArg> value = std::nullopt) {
    const std::string& name = *p.name;
    // Two kinds of call skip the Private rule: implementations reached through an interface, and
    // the two lifetime events, which are normally declared Private although they are run from
    // outside the class.
    if (!p.via && !(m == Member::Sub && (name == "class_initialize" || name == "class_terminate"))) {
        VD_CHECK(enforce_access(vm, id, name, p.is_private));
    }
    const size_t nparams = p.params->size();
    const bool returns_object = p.ret && is_object_type(vm, *p.ret);
    switch (m) {
        case Member::Sub: break;
        case Member::Func:
            // A Function that returns an object has its result in object_vars, where a scalar read
            // would not find it. The mismatch is refused here, before any argument is evaluated
            // and its side effects happen.
            if (want == Want::Scalar && returns_object) return failf("Object Function '{}' requires Set", name);
            if (want == Want::Object && !returns_object) {
                return failf("Class function '{}' does not return an object", name);
            }
            break;
        case Member::Get:
            if (want == Want::Scalar && returns_object) return failf("Object Property Get '{}' requires Set", name);
            if (want == Want::Object && !returns_object) return failf("Property Get '{}' does not return an object", name);
            if (args.size() != nparams) {
                return failf("Property Get '{}' expects {} argument(s), got {}", name, nparams, args.size());
            }
            break;
        case Member::Let:
        case Member::Set: {
            // The last parameter of a Let or Set receives the assigned value, so it does not count
            // as an index. Property Let Item(k, v) has two parameters and expects one argument, as
            // in obj.Item(k) = v.
            const size_t index_count = nparams ? nparams - 1 : 0;
            if (args.size() != index_count) {
                return failf("Property {} '{}' expects {} index argument(s), got {}", kind_name(m), name, index_count,
                             args.size());
            }
            const std::optional<std::string> last = nparams ? p.types->back() : std::nullopt;
            if (m == Member::Let && is_object_type(vm, last)) {
                return failf("Object property '{}' requires Property Set", name);
            }
            if (m == Member::Set) {
                if (!is_object_type(vm, last)) return failf("Property Set '{}' requires an object parameter", name);
                // Reading the value as an ObjectRef is sound because Member::Set comes only from
                // set_class_member, which always passes one. A new caller has to do the same, or
                // std::get throws.
                if (!object_ref_matches_type(vm, std::get<ObjectRef>(value->value), *last)) {
                    return failf("Property Set '{}' requires '{}'", name, *last);
                }
            }
            break;
        }
    }
    // Sub and Function are counted here, properties in their own cases above. Either way the count
    // is settled before the arguments are evaluated.
    if ((m == Member::Sub || m == Member::Func) && args.size() != nparams) {
        return failf("'{}' expects {} argument(s), got {}", name, nparams, args.size());
    }
    ArgRefs refs;
    std::vector<RuntimeArg> bound = VD_TRY(eval_args(vm, p, args, refs));
    // Appended after the index arguments so that it lands in the last parameter. It never went
    // through eval_args, so nothing is written back to the expression it came from.
    if (value && nparams) bound.push_back(std::move(*value));
    CallResult out = VD_TRY(run_proc(vm, id, p, std::move(bound), want, refs));
    if (const auto* o = std::get_if<ObjectRef>(&out)) note_in_flight(vm, *o);
    // The declared type can only be tested after the run, since the body may have assigned an
    // object of another class. The body's side effects remain even when this fails.
    if (want == Want::Object && !object_ref_matches_type(vm, std::get<ObjectRef>(out), **p.ret)) {
        if (m == Member::Func) return failf("Class function '{}' must return '{}'", name, **p.ret);
        return failf("Property Get '{}' must return '{}'", name, **p.ret);
    }
    return out;
}

// The extraction cannot meet another alternative: for Want::Scalar run_proc fills the result with
// a Variant on every successful path. invoke_object relies on the same rule for ObjectRef.
Result<Variant> invoke_scalar(Vm& vm, uint64_t id, const Proc& p, Member m, const ast::ExprList& args) {
    CallResult r = VD_TRY(invoke(vm, id, p, m, Want::Scalar, args));
    return std::get<Variant>(std::move(r));
}

Result<ObjectRef> invoke_object(Vm& vm, uint64_t id, const Proc& p, Member m, const ast::ExprList& args) {
    CallResult r = VD_TRY(invoke(vm, id, p, m, Want::Object, args));
    return std::get<ObjectRef>(std::move(r));
}

// Gives null rather than an error because callers differ: reachable_field reports an unknown name,
// while me_declares_field just answers no.
const ast::ClassFieldDef* field_def(const ClassDefinition& def, const std::string& name) {
    auto it = def.fields.find(name);
    return it == def.fields.end() ? nullptr : it->second;
}

// Decides which map of the instance holds the field: object_fields when true, `fields` when false.
// Arrays are ruled out first, since even an array of objects is kept in `statics`. Creating,
// reading and assigning must all use this one test.
bool is_object_field(const Vm& vm, const ast::ClassFieldDef& f) {
    return !f.array && f.type_name && is_object_type_name(vm, *f.type_name);
}

// An array field is Private (no Public one compiles): its class reaches it
// by its name, vals(i), not through an object, Me.vals or other.vals.
Failure array_field_refused(const Vm& vm, const std::string& name) {
    return not_supported(vm, fmt::format("The array field '{}' through an object", name),
                         fmt::format("inside the class use {0}(i), and give the class a Property Get for {0}'s "
                                     "elements",
                                     name));
}

// The field `name` as obj.name reaches it: declared, passing the Private
// rule, and no array.
Result<const ast::ClassFieldDef*> reachable_field(const Vm& vm, uint64_t id, const std::string& name) {
    // The order of the tests decides the message: an unknown name first, then the Private rule,
    // then the array refusal. Code outside the class therefore hears that a private array is
    // Private, not how to index it.
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    const ast::ClassFieldDef* f = field_def(*def, name);
    if (!f) return failf("Class member '{}' not found", name);
    VD_CHECK(enforce_access(vm, id, name, f->visibility == ast::Visibility::Private));
    if (f->array) return array_field_refused(vm, name);
    return f;
}

// obj.vals(i) of an array field: the refusal above, after the Private rule.
Status array_field_named(const Vm& vm, uint64_t id, const std::string& name) {
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    const ast::ClassFieldDef* f = field_def(*def, name);
    // For an array field reachable_field always fails, with either the Private message or the
    // refusal, so the line serves only to pass that failure on. Other names go through without
    // complaint.
    if (f && f->array) VD_TRY(reachable_field(vm, id, name));
    return {};
}

const ast::ExprList NO_ARGS;

// Compares two declared types: both absent, or both present and equal.
bool same_types(const std::vector<std::optional<std::string>>& a, const std::vector<std::optional<std::string>>& b) {
    return a == b;
}

// Copies and sorts the keys so that a walk over the map, and with it the first error found, does
// not depend on the map's own order.
template <typename Map>
std::vector<std::string> sorted_keys(const Map& m) {
    std::vector<std::string> keys;
    keys.reserve(m.size());
    for (const auto& [k, v] : m) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Tries "iface_member" before the bare name, the same preference as lookup. The tables hold
// pointers, so null stands for "not implemented".
template <typename Map>
auto implementation(const Map& m, const std::string& iface, const std::string& member) -> decltype(m.begin()->second) {
    if (auto it = m.find(iface + "_" + member); it != m.end()) return it->second;
    if (auto it = m.find(member); it != m.end()) return it->second;
    return nullptr;
}

}  // namespace

// Works in stages whose order matters. The program is owned by value and edited first: names
// lowered, array fields renamed, locals assigned, each procedure stamped with its module. It is
// then moved into a shared const object, and only after that are the lookup tables built, because
// they store addresses of its elements.
ClassDefinition make_class_definition(ast::Program program, const std::string& name, const parser::LocalScope& outside) {
    const std::optional<std::string> module(name);
    for (auto& f : program.fields) {
        f.name = ascii_lower(f.name);
        lower_opt(f.type_name);
    }
    // Inside its procedures the instance's fields, properties and procedures
    // answer to their bare names: an assignment there reaches them.
    parser::NameSet members;
    for (const auto& f : program.fields) members.insert(f.name);
    for (const auto& c : program.constants) members.insert(c.name);
    for (const auto& s : program.subs) members.insert(s.name);
    for (const auto& f : program.functions) members.insert(f.name);
    for (const auto& p : program.properties) members.insert(p.name);
    // A copy of the caller's scope, because it is pointed at sets local to this function. Those
    // sets must outlive the assign_module_locals call, and the scope must not be kept afterwards.
    parser::LocalScope scope = outside;
    scope.members = &members;
    // An array field stands in the variable tables under its name of its
    // own while the instance's procedures run (enter_array_fields): to them
    // it is a module variable.
    parser::name_array_fields(program, name);
    parser::NameSet with_arrays;
    // Copied because names are removed and added below, which must not reach the caller's set.
    // Without a shared set outside, it starts empty.
    if (outside.shared) with_arrays = *outside.shared;
    // The class's own fields come before a standard module's variables of
    // their names: inside its procedures those are out of sight.
    for (const auto& f : program.fields) with_arrays.erase(f.name);
    for (const auto& c : program.constants) with_arrays.erase(c.name);
    // Added after the removals above and under the same array_field_name key that def.array_fields
    // uses, so procedures and instances agree on where the array is.
    for (const auto& f : program.fields)
        if (f.array) with_arrays.insert(parser::array_field_name(name, f.name));
    scope.shared = &with_arrays;
    parser::assign_module_locals(program, scope, name, true);
    for (auto& s : program.subs) {
        s.module = module;
        lower_all(s.param_types);
    }
    for (auto& f : program.functions) {
        f.module = module;
        lower_all(f.param_types);
        lower_opt(f.return_type);
    }
    for (auto& p : program.properties) {
        p.module = module;
        lower_all(p.param_types);
        lower_opt(p.return_type);
    }
    // vm.classes is searched with these names directly, and interface_view compares them with a
    // lower-case type name.
    for (auto& i : program.implements) i = ascii_lower(i);
    ClassDefinition def;
    def.name = name;
    def.display_name = program.module_name.value_or(name);
    auto shared = std::make_shared<const ast::Program>(std::move(program));
    // When two entries share a name, emplace keeps the first. The same holds for the procedure
    // tables below.
    for (const auto& f : shared->fields) {
        def.fields.emplace(f.name, &f);
        if (f.array) def.array_fields.emplace_back(parser::array_field_name(name, f.name), &f);
    }
    for (const auto& s : shared->subs) def.subs.emplace(s.name, &s);
    for (const auto& f : shared->functions) def.functions.emplace(f.name, &f);
    for (const auto& p : shared->properties) def.properties[size_t(p.kind)].emplace(p.name, &p);
    // Owning the module here is what keeps every pointer in the tables alive, also in copies of
    // the definition, which share it.
    def.module = std::move(shared);
    return def;
}

namespace {

// A constant's value as the literal that gives it; none for a value no
// literal writes.
std::optional<ast::Expr> literal_of(const Variant& v) {
    // Empty and Null have no literal node, so they are written as the variables "empty" and
    // "null", and literal_value knows them by that. A kind added here needs its counterpart there,
    // or it would read back as Empty.
    switch (v.kind()) {
        case Variant::Kind::Integer: return ast::Expr(ast::Expr::Int{v.as_int()});
        case Variant::Kind::Float: return ast::Expr(ast::Expr::Float{v.as_float()});
        case Variant::Kind::Str: return ast::Expr(ast::Expr::Str{v.as_str()});
        case Variant::Kind::Boolean: return ast::Expr(ast::Expr::Bool{v.as_bool()});
        case Variant::Kind::Date: return ast::Expr(ast::Expr::Date{v.as_date().serial});
        case Variant::Kind::Empty: return ast::Expr(ast::Expr::Var{"empty"});
        case Variant::Kind::Null: return ast::Expr(ast::Expr::Var{"null"});
        default: return std::nullopt;
    }
}

// The value of a literal literal_of wrote.
Variant literal_value(const ast::Expr& e) {
    // Anything unrecognised becomes Empty, including the "empty" variable and an expression that
    // was never evaluated. Constants must therefore have been through evaluate_class_constants
    // first.
    if (const auto* k = e.as<ast::Expr::Int>()) return Variant(k->value);
    if (const auto* k = e.as<ast::Expr::Float>()) return Variant(k->value);
    if (const auto* k = e.as<ast::Expr::Str>()) return Variant(k->value);
    if (const auto* k = e.as<ast::Expr::Bool>()) return Variant(k->value);
    if (const auto* k = e.as<ast::Expr::Date>()) return Variant::date(k->serial);
    if (const auto* k = e.as<ast::Expr::Var>(); k && k->name == "null") return Variant::null();
    return Variant();
}

}  // namespace

Status evaluate_class_constants(Vm& vm, ast::Program& program) {
    // Goes in declaration order, turning each constant into a literal before the next is looked
    // at. With Const A = 2 and Const B = A * 3, the second round replaces A by 2, evaluates 2 * 3
    // and stores 6 as B's expression.
    for (size_t i = 0; i < program.constants.size(); ++i) {
        ast::ConstDef& c = program.constants[i];
        // The class's earlier constants are no variables here: their values
        // (literals by now) stand in for their names.
        std::vector<const ast::Expr*> parts;
        check::collect_sub_exprs(c.value, parts);
        for (const ast::Expr* part : parts) {
            const auto* var = part->as<ast::Expr::Var>();
            if (!var) continue;
            // Only constants declared before this one are searched. The name of a later constant
            // is left as it is and goes to eval_expr like any other variable.
            for (size_t j = 0; j < i; ++j) {
                if (program.constants[j].name != var->name) continue;
                *const_cast<ast::Expr*>(part) = program.constants[j].value;
                break;
            }
        }
        Variant v = VD_TRY(vm.eval_expr(c.value));
        // Converted before it becomes a literal, so that later constants and new instances see the
        // value in its declared type.
        VD_CHECK(convert_declared(declared_type_tag(c.type), v));
        auto literal = literal_of(v);
        if (!literal) return failf("Constant expression required: '{}'", c.name);
        c.value = std::move(*literal);
    }
    return {};
}

// Has to run after all classes are registered, since an interface is looked up by name among them.
// Every member of each interface must have an implementation in the class with the same types; the
// first mismatch ends the check.
Status validate_and_bind_implements(const Vm& vm) {
    // Name order: the same failure every run when several classes fail.
    for (const std::string& cname : sorted_keys(vm.classes)) {
        const ClassDefinition& c = vm.classes.at(cname);
        if (!c.module) continue;
        for (const std::string& iname : c.module->implements) {
            auto it = vm.classes.find(iname);
            if (it == vm.classes.end()) return failf("Class '{}' Implements unknown interface '{}'", cname, iname);
            const ClassDefinition& iface = it->second;
            for (const std::string& s : sorted_keys(iface.subs)) {
                const ast::SubDef* impl = implementation(c.subs, iname, s);
                if (!impl) return failf("Class '{}' does not implement Sub '{}.{}'", cname, iname, s);
                // Compares the number, order and declared types of the parameters. Their names and
                // ByVal marks play no part.
                if (!same_types(impl->param_types, iface.subs.at(s)->param_types)) {
                    return failf("Class '{}' implementation of '{}.{}' has incompatible argument types", cname, iname, s);
                }
            }
            for (const std::string& f : sorted_keys(iface.functions)) {
                const ast::FuncDef* impl = implementation(c.functions, iname, f);
                const ast::FuncDef* want = iface.functions.at(f);
                if (!impl) return failf("Class '{}' does not implement Function '{}.{}'", cname, iname, f);
                if (!same_types(impl->param_types, want->param_types) || impl->return_type != want->return_type) {
                    return failf("Class '{}' implementation of '{}.{}' has an incompatible signature", cname, iname, f);
                }
            }
            // Each kind is checked on its own: a class offering only a Property Get fails an
            // interface that also declares the Let.
            for (size_t k = 0; k < 3; ++k) {
                for (const std::string& p : sorted_keys(iface.properties[k])) {
                    const ast::PropertyDef* impl = implementation(c.properties[k], iname, p);
                    const ast::PropertyDef* want = iface.properties[k].at(p);
                    if (!impl) return failf("Class '{}' does not implement Property '{}.{}'", cname, iname, p);
                    if (!same_types(impl->param_types, want->param_types) || impl->return_type != want->return_type) {
                        return failf("Class '{}' implementation of '{}.{}' has an incompatible signature", cname, iname,
                                     p);
                    }
                }
            }
        }
    }
    return {};
}

// Gives a name only when the declared type is a different class that the instance's class
// implements. A variable As IShape holding a circle gives "ishape"; declared As Object or As
// Circle, or without a type, it gives none, and members are then looked up directly on the class.
std::optional<std::string> interface_view(const Vm& vm, uint64_t id, const std::optional<std::string>& static_type) {
    if (!static_type || static_type->empty()) return std::nullopt;
    const std::string t = ascii_lower(*static_type);
    if (t == "object") return std::nullopt;
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end() || inst->second.class_name == t) return std::nullopt;
    auto def = vm.classes.find(inst->second.class_name);
    if (def == vm.classes.end() || !def->second.module) return std::nullopt;
    const auto& impl = def->second.module->implements;
    if (std::find(impl.begin(), impl.end(), t) == impl.end()) return std::nullopt;
    return t;
}

// Privacy goes by class, not by instance, as in VBA: code running in one Node may read a Private
// field of another Node. With no instance running, every Private member is refused.
Status enforce_access(const Vm& vm, uint64_t target, const std::string& member, bool is_private) {
    if (!is_private) return {};
    if (!vm.class_instance_stack.empty()) {
        auto me = vm.class_instances.find(vm.class_instance_stack.back());
        auto it = vm.class_instances.find(target);
        if (me != vm.class_instances.end() && it != vm.class_instances.end() &&
            me->second.class_name == it->second.class_name) {
            return {};
        }
    }
    return failf("Class member '{}' is Private", member);
}

Status set_class_field(Vm& vm, uint64_t id, const std::string& name, Variant value) {
    VD_CHECK(check_value(vm, value));
    const ast::ClassFieldDef* f = VD_TRY(reachable_field(vm, id, name));
    if (is_object_field(vm, *f)) return failf("Object field '{}' requires Set", name);
    // reachable_field returned only the declaration, so the instance itself is looked up for its
    // storage.
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return fail(std::string(NOT_SET));
    // A field declared with a type holds that type (Public Qty As Long).
    if (f->type_name) VD_CHECK(convert_declared(declared_type_tag(*f->type_name), value));
    // Stored only after the conversion succeeded, so a failed assignment leaves the old value in
    // place.
    inst->second.fields[name] = std::move(value);
    return {};
}

Status set_class_object_field(Vm& vm, uint64_t id, const std::string& name, ObjectRef obj) {
    const ast::ClassFieldDef* f = VD_TRY(reachable_field(vm, id, name));
    if (!is_object_field(vm, *f)) return failf("Scalar field '{}' cannot be assigned with Set", name);
    // Tested before anything is noted or stored, so a refused object leaves the field and the
    // bookkeeping as they were.
    if (!object_ref_matches_type(vm, obj, *f->type_name)) {
        return failf("Object field '{}' requires '{}'", name, *f->type_name);
    }
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return fail(std::string(NOT_SET));
    note_stored(vm, obj);
    note_range_holder(vm.range_instances, vm.class_instances, id, obj);
    ObjectRef& slot = inst->second.object_fields[name];
    // Setting a field to the object it already holds drops nothing, so only a real change is noted
    // as a lost reference. This must precede the overwrite, which destroys the old one.
    if (!(slot == obj)) note_dropped_ref(vm, slot);
    slot = std::move(obj);
    return {};
}

// Answers false when no instance is running or its class cannot be resolved, so callers can ask
// without handling an error.
bool me_declares_field(const Vm& vm, const std::string& name) {
    if (vm.class_instance_stack.empty()) return false;
    auto def = instance_class(vm, vm.class_instance_stack.back());
    return def.ok() && field_def(**def, name) != nullptr;
}

// Wider than me_declares_field: a bare name on the left of an assignment may also be a Property
// Let of the running class.
bool me_takes_assignment(const Vm& vm, const std::string& name) {
    if (vm.class_instance_stack.empty()) return false;
    auto def = instance_class(vm, vm.class_instance_stack.back());
    return def.ok() && (field_def(**def, name) || find_proc(**def, Member::Let, name));
}

// An empty optional means the bare name is not a parameterless Property Get or Function of Me, so
// the caller may look elsewhere. A failure inside it means the name did match and the call went
// wrong, which must not be taken for "not found".
std::optional<Result<Variant>> read_me_member(Vm& vm, const std::string& name) {
    if (vm.class_instance_stack.empty()) return std::nullopt;
    const uint64_t id = vm.class_instance_stack.back();
    auto def = instance_class(vm, id);
    if (!def.ok()) return std::nullopt;
    auto get = find_proc(**def, Member::Get, name);
    // The Function is searched only when no Property Get has the name, so a Get that takes
    // parameters leads to "not a member" here even beside a Function.
    auto fn = get ? std::nullopt : find_proc(**def, Member::Func, name);
    if ((get && get->params->empty()) || (fn && fn->params->empty())) {
        // One giving an object, named bare: the object's default member.
        if (is_object_function(vm, name)) {
            auto got = call_object_function(vm, name, {});
            // No answer from the object route means the member is read as an ordinary value
            // instead.
            if (!got) return read_class_member(vm, id, name, std::nullopt);
            if (!got->ok()) return Result<Variant>(std::move(*got).failure());
            RuntimeArg a = std::move(**got);
            const auto* obj = std::get_if<ObjectRef>(&a.value);
            if (!obj) return Result<Variant>(std::move(std::get<Variant>(a.value)));
            // The object may have just been created by the call with nothing else referring to it,
            // so it is held while its default member is read.
            const HeldRef held(vm, *obj);
            Operand out;
            Status st = object_value(vm, *obj, out);
            if (!st.ok()) return Result<Variant>(std::move(st).failure());
            return Result<Variant>(out.take());
        }
        return read_class_member(vm, id, name, std::nullopt);
    }
    return std::nullopt;
}

Result<ObjectRef> new_class_instance(Vm& vm, const std::string& class_name) {
    auto it = vm.classes.find(class_name);
    // New of a class the project does not have: VBA would not compile it.
    if (it == vm.classes.end()) return refusef("Class '{}' is not registered", class_name);
    // Ids are handed out by counting up. Past the maximum the counter would wrap to 0 and give new
    // objects the ids of old ones, so creation stops instead.
    if (vm.next_instance_id == UINT64_MAX) return fail("Class instance identity space exhausted");
    ClassInstance inst;
    inst.class_name = class_name;
    bool range_arrays = false;
    for (const auto& [name, f] : it->second.array_fields) {
        // Built before an id is taken and before the instance is registered, so a failure here
        // leaves nothing to undo.
        KeptVariable k = VD_TRY(new_array_field(vm, *f));
        range_arrays = range_arrays || (k.array && admits_range(vm, *k.array));
        inst.statics.emplace(name, std::move(k));
    }
    const uint64_t id = vm.next_instance_id++;
    // Each instance gets its own copy of the class's constants among its plain fields, decoded
    // from the literals evaluate_class_constants left.
    for (const auto& c : it->second.module->constants) inst.fields.emplace(c.name, literal_value(c.value));
    for (const auto& [name, f] : it->second.fields) {
        // Arrays were already placed in `statics` above, under their own names.
        if (f->array) continue;
        if (is_object_field(vm, *f)) {
            inst.object_fields.emplace(name, ObjectRef{});
        } else {
            // A typed field starts at its type's empty value, as a Dim does.
            inst.fields.emplace(name, f->type_name ? typed_default(*f->type_name).value_or(Variant()) : Variant());
        }
    }
    const bool has_init = it->second.subs.count("class_initialize") != 0;
    // Measured before the next line moves the contents out of `inst`.
    note_held(vm, instance_bytes(inst));
    vm.class_instances.emplace(id, std::move(inst));
    // An array field that may hold ranges makes the instance one that layout edits visit.
    if (range_arrays) note_range_holder(vm.range_instances, vm.class_instances, id, ObjectRef{ObjectRef::Range{}});
    ObjectRef obj{ObjectRef::ClassInstance{id}};
    note_created(vm, obj);
    // Class_Initialize comes last because it runs as an ordinary call by id: the instance must
    // already be registered with all fields at their starting values.
    if (has_init) {
        Status st = call_class_sub(vm, id, "class_initialize", {});
        if (!st.ok()) {
            // A failed Class_Initialize leaves no instance behind.
            vm.class_instances.erase(id);
            vm.terminated_instances.erase(id);
            return std::move(st).failure();
        }
    }
    return obj;
}

// Runs only the event and does not remove the instance. A missing instance, an unregistered class
// or a class without the event counts as success, so callers need not test beforehand.
Status terminate_class_instance(Vm& vm, uint64_t id) {
    auto inst = vm.class_instances.find(id);
    if (inst == vm.class_instances.end()) return {};
    auto def = vm.classes.find(inst->second.class_name);
    if (def == vm.classes.end() || !def->second.subs.count("class_terminate")) return {};
    return call_class_sub(vm, id, "class_terminate", {});
}

// Tries a Property Get, then a Function without parameters, then the field. Through an interface,
// a name the interface lacks misses both lookups and still reaches the class's field, under the
// Private rule.
Result<Variant> read_class_member(Vm& vm, uint64_t id, const std::string& member,
                                  const std::optional<std::string>& static_type) {
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, member, static_type));
    if (get.proc) return invoke_scalar(vm, id, *get.proc, Member::Get, NO_ARGS);
    // obj.Total: a Function without arguments, called without parentheses.
    const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, member, static_type));
    if (fn.proc && fn.proc->params->empty()) return invoke_scalar(vm, id, *fn.proc, Member::Func, NO_ARGS);
    // Called for its checks alone: an unknown, Private or array field ends the read here.
    VD_TRY(reachable_field(vm, id, member));
    const ClassInstance& inst = vm.class_instances.at(id);
    auto v = inst.fields.find(member);
    if (v == inst.fields.end()) {
        // An object field has no plain value, so a scalar read of it is refused rather than
        // answered with Empty.
        if (inst.object_fields.count(member)) return failf("Class member '{}' not found", member);
        return Variant();
    }
    if (copy_bytes(vm, v->second)) {
        // The measure may reclaim what nothing else holds: not this instance.
        const HeldRef held(vm, ObjectRef{ObjectRef::ClassInstance{id}});
        VD_CHECK(measure_copy(vm, v->second));
    }
    return v->second;
}

// Unlike the scalar read it does not try a Function; call_class_object has already done so when it
// falls back to this.
Result<ObjectRef> read_class_member_object(Vm& vm, uint64_t id, const std::string& member,
                                           const std::optional<std::string>& static_type) {
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, member, static_type));
    if (get.proc) return invoke_object(vm, id, *get.proc, Member::Get, NO_ARGS);
    const ast::ClassFieldDef* f = VD_TRY(reachable_field(vm, id, member));
    if (!is_object_field(vm, *f)) return failf("Class member '{}' is not object-valued", member);
    const ClassInstance& inst = vm.class_instances.at(id);
    auto o = inst.object_fields.find(member);
    return o == inst.object_fields.end() ? ObjectRef{} : o->second;
}

// Tries the Function before the Property Get, because this form may carry arguments. Only without
// arguments can the name still be a field. With them, an array field gets its own explanation and
// any other name is reported as a missing function.
Result<Variant> call_class_value(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                                 const std::optional<std::string>& static_type) {
    const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, method, static_type));
    if (fn.proc) return invoke_scalar(vm, id, *fn.proc, Member::Func, args);
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, method, static_type));
    if (get.proc) return invoke_scalar(vm, id, *get.proc, Member::Get, args);
    if (args.empty()) return read_class_member(vm, id, method, static_type);
    VD_CHECK(array_field_named(vm, id, method));
    return fail(fn.missing);
}

Result<ObjectRef> call_class_object(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                                    const std::optional<std::string>& static_type) {
    const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, method, static_type));
    if (fn.proc) return invoke_object(vm, id, *fn.proc, Member::Func, args);
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, method, static_type));
    if (get.proc) return invoke_object(vm, id, *get.proc, Member::Get, args);
    if (args.empty()) return read_class_member_object(vm, id, method, static_type);
    VD_CHECK(array_field_named(vm, id, method));
    return fail(fn.missing);
}

// Mirrors the order of read_class_member without running anything. A name found nowhere counts as
// giving an object, so the error is left to the read that follows.
Result<bool> class_member_gives_object(Vm& vm, uint64_t id, const std::string& member,
                                       const std::optional<std::string>& static_type) {
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, member, static_type));
    if (get.proc) return is_object_type(vm, *get.proc->ret);
    const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, member, static_type));
    if (fn.proc && fn.proc->params->empty()) return is_object_type(vm, *fn.proc->ret);
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    const ast::ClassFieldDef* f = field_def(*def, member);
    return !f || is_object_field(vm, *f);
}

Result<bool> class_member_takes_args(Vm& vm, uint64_t id, const std::string& member,
                                     const std::optional<std::string>& static_type, bool let) {
    if (let) {
        const Lookup l = VD_TRY(lookup(vm, id, Member::Let, member, static_type));
        // More than one parameter means at least one index besides the value: Property Let Item(k,
        // v) takes arguments, Property Let Total(v) does not and leaves the question to the
        // Function and Get below.
        if (l.proc && l.proc->params->size() > 1) return true;
    }
    const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, member, static_type));
    if (fn.proc) return !fn.proc->params->empty();
    const Lookup get = VD_TRY(lookup(vm, id, Member::Get, member, static_type));
    if (get.proc) return !get.proc->params->empty();
    // No member of that name: the call with the arguments names what is missing.
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    return field_def(*def, member) == nullptr;
}

Result<ast::ExprList> class_call_args(Vm& vm, uint64_t id, const std::string& member, const ast::MemberStep& s,
                                      ClassUse use, const std::optional<std::string>& static_type) {
    const bool omitted = std::ranges::find(s.arg_names, ast::OMITTED_ARG) != s.arg_names.end();
    // Purely positional arguments with none left out need no binding and go back as written.
    if (!names_arguments(s) && !omitted) return s.args;
    static constexpr Member CALL[] = {Member::Sub, Member::Func, Member::Get};
    static constexpr Member READ[] = {Member::Func, Member::Get};
    // The order has to match the call that follows, Sub, Function, Get for a statement and
    // Function, Get for a value, so that names are bound to the parameters of the procedure that
    // will actually run.
    std::span<const Member> order = use == ClassUse::Call ? std::span<const Member>(CALL) : std::span<const Member>(READ);
    const Member value[] = {use == ClassUse::Let ? Member::Let : Member::Set};
    if (use == ClassUse::Let || use == ClassUse::Set) order = value;
    for (const Member m : order) {
        const Lookup l = VD_TRY(lookup(vm, id, m, member, static_type));
        if (!l.proc) continue;
        // Copied because the value parameter may be removed. For Property Let Grid(row, col, v)
        // the names are bound against row and col only.
        std::vector<std::string> params = *l.proc->params;
        // The value of a Property Let or Set is its last parameter, never an argument.
        if ((m == Member::Let || m == Member::Set) && !params.empty()) params.pop_back();
        ast::MemberStep bound = VD_TRY(bind_step_names(s, params));
        // No parameter here is Optional: each takes an argument.
        if (bound.args.size() < params.size() || std::ranges::find(bound.arg_names, ast::OMITTED_ARG) != bound.arg_names.end()) {
            return failf("Argument not optional: {}", member);
        }
        return std::move(bound.args);
    }
    // No procedure answers to the name, so the arguments stay as written and the call itself
    // reports what is missing.
    return s.args;
}

// A member used as a statement: Sub first, then Function, then Property Get, with any result
// thrown away. If all three miss, the Sub's message is reported.
Status call_class_method(Vm& vm, uint64_t id, const std::string& method, const ast::ExprList& args,
                         const std::optional<std::string>& static_type) {
    const Lookup sub = VD_TRY(lookup(vm, id, Member::Sub, method, static_type));
    if (sub.proc) {
        VD_TRY(invoke(vm, id, *sub.proc, Member::Sub, Want::None, args));
    } else {
        const Lookup fn = VD_TRY(lookup(vm, id, Member::Func, method, static_type));
        if (fn.proc) {
            // The result is unused, but the kind must still be right, since invoke refuses a
            // scalar request to a Function that returns an object.
            const bool obj = fn.proc->ret && is_object_type(vm, *fn.proc->ret);
            VD_TRY(invoke(vm, id, *fn.proc, Member::Func, obj ? Want::Object : Want::Scalar, args));
        } else {
            const Lookup get = VD_TRY(lookup(vm, id, Member::Get, method, static_type));
            if (!get.proc) return fail(sub.missing);
            VD_TRY(invoke(vm, id, *get.proc, Member::Get, Want::Scalar, args));
        }
    }
    // A discarded result or a finished procedure may have dropped the last reference to a
    // collection, so the pass runs once the call is over.
    reclaim_unreachable_collections(vm);
    return {};
}

// A Property Let takes the value when there is one, and the field is written directly otherwise.
// The Let gets no index arguments here, so one that needs them fails in invoke's count.
Status assign_class_member(Vm& vm, uint64_t id, const std::string& member, Variant value,
                           const std::optional<std::string>& static_type) {
    VD_CHECK(check_value(vm, value));
    const Lookup let = VD_TRY(lookup(vm, id, Member::Let, member, static_type));
    if (let.proc) {
        VD_TRY(invoke(vm, id, *let.proc, Member::Let, Want::None, NO_ARGS, RuntimeArg{std::move(value)}));
        return {};
    }
    return set_class_field(vm, id, member, std::move(value));
}

// The form with index arguments, as in obj.Item(k) = v. Plain fields take no index, so there is no
// fallback to them.
Status call_property_let(Vm& vm, uint64_t id, const std::string& member, const ast::ExprList& args, Variant value,
                         const std::optional<std::string>& static_type) {
    VD_CHECK(check_value(vm, value));
    const Lookup let = VD_TRY(lookup(vm, id, Member::Let, member, static_type));
    if (!let.proc) return fail(let.missing);
    VD_TRY(invoke(vm, id, *let.proc, Member::Let, Want::None, args, RuntimeArg{std::move(value)}));
    return {};
}

Status set_class_member(Vm& vm, uint64_t id, const std::string& member, const ast::ExprList& args, ObjectRef obj,
                        const std::optional<std::string>& static_type) {
    const Lookup set = VD_TRY(lookup(vm, id, Member::Set, member, static_type));
    if (set.proc) {
        // Held while the index arguments run: nothing else may hold it yet.
        hold_ref(vm, obj);
        // The result is kept instead of returned at once, so that the hold is released after a
        // failed call too.
        auto r = invoke(vm, id, *set.proc, Member::Set, Want::None, args, RuntimeArg{obj});
        release_ref(vm, obj);
        if (!r.ok()) return std::move(r).failure();
    } else if (!args.empty()) {
        return failf("Property Set '{}' not found", member);
    } else {
        VD_CHECK(set_class_object_field(vm, id, member, std::move(obj)));
    }
    reclaim_unreachable_collections(vm);
    return {};
}

// Takes values that are already evaluated and looks only at the class's own Subs, without an
// interface view. As in invoke, the two lifetime events run whatever their visibility.
Status call_class_sub(Vm& vm, uint64_t id, const std::string& name, std::vector<Variant> args) {
    const ClassDefinition* def = VD_TRY(instance_class(vm, id));
    auto found = find_proc(*def, Member::Sub, name);
    if (!found) return failf("Class method '{}' not found", name);
    const Proc p = *found;
    if (name != "class_initialize" && name != "class_terminate") {
        VD_CHECK(enforce_access(vm, id, name, p.is_private));
    }
    if (args.size() != p.params->size()) {
        return failf("'{}' expects {} argument(s), got {}", name, p.params->size(), args.size());
    }
    std::vector<RuntimeArg> bound;
    bound.reserve(args.size());
    for (auto& a : args) {
        VD_CHECK(check_value(vm, a));
        bound.push_back(RuntimeArg{std::move(a)});
    }
    ArgRefs no_refs;  // values: nothing to write back
    VD_TRY(run_proc(vm, id, p, std::move(bound), Want::None, no_refs));
    return {};
}

// Runs a bare name as a Sub or Function of the running instance. An empty optional means there is
// none, which lets the caller look in other modules; a failure means one was found and went wrong.
std::optional<Status> call_me_procedure(Vm& vm, const std::string& name, const ast::ExprList& args) {
    if (vm.class_instance_stack.empty()) return std::nullopt;
    const uint64_t id = vm.class_instance_stack.back();
    auto def = instance_class(vm, id);
    if (!def.ok()) return std::nullopt;
    if (auto p = find_proc(**def, Member::Sub, name)) {
        auto r = invoke(vm, id, *p, Member::Sub, Want::None, args);
        return r.ok() ? Status() : Status(std::move(r).failure());
    }
    if (auto p = find_proc(**def, Member::Func, name)) {
        const bool obj = p->ret && is_object_type(vm, *p->ret);
        auto r = invoke(vm, id, *p, Member::Func, obj ? Want::Object : Want::Scalar, args);
        return r.ok() ? Status() : Status(std::move(r).failure());
    }
    return std::nullopt;
}

// A Function of that name gets the arguments directly. A Property Get is passed on as a member
// step on Me, since the arguments may belong to the object it returns rather than to the Get
// itself.
std::optional<Result<Variant>> call_me_function(Vm& vm, const std::string& name, const ast::ExprList& args) {
    if (vm.class_instance_stack.empty()) return std::nullopt;
    const uint64_t id = vm.class_instance_stack.back();
    auto def = instance_class(vm, id);
    if (!def.ok()) return std::nullopt;
    if (auto p = find_proc(**def, Member::Func, name)) return invoke_scalar(vm, id, *p, Member::Func, args);
    if (!find_proc(**def, Member::Get, name)) return std::nullopt;
    // Groups(k) of a Property Get taking no parameters: the default member of
    // the object it gives takes the arguments.
    const ast::MemberStep step{name, args, std::vector<std::string>(args.size()), true};
    return read_object_member(vm, ObjectRef{ObjectRef::ClassInstance{id}}, step, std::nullopt);
}

}  // namespace vm::interp
