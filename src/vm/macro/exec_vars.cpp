// Assignments, declarations, ReDim and Erase, element and record-field writes.
#include <cmath>

#include <fmt/ranges.h>

#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

using verdamo_types::ArrayBound;
using verdamo_types::VbaArray;

Result<ObjectArray> new_object_array(Vm& vm, std::vector<ArrayBound> bounds, const std::string& type) {
    ObjectArray a;
    a.element_type = type;
    if (bounds.empty()) return a;
    uint64_t total = 1;
    const uint64_t limit = array_element_cap(vm, sizeof(ObjectRef));
    for (const auto& b : bounds) {
        if (__builtin_mul_overflow(total, b.len(), &total)) return budget_failure_for_elements(vm, UINT64_MAX, sizeof(ObjectRef));
        if (total > limit) return budget_failure_for_elements(vm, total, sizeof(ObjectRef));
    }
    a.bounds = std::move(bounds);
    VD_CHECK(check_new_elements(vm, total, sizeof(ObjectRef)));
    VD_CHECK(verdamo_types::grow_weighed(a.elements, total));
    return a;
}

Result<VbaArray> new_vba_array(Vm& vm, std::vector<ArrayBound> bounds) {
    VD_CHECK(check_array_size(vm, bounds));
    VD_CHECK(check_new_elements(vm, bounds));
    return VbaArray::new_zeroed(std::move(bounds));
}

// Moves the elements of `from` whose index tuple also lies inside `to`,
// where every dimension but the last is alike in both (ReDim Preserve):
// each row of the last dimension keeps the span the two have in common. The
// move is weighed against the deadline as it goes; stopped by it, the
// elements moved so far go back, so `from` is whole again.
template <typename T>
Status move_common_elements(const std::vector<ArrayBound>& from_bounds, std::vector<T>& from,
                            const std::vector<ArrayBound>& to_bounds, std::vector<T>& to) {
    if (from.empty() || to.empty() || from_bounds.empty() || from_bounds.size() != to_bounds.size()) return {};
    const ArrayBound& f = from_bounds.back();
    const ArrayBound& t = to_bounds.back();
    const uint64_t flen = f.len(), tlen = t.len();
    const int64_t lo = std::max(f.lower, t.lower), hi = std::min(f.upper, t.upper);
    if (flen == 0 || tlen == 0 || lo > hi) return {};
    const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) + 1;
    const uint64_t from_at = static_cast<uint64_t>(lo) - static_cast<uint64_t>(f.lower);
    const uint64_t to_at = static_cast<uint64_t>(lo) - static_cast<uint64_t>(t.lower);
    const uint64_t rows = std::min(from.size() / flen, to.size() / tlen);
    // Elements [j0, j1) of row r, there or back.
    auto move_part = [&](uint64_t r, uint64_t j0, uint64_t j1, bool back) {
        T* a = from.data() + r * flen + from_at;
        T* b = to.data() + r * tlen + to_at;
        for (uint64_t j = j0; j < j1; ++j) {
            if (back) {
                a[j] = std::move(b[j]);
            } else {
                b[j] = std::move(a[j]);
            }
        }
    };
    constexpr uint64_t BLOCK = 1 << 16;
    uint64_t pending = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t j = 0; j < span;) {
            const uint64_t end = std::min(span, j + (BLOCK - pending));
            move_part(r, j, end, false);
            pending += end - j;
            j = end;
            if (pending < BLOCK && (j < span || r + 1 < rows)) continue;
            Status st = verdamo_types::work_charge_elements(pending);
            pending = 0;
            if (!st.ok()) {
                for (uint64_t k = 0; k < r; ++k) move_part(k, 0, span, true);
                move_part(r, 0, j, true);
                return st;
            }
        }
    }
    return {};
}

}  // namespace

void assign_scalar_variable(Vm& vm, const std::string& name, Variant value) { vm.globals[name] = std::move(value); }

bool is_object_type_name(const Vm& vm, const std::string& t) {
    return t == "range" || t == "object" || t == "workbook" || t == "worksheet" || t == "collection" ||
           t == "dictionary" || t == "scripting.dictionary" || vm.classes.count(t) != 0;
}

