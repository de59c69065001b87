// Object references: the resolvers every object form shares (bare names,
// member targets, declared types, object array elements, the range test),
// the evaluation of object expressions, and object variables with their
// declared-type rule, Set and Dim ... As New.
#include <algorithm>
#include <cmath>

#include "types/number.h"
#include "types/unicode.h"
#include "vba/effects.h"
#include "vba/refusals.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "types/deadline.h"

namespace vm::interp {

namespace {

using ObjX = ast::ObjectExpr;

bool is_heap_ref(const ObjectRef& r) {
    const auto k = r.kind();
    return k == ObjectRef::Kind::Collection || k == ObjectRef::Kind::Dictionary || k == ObjectRef::Kind::ClassInstance;
}

ObjectRef range_object(RangeRef r) { return ObjectRef{ObjectRef::Range{std::move(r)}}; }

Result<int64_t> truncated_index(Vm& vm, const Ex& e) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    const double d = VD_TRY(vba_to_f64(v));
    if (std::isnan(d)) return int64_t{0};
    return verdamo_types::sat_f64_to_i64(std::trunc(d));
}

// Me's object field of that name, while a class procedure runs.
const ObjectRef* me_object_field(const Vm& vm, const std::string& name) {
    if (vm.class_instance_stack.empty()) return nullptr;
    auto inst = vm.class_instances.find(vm.class_instance_stack.back());
    if (inst == vm.class_instances.end()) return nullptr;
    auto f = inst->second.object_fields.find(name);
    return f == inst->second.object_fields.end() ? nullptr : &f->second;
}

}  // namespace

// The class of the running instance, if a class procedure runs.
const ClassDefinition* running_class(const Vm& vm) {
    if (vm.class_instance_stack.empty()) return nullptr;
    auto inst = vm.class_instances.find(vm.class_instance_stack.back());
    if (inst == vm.class_instances.end()) return nullptr;
    auto def = vm.classes.find(inst->second.class_name);
    return def == vm.classes.end() ? nullptr : &def->second;
}

void note_dropped_ref(Vm& vm, const ObjectRef& old) {
    if (is_heap_ref(old)) vm.reclaim_pending = true;
}

// Objects created and not yet held are few (each is stored at once or
// dropped); past this many a pass is simply due.
constexpr size_t MAX_UNSTORED_OBJECTS = 64;

void note_created(Vm& vm, const ObjectRef& obj) {
    auto& v = vm.objects_not_yet_stored;
    if (v.size() >= MAX_UNSTORED_OBJECTS) {
        vm.reclaim_pending = true;
        v.clear();
        return;
    }
    v.push_back(obj);
}

