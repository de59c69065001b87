// Call resolution in expressions: workbook pseudo-calls, object variables,
// module Functions, array elements and built-in functions.
#include <cmath>

#include "types/number.h"
#include "types/unicode.h"
#include "vba/builtins.h"
#include "vba/refusals.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

Result<std::string> type_name_of(Vm& vm, const Ex& arg) {
    if (auto a = VD_TRY(object_argument(vm, arg, false))) {
        if (const auto* obj = std::get_if<ObjectRef>(&a->value)) return object_type_name(vm, *obj);
        return value_type_name(vm, std::get<Variant>(a->value), nullptr);
    }
    const Variant v = VD_TRY(vm.eval_expr(arg));
    const auto* var = arg.as<Ex::Var>();
    return value_type_name(vm, v, var ? &var->name : nullptr);
}

// IsObject, IsNull or IsEmpty of what an argument names. An object (Nothing
// too) is an object, and neither Null nor Empty, but a Range answers the two
// by its value, its default member.
Result<bool> object_test(Vm& vm, const std::string& name, const RuntimeArg& a) {
    const auto* obj = std::get_if<ObjectRef>(&a.value);
    if (name == "isobject") return obj != nullptr;
    const Variant* v = obj ? nullptr : &std::get<Variant>(a.value);
    Variant cells;
    if (const auto* r = obj ? std::get_if<ObjectRef::Range>(&obj->value) : nullptr) {
        VD_CHECK(check_live(r->range));
        VD_CHECK(fresh_values(vm));
        cells = VD_TRY(vm.read_range_ref_value(r->range));
        v = &cells;
    }
    if (!v) return false;
    return name == "isnull" ? v->is_null() : v->is_empty();
}

// The argument values of a call, evaluated left to right, held inline up to
// four (only the ones evaluated are ever constructed).
class ArgValues {
public:
    ArgValues() {}
    ArgValues(const ArgValues&) = delete;
    ArgValues& operator=(const ArgValues&) = delete;
    ~ArgValues() {
        if (large_.empty()) {
            for (size_t i = 0; i < n_; ++i) small_[i].~Variant();
        }
    }
    // The arguments of a call of `fn`: a ByRef one that names a variable goes
    // to `refs` as well, one that hands its parameter an object to `objects`.
    Status eval(Vm& vm, const ast::FuncDef& fn, const ast::ExprList& exprs, ArgRefs& refs, ObjectArgs& objects) {
        if (exprs.size() > SMALL) large_.reserve(exprs.size());
        for (size_t i = 0; i < exprs.size(); ++i) {
            const Ex& e = exprs[i];
            Variant v;
            bool named_variable = false;
            if (i < fn.params.size()) {
                const std::optional<std::string>* type = i < fn.param_types.size() ? &fn.param_types[i] : nullptr;
                named_variable =
                    VD_TRY(module_arg(vm, e, uint32_t(i), is_byref_param(fn.param_byval, i), type, refs, objects, v));
            }
            if (named_variable) {
                // v holds the variable's value, or the argument's item.
            } else if (Scalar s; pure_scalar(vm, e, s)) {
                s.store(v);
            } else {
                Operand x;
                VD_CHECK(eval_operand(vm, e, x));
                v = x.take();
            }
            if (exprs.size() > SMALL) {
                large_.push_back(std::move(v));
            } else {
                new (&small_[n_++]) Variant(std::move(v));
            }
        }
        return {};
    }
    std::span<Variant> view() { return large_.empty() ? std::span<Variant>(small_, n_) : std::span<Variant>(large_); }

private:
    static constexpr size_t SMALL = 4;
    union {
        Variant small_[SMALL];
    };
    size_t n_ = 0;
    std::vector<Variant> large_;
};