Status check_redim_preserve(const VbaArray& old, const std::vector<ArrayBound>& bounds) {
    if (bounds.empty()) return fail("array must have at least one dimension");
    for (size_t d = 0; d < bounds.size(); ++d) {
        const bool last = d + 1 == bounds.size();
        if (d >= old.bounds.size()) return fail("Subscript out of range");
        if (bounds[d].lower != old.bounds[d].lower || (!last && bounds[d].upper != old.bounds[d].upper)) {
            return fail("Subscript out of range");
        }
    }
    return {};
}

Status redim_preserve_into(VbaArray& old, VbaArray& fresh) {
    return move_common_elements(old.bounds, old.elements, fresh.bounds, fresh.elements);
}

namespace {

verdamo_types::RecordField* record_field(verdamo_types::Record& r, std::string_view name) {
    for (auto& f : r.fields)
        if (f.name == name) return &f;
    return nullptr;
}

// The declared type of the member at the end of a path, 0 where the path
// does not lead through records to a member.
uint8_t member_tag(const Variant& target, const std::vector<std::string>& path, size_t from) {
    const Variant* cur = &target;
    uint8_t tag = 0;
    for (size_t i = from; i < path.size(); ++i) {
        if (!cur->is_record()) return 0;
        const verdamo_types::RecordField* f = nullptr;
        for (const auto& x : cur->as_record().fields)
            if (x.name == path[i]) f = &x;
        if (!f) return 0;
        tag = f->tag;
        cur = &f->value;
    }
    return tag;
}

}  // namespace

Status set_record_member(verdamo_types::Record& r, const std::string& name, Variant v) {
    if (verdamo_types::RecordField* f = record_field(r, name)) return store_converted(f->tag, f->value, std::move(v));
    r.set(name, std::move(v));
    return {};
}

Status nested_set(Variant& target, const std::vector<std::string>& path, size_t from, Variant value) {
    // Converted first: a failure leaves the record as it was.
    if (const uint8_t tag = member_tag(target, path, from); converts(tag)) VD_CHECK(convert_declared(tag, value));
    Variant* cur = &target;
    for (size_t i = from; i < path.size(); ++i) {
        if (!cur->is_record()) *cur = Variant(verdamo_types::Record{});
        verdamo_types::Record& r = cur->as_record();
        Variant* member = r.find(path[i]);
        if (!member) {
            r.set(path[i], Variant());
            member = r.find(path[i]);
        }
        cur = member;
    }
    *cur = std::move(value);
    return {};
}

// x = value where x holds an object (and no value): a variable declared as
// an object type takes it through its default member (a Range's Value); a
// Variant lets the value replace the object. Null when x holds no object.
std::optional<Status> assign_to_object_name(Vm& vm, const St::Assign& s) {
    if (vm.object_vars.empty() || vm.globals.find(s.name, s.slot) || !vm.object_vars.count(s.name)) return std::nullopt;
    Operand v;
    VD_CHECK(eval_checked(vm, s.value, v));
    auto ov = vm.object_vars.find(s.name);
    if (ov == vm.object_vars.end()) return std::nullopt;
    if (vm.object_var_types.count(s.name)) {
        if (ov->second.is_nothing()) return Status(fail("Object variable or With block variable not set"));
        if (ov->second.kind() != ObjectRef::Kind::Range)
            return Status(not_supported(
                vm, fmt::format("Assigning a value to the object variable '{}' without Set", s.name)));
        const RangeRef range = std::get<ObjectRef::Range>(ov->second.value).range;
        return vm.write_range_ref_value(range, v.take());
    }
    note_dropped_ref(vm, ov->second);
    vm.object_vars.erase(ov);
    return store_variable(vm, vm.globals.slot(s.name, s.slot), v);
}

// x assigned whole to an array variable declared with `tag`: VBA takes an
// array only, and into an array declared with a type only an array of that
// type (Split's Strings into a String array, Array's Variants into a Variant
// array), else "Type mismatch".
static Status check_whole_array(uint8_t tag, const Operand& x) {
    if (x.is_scalar) return fail("Type mismatch");
    const Variant& v = x.v;
    if (!v.is_vba_array() && !v.is_array()) return fail("Type mismatch");
    const uint8_t have = v.is_vba_array() ? v.as_vba_array().element_tag : 0;
    if (have != element_tag_for(tag)) return fail("Type mismatch");
    return {};
}

