// Expression evaluation: literals, operators, names and named constants,
// record member reads and the Err object.
#include <algorithm>
#include <cmath>

#include "vba/builtins.h"
#include "vba/effects.h"
#include "vba/refusals.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

constexpr std::string_view EXPR_NAMES[] = {
    "Integer", "Float", "String", "Boolean", "Variable", "Operator", "Negation", "Not", "Cells read",
    "Call", "Range read", "Sheet Cells read", "Sheet Range read",
    "Workbook sheet", "Rows.Count", "Columns.Count", "End lookup", "ActiveSheet", "Sheet variable",
    "Is Nothing", "Item read", "Object method call", "With member read", "Object member read",
    "Member chain read", "Array element member read", "Err.Number", "Err.Description", "Err.Source",
    "Err.HelpFile", "Err.HelpContext", "Date", "Range member read"};

using reads::eval_arm;

// Kinds whose value never comes from the workbook's cells, or that bring
// formula values up to date themselves where they read them (a Range
// variable, a call). Every other kind reads cells (Range, Cells, members,
// Find, End, With members), so formula values are brought up to date first.
template <typename K>
constexpr bool reads_no_cells =
    std::is_same_v<K, Ex::Int> || std::is_same_v<K, Ex::Float> || std::is_same_v<K, Ex::Str> ||
    std::is_same_v<K, Ex::Bool> || std::is_same_v<K, Ex::Date> || std::is_same_v<K, Ex::Var> ||
    std::is_same_v<K, Ex::BinOp> || std::is_same_v<K, Ex::Neg> || std::is_same_v<K, Ex::Not> ||
    std::is_same_v<K, Ex::Call> || std::is_same_v<K, Ex::WorkbookSheet> || std::is_same_v<K, Ex::RowsCount> ||
    std::is_same_v<K, Ex::ColumnsCount> || std::is_same_v<K, Ex::ActiveSheet> || std::is_same_v<K, Ex::SheetVar> ||
    std::is_same_v<K, Ex::IsNothing> || std::is_same_v<K, Ex::ErrNumber> || std::is_same_v<K, Ex::ErrDescription> ||
    std::is_same_v<K, Ex::ErrSource> || std::is_same_v<K, Ex::ErrHelpFile> || std::is_same_v<K, Ex::ErrHelpContext> ||
    std::is_same_v<K, Ex::Omitted>;

Result<Variant> eval_arm(Vm&, const Ex::Int& e) { return Variant(e.value); }
Result<Variant> eval_arm(Vm&, const Ex::Float& e) { return Variant(e.value); }
Result<Variant> eval_arm(Vm&, const Ex::Str& e) { return Variant(e.value); }
Result<Variant> eval_arm(Vm&, const Ex::Bool& e) { return Variant(e.value); }
Result<Variant> eval_arm(Vm&, const Ex::Date& e) { return Variant::date(e.serial); }
// An empty argument position where nothing takes a default (a built-in
// takes its own before evaluating): the compile check refuses such a call
// first, so this is only the last guard.
Result<Variant> eval_arm(Vm&, const Ex::Omitted&) { return refuse("Argument not optional"); }