void note_stored(Vm& vm, const ObjectRef& obj) {
    auto& v = vm.objects_not_yet_stored;
    if (v.empty() || !is_heap_ref(obj)) return;
    for (size_t i = v.size(); i-- > 0;) {
        if (v[i] == obj) {
            v.erase(v.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

void note_in_flight(Vm& vm, const ObjectRef& obj) {
    if (is_heap_ref(obj)) vm.in_flight_refs.push_back(obj);
}

void hold_ref(Vm& vm, const ObjectRef& obj) {
    if (is_heap_ref(obj)) vm.held_refs.push_back(obj);
}

void release_ref(Vm& vm, const ObjectRef& obj) {
    if (!is_heap_ref(obj)) return;
    for (size_t i = vm.held_refs.size(); i-- > 0;) {
        if (vm.held_refs[i] == obj) {
            vm.held_refs.erase(vm.held_refs.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

Result<Variant> eval_holding_range(Vm& vm, ObjectRef& obj, const ast::Expr& e) {
    if (obj.kind() != ObjectRef::Kind::Range) return vm.eval_expr(e);
    const size_t at = vm.held_refs.size();
    vm.held_refs.push_back(obj);
    Result<Variant> v = vm.eval_expr(e);
    // Holds are released last in, first out: this one is at `at` again.
    if (at < vm.held_refs.size()) {
        obj = std::move(vm.held_refs[at]);
        vm.held_refs.erase(vm.held_refs.begin() + std::ptrdiff_t(at));
    }
    return v;
}

Status require_live_object(const Vm& vm, const std::string& name) {
    const ObjectRef* obj = lookup_object_name(vm, name);
    if (obj && obj->is_nothing()) return fail("Object variable or With block variable not set");
    return {};
}

const ObjectRef* code_name_object(const Vm& vm, const std::string& name) {
    if (vm.sheet_code_names.empty() || vm.globals.count(name)) return nullptr;
    for (const auto& [key, code] : vm.sheet_code_names) {
        if (!verdamo_types::ascii_iequals(code, name) || !vm.sheet_exists(key) || vm.fresh_code_names.count(name)) continue;
        ObjectRef& held = vm.code_name_objects[name];
        held = ObjectRef{ObjectRef::Worksheet{key}};
        return &held;
    }
    return nullptr;
}

bool unknown_code_name(const Vm& vm, const std::string& name) {
    constexpr std::string_view stem = "sheet";
    if (!name.starts_with(stem) || name.size() == stem.size() ||
        !std::ranges::all_of(name.substr(stem.size()), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return !vm.object_vars.count(name) && !vm.object_var_types.count(name) && !variable(vm, name) &&
           !me_object_field(vm, name) && !code_name_object(vm, name);
}

verdamo_types::Failure no_such_object(const std::string& name) {
    return failf("Object required: '{}' is neither a variable nor the code name of a sheet of this workbook; name the "
                 "sheet as Worksheets(\"Name\")",
                 name);
}

const ObjectRef* find_object_name(const Vm& vm, const std::string& name) {
    if (!vm.object_vars.empty()) {
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) return &it->second;
    }
    if (const ObjectRef* field = me_object_field(vm, name)) return field;
    return code_name_object(vm, name);
}

const ObjectRef* indexed_object_name(Vm& vm, const std::string& name, uint32_t& slot) {
    if (!vm.object_vars.empty()) {
        if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) return &it->second;
    }
    if (vm.class_instance_stack.empty() || vm.globals.find(name, slot)) return nullptr;
    return me_object_field(vm, name);
}

const RangeRef* range_variable(const Vm& vm, const ast::Expr& sheet) {
    const auto* var = std::get_if<Ex::SheetVar>(&sheet.v);
    if (!var) return nullptr;
    const ObjectRef* obj = lookup_object_name(vm, var->name);
    if (!obj || obj->kind() != ObjectRef::Kind::Range) return nullptr;
    return &std::get<ObjectRef::Range>(obj->value).range;
}

Result<ObjectRef> resolve_object_name(Vm& vm, const std::string& name) {
    if (name == "me" && !vm.class_instance_stack.empty()) {
        return ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}};
    }
    if (auto it = vm.object_vars.find(name); it != vm.object_vars.end()) return it->second;
    if (const ObjectRef* field = me_object_field(vm, name)) return *field;
    if (const ObjectRef* sheet = code_name_object(vm, name)) return *sheet;
    // F.Offset(1, 0), Set r = F: a Function without arguments whose result
    // is an object (inside F itself, F is its result, not a call).
    if (auto r = running_procedure(vm, name) ? std::nullopt : call_object_function(vm, name, {})) {
        RuntimeArg a = VD_TRY(std::move(*r));
        if (auto* obj = std::get_if<ObjectRef>(&a.value)) return std::move(*obj);
        return fail("Object required");
    }
    if (unknown_code_name(vm, name)) return no_such_object(name);
    return failf("Object variable '{}' is not set", name);
}

std::optional<Result<ObjectRef>> named_object(Vm& vm, const std::string& name) {
    if (name == "me" && !vm.class_instance_stack.empty()) {
        return Result<ObjectRef>(ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}});
    }
    if (const ObjectRef* obj = lookup_object_name(vm, name)) return Result<ObjectRef>(*obj);
    if (variable(vm, name) || running_procedure(vm, name) || !is_object_function(vm, name)) return std::nullopt;
    return resolve_object_name(vm, name);
}

Result<WithValue> current_with(const Vm& vm) {
    if (vm.with_stack.empty()) return fail("Object variable or With block variable not set");
    return vm.with_stack.back();
}

bool names_workbook_names(const Vm& vm, const std::optional<std::string>& target) {
    if (target) return *target == "names" && !lookup_object_name(vm, "names");
    return !vm.with_stack.empty() && std::holds_alternative<WithValue::Names>(vm.with_stack.back().v);
}

Status refuse_names_add(const Vm& vm, const std::optional<std::string>& target, std::string_view method) {
    if (method == "add" && names_workbook_names(vm, target)) return refuse(std::string(check::NAMES_ADD_REFUSAL));
    return {};
}

Result<std::optional<ObjectRef>> object_target_ref(Vm& vm, const std::optional<std::string>& target) {
    if (!target) {
        const WithValue w = VD_TRY(current_with(vm));
        if (const auto* r = std::get_if<WithValue::Range>(&w.v)) {
            return std::optional(ObjectRef{ObjectRef::Range{r->range, r->lines}});
        }
        if (const auto* c = std::get_if<WithValue::Collection>(&w.v)) {
            return std::optional(ObjectRef{ObjectRef::Collection{c->id}});
        }
        if (const auto* d = std::get_if<WithValue::Dictionary>(&w.v)) {
            return std::optional(ObjectRef{ObjectRef::Dictionary{d->id}});
        }
        if (const auto* i = std::get_if<WithValue::Instance>(&w.v)) {
            return std::optional(ObjectRef{ObjectRef::ClassInstance{i->id}});
        }
        if (const auto* s = std::get_if<WithValue::Sheet>(&w.v)) {
            return std::optional(ObjectRef{ObjectRef::Worksheet{s->key}});
        }
        return std::optional<ObjectRef>();
    }
    const std::string& name = *target;
    if (names_workbook(name)) return std::optional(ObjectRef{ObjectRef::Workbook{}});
    if (name == "activesheet") return std::optional(ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}});
    ObjectRef obj = VD_TRY(resolve_object_name(vm, name));
    if (obj.is_nothing()) return fail("Object variable or With block variable not set");
    return std::optional(std::move(obj));
}

std::optional<std::string> object_target_static_type(const Vm& vm, const std::optional<std::string>& target) {
    if (!target) {
        if (vm.with_stack.empty()) return std::nullopt;
        if (const auto* i = std::get_if<WithValue::Instance>(&vm.with_stack.back().v)) return i->declared_type;
        return std::nullopt;
    }
    if (auto it = vm.object_var_types.find(*target); it != vm.object_var_types.end()) return it->second;
    if (const ClassDefinition* def = running_class(vm)) {
        if (auto f = def->fields.find(*target); f != def->fields.end()) return f->second->type_name;
    }
    return std::nullopt;
}

Status assign_object_default(Vm& vm, const ObjectRef& obj, const Variant& value) {
    if (obj.is_nothing()) return fail("Object variable or With block variable not set");
    if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) return vm.write_range_ref_value(r->range, value);
    return fail("Object doesn't support this property or method");
}

Result<ObjectRef> object_array_item(Vm& vm, const std::string& name, const ast::ExprList& indices) {
    const std::vector<int64_t> idx = VD_TRY(vm.eval_array_indices(indices));
    auto it = vm.object_arrays.find(name);
    if (it == vm.object_arrays.end()) return failf("'{}' is not an object array", name);
    const ObjectArray& a = it->second;
    const size_t pos = VD_TRY(verdamo_types::VbaArray::linear_index_for(a.bounds, idx));
    if (pos >= a.elements.size()) return fail("Subscript out of range");
    // An element not yet set is Nothing: Set x = a(i) and a(i) Is Nothing
    // take it as it is; a member of it fails where it is used.
    return a.elements[pos];
}

Result<RangeRef> expect_range_ref(const ObjectRef& obj, std::string_view context) {
    switch (obj.kind()) {
        case ObjectRef::Kind::Range: {
            const RangeRef& range = std::get<ObjectRef::Range>(obj.value).range;
            VD_CHECK(check_live(range));
            return range;
        }
        case ObjectRef::Kind::Collection: return failf("{}: expected a Range object, got a Collection reference", context);
        case ObjectRef::Kind::Dictionary: return failf("{}: expected a Range object, got a Dictionary reference", context);
        case ObjectRef::Kind::ClassInstance:
            return failf("{}: expected a Range object, got a class-module reference", context);
        case ObjectRef::Kind::Worksheet: return failf("{}: expected a Range object, got a Worksheet reference", context);
        case ObjectRef::Kind::Workbook: return failf("{}: expected a Range object, got a Workbook reference", context);
        case ObjectRef::Kind::Nothing: break;
    }
    return fail("Object variable or With block variable not set");
}

bool object_ref_matches_type(const Vm& vm, const ObjectRef& obj, const std::string& type_text) {
    if (obj.is_nothing()) return true;
    const std::string t = verdamo_types::ascii_lower(type_text);
    const auto k = obj.kind();
    if (t == "object") return true;
    if (t == "range") return k == ObjectRef::Kind::Range;
    if (t == "workbook") return k == ObjectRef::Kind::Workbook;
    if (t == "worksheet") return k == ObjectRef::Kind::Worksheet;
    if (t == "collection") return k == ObjectRef::Kind::Collection;
    if (t == "dictionary" || t == "scripting.dictionary") return k == ObjectRef::Kind::Dictionary;
    if (k != ObjectRef::Kind::ClassInstance) return false;
    auto inst = vm.class_instances.find(std::get<ObjectRef::ClassInstance>(obj.value).id);
    if (inst == vm.class_instances.end()) return false;
    if (inst->second.class_name == t) return true;
    auto def = vm.classes.find(inst->second.class_name);
    if (def == vm.classes.end() || !def->second.module) return false;
    for (const auto& name : def->second.module->implements) {
        if (verdamo_types::ascii_lower(name) == t) return true;
    }
    return false;
}

Status assign_object_variable(Vm& vm, const std::string& name, ObjectRef obj) {
    if (auto t = vm.object_var_types.find(name);
        t != vm.object_var_types.end() && !object_ref_matches_type(vm, obj, t->second)) {
        return failf("Object variable '{}' requires '{}'", name, t->second);
    }
    note_stored(vm, obj);
    auto [it, inserted] = vm.object_vars.try_emplace(name);
    if (!inserted && !(it->second == obj)) note_dropped_ref(vm, it->second);
    it->second = std::move(obj);
    // A Variant that held a value holds the object now: reads see the object.
    vm.globals.erase(name);
    if (vm.object_assignments_since_reclaim != UINT16_MAX) ++vm.object_assignments_since_reclaim;
    if (vm.object_assignments_since_reclaim >= 32 && !vm.reclaim_running) {
        vm.object_assignments_since_reclaim = 0;
        reclaim_unreachable_collections(vm);
    }
    return {};
}

// ---- Union and Intersect ----

Result<ObjectRef> combine_ranges(Vm& vm, bool intersect, std::vector<RangeRef> items) {
    const std::string_view op = intersect ? "Intersect" : "Union";
    if (intersect && items.size() < 2) return fail("Intersect requires at least two ranges");
    uint64_t total = 0;
    for (const RangeRef& r : items) {
        if (r.sheet != items.front().sheet) return failf("{}: all ranges must be on the same sheet", op);
        total += r.areas.size();
    }
    RangeRef out{items.empty() ? vm.active_sheet() : items.front().sheet, {}};
    const uint64_t limit = vm.max_array_elements ? *vm.max_array_elements : DEFAULT_MAX_ARRAY_ELEMENTS;
    if (!intersect) {
        // Union(u, u) doubles the areas: refused before anything is built.
        if (total > limit) return failf("BUDGET: VBA range area limit exceeded ({}; maximum is {})", total, limit);
        out.areas.reserve(total);
        for (const RangeRef& r : items) out.areas.insert(out.areas.end(), r.areas.begin(), r.areas.end());
        return ObjectRef{ObjectRef::Range{std::move(out)}};
    }
    // The cells every range holds: each area of the result so far against
    // each area of the next range. No cell in common is Nothing.
    out.areas = items.front().areas;
    for (size_t i = 1; i < items.size(); ++i) {
        std::vector<Rect> next;
        for (const Rect& a : out.areas) {
            for (const Rect& b : items[i].areas) {
                const Rect c{std::max(a.first_row, b.first_row), std::max(a.first_col, b.first_col),
                             std::min(a.last_row, b.last_row), std::min(a.last_col, b.last_col)};
                if (c.first_row > c.last_row || c.first_col > c.last_col) continue;
                if (next.size() >= limit) {
                    return failf("BUDGET: VBA range area limit exceeded ({}; maximum is {})", next.size() + 1, limit);
                }
                next.push_back(c);
            }
        }
        out.areas = std::move(next);
        if (out.areas.empty()) return ObjectRef{};
    }
    return ObjectRef{ObjectRef::Range{std::move(out)}};
}

bool is_range_set_call(const Vm& vm, const std::string& name) {
    return (name == "union" || name == "intersect") && !vm.functions.count(name) && !vm.globals.count(name) &&
           !vm.object_arrays.count(name) && !lookup_object_name(vm, name);
}

Result<ObjectRef> range_set_call(Vm& vm, const std::string& name, const ast::ExprList& args) {
    const bool intersect = name == "intersect";
    std::vector<RangeRef> items;
    for (const auto& arg : args) {
        const auto a = VD_TRY(object_argument(vm, arg, true));
        const ObjectRef* obj = a ? std::get_if<ObjectRef>(&a->value) : nullptr;
        if (!obj) return failf("{}: a range is expected, got a value", intersect ? "Intersect" : "Union");
        items.push_back(VD_TRY(expect_range_ref(*obj, intersect ? "Intersect" : "Union")));
    }
    return combine_ranges(vm, intersect, std::move(items));
}

// ---- Object expressions ----

namespace {

template <typename Heap>
Result<uint64_t> take_id(Vm& vm, uint64_t& counter, Heap& heap, std::string_view what) {
    if (counter == UINT64_MAX) return failf("{} identity space exhausted", what);
    const uint64_t id = counter++;
    heap[id];
    note_held(vm, ENTRY_BYTES + sizeof(typename Heap::mapped_type));
    return id;
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::NewCollection&) {
    const uint64_t id = VD_TRY(take_id(vm, vm.next_collection_id, vm.collections, "Collection"));
    ObjectRef obj{ObjectRef::Collection{id}};
    note_created(vm, obj);
    return obj;
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::NewDictionary&) {
    const uint64_t id = VD_TRY(take_id(vm, vm.next_dictionary_id, vm.dictionaries, "Dictionary"));
    ObjectRef obj{ObjectRef::Dictionary{id}};
    note_created(vm, obj);
    return obj;
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::NewClass& e) {
    // New Dictionary names the Scripting library's, unless the project has a class of that name.
    if (e.class_name == "dictionary" && !vm.classes.count(e.class_name)) return eval_obj(vm, ObjX::NewDictionary{});
    return new_class_instance(vm, e.class_name);
}

// Set r = F(x): the object a Function gives; none when no such Function.
std::optional<Result<ObjectRef>> function_object(Vm& vm, const std::string& name, const ast::ExprList& args) {
    if (lookup_object_name(vm, name) || vm.object_arrays.count(name)) return std::nullopt;
    auto r = call_object_function(vm, name, args);
    if (!r) return std::nullopt;
    if (!r->ok()) return Result<ObjectRef>(std::move(*r).failure());
    if (auto* obj = std::get_if<ObjectRef>(&(*r)->value)) return Result<ObjectRef>(std::move(*obj));
    return Result<ObjectRef>(fail("Object required"));
}

// Application.X and Workbooks.X (.X inside With Workbooks) as objects where
// no form of their own reads them (the parser drops "Application." in front
// of what Application gives alone): each fails naming itself, never as an
// unset variable, and an effect outside the workbook is refused. None for any
// other target, or one a variable of that name holds.
std::optional<Failure> unmodelled_root(const Vm& vm, const std::optional<std::string>& target, std::string_view member) {
    const bool workbooks = target ? *target == "workbooks" && !lookup_object_name(vm, *target) : with_workbooks(vm);
    if (workbooks) {
        if (check::is_refused_member(member) && vm.block_external_effects) {
            return refuse_call(fmt::format("Workbooks.{}", member));
        }
        return refusef("Workbooks.{} is not implemented", member);
    }
    if (!target || lookup_object_name(vm, *target)) return std::nullopt;
    if (*target == "application") return refuse(check::application_member_refusal(member));
    return std::nullopt;
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Item& e) {
    // Workbooks(k): the one workbook, when k names it.
    if (e.target && *e.target == "workbooks" && !lookup_object_name(vm, *e.target)) {
        const Variant key = VD_TRY(vm.eval_expr(e.index));
        if (!vm.workbook_matches(key)) return vm.workbook_not_found(key);
        return ObjectRef{ObjectRef::Workbook{}};
    }
    if (auto refused = unmodelled_root(vm, e.target, "item")) return std::move(*refused);
    if (e.target) {
        ast::ExprList args;
        args.push_back(e.index);
        if (auto r = function_object(vm, *e.target, args)) return std::move(*r);
    }
    if (e.target && vm.object_arrays.count(*e.target)) {
        ast::ExprList idx;
        idx.push_back(e.index);
        return object_array_item(vm, *e.target, idx);
    }
    if (auto range = VD_TRY(collection_target_range_ref(vm, e.target))) {
        ast::ExprList idx;
        idx.push_back(e.index);
        return range_item(vm, *range, idx);
    }
    if (auto inst = VD_TRY(collection_target_class_id(vm, e.target))) {
        ast::ExprList idx;
        idx.push_back(e.index);
        return call_class_object(vm, *inst, "item", idx, object_target_static_type(vm, e.target));
    }
    // Set x = d("k"), With d("k"): the Dictionary's item, an object.
    if (const ObjectRef* d = e.target ? lookup_object_name(vm, *e.target) : nullptr;
        d && d->kind() == ObjectRef::Kind::Dictionary) {
        const uint64_t id = std::get<ObjectRef::Dictionary>(d->value).id;
        const Variant key = VD_TRY(vm.eval_expr(e.index));
        CollectionValue item = VD_TRY(dictionary_item(vm, id, key));
        if (auto* obj = std::get_if<ObjectRef>(&item)) return std::move(*obj);
        return fail("Object required");
    }
    const uint64_t id = VD_TRY(collection_target_id(vm, e.target));
    const Variant key = VD_TRY(vm.eval_expr(e.index));
    return collection_object_value(vm, id, key);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Indexed& e) {
    if (is_range_set_call(vm, e.name)) return range_set_call(vm, e.name, e.args);
    if (auto r = function_object(vm, e.name, e.args)) return std::move(*r);
    if (auto it = vm.object_vars.find(e.name); it != vm.object_vars.end() && it->second.kind() == ObjectRef::Kind::Range) {
        const ObjectRef::Range range = std::get<ObjectRef::Range>(it->second.value);
        return range_item(vm, range, e.args);
    }
    return object_array_item(vm, e.name, e.args);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::RangeAddress& e) {
    auto range = VD_TRY(vm.resolve_range_text(e.address, vm.active_sheet()));
    if (!range) return failf("Range: invalid address '{}'", e.address);
    return range_object(std::move(*range));
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Name& e) {
    if (e.name == "me" && !vm.class_instance_stack.empty()) {
        return ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}};
    }
    if (e.name == "nothing") return ObjectRef{};
    if (names_workbook(e.name)) return ObjectRef{ObjectRef::Workbook{}};
    if (e.name == "activesheet") return ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}};
    return resolve_object_name(vm, e.name);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Member& e) {
    if (auto refused = unmodelled_root(vm, e.target, e.member)) return std::move(*refused);
    const auto target = VD_TRY(object_target_ref(vm, e.target));
    if (!target) return failf("Object member '{}' requires an object", e.member);
    if (const auto* ws = std::get_if<ObjectRef::Worksheet>(&target->value); ws && e.member == "usedrange") {
        const std::optional<Rect> used = vm.sheet_used_range(ws->sheet);
        VD_CHECK(verdamo_types::work_state());
        return range_object(RangeRef::single(ws->sheet, used.value_or(Rect{1, 1, 1, 1})));
    }
    if (target->kind() == ObjectRef::Kind::Workbook && e.member == "activesheet") {
        return ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}};
    }
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&target->value)) {
        return read_class_member_object(vm, inst->id, e.member, object_target_static_type(vm, e.target));
    }
    // Set r = r.EntireRow, Set r = ws.UsedRange: the member walked as a chain.
    if (target->kind() == ObjectRef::Kind::Range || target->kind() == ObjectRef::Kind::Worksheet) {
        return member_object(vm, *target, e.member, {});
    }
    return refusef("Object member '{}' requires a class instance", e.member);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Method& e) {
    VD_CHECK(refuse_names_add(vm, e.target, e.method));
    if (auto refused = unmodelled_root(vm, e.target, e.method)) return std::move(*refused);
    const auto target = VD_TRY(object_target_ref(vm, e.target));
    if (!target) return failf("Object method '{}' requires an object", e.method);
    const std::string& m = e.method;
    switch (target->kind()) {
        // Set r = r.Offset(1, 0), r.Resize(2), r.Cells(1, 2): walked as a chain.
        case ObjectRef::Kind::Range: return member_object(vm, *target, m, e.args);
        // Set r = ws.Cells(1, 2), ws.Range("A1"), ws.Rows(1), ws.Columns("B"):
        // the sheet's one walker, as the same members in a chain.
        case ObjectRef::Kind::Worksheet: return member_object(vm, *target, m, e.args);
        case ObjectRef::Kind::Workbook: {
            if ((m != "sheets" && m != "worksheets") || e.args.size() != 1) {
                return refusef("Workbook method '{}' is not implemented", m);
            }
            return ObjectRef{ObjectRef::Worksheet{VD_TRY(vm.resolve_existing_sheet(e.args[0])).first}};
        }
        // Set x = h.Child(2), With h.Items(2): a Function or Property Get, or
        // the default member of what one without parameters gives.
        case ObjectRef::Kind::ClassInstance:
            return member_object(vm, *target, m, e.args, object_target_static_type(vm, e.target));
        default: break;
    }
    return refusef("Object method '{}' requires a class instance", m);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Union& e) {
    std::vector<RangeRef> items;
    for (const auto& item : e.items) items.push_back(VD_TRY(expect_range_ref(VD_TRY(vm.eval_object_expr(item)), "Union")));
    return combine_ranges(vm, false, std::move(items));
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Areas& e) {
    const ObjectRef obj = VD_TRY(vm.eval_object_expr(*e.base));
    const RangeRef range = VD_TRY(expect_range_ref(obj, "Areas"));
    const int64_t i = VD_TRY(truncated_index(vm, e.index));
    const size_t n = range.areas.size();
    if (i < 1 || uint64_t(i) > n) {
        return failf("Areas: index {} out of range (range has {} area{})", i, n, n == 1 ? "" : "s");
    }
    return range_object(RangeRef::single(range.sheet, range.areas[size_t(i - 1)]));
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::SheetsAdd& e) {
    return ObjectRef{ObjectRef::Worksheet{VD_TRY(add_sheets(vm, e.add))}};
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::Chain& e) {
    const auto* chain = e.chain.as<Ex::MemberChain>();
    if (!chain) return fail("Object required");
    return chain_object(vm, *chain);
}