Status exec_arm(Vm& vm, const St::Assign& s) {
    if (auto done = assign_to_object_name(vm, s)) return std::move(*done);
    // Const k As Long = v: the constant holds its type's value.
    if (s.constant && !s.type.empty()) note_declared_type(vm, s.name, verdamo_types::ascii_lower(s.type));
    if (Scalar r; pure_scalar(vm, s.value, r) &&
                  (vm.globals.find(s.name, s.slot) ||
                   (vm.class_instance_stack.empty() && !vm.functions.count(s.name)))) {
        // A conversion that fails goes the general way, which reports it.
        VarTable::Slot& slot = vm.globals.slot(s.name, s.slot);
        if (!converts(slot.tag) || convert_declared_scalar(slot.tag, r)) {
            r.store(slot.entry.second);
            vm.globals.mark_bound(slot);
            return {};
        }
    }
    Operand v;
    VD_CHECK(eval_checked(vm, s.value, v));
    // A whole array to an array declared with a type.
    if (const Variant* held = vm.globals.find(s.name, s.slot); held && held->is_vba_array()) {
        VarTable::Slot& slot = vm.globals.slot(s.name, s.slot);
        if (converts(slot.tag)) VD_CHECK(check_whole_array(slot.tag, v));
    }
    if (!vm.globals.find(s.name, s.slot)) {
        // Inside a class procedure a name that is no variable is Me's field or
        // Me's Property Let: Bal = Bal + x.
        if (!vm.class_instance_stack.empty() && me_takes_assignment(vm, s.name)) {
            return assign_class_member(vm, vm.class_instance_stack.back(), s.name, v.take(), std::nullopt);
        }
        // LastCell = v outside LastCell: a call, whose object takes the value
        // as its default member (a Range's Value), as LastCell() = v does.
        if (!running_procedure(vm, s.name)) {
            if (auto r = call_object_function(vm, s.name, {})) {
                RuntimeArg a = VD_TRY(std::move(*r));
                auto* o = std::get_if<ObjectRef>(&a.value);
                if (!o) return fail("Object required");
                const HeldRef held(vm, *o);
                return assign_object_default(vm, *o, v.take());
            }
            if (vm.functions.count(s.name)) {
                return not_supported(vm, fmt::format("Assigning to the Function '{}' outside it", s.name),
                                     "give it an object result (As Range, As Object) or assign to a variable");
            }
        }
    }
    return store_variable(vm, vm.globals.slot(s.name, s.slot), v);
}

// A declared variable starts at its type's empty value; one that holds a
// value already keeps it. The call made it when it started, with its type.
Status exec_arm(Vm& vm, const St::DimVar& s) {
    if (vm.globals.find(s.name, s.slot)) return {};
    note_declared_type(vm, s.name, s.type);
    auto [it, fresh] = vm.globals.try_emplace(s.name);
    if (fresh && !s.type.empty()) it->second = typed_default(s.type).value_or(Variant());
    return {};
}

namespace {

// An array of records: 0-based, sized by the first upper bound.
Result<Variant> new_record_array(Vm& vm, const std::vector<ast::ArrayDim>& dims, const std::string& type) {
    uint64_t count = 0;
    if (!dims.empty()) {
        Variant up = VD_TRY(vm.eval_expr(dims[0].upper));
        const double u = std::trunc(VD_TRY(vba_to_f64(up)));
        if (u < -1.0) return fail("Subscript out of range");
        const uint64_t limit = array_element_cap(vm);
        // Refused before anything is allocated.
        if (std::isnan(u)) {
            count = 1;
        } else if (u + 1.0 > static_cast<double>(limit)) {
            return budget_failure_for_elements(vm, verdamo_types::sat_f64_to_u64(u + 1.0));
        } else {
            count = static_cast<uint64_t>(u) + 1;
        }
    }
    Variant tmpl;
    if (auto fields = vm.resolve_type_fields(type)) tmpl = VD_TRY(make_record_default(vm, *fields));
    VD_CHECK(check_new_elements(vm, count, value_bytes(tmpl)));
    Variant v(verdamo_types::Array::list(std::vector<Variant>(count, tmpl)));
    VD_CHECK(check_value(vm, v));
    return v;
}

// Dim a(dims) As <built-in type or none>: its elements at the type's empty value.
Result<Variant> new_value_array(Vm& vm, const std::vector<ast::ArrayDim>& dims, std::string_view type) {
    const uint8_t element = element_tag_for(declared_type_tag(type));
    if (dims.empty()) {
        VbaArray a;
        a.element_tag = element;
        return Variant(std::move(a));
    }
    auto bounds = VD_TRY(vm.eval_array_bounds(dims));
    VbaArray a = VD_TRY(new_vba_array(vm, std::move(bounds)));
    fill_typed_elements(a, type);
    a.fixed = true;
    a.element_tag = element;
    Variant v(std::move(a));
    VD_CHECK(check_value(vm, v));
    return v;
}

}  // namespace