Result<Variant> eval_arm(Vm& vm, const Ex::Var& e) {
    if (const Variant* v = vm.globals.find(e.name, e.slot)) {
        if (const uint64_t bytes = copy_bytes(vm, *v)) VD_CHECK(check_new_bytes(vm, bytes));
        return *v;
    }
    if (auto ov = vm.object_vars.find(e.name);
        ov != vm.object_vars.end() && ov->second.kind() == ObjectRef::Kind::Range) {
        VD_CHECK(fresh_values(vm));
        return vm.read_range_ref_value(std::get<ObjectRef::Range>(ov->second.value).range);
    }
    if (!vm.class_instance_stack.empty()) {
        auto inst = vm.class_instances.find(vm.class_instance_stack.back());
        if (inst != vm.class_instances.end()) {
            if (auto f = inst->second.fields.find(e.name); f != inst->second.fields.end()) {
                VD_CHECK(measure_copy(vm, f->second));
                return f->second;
            }
        }
        // Me's Property Get or Function without arguments: Bal = Bal + x.
        if (auto r = read_me_member(vm, e.name)) return std::move(*r);
    }
    // A Function without arguments called without parentheses: x = Total + 1
    // (inside Total itself, Total is its result, not a call).
    if (auto it = vm.functions.find(e.name);
        it != vm.functions.end() && it->second->params.empty() && !running_procedure(vm, e.name)) {
        const std::shared_ptr<const ast::FuncDef> fn = it->second;
        Operand out;
        VD_CHECK(call_function_into(vm, *fn, {}, out));
        return out.take();
    }
    // An array of objects is no value: its elements are.
    if (!vm.object_arrays.empty() && vm.object_arrays.count(e.name)) {
        const std::string_view shown = parser::shown_name(e.name);
        return not_supported(vm, fmt::format("An array of objects ('{}') read as a value", shown),
                             fmt::format("use its elements, {}(i), or pass it by name to a procedure", shown));
    }
    bool found = false;
    Variant c = VD_TRY(eval_named_constant(vm, e.name, found));
    if (found) return c;
    // Any other object read as a value: a Range (Me's field) gives its value,
    // Nothing none, and the other objects have no default member.
    if (const ObjectRef* obj = lookup_object_name(vm, e.name)) {
        if (obj->is_nothing()) return fail("Object variable or With block variable not set");
        const auto* r = std::get_if<ObjectRef::Range>(&obj->value);
        if (!r) return fail("Object doesn't support this property or method");
        const RangeRef range = r->range;
        VD_CHECK(check_live(range));
        VD_CHECK(fresh_values(vm));
        return vm.read_range_ref_value(range);
    }
    // CurDir, FreeFile without parentheses: calls of outside code.
    if (check::is_refused_without_arguments(e.name) && vm.block_external_effects) return refuse_call(e.name);
    // Erl, Timer, vbKeyReturn: VBA's own, not carried here.
    if (auto shown = unsupported_vba_name(e.name)) return refusef("{} is not supported", *shown);
    return refusef("Undefined variable: '{}'", e.name);
}

// The operators, the unary ones and calls go through the operand path, which
// keeps scalar intermediate results out of Variants.
Result<Variant> eval_arm(Vm& vm, const Ex::BinOp& e) {
    Operand out;
    VD_CHECK(eval_binop_into(vm, e, out));
    return out.take();
}

Result<Variant> eval_arm(Vm& vm, const Ex::Neg& e) {
    Operand out;
    VD_CHECK(eval_unary_into(vm, *e.operand, true, out));
    return out.take();
}

Result<Variant> eval_arm(Vm& vm, const Ex::Not& e) {
    Operand out;
    VD_CHECK(eval_unary_into(vm, *e.operand, false, out));
    return out.take();
}

Result<Variant> eval_arm(Vm& vm, const Ex::Call& e) {
    Operand out;
    VD_CHECK(eval_call_into(vm, e, out));
    return out.take();
}

Result<Variant> eval_arm(Vm&, const Ex::RowsCount&) { return Variant(int64_t{1048576}); }
Result<Variant> eval_arm(Vm&, const Ex::ColumnsCount&) { return Variant(int64_t{16384}); }

Result<Variant> eval_arm(Vm& vm, const Ex::IsNothing& e) {
    if (const ObjectRef* obj = lookup_object_name(vm, e.name)) return Variant(obj->is_nothing());
    if (e.name == "nothing") return Variant(true);
    if (names_workbook(e.name) || e.name == "activesheet" || (e.name == "me" && !vm.class_instance_stack.empty())) {
        return Variant(false);
    }
    // A name holding a value (a number, Empty) is no object: VBA's error 424.
    return object_required();
}

}  // namespace

// Count and CompareMode of a Collection or Dictionary; other members fail.
std::optional<Result<Variant>> container_member(Vm& vm, const ObjectRef& obj, const std::string& member) {
    if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) {
        Result<int64_t> n = collection_count(vm, c->id);
        if (!n.ok()) return Result<Variant>(std::move(n).failure());
        if (member == "count") return Result<Variant>(Variant(*n));
        return Result<Variant>(refusef("Collection property '{}' is not implemented", member));
    }
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&obj.value)) {
        Result<int64_t> n = dictionary_count(vm, d->id);
        if (!n.ok()) return Result<Variant>(std::move(n).failure());
        if (member == "count") return Result<Variant>(Variant(*n));
        if (member == "comparemode") return Result<Variant>(Variant(vm.dictionaries.at(d->id).compare_mode));
        if (member == "keys" || member == "items") {
            return Result<Variant>(not_supported(vm, member == "keys" ? "Dictionary.Keys as an array"
                                                                      : "Dictionary.Items as an array"));
        }
        return Result<Variant>(refusef("Dictionary property '{}' is not implemented", member));
    }
    return std::nullopt;
}