// a Is b: whether both name the same object. Either one naming no object is
// VBA's "Object required". A Range here is its cells, not an object of its
// own, so two ranges cannot be told apart as VBA tells them (Range("A1") Is
// Range("A1") is False there): refused rather than answered wrongly.
Result<bool> objects_are_same(Vm& vm, const Ex& a, const Ex& b) {
    auto object_of = [&](const Ex& e) -> Result<ObjectRef> {
        const auto arg = VD_TRY(object_argument(vm, e, true));
        const ObjectRef* obj = arg ? std::get_if<ObjectRef>(&arg->value) : nullptr;
        if (!obj) return fail("Object required");
        return *obj;
    };
    const ObjectRef x = VD_TRY(object_of(a));
    // The right side may run a Function that drops the last holder of the left.
    const HeldRef held(vm, x);
    const ObjectRef y = VD_TRY(object_of(b));
    if (x.kind() == ObjectRef::Kind::Range && y.kind() == ObjectRef::Kind::Range) {
        return refuse("Is between two Range objects is not supported: compare the cells they name "
                      "(r.Address = s.Address and r.Worksheet.Name = s.Worksheet.Name)");
    }
    return x == y;
}

// a(i, j) of a VbaArray variable, or a() the whole of it. The variable is looked up again after the
// subscripts, which may have run code that changed it.
Status vba_array_element(Vm& vm, const Ex::Call& e, Operand& out) {
    Subscripts idx;
    VD_CHECK(idx.eval(vm, e.args));
    const Variant* var = vm.globals.find(e.name, e.slot);
    if (!var || !var->is_vba_array()) return failf("'{}' is not an array", e.name);
    // a() with no subscripts is the whole array: UBound(a()), b() = a().
    const Variant& whole = *var;
    const Variant* item = &whole;
    if (!e.args.empty()) {
        const auto& a = var->as_vba_array();
        const auto pos = element_position(a, idx.view());
        if (!pos) return vm.vba_array_oob_error_for(e.name, idx.vector(), a.bounds);
        item = &a.elements[*pos];
    }
    if (const uint64_t bytes = copy_bytes(vm, *item)) VD_CHECK(check_new_bytes(vm, bytes));
    out.set_copy(*item);
    return {};
}

}  // namespace