// VBA declares a procedure's variables when it is entered: a Dim that runs
// again (in a loop) leaves the array, record or object it made as it is.
Status exec_arm(Vm& vm, const St::DimArray& s) {
    note_declared_type(vm, s.name, s.type);
    if (const Variant* v = variable(vm, s.name); v && v->is_vba_array()) return {};
    vm.globals[s.name] = VD_TRY(new_value_array(vm, s.dims, s.type));
    return {};
}

Status exec_arm(Vm& vm, const St::DimNamedType& s) {
    if (auto fields = vm.resolve_type_fields(s.type_name)) {
        if (const Variant* v = variable(vm, s.name); v && v->is_record()) return {};
        vm.globals[s.name] = VD_TRY(make_record_default(vm, *fields));
        return {};
    }
    const std::string t = verdamo_types::ascii_lower(s.type_name);
    if (is_object_type_name(vm, t)) {
        vm.object_var_types[s.name] = s.type_name;
        vm.object_vars.try_emplace(s.name);
    } else if (auto d = typed_default(t)) {
        // LongPtr: a whole number like Long.
        note_declared_type(vm, s.name, t);
        if (auto [it, fresh] = vm.globals.try_emplace(s.name); fresh) it->second = std::move(*d);
    }
    return {};
}

Status exec_arm(Vm& vm, const St::DimObjectArray& s) {
    if (is_object_type_name(vm, s.type_name)) {
        if (vm.object_arrays.count(s.name)) return {};
        std::vector<ArrayBound> bounds;
        if (!s.dims.empty()) bounds = VD_TRY(vm.eval_array_bounds(s.dims));
        vm.object_arrays[s.name] = VD_TRY(new_object_array(vm, std::move(bounds), s.type_name));
        return {};
    }
    if (const Variant* v = variable(vm, s.name); v && v->is_array()) return {};
    vm.globals[s.name] = VD_TRY(new_record_array(vm, s.dims, s.type_name));
    return {};
}

Result<KeptVariable> new_array_field(Vm& vm, const ast::ClassFieldDef& f) {
    const std::string type = f.type_name.value_or(std::string());
    KeptVariable k;
    if (!type.empty() && is_object_type_name(vm, type)) {
        std::vector<ArrayBound> bounds;
        if (!f.dims.empty()) bounds = VD_TRY(vm.eval_array_bounds(f.dims));
        k.array = VD_TRY(new_object_array(vm, std::move(bounds), type));
    } else if (type.empty() || typed_default(type)) {
        k.value = VD_TRY(new_value_array(vm, f.dims, type));
        k.tag = declared_type_tag(type);
    } else {
        k.value = VD_TRY(new_record_array(vm, f.dims, type));
    }
    return k;
}

Status exec_arm(Vm& vm, const St::DimList& s) {
    for (const auto& item : s.items) VD_CHECK(vm.exec_stmt_inner(item));
    return {};
}