// A member of an object held only for this read (an item, a Function's
// result): obj.member, or obj.member(args) when written with arguments.
Result<Variant> member_of(Vm& vm, const ObjectRef& obj, const std::string& member_text, const ast::ExprList* args) {
    if (obj.is_nothing()) return fail("Object variable or With block variable not set");
    const std::string member = verdamo_types::ascii_lower(member_text);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&obj.value)) {
        if (args && !args->empty()) return call_class_value(vm, inst->id, member, *args, std::nullopt);
        return read_class_member(vm, inst->id, member, std::nullopt);
    }
    const HeldRef held(vm, obj);
    // Whatever gave the object (a Function, a Property) may have written cells.
    VD_CHECK(fresh_values(vm));
    if (args && !args->empty()) return read_member_call(vm, obj, member, *args);
    if (auto read = reads::object_member_of(vm, obj, member)) return std::move(*read);
    if (auto read = container_member(vm, obj, member)) return std::move(*read);
    return refusef("Object member '{}' is not readable", member_text);
}

// The object a Function's result is, for a member read on it: F().Address, F.Address.
Result<ObjectRef> function_result_object(Vm& vm, const std::string& name, const ast::ExprList& args) {
    auto r = call_object_function(vm, name, args);
    if (!r) return object_required();
    RuntimeArg a = VD_TRY(std::move(*r));
    if (auto* obj = std::get_if<ObjectRef>(&a.value)) return std::move(*obj);
    return object_required();
}

// The element of an array value at the subscripts (`name` names it in a
// subscript failure).
Result<Variant> element_of(Vm& vm, const Variant& v, const ast::ExprList& args, const std::string& name) {
    if (v.is_vba_array()) {
        Subscripts idx;
        VD_CHECK(idx.eval(vm, args));
        const auto& a = v.as_vba_array();
        const auto pos = element_position(a, idx.view());
        if (!pos) return vm.vba_array_oob_error_for(name, idx.vector(), a.bounds);
        return a.elements[*pos];
    }
    if (v.is_array()) {
        if (args.empty()) return failf("Array '{}' requires index", name);
        const Variant index = VD_TRY(vm.eval_expr(args[0]));
        const auto& values = v.as_array().values;
        return values[VD_TRY(flat_position(vm, name, index, values.size()))];
    }
    return fail("Type mismatch");
}

// The default item of an object: a Range's cell, a Collection's or a
// Dictionary's item, a class's Item.
Result<Variant> item_of_object(Vm& vm, const ObjectRef& obj, const ast::ExprList& args) {
    switch (obj.kind()) {
        case ObjectRef::Kind::Nothing: return fail("Object variable or With block variable not set");
        case ObjectRef::Kind::Range: {
            const RangeRef cell = VD_TRY(range_item_ref(vm, std::get<ObjectRef::Range>(obj.value), args));
            VD_CHECK(fresh_values(vm));
            return vm.read_range_ref_value(cell);
        }
        case ObjectRef::Kind::Collection:
        case ObjectRef::Kind::Dictionary: {
            if (args.size() != 1) return fail("Wrong number of arguments or invalid property assignment");
            hold_ref(vm, obj);
            auto key = vm.eval_expr(args[0]);
            release_ref(vm, obj);
            if (!key.ok()) return std::move(key).failure();
            if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) return collection_scalar_value(vm, c->id, *key);
            return dictionary_scalar_value(vm, std::get<ObjectRef::Dictionary>(obj.value).id, *key);
        }
        case ObjectRef::Kind::ClassInstance:
            return call_class_value(vm, std::get<ObjectRef::ClassInstance>(obj.value).id, "item", args, std::nullopt);
        default: break;
    }
    return fail("Object doesn't support this property or method");
}