Result<ObjectRef> eval_obj(Vm& vm, const ObjX::SpecialCells& e) {
    const ObjectRef obj = VD_TRY(vm.eval_object_expr(*e.base));
    const RangeRef range = VD_TRY(expect_range_ref(obj, "SpecialCells"));
    return range_object(VD_TRY(special_cells_of(vm, range, e.cell_type, e.value ? &*e.value : nullptr)));
}

}  // namespace

Result<RangeRef> special_cells_of(Vm& vm, const RangeRef& range, const Ex& type, const Ex* value) {
    const int64_t kind = VD_TRY(truncated_index(vm, type));
    std::optional<int64_t> mask;
    if (value) mask = VD_TRY(truncated_index(vm, *value));
    VD_CHECK(fresh_values(vm));
    std::vector<Rect> areas = VD_TRY(vm.special_cells_areas(range, kind, mask));
    if (areas.empty()) return fail("SpecialCells: no cells were found (Error 1004)");
    return RangeRef{range.sheet, std::move(areas)};
}

// ---- Set and the object declarations ----

Status exec_arm(Vm& vm, const St::SetObject& s) {
    if (const ClassDefinition* def = running_class(vm); def) {
        if (auto f = def->fields.find(s.name);
            f != def->fields.end() && f->second->type_name && is_object_type_name(vm, *f->second->type_name)) {
            ObjectRef obj = VD_TRY(vm.eval_object_expr(s.object));
            if (vm.class_instance_stack.empty()) return fail("Object variable or With block variable not set");
            VD_CHECK(set_class_object_field(vm, vm.class_instance_stack.back(), s.name, std::move(obj)));
            reclaim_unreachable_collections(vm);
            return {};
        }
    }
    if (const auto* n = s.object.as<ObjX::Name>()) {
        const std::string& name = n->name;
        if (names_workbook(name)) {
            return assign_object_variable(vm, s.name, ObjectRef{ObjectRef::Workbook{}});
        }
        if (name == "nothing") return assign_object_variable(vm, s.name, ObjectRef{});
        if (name == "activesheet") {
            return assign_object_variable(vm, s.name, ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}});
        }
        // Me outside a class procedure resolves as a name and fails unless an
        // object variable me exists; any other unknown name leaves the target.
        if (!vm.object_vars.count(name) && !me_object_field(vm, name) && name != "me" &&
            !is_object_function(vm, name) && !code_name_object(vm, name)) {
            return {};
        }
    }
    ObjectRef obj = VD_TRY(vm.eval_object_expr(s.object));
    return assign_object_variable(vm, s.name, std::move(obj));
}