Status exec_arm(Vm& vm, const St::ReDim& s) {
    auto bounds = VD_TRY(vm.eval_array_bounds(s.dims));
    if (auto oa = vm.object_arrays.find(s.name); oa != vm.object_arrays.end()) {
        ObjectArray fresh = VD_TRY(new_object_array(vm, bounds, oa->second.element_type));
        // An array never sized holds nothing to keep.
        if (s.preserve && !oa->second.bounds.empty()) {
            const auto& old = oa->second.bounds;
            bool ok = old.size() == bounds.size();
            for (size_t d = 0; ok && d + 1 < bounds.size(); ++d) ok = old[d] == bounds[d];
            if (!ok) return fail("ReDim Preserve can only change the last object-array dimension");
            VD_CHECK(move_common_elements(old, oa->second.elements, fresh.bounds, fresh.elements));
        }
        for (const ObjectRef& r : oa->second.elements) note_dropped_ref(vm, r);
        oa->second = std::move(fresh);
        reclaim_unreachable_collections(vm);
        return {};
    }
    auto it = vm.globals.find(s.name);
    // ReDim a(1 To n) As Collection of a name no Dim declared: an array of objects.
    if (it == vm.globals.end() && !s.type.empty() && is_object_type_name(vm, s.type)) {
        vm.object_arrays[s.name] = VD_TRY(new_object_array(vm, std::move(bounds), s.type));
        return {};
    }
    VbaArray* old = (it != vm.globals.end() && it->second.is_vba_array()) ? &it->second.as_vba_array() : nullptr;
    VD_CHECK(check_array_size(vm, bounds));
    // An array that was never sized holds nothing to keep; any other change
    // in the number of dimensions would silently drop the contents.
    const bool keep = s.preserve && old && !old->bounds.empty();
    if (keep) {
        if (old->bounds.size() != bounds.size()) return fail("Subscript out of range");
        VD_CHECK(check_redim_preserve(*old, bounds));
    }
    // The new array is made while the old one is still held (Preserve moves
    // the kept elements across): the whole of it counts.
    uint64_t count = 1;
    for (const auto& b : bounds) count *= b.len();  // within the array budget (checked above)
    VD_CHECK(check_new_elements(vm, count, sizeof(Variant)));
    VbaArray result = VD_TRY(VbaArray::new_zeroed(std::move(bounds)));
    // New elements take the element type: ReDim's own, else the declared one.
    if (!s.type.empty()) note_declared_type(vm, s.name, s.type);
    fill_typed_elements(result, declared_type(vm, s.name));
    result.element_tag = element_tag_for(vm.globals.tag_of(s.name));
    // The elements kept are moved, not copied; they met the budgets when
    // they were stored, so only the new size is checked (above).
    if (keep) VD_CHECK(redim_preserve_into(*old, result));
    vm.globals[s.name] = Variant(std::move(result));
    return {};
}

Status exec_arm(Vm& vm, const St::Erase& s) {
    if (auto oa = vm.object_arrays.find(s.name); oa != vm.object_arrays.end()) {
        for (auto& e : oa->second.elements) {
            note_dropped_ref(vm, e);
            e = ObjectRef{};
        }
        reclaim_unreachable_collections(vm);
        return {};
    }
    auto it = vm.globals.find(s.name);
    if (it == vm.globals.end()) return {};
    Variant& v = it->second;
    if (v.is_vba_array() && v.as_vba_array().fixed) {
        // A fixed-size array keeps its bounds; its elements start again.
        VbaArray& a = v.as_vba_array();
        for (auto& e : a.elements) e = Variant();
        if (const std::string_view t = declared_type(vm, s.name); !t.empty()) fill_typed_elements(a, t);
    } else if (v.is_vba_array() || v.is_array()) {
        // A dynamic one is released: no bounds until the next ReDim (its
        // element type stays).
        VbaArray released;
        if (v.is_vba_array()) released.element_tag = v.as_vba_array().element_tag;
        v = Variant(std::move(released));
    }
    return {};
}