Status eval_call_into(Vm& vm, const Ex::Call& e, Operand& out) {
    const std::string& name = e.name;
    if (!name.empty() && name[0] == '_') {
        if (name.rfind("__worksheet_", 0) == 0) {
            if (e.args.empty()) return fail("Worksheet property requires a target");
            out.set(VD_TRY(vm.eval_worksheet_property(e.args[0], verdamo_types::ascii_lower(name.substr(12)))));
            return {};
        }
        if (name == "__worksheets_count") {
            out.set(Scalar::integer(static_cast<int64_t>(vm.sheet_order.size())));
            return {};
        }
        // One workbook: the Vm's own.
        if (name == "__workbooks_count") {
            out.set(Scalar::integer(1));
            return {};
        }
        if (name == "__workbooks_member") {
            if (!e.written.empty() && vm.block_external_effects) return refuse_call(e.written);
            const auto* member = e.args.empty() ? nullptr : e.args[0].as<Ex::Str>();
            return refusef("Workbooks.{} is not implemented", member ? member->value : std::string());
        }
        if (name == "__workbook_name") {
            if (e.args.size() == 1) VD_CHECK(check_workbook_key(vm, e.args[0]));
            out.set(Variant(vm.source_file_name.value_or(std::string())));
            return {};
        }
        if (name == "__is_nothing") {
            const auto a = e.args.empty() ? std::optional<RuntimeArg>() : VD_TRY(object_argument(vm, e.args[0], true));
            const ObjectRef* obj = a ? std::get_if<ObjectRef>(&a->value) : nullptr;
            if (!obj) return fail("Object required");
            out.set(Variant(obj->is_nothing()));
            return {};
        }
        if (name == "__is" && e.args.size() == 2) {
            out.set(Variant(VD_TRY(objects_are_same(vm, e.args[0], e.args[1]))));
            return {};
        }
        if (name == "__like") return refuse(std::string(check::LIKE_REFUSAL));
        if (name == "__new" && e.args.size() == 1) {
            const auto* type = e.args[0].as<Ex::Str>();
            return refuse(check::new_in_expression_refusal(type ? type->value : std::string()));
        }
        if (name == "__application" && e.args.size() == 1) {
            const auto* path = e.args[0].as<Ex::Str>();
            std::vector<std::string> parts;
            for (size_t from = 0; path;) {
                const size_t dot = path->value.find('.', from);
                parts.push_back(path->value.substr(from, dot - from));
                if (dot == std::string::npos) break;
                from = dot + 1;
            }
            out.set(VD_TRY(read_application_member(vm, parts)));
            return {};
        }
        // Worksheets("x") read as a value: a sheet has no default member.
        if (name == "__sheet") {
            VD_TRY(sheet_object(vm, e));
            return fail("Object doesn't support this property or method");
        }
        // Workbooks(1) read as a value: a workbook has no default member.
        if (name == "__workbook" && e.args.size() == 1) {
            VD_CHECK(check_workbook_key(vm, e.args[0]));
            return fail("Object doesn't support this property or method");
        }
    }
    // Me's Functions come before every other callable of a class procedure.
    if (!vm.class_instance_stack.empty()) {
        if (auto r = call_me_function(vm, name, e.args)) {
            out.set(VD_TRY(std::move(*r)));
            return {};
        }
    }
    if (const ObjectRef* ov = indexed_object_name(vm, name, e.slot)) {
        switch (ov->kind()) {
            case ObjectRef::Kind::Range: {
                const ObjectRef::Range range = std::get<ObjectRef::Range>(ov->value);
                const RangeRef cell = VD_TRY(range_item_ref(vm, range, e.args));
                VD_CHECK(fresh_values(vm));
                out.set(VD_TRY(vm.read_range_ref_value(cell)));
                return {};
            }
            case ObjectRef::Kind::Collection: {
                if (e.args.size() != 1) return failf("Collection '{}' Item requires exactly one index or key", name);
                const uint64_t id = std::get<ObjectRef::Collection>(ov->value).id;
                const Variant key = VD_TRY(vm.eval_expr(e.args[0]));
                out.set(VD_TRY(collection_scalar_value(vm, id, key)));
                return {};
            }
            case ObjectRef::Kind::Dictionary: {
                if (e.args.size() != 1) return failf("Dictionary '{}' Item requires exactly one key", name);
                const uint64_t id = std::get<ObjectRef::Dictionary>(ov->value).id;
                const Variant key = VD_TRY(vm.eval_expr(e.args[0]));
                out.set(VD_TRY(dictionary_scalar_value(vm, id, key)));
                return {};
            }
            case ObjectRef::Kind::ClassInstance: {
                const uint64_t id = std::get<ObjectRef::ClassInstance>(ov->value).id;
                out.set(VD_TRY(call_class_value(vm, id, "item", e.args, object_target_static_type(vm, name))));
                return {};
            }
            default: break;
        }
    }
    if (const auto* fn = vm.functions.find(name, e.fn_slot)) {
        // A nested run (an event handler) that replaces the procedure tables
        // keeps the old ones alive and puts them back, so the definition
        // outlives the call.
        const ast::FuncDef& def = **fn;
        // D(k), F(2) of a Function taking no parameters: the arguments index
        // what it gives, an object's default member or an array's element.
        if (def.params.empty() && !e.args.empty() && !running_procedure(vm, name)) {
            Operand result;
            std::optional<ObjectRef> obj;
            VD_CHECK(call_function_into(vm, def, {}, result, nullptr, nullptr, &obj));
            if (obj) {
                const HeldRef held(vm, *obj);
                out.set(VD_TRY(item_of_object(vm, *obj, e.args)));
            } else {
                out.set(VD_TRY(element_of(vm, result.take(), e.args, name)));
            }
            return {};
        }
        ArgValues args;
        ArgRefs refs;
        ObjectArgs objects;
        VD_CHECK(args.eval(vm, def, e.args, refs, objects));
        return call_function_into(vm, def, args.view(), out, &refs, objects.empty() ? nullptr : &objects);
    }
    if (const Variant* var = vm.globals.find(name, e.slot)) {
        if (var->is_vba_array()) return vba_array_element(vm, e, out);
        if (var->is_array()) {
            if (e.args.empty()) return failf("Array '{}' requires index", name);
            Variant index = VD_TRY(vm.eval_expr(e.args[0]));
            var = vm.globals.find(name, e.slot);
            if (!var || !var->is_array()) return failf("'{}' is not an array", name);
            const size_t pos = VD_TRY(flat_position(vm, name, index, var->as_array().values.size()));
            if (const uint64_t bytes = copy_bytes(vm, var->as_array().values[pos]))
                VD_CHECK(check_new_bytes(vm, bytes));
            out.set_copy(var->as_array().values[pos]);
            return {};
        }
        // A variable that holds no array, indexed: VBA's run-time error 13,
        // once the subscripts are evaluated. (A variable named as a built-in
        // is left to the built-in.)
        if (!is_known_builtin_function(name)) {
            for (const auto& a : e.args) VD_TRY(vm.eval_expr(a));
            return fail("Type mismatch");
        }
    }
    // items(i) of an array of objects read as a value: a Range's value; an
    // element never Set is VBA's error 91, another object has no value.
    if (!vm.object_arrays.empty() && vm.object_arrays.count(name) && !vm.globals.find(name, e.slot)) {
        const auto element = VD_TRY(called_object(vm, name, e.args));
        const ObjectRef* obj = element ? std::get_if<ObjectRef>(&element->value) : nullptr;
        if (!obj) return fail("Subscript out of range");
        if (obj->is_nothing()) return fail("Object variable or With block variable not set");
        const auto* r = std::get_if<ObjectRef::Range>(&obj->value);
        if (!r) return fail("Object doesn't support this property or method");
        VD_CHECK(fresh_values(vm));
        out.set(VD_TRY(vm.read_range_ref_value(r->range)));
        return {};
    }
    if (name == "callbyname") return call_by_name(vm, e.args, e.written);
    // Environ(...), Shell(...), a Declare'd procedure: outside code.
    if (!e.written.empty() && vm.block_external_effects) return refuse_call(e.written);
    // x = Intersect(a, b): the value of the range it gives.
    if (is_range_set_call(vm, name)) {
        const ObjectRef obj = VD_TRY(range_set_call(vm, name, e.args));
        if (obj.is_nothing()) return fail("Object variable or With block variable not set");
        VD_CHECK(fresh_values(vm));
        out.set(VD_TRY(vm.read_range_ref_value(std::get<ObjectRef::Range>(obj.value).range)));
        return {};
    }
    // UBound(items), LBound(items, 2) of an array of objects.
    if ((name == "ubound" || name == "lbound") && !e.args.empty() && e.args.size() <= 2) {
        const auto* v = e.args[0].as<Ex::Var>();
        if (auto it = v && !vm.globals.find(v->name, v->slot) ? vm.object_arrays.find(v->name) : vm.object_arrays.end();
            it != vm.object_arrays.end()) {
            int64_t dim = 1;
            if (e.args.size() == 2) dim = verdamo_types::sat_f64_to_i64(std::trunc(VD_TRY(vba_to_f64(VD_TRY(vm.eval_expr(e.args[1]))))));
            it = vm.object_arrays.find(v->name);
            if (it == vm.object_arrays.end()) return fail("Subscript out of range");
            const auto& bounds = it->second.bounds;
            if (dim < 1 || uint64_t(dim) > bounds.size()) return fail("Subscript out of range");
            const auto& b = bounds[size_t(dim - 1)];
            out.set(Variant(name == "ubound" ? b.upper : b.lower));
            return {};
        }
    }
    // TypeName names the object an argument names, or the variable's type.
    if (name == "typename" && !e.args.empty()) {
        out.set(Variant(VD_TRY(type_name_of(vm, e.args[0]))));
        return {};
    }
    if ((name == "isobject" || name == "isnull" || name == "isempty") && e.args.size() == 1) {
        if (const auto a = VD_TRY(object_argument(vm, e.args[0], false))) {
            out.set(Variant(VD_TRY(object_test(vm, name, *a))));
            return {};
        }
    }
    out.set(VD_TRY(vm.eval_vba_func(name, e.args)));
    return {};
}

}  // namespace vm::interp