namespace {

// Split(s, " ")(1), P()(1), F()(2), d("k")("j"), c(1)(2): the result
// indexed, or the default member of the object it is.
Result<Variant> eval_arm(Vm& vm, const Ex::Index& e) {
    const auto* call = e.base->as<Ex::Call>();
    const std::string name = call ? call->name : std::string();
    if (auto a = VD_TRY(object_argument(vm, *e.base, true))) {
        if (const auto* obj = std::get_if<ObjectRef>(&a->value)) {
            const HeldRef held(vm, *obj);
            return item_of_object(vm, *obj, e.args);
        }
        return element_of(vm, std::get<Variant>(a->value), e.args, name);
    }
    const Variant base = VD_TRY(vm.eval_expr(*e.base));
    return element_of(vm, base, e.args, name);
}

Result<Variant> eval_arm(Vm& vm, const Ex::Field& e) {
    VD_CHECK(require_live_object(vm, e.object));
    if (e.object == "me" && !vm.class_instance_stack.empty()) {
        return read_class_member(vm, vm.class_instance_stack.back(), verdamo_types::ascii_lower(e.member), std::nullopt);
    }
    const ObjectRef* ov = lookup_object_name(vm, e.object);
    if (const auto* inst = ov ? std::get_if<ObjectRef::ClassInstance>(&ov->value) : nullptr) {
        return read_class_member(vm, inst->id, verdamo_types::ascii_lower(e.member),
                                 object_target_static_type(vm, e.object));
    }
    if (auto read = reads::object_member(vm, e.object, e.member)) return std::move(*read);
    if ((ov = lookup_object_name(vm, e.object))) {
        if (auto read = container_member(vm, *ov, verdamo_types::ascii_lower(e.member))) return std::move(*read);
    } else if (!variable(vm, e.object) && is_object_function(vm, e.object)) {
        return member_of(vm, VD_TRY(function_result_object(vm, e.object, {})), e.member, nullptr);
    }
    auto it = vm.globals.find(e.object);
    if (it == vm.globals.end() && unknown_code_name(vm, e.object)) return no_such_object(e.object);
    if (it == vm.globals.end() || !it->second.is_record()) return object_required();
    const Variant* m = it->second.as_record().find(e.member);
    if (!m) return Variant();
    VD_CHECK(measure_copy(vm, *m));
    return *m;
}

// obj.a.b read through a class instance: every member but the last reads an
// object; the last is read on that object.
Result<Variant> read_through_instance(Vm& vm, const Ex::FieldChain& e, uint64_t id) {
    std::optional<std::string> static_type = object_target_static_type(vm, e.object);
    const InstanceWalk w =
        VD_TRY(walk_instance_members(vm, ObjectRef{ObjectRef::ClassInstance{id}}, e.members, static_type));
    if (w.read + 1 < e.members.size())
        return refusef("Object member '{}' requires a class instance", e.members[w.read]);
    return member_of(vm, w.object, e.members.back(), nullptr);
}

Result<Variant> eval_arm(Vm& vm, const Ex::FieldChain& e) {
    VD_CHECK(require_live_object(vm, e.object));
    if (e.object == "me" && !vm.class_instance_stack.empty()) {
        return read_through_instance(vm, e, vm.class_instance_stack.back());
    }
    if (const ObjectRef* obj = lookup_object_name(vm, e.object)) {
        if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&obj->value)) {
            return read_through_instance(vm, e, inst->id);
        }
    }
    if (auto read = reads::object_member_chain(vm, e.object, e.members)) return std::move(*read);
    // F.Offset(1, 0).Value, Groups.Count in a class: the object a Function
    // or Me's Property Get gives.
    if (!holds_record(vm, e.object)) {
        if (auto r = named_object(vm, e.object)) {
            const ObjectRef obj = VD_TRY(std::move(*r));
            const HeldRef held(vm, obj);
            if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&obj.value)) {
                return read_through_instance(vm, e, inst->id);
            }
            std::vector<std::string> path;
            for (const auto& m : e.members) path.push_back(verdamo_types::ascii_lower(m));
            return read_member_path(vm, obj, path);
        }
    }
    auto it = vm.globals.find(e.object);
    if (it == vm.globals.end() && unknown_code_name(vm, e.object)) return no_such_object(e.object);
    if (it == vm.globals.end() || !it->second.is_record()) return object_required();
    const Variant* cur = &it->second;
    for (const auto& m : e.members) {
        if (!cur->is_record()) return Variant();
        cur = cur->as_record().find(m);
        if (!cur) return Variant();
    }
    VD_CHECK(measure_copy(vm, *cur));
    return *cur;
}