Status exec_arm(Vm& vm, const St::ArrayAssign& s) {
    Operand v;
    if (Scalar r; pure_scalar(vm, s.value, r)) {
        v.set(r);
    } else {
        VD_CHECK(eval_checked(vm, s.value, v));
    }
    // Mid(s, 2, 1) = "X": the Mid statement, unless mid names an array.
    if (s.name == "mid" && !vm.globals.find(s.name, s.slot)) return mid_statement(vm, s, v.take());
    // v() = x: the whole array x to the array v.
    if (const Variant* held = s.indices.empty() ? vm.globals.find(s.name, s.slot) : nullptr;
        held && held->is_vba_array()) {
        VarTable::Slot& slot = vm.globals.slot(s.name, s.slot);
        VD_CHECK(check_whole_array(slot.tag, v));
        return store_variable(vm, slot, v);
    }
    // An object variable, Me's object field, or the object a Function or
    // Me's Property Get gives, indexed: its default member.
    const ObjectRef* ov = indexed_object_name(vm, s.name, s.slot);
    std::optional<ObjectRef> called;
    // A Function taking parameters gets the indices as its arguments, and
    // F() = v writes its result's own default member: both below.
    auto takes_arguments = [&] {
        auto it = vm.functions.find(s.name);
        return it != vm.functions.end() && !it->second->params.empty();
    };
    if (!ov && !s.indices.empty() && !vm.globals.find(s.name, s.slot) && !takes_arguments()) {
        if (auto r = named_object(vm, s.name)) ov = &called.emplace(VD_TRY(std::move(*r)));
    }
    // rs(i) = v on an array of objects: the element's default member, a
    // Range's value; an element never Set is VBA's error 91.
    if (!ov && !vm.object_arrays.empty() && vm.object_arrays.count(s.name)) {
        const ObjectRef element = VD_TRY(object_array_item(vm, s.name, s.indices));
        if (element.is_nothing()) return fail("Object variable or With block variable not set");
        const auto* r = std::get_if<ObjectRef::Range>(&element.value);
        if (!r) return fail("Object doesn't support this property or method");
        return vm.write_range_ref_value(r->range, v.take());
    }
    if (ov) {
        const HeldRef held(vm, *ov);
        switch (ov->kind()) {
            case ObjectRef::Kind::Range: {
                const ObjectRef::Range range = std::get<ObjectRef::Range>(ov->value);
                const RangeRef cell = VD_TRY(range_item_ref(vm, range, s.indices));
                return vm.write_range_ref_value(cell, v.take());
            }
            case ObjectRef::Kind::Dictionary: {
                const uint64_t id = std::get<ObjectRef::Dictionary>(ov->value).id;
                return set_dictionary_item_at(vm, s.name, id, s.indices, CollectionValue(v.take()));
            }
            case ObjectRef::Kind::Collection:
                return not_supported(
                    vm, fmt::format("Assigning an item by key or index of a Collection ({}(key) = value)", s.name));
            case ObjectRef::Kind::ClassInstance:
                return call_property_let(vm, std::get<ObjectRef::ClassInstance>(ov->value).id, "item", s.indices,
                                         v.take(), object_target_static_type(vm, s.name));
            case ObjectRef::Kind::Nothing: return fail("Object variable or With block variable not set");
            default: break;
        }
    }
    // LastCell() = v, Blk(2) = v: the default member of the object a
    // Function gives.
    if (!vm.globals.find(s.name, s.slot) && !running_procedure(vm, s.name)) {
        if (auto r = call_object_function(vm, s.name, s.indices)) {
            RuntimeArg a = VD_TRY(std::move(*r));
            auto* o = std::get_if<ObjectRef>(&a.value);
            if (!o) return fail("Object required");
            const HeldRef held(vm, *o);
            return assign_object_default(vm, *o, v.take());
        }
    }
    Subscripts idx;
    VD_CHECK(idx.eval(vm, s.indices));
    VarTable::Slot& slot = vm.globals.slot(s.name, s.slot);
    if (!slot.bound || !slot.entry.second.is_vba_array()) return failf("'{}' is not an array", s.name);
    VbaArray& a = slot.entry.second.as_vba_array();
    const auto pos = element_position(a, idx.view());
    if (!pos) return vm.vba_array_oob_error_for(s.name, idx.vector(), a.bounds);
    // An element of an array declared with a type holds that type.
    return store_converted(slot.tag, a.elements[*pos], v);
}

// obj.a.b = v through a class instance: every member but the last reads an
// object (Property Get or object field); the last is written on that object.
static Status assign_through_instance(Vm& vm, const St::FieldChainAssign& s, uint64_t id) {
    std::optional<std::string> static_type = object_target_static_type(vm, s.object);
    InstanceWalk w =
        VD_TRY(walk_instance_members(vm, ObjectRef{ObjectRef::ClassInstance{id}}, s.members, static_type));
    if (w.read + 1 < s.members.size())
        return refusef("Object member '{}' requires a class instance", s.members[w.read]);
    ObjectRef& cur = w.object;
    const HeldRef held(vm, cur);
    const std::string last = verdamo_types::ascii_lower(s.members.back());
    switch (cur.kind()) {
        case ObjectRef::Kind::ClassInstance: {
            Variant v = VD_TRY(vm.eval_expr(s.value));
            return assign_class_member(vm, std::get<ObjectRef::ClassInstance>(cur.value).id, last, std::move(v),
                                       std::nullopt);
        }
        case ObjectRef::Kind::Range: {
            if (last != "value" && last != "formula") break;
            const RangeRef range = std::get<ObjectRef::Range>(cur.value).range;
            Variant v = VD_TRY(vm.eval_expr(s.value));
            VD_CHECK(check_value(vm, v));
            if (last == "formula") v = formula_member_value(std::move(v));
            return vm.write_range_ref_value(range, v);
        }
        case ObjectRef::Kind::Worksheet:
            return vm.set_worksheet_property(Ex(Ex::Str{std::get<ObjectRef::Worksheet>(cur.value).sheet}), last,
                                             s.value);
        default: break;
    }
    return refusef("Object member '{}' cannot be assigned", s.members.back());
}