Status exec_arm(Vm& vm, const St::DimObject& s) {
    // Declared once per call: a Dim ... As New that runs again keeps its object.
    if (const ObjectRef* o = lookup_object_name(vm, s.name); o && !o->is_nothing() && vm.object_var_types.count(s.name)) {
        return {};
    }
    vm.object_var_types[s.name] = s.type_name;
    ObjectRef obj = VD_TRY(vm.eval_object_expr(s.init));
    return assign_object_variable(vm, s.name, std::move(obj));
}

Status exec_arm(Vm& vm, const St::SetArrayItem& s) {
    ObjectRef obj = VD_TRY(vm.eval_object_expr(s.value));
    // Set d(key) = obj on a Dictionary.
    if (const ObjectRef* d = lookup_object_name(vm, s.name); d && d->kind() == ObjectRef::Kind::Dictionary) {
        return set_dictionary_item_at(vm, s.name, std::get<ObjectRef::Dictionary>(d->value).id, s.indices,
                                      CollectionValue(std::move(obj)));
    }
    const std::vector<int64_t> idx = VD_TRY(vm.eval_array_indices(s.indices));
    auto it = vm.object_arrays.find(s.name);
    const std::string_view written = parser::shown_name(s.name);
    if (it == vm.object_arrays.end()) {
        if (const Variant* held = variable(vm, s.name); held && (held->is_vba_array() || held->is_array())) {
            // An array of a value type (As Long, As String) holds no object in
            // VBA either: it does not compile.
            if (const std::string_view t = declared_type(vm, s.name); !t.empty() && t != "variant") {
                std::string shown = value_type_name(vm, *held, &s.name);
                if (shown.ends_with("()")) shown.resize(shown.size() - 2);
                std::string text = fmt::format("Set of an element of an array of {} ('{}') needs an object type "
                                               "(VBA: Object required): declare it As Object, or As the type of its "
                                               "objects",
                                               shown, written);
                if (vm.current_span && vm.current_span->line) text += fmt::format(" (line {})", vm.current_span->line);
                return refuse(std::move(text));
            }
            // An array of Variants (Dim a(3), As Variant) holds no objects here.
            return not_supported(vm, fmt::format("Set of an element of an array of values ('{}')", written),
                                 fmt::format("declare it with an object type, as Dim {}(1 To 3) As Object, or keep "
                                             "the objects in a Collection",
                                             written));
        }
        return failf("'{}' is not an object array", written);
    }
    ObjectArray& a = it->second;
    if (!object_ref_matches_type(vm, obj, a.element_type)) {
        return failf("Object array '{}' requires '{}'", written, a.element_type);
    }
    auto pos = verdamo_types::VbaArray::linear_index_for(a.bounds, idx);
    if (!pos.ok() || *pos >= a.elements.size()) return fail("Subscript out of range");
    note_stored(vm, obj);
    if (!(a.elements[*pos] == obj)) note_dropped_ref(vm, a.elements[*pos]);
    a.elements[*pos] = std::move(obj);
    reclaim_unreachable_collections(vm);
    return {};
}

}  // namespace vm::interp

namespace vm {

Result<ObjectRef> Vm::eval_object_expr(const parser::ast::ObjectExpr& expr) {
    return std::visit([&](const auto& k) -> Result<ObjectRef> { return interp::eval_obj(*this, k); }, expr.v);
}

}  // namespace vm