Result<Variant> eval_arm(Vm& vm, const Ex::CallMember& e) {
    // c(1).Value, d("k").Name, col(1).Total(), items(i).Qty, r(2).Address: a
    // member of the object the item, element or cell is.
    const ObjectRef* ov = lookup_object_name(vm, e.name);
    if (ov || vm.object_arrays.count(e.name)) {
        const std::optional<ObjectRef> named = ov ? std::optional(*ov) : std::nullopt;
        const auto item = VD_TRY(called_object(vm, e.name, e.args));
        const ObjectRef* obj = item ? std::get_if<ObjectRef>(&item->value) : nullptr;
        if (!obj) {
            // h(2).Qty: the object a class's Item gives.
            if (const auto* inst = !item && named ? std::get_if<ObjectRef::ClassInstance>(&named->value) : nullptr) {
                const ObjectRef got = VD_TRY(call_class_object(vm, inst->id, "item", e.args, object_target_static_type(vm, e.name)));
                const HeldRef held(vm, got);
                return member_of(vm, got, e.member, &e.member_args);
            }
            return object_required();
        }
        const ObjectRef held_obj = *obj;
        const HeldRef held(vm, held_obj);
        return member_of(vm, held_obj, e.member, &e.member_args);
    }
    // F().Address, F(2).Offset(1, 0): a member of the object a Function gives.
    if (!ov && !variable(vm, e.name) && is_object_function(vm, e.name)) {
        return member_of(vm, VD_TRY(function_result_object(vm, e.name, e.args)), e.member, &e.member_args);
    }
    if (e.args.empty()) return failf("Array '{}' requires index", e.name);
    Variant index = VD_TRY(vm.eval_expr(e.args[0]));
    auto it = vm.globals.find(e.name);
    if (it == vm.globals.end() || !it->second.is_array()) return failf("'{}' is not an array", e.name);
    const auto& values = it->second.as_array().values;
    const size_t pos = VD_TRY(flat_position(vm, e.name, index, values.size()));
    const Variant& elem = values[pos];
    const Variant* m = elem.is_record() ? elem.as_record().find(e.member) : &elem;
    if (!m) return Variant();
    VD_CHECK(measure_copy(vm, *m));
    return *m;
}

Result<Variant> eval_arm(Vm& vm, const Ex::WithField& e) { return read_with_member(vm, e.path); }

Result<Variant> eval_arm(Vm& vm, const Ex::ErrNumber&) { return Variant(vm.err_number); }
Result<Variant> eval_arm(Vm& vm, const Ex::ErrHelpContext&) { return Variant(vm.err_help_context); }
Result<Variant> eval_arm(Vm& vm, const Ex::ErrDescription&) { return Variant(vm.err_description); }
Result<Variant> eval_arm(Vm& vm, const Ex::ErrSource&) { return Variant(vm.err_source); }
Result<Variant> eval_arm(Vm& vm, const Ex::ErrHelpFile&) { return Variant(vm.err_help_file); }

}  // namespace

Result<InstanceWalk> walk_instance_members(Vm& vm, ObjectRef cur, std::span<const std::string> members,
                                           std::optional<std::string>& static_type) {
    size_t i = 0;
    for (; i + 1 < members.size(); ++i) {
        const auto* inst = std::get_if<ObjectRef::ClassInstance>(&cur.value);
        if (!inst) break;
        cur = VD_TRY(read_class_member_object(vm, inst->id, verdamo_types::ascii_lower(members[i]), static_type));
        static_type.reset();
        if (cur.is_nothing()) return fail("Object variable or With block variable not set");
    }
    return InstanceWalk{std::move(cur), i};
}

Result<Variant> eval_named_constant(Vm& vm, const std::string& name, bool& found) {
    found = true;
    const std::string n = verdamo_types::ascii_lower(name);
    if (const auto v = library_constant(n)) return Variant(*v);
    if (n == "now" || n == "date" || n == "time") return vm.eval_vba_func(n, {});
    if (n == "null") return Variant::null();
    if (n == "empty" || n == "nothing") return Variant();
    if (n == "vbcr") return Variant(std::string("\r"));
    if (n == "vblf") return Variant(std::string("\n"));
    if (n == "vbcrlf" || n == "vbnewline") return Variant(std::string("\r\n"));
    if (n == "vbback") return Variant(std::string("\b"));
    if (n == "vbformfeed") return Variant(std::string("\f"));
    if (n == "vbverticaltab") return Variant(std::string("\v"));
    if (n == "vbtab") return Variant(std::string("\t"));
    if (n == "vbnullchar") return Variant(std::string(1, '\0'));
    if (n == "vbnullstring") return Variant(std::string());
    if (n == "vbtrue") return Variant(true);
    if (n == "vbfalse") return Variant(false);
    found = false;
    return Variant();
}

}  // namespace vm::interp

namespace vm {

Result<Variant> Vm::eval_expr(const parser::ast::Expr& expr) {
    return std::visit(
        [&](const auto& k) -> Result<Variant> {
            if constexpr (!interp::reads_no_cells<std::decay_t<decltype(k)>>) VD_CHECK(interp::fresh_values(*this));
            if constexpr (requires { interp::eval_arm(*this, k); }) {
                return interp::eval_arm(*this, k);
            } else {
                const size_t i = expr.v.index();
                return interp::unsupported_form(i < std::size(interp::EXPR_NAMES) ? interp::EXPR_NAMES[i]
                                                                                 : std::string_view("Expression"));
            }
        },
        expr.v);
}

}  // namespace vm