Status exec_arm(Vm& vm, const St::FieldChainAssign& s) {
    if (s.object == "me" && !vm.class_instance_stack.empty()) {
        return assign_through_instance(vm, s, vm.class_instance_stack.back());
    }
    const ObjectRef workbook{ObjectRef::Workbook{}};
    const ObjectRef* obj = lookup_object_name(vm, s.object);
    if (!obj && names_workbook(s.object)) obj = &workbook;
    // F.Font.Bold = v: the object a Function or Me's Property Get gives.
    std::optional<ObjectRef> called;
    if (!obj && !holds_record(vm, s.object)) {
        if (auto r = named_object(vm, s.object)) obj = &called.emplace(VD_TRY(std::move(*r)));
    }
    if (obj) {
        const HeldRef held(vm, *obj);
        if (obj->is_nothing()) return fail("Object variable or With block variable not set");
        if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&obj->value)) {
            return assign_through_instance(vm, s, inst->id);
        }
        // r.Font.Bold = True, ws.Tab.Color = 5: by the effect tables.
        std::vector<std::string> path;
        for (const auto& m : s.members) path.push_back(verdamo_types::ascii_lower(m));
        const auto kind = obj->kind();
        if (kind == ObjectRef::Kind::Range || kind == ObjectRef::Kind::Worksheet) {
            const ObjectRef target = *obj;
            const Variant v = VD_TRY(vm.eval_expr(s.value));
            return assign_member_path(vm, target, path, v);
        }
        if (kind == ObjectRef::Kind::Collection || kind == ObjectRef::Kind::Dictionary) {
            return refusef("{} property '{}' is not implemented", object_kind_name(*obj), fmt::join(path, "."));
        }
        return unmodelled_member(object_kind_name(*obj), MemberUse::Property, path, {});
    }
    if (!holds_record(vm, s.object)) return unknown_code_name(vm, s.object) ? no_such_object(s.object) : object_required();
    Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(check_value(vm, v));
    auto it = vm.globals.find(s.object);
    if (it == vm.globals.end() || !it->second.is_record()) return object_required();
    return nested_set(it->second, s.members, 0, std::move(v));
}

namespace {

// a(i).m = v where a(i) is no record: a member of the object an element of
// an object array, an item of a Collection or Dictionary, a Range's cell or
// a Function's result gives (items(i).Qty = 5, c(1).Value = 5).
Status assign_item_member(Vm& vm, const St::ArrayItemFieldAssign& s) {
    const auto a = VD_TRY(called_object(vm, s.name, s.indices));
    if (!a) {
        const Variant* held = variable(vm, s.name);
        if (held && held->is_vba_array()) return object_required();
        return failf("'{}' is not an array", s.name);
    }
    const ObjectRef* found = std::get_if<ObjectRef>(&a->value);
    if (!found) return object_required();
    ObjectRef obj = *found;
    const HeldRef held(vm, obj);
    const Variant v = VD_TRY(eval_holding_range(vm, obj, s.value));
    const ast::MemberStep member{verdamo_types::ascii_lower(s.member), {}, {}, false};
    return assign_object_member(vm, obj, member, v);
}

}  // namespace

Status exec_arm(Vm& vm, const St::ArrayItemFieldAssign& s) {
    if (const Variant* held = variable(vm, s.name); !held || !held->is_array()) return assign_item_member(vm, s);
    Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(check_value(vm, v));
    if (s.indices.empty()) return failf("Array '{}' requires index", s.name);
    Variant index = VD_TRY(vm.eval_expr(s.indices[0]));
    auto it = vm.globals.find(s.name);
    if (it == vm.globals.end() || !it->second.is_array()) return failf("'{}' is not an array", s.name);
    const size_t len = it->second.as_array().values.size();
    const size_t pos = VD_TRY(flat_position(vm, s.name, index, len));
    // The index may have run code that replaced the variable.
    it = vm.globals.find(s.name);
    if (it == vm.globals.end() || !it->second.is_array() || pos >= it->second.as_array().values.size()) {
        return failf("'{}' is not an array", s.name);
    }
    Variant& elem = it->second.as_array().values[pos];
    if (!elem.is_record()) elem = Variant(verdamo_types::Record{});
    return set_record_member(elem.as_record(), s.member, std::move(v));
}

}  // namespace vm::interp
