// Collections and Dictionaries: resolving their targets, keys and positions,
// element reads, Add and Remove, For Each over a range, a Collection or a
// Dictionary's keys, and the pass that reclaims unreachable objects.
#include <cmath>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "types/number.h"
#include "types/unicode.h"
#include "vba/refusals.h"
#include "vm/macro/interp.h"
#include "types/deadline.h"

namespace vm::interp {

namespace {

constexpr std::string_view NOT_SET = "Object variable or With block variable not set";
constexpr std::string_view BAD_CALL = "Invalid procedure call or argument";

VbaCollection* find_collection(Vm& vm, uint64_t id) {
    auto it = vm.collections.find(id);
    return it == vm.collections.end() ? nullptr : &it->second;
}

VbaDictionary* find_dictionary(Vm& vm, uint64_t id) {
    auto it = vm.dictionaries.find(id);
    return it == vm.dictionaries.end() ? nullptr : &it->second;
}

// The storage a container's next insertion grows into: made while the old
// is still there, then held in its place.
Status check_growth(Vm& vm, uint64_t bytes) {
    if (!bytes) return {};
    VD_CHECK(check_new_bytes(vm, bytes));
    note_held(vm, bytes / 2);
    return {};
}

const ObjectRef* bound_object(const Vm& vm, const std::optional<std::string>& target) {
    if (!target) return nullptr;
    return lookup_object_name(vm, *target);
}

std::optional<uint64_t> bound_dictionary(const Vm& vm, const std::optional<std::string>& target) {
    const ObjectRef* obj = bound_object(vm, target);
    if (!obj || obj->kind() != ObjectRef::Kind::Dictionary) return std::nullopt;
    return std::get<ObjectRef::Dictionary>(obj->value).id;
}

}  // namespace

// ---- Targets ----

Result<uint64_t> collection_id(Vm& vm, const std::string& name) {
    VD_CHECK(require_live_object(vm, name));
    const ObjectRef* obj = lookup_object_name(vm, name);
    if (!obj) return failf("'{}' is Nothing — Set was never called", name);
    if (obj->kind() != ObjectRef::Kind::Collection) return failf("'{}' is not a Collection object variable", name);
    return std::get<ObjectRef::Collection>(obj->value).id;
}

Result<uint64_t> dictionary_id(Vm& vm, const std::string& name) {
    const ObjectRef* obj = lookup_object_name(vm, name);
    if (!obj) return fail(std::string(NOT_SET));
    if (obj->kind() != ObjectRef::Kind::Dictionary) return failf("'{}' is not a Dictionary object variable", name);
    return std::get<ObjectRef::Dictionary>(obj->value).id;
}

Result<uint64_t> collection_target_id(Vm& vm, const std::optional<std::string>& target) {
    if (target) return collection_id(vm, *target);
    const WithValue w = VD_TRY(current_with(vm));
    if (const auto* c = std::get_if<WithValue::Collection>(&w.v)) return c->id;
    return fail("With target is not a Collection");
}

Result<std::optional<uint64_t>> collection_target_class_id(Vm& vm, const std::optional<std::string>& target) {
    if (target) {
        if (*target == "me" && !vm.class_instance_stack.empty()) {
            return std::optional(vm.class_instance_stack.back());
        }
        VD_CHECK(require_live_object(vm, *target));
        const ObjectRef* obj = bound_object(vm, target);
        if (obj && obj->kind() == ObjectRef::Kind::ClassInstance) {
            return std::optional(std::get<ObjectRef::ClassInstance>(obj->value).id);
        }
        return std::optional<uint64_t>();
    }
    const WithValue w = VD_TRY(current_with(vm));
    if (const auto* i = std::get_if<WithValue::Instance>(&w.v)) return std::optional(i->id);
    return std::optional<uint64_t>();
}

Result<std::optional<ObjectRef>> container_target(Vm& vm, const std::optional<std::string>& target) {
    std::optional<ObjectRef> obj;
    if (target) {
        if (auto r = named_object(vm, *target)) obj = VD_TRY(std::move(*r));
    } else {
        obj = VD_TRY(object_target_ref(vm, std::nullopt));
    }
    if (!obj || (obj->kind() != ObjectRef::Kind::Collection && obj->kind() != ObjectRef::Kind::Dictionary)) {
        return std::optional<ObjectRef>();
    }
    return obj;
}

Result<std::optional<ObjectRef::Range>> collection_target_range_ref(Vm& vm, const std::optional<std::string>& target) {
    if (target) {
        const ObjectRef obj = VD_TRY(resolve_object_name(vm, *target));
        if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) return std::optional(*r);
        return std::optional<ObjectRef::Range>();
    }
    const WithValue w = VD_TRY(current_with(vm));
    if (const auto* r = std::get_if<WithValue::Range>(&w.v)) return std::optional(ObjectRef::Range{r->range, r->lines});
    return std::optional<ObjectRef::Range>();
}

// ---- Keys, positions and element reads ----

Result<std::string> collection_key(const Variant& v) {
    std::string key = v.is_str() ? v.as_str() : vba_text(v);
    if (key.empty()) return fail(std::string(BAD_CALL));
    return key;
}

Result<std::string> dictionary_key(const Variant& v, int64_t mode) {
    std::string text = vba_text(v);
    if (text.empty()) return fail(std::string(BAD_CALL));
    // The key's kind leads, so the number 1 and the text "1" are two keys;
    // numbers of either kind that are equal are one key (1 and 1.0).
    if (v.is_integer() || v.is_float()) {
        const double d = v.is_integer() ? double(v.as_int()) : v.as_float();
        return "n" + verdamo_types::format_number(d == 0 ? 0.0 : d);
    }
    if (v.is_bool()) return "b" + text;
    if (v.is_date()) return "d" + text;
    // Text mode: keys ignore letter case as the worksheet's "=" and StrComp do.
    return "s" + (mode == 1 ? verdamo_types::fold_key(text) : text);
}

namespace {

// The key as For Each gives it back: as first added, in the letter case it
// was written with (text mode only compares without case); a value of a
// kind keyed by its text (an error value) as that text.
Variant dictionary_key_value(const Variant& v, const std::string& key) {
    if (key[0] == 's' && !v.is_str()) return Variant(vba_text(v));
    return v;
}

}  // namespace

Result<size_t> collection_position(Vm& vm, uint64_t id, const Variant& index) {
    const VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(std::string(NOT_SET));
    if (index.is_str()) {
        // A numeric text is a key, never a position. A missing key is error 5.
        if (auto pos = c->find_key(index.as_str())) return *pos;
        return fail(std::string(BAD_CALL));
    }
    // An index past either end is error 9, as for arrays.
    const double d = std::trunc(VD_TRY(vba_to_f64(index)));
    if (!(d >= 1.0 && d <= double(c->size()))) return fail("Subscript out of range");
    return size_t(d) - 1;
}

Result<CollectionValue> collection_value(Vm& vm, uint64_t id, const Variant& index) {
    const size_t pos = VD_TRY(collection_position(vm, id, index));
    const VbaCollection* c = find_collection(vm, id);
    if (!c || pos >= c->size()) return fail(std::string(BAD_CALL));
    const CollectionValue& item = c->entries()[pos].value;
    if (const auto* v = std::get_if<Variant>(&item); v && copy_bytes(vm, *v)) {
        // The measure may reclaim what nothing else holds: not this one.
        const HeldRef held(vm, ObjectRef{ObjectRef::Collection{id}});
        VD_CHECK(measure_copy(vm, *v));
    }
    return item;
}

// An item read as a value: a Range gives its Value, as VBA's default member.
static Result<Variant> item_scalar(Vm& vm, CollectionValue v) {
    if (auto* s = std::get_if<Variant>(&v)) return std::move(*s);
    if (const auto* r = std::get_if<ObjectRef::Range>(&std::get<ObjectRef>(v).value)) {
        VD_CHECK(fresh_values(vm));
        return vm.read_range_ref_value(r->range);
    }
    return fail("Object required Set assignment");
}

Result<Variant> collection_scalar_value(Vm& vm, uint64_t id, const Variant& index) {
    return item_scalar(vm, VD_TRY(collection_value(vm, id, index)));
}

Result<ObjectRef> collection_object_value(Vm& vm, uint64_t id, const Variant& index) {
    CollectionValue v = VD_TRY(collection_value(vm, id, index));
    auto* obj = std::get_if<ObjectRef>(&v);
    if (!obj) return fail("Object required");
    if (obj->is_nothing()) return fail(std::string(NOT_SET));
    return std::move(*obj);
}

Result<CollectionValue> dictionary_item(Vm& vm, uint64_t id, const Variant& key_value) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    const std::string key = VD_TRY(dictionary_key(key_value, d->compare_mode));
    if (const CollectionValue* item = d->find(key)) {
        if (const auto* v = std::get_if<Variant>(item); v && copy_bytes(vm, *v)) {
            const HeldRef held(vm, ObjectRef{ObjectRef::Dictionary{id}});
            VD_CHECK(measure_copy(vm, *v));
        }
        return *item;
    }
    // Reading a key that is not there adds it, with an Empty item.
    VD_CHECK(check_collection_capacity(vm.max_array_elements, d->size()));
    VD_CHECK(check_growth(vm, d->growth_bytes()));
    note_entry(vm, key.size());
    d->add(key, dictionary_key_value(key_value, key), Variant());
    return CollectionValue{Variant()};
}

Status set_dictionary_item(Vm& vm, uint64_t id, const Variant& key_value, CollectionValue item) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    const std::string key = VD_TRY(dictionary_key(key_value, d->compare_mode));
    if (const auto* s = std::get_if<Variant>(&item)) VD_CHECK(check_value(vm, *s));
    CollectionValue* old = d->find(key);
    if (!old) {
        VD_CHECK(check_collection_capacity(vm.max_array_elements, d->size()));
        VD_CHECK(check_growth(vm, d->growth_bytes()));
    }
    if (const auto* o = std::get_if<ObjectRef>(&item)) {
        note_stored(vm, *o);
        note_range_holder(vm.range_dictionaries, vm.dictionaries, id, *o);
    }
    if (old) {
        if (const auto* o = std::get_if<ObjectRef>(old)) note_dropped_ref(vm, *o);
        *old = std::move(item);
    } else {
        note_entry(vm, key.size());
        d->add(key, dictionary_key_value(key_value, key), std::move(item));
    }
    return {};
}

Status set_dictionary_item_at(Vm& vm, const std::string& name, uint64_t id, const ast::ExprList& keys,
                              CollectionValue item) {
    if (keys.size() != 1) return failf("Dictionary '{}' Item requires exactly one key", name);
    const Variant key = VD_TRY(vm.eval_expr(keys[0]));
    return set_dictionary_item(vm, id, key, std::move(item));
}

Result<Variant> dictionary_scalar_value(Vm& vm, uint64_t id, const Variant& key_value) {
    return item_scalar(vm, VD_TRY(dictionary_item(vm, id, key_value)));
}

Result<bool> dictionary_exists(Vm& vm, uint64_t id, const Variant& key_value) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    const std::string key = VD_TRY(dictionary_key(key_value, d->compare_mode));
    return d->find(key) != nullptr;
}

void free_retired_dictionaries(Vm& vm, bool watch_deadline) {
    // Entries freed between two reads of the deadline.
    constexpr size_t CHUNK = 4096;
    auto& retired = vm.retired_dictionaries;
    while (!retired.empty()) {
        if (retired.back().release_some(CHUNK)) {
            retired.pop_back();
        } else if (watch_deadline && !verdamo_types::work_check().ok()) {
            // The statement is done; the run stops at its next tick.
            return;
        }
    }
}

Status dictionary_remove_all(Vm& vm, uint64_t id) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    if (d->size()) vm.reclaim_pending = true;
    // A million entries take a while to free: the Dictionary is empty at
    // once, and what it held goes as the deadline allows.
    const int64_t mode = d->compare_mode;
    vm.retired_dictionaries.push_back(std::move(*d));
    *d = VbaDictionary{};
    d->compare_mode = mode;
    free_retired_dictionaries(vm, true);
    return {};
}

Result<int64_t> dictionary_count(Vm& vm, uint64_t id) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    return int64_t(d->size());
}

Result<int64_t> collection_count(Vm& vm, uint64_t id) {
    VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(std::string(NOT_SET));
    return int64_t(c->size());
}

Result<CollectionValue> eval_collection_value(Vm& vm, const Ex& e) {
    if (const auto* item = e.as<Ex::ItemAccess>()) {
        const uint64_t id = VD_TRY(collection_target_id(vm, item->object));
        const Variant key = VD_TRY(vm.eval_expr(*item->key));
        return collection_value(vm, id, key);
    }
    if (const auto* call = e.as<Ex::Call>()) {
        const ObjectRef* obj = lookup_object_name(vm, call->name);
        if (obj && obj->kind() == ObjectRef::Kind::Collection) {
            if (call->args.size() != 1) {
                return failf("Collection '{}' Item requires exactly one index or key", call->name);
            }
            const uint64_t id = std::get<ObjectRef::Collection>(obj->value).id;
            const Variant key = VD_TRY(vm.eval_expr(call->args[0]));
            return collection_value(vm, id, key);
        }
    }
    if (const auto* var = e.as<Ex::Var>()) {
        if (const ObjectRef* obj = lookup_object_name(vm, var->name)) {
            if (obj->is_nothing()) return fail(std::string(NOT_SET));
            return CollectionValue(*obj);
        }
    }
    // c.Add Range("A1"), c.Add ws.Cells(1, 1): the object the item names.
    if (auto a = VD_TRY(object_argument(vm, e, false))) {
        if (auto* obj = std::get_if<ObjectRef>(&a->value)) {
            if (obj->is_nothing()) return fail(std::string(NOT_SET));
            return CollectionValue(std::move(*obj));
        }
        return CollectionValue(std::get<Variant>(std::move(a->value)));
    }
    Variant v = VD_TRY(vm.eval_expr(e));
    return CollectionValue(std::move(v));
}

// ---- Add and Remove ----

namespace {

Status check_item(Vm& vm, const CollectionValue& v) {
    if (const auto* s = std::get_if<Variant>(&v)) return check_value(vm, *s);
    return {};
}

// `holders` and `heap`: as for note_range_holder, of the object `id` that takes the item.
template <typename Heap>
void note_item_stored(Vm& vm, const CollectionValue& v, std::unordered_set<uint64_t>& holders, const Heap& heap,
                      uint64_t id) {
    if (const auto* o = std::get_if<ObjectRef>(&v)) {
        note_stored(vm, *o);
        note_range_holder(holders, heap, id, *o);
    }
}

Status dictionary_add(Vm& vm, uint64_t id, const St::CollectionAdd& s) {
    // Positionally (d.Add key, item) the key sits in the Item slot; the names
    // Key:= and Item:= mean what they say.
    const bool by_name = s.named_key_item;
    if (s.before || s.after || !s.key) return refuse("Dictionary.Add requires a key and does not support Before/After");
    const Ex& key_expr = by_name ? *s.key : s.item;
    const Ex& item_expr = by_name ? s.item : *s.key;
    const Variant key_value = VD_TRY(vm.eval_expr(key_expr));
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    std::string key = VD_TRY(dictionary_key(key_value, d->compare_mode));
    CollectionValue item = VD_TRY(eval_collection_value(vm, item_expr));
    VD_CHECK(check_item(vm, item));
    d = find_dictionary(vm, id);  // the item's evaluation may have run code
    if (!d) return fail(std::string(NOT_SET));
    VD_CHECK(check_collection_capacity(vm.max_array_elements, d->size()));
    if (d->find(key)) return fail("This key is already associated with an element of this collection");
    VD_CHECK(check_growth(vm, d->growth_bytes()));
    note_item_stored(vm, item, vm.range_dictionaries, vm.dictionaries, id);
    Variant given = dictionary_key_value(key_value, key);
    note_entry(vm, key.size());
    d->add(std::move(key), std::move(given), std::move(item));
    reclaim_unreachable_collections(vm);
    return {};
}

Status collection_add(Vm& vm, uint64_t id, const St::CollectionAdd& s) {
    CollectionValue item = VD_TRY(eval_collection_value(vm, s.item));
    VD_CHECK(check_item(vm, item));
    std::optional<std::string> key;
    if (s.key) key = VD_TRY(collection_key(VD_TRY(vm.eval_expr(*s.key))));
    std::optional<Variant> before, after;
    if (s.before) before = VD_TRY(vm.eval_expr(*s.before));
    if (s.after) after = VD_TRY(vm.eval_expr(*s.after));
    if (before && after) return fail(std::string(BAD_CALL));
    VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(std::string(NOT_SET));
    VD_CHECK(check_collection_capacity(vm.max_array_elements, c->size()));
    if (key && c->find_key(*key)) return fail("This key is already associated with an element of this collection");
    size_t pos = c->size();
    if (before) pos = VD_TRY(collection_position(vm, id, *before));
    if (after) pos = VD_TRY(collection_position(vm, id, *after)) + 1;
    VD_CHECK(check_growth(vm, c->growth_bytes()));
    note_item_stored(vm, item, vm.range_collections, vm.collections, id);
    note_entry(vm, key ? key->size() : 0);
    c->insert(pos, CollectionEntry{std::move(key), std::move(item)});
    return {};
}

Status dictionary_remove(Vm& vm, uint64_t id, const Ex& key_expr) {
    const Variant key_value = VD_TRY(vm.eval_expr(key_expr));
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    const std::string key = VD_TRY(dictionary_key(key_value, d->compare_mode));
    if (!d->remove(key)) return fail(std::string(BAD_CALL));
    vm.reclaim_pending = true;
    reclaim_unreachable_collections(vm);
    return {};
}

Status collection_remove(Vm& vm, uint64_t id, const Ex& key_expr) {
    const Variant index = VD_TRY(vm.eval_expr(key_expr));
    const size_t pos = VD_TRY(collection_position(vm, id, index));
    VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(std::string(NOT_SET));
    c->erase(pos);
    vm.reclaim_pending = true;
    reclaim_unreachable_collections(vm);
    return {};
}

}  // namespace

Status exec_arm(Vm& vm, const St::CollectionAdd& s) {
    // Names.Add "Rate", "=0.25", With Names: .Add ...: the workbook's names.
    VD_CHECK(refuse_names_add(vm, s.target, "add"));
    if (auto inst = VD_TRY(collection_target_class_id(vm, s.target))) {
        std::vector<Variant> args;
        args.push_back(VD_TRY(vm.eval_expr(s.item)));
        if (s.key) args.push_back(VD_TRY(vm.eval_expr(*s.key)));
        return call_class_sub(vm, *inst, "add", std::move(args));
    }
    if (auto dict = bound_dictionary(vm, s.target)) return dictionary_add(vm, *dict, s);
    // .Add in With d, D.Add k, v of a Function giving the container.
    if (auto obj = VD_TRY(container_target(vm, s.target))) {
        const HeldRef held(vm, *obj);
        return container_add(vm, *obj, s);
    }
    return collection_add(vm, VD_TRY(collection_target_id(vm, s.target)), s);
}

Status exec_arm(Vm& vm, const St::CollectionRemove& s) {
    if (auto inst = VD_TRY(collection_target_class_id(vm, s.target))) {
        std::vector<Variant> args;
        args.push_back(VD_TRY(vm.eval_expr(s.key)));
        return call_class_sub(vm, *inst, "remove", std::move(args));
    }
    if (auto dict = bound_dictionary(vm, s.target)) return dictionary_remove(vm, *dict, s.key);
    if (auto obj = VD_TRY(container_target(vm, s.target))) {
        const HeldRef held(vm, *obj);
        return container_remove(vm, *obj, s.key);
    }
    return collection_remove(vm, VD_TRY(collection_target_id(vm, s.target)), s.key);
}

Status container_add(Vm& vm, const ObjectRef& obj, const St::CollectionAdd& s) {
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&obj.value)) return dictionary_add(vm, d->id, s);
    if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) return collection_add(vm, c->id, s);
    return fail(std::string(NOT_SET));
}

Status container_remove(Vm& vm, const ObjectRef& obj, const Ex& key) {
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&obj.value)) return dictionary_remove(vm, d->id, key);
    if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) return collection_remove(vm, c->id, key);
    return fail(std::string(NOT_SET));
}

// ---- For Each ----

namespace {

// After one iteration's body: true when the loop ends. Exit For belongs to
// the loop; any other signal, and a jump to a label outside, end it too.
bool iteration_ends(Vm& vm) {
    if (vm.pending_control) {
        if (*vm.pending_control == ExitSignal::ExitFor) vm.pending_control.reset();
        return true;
    }
    return vm.pending_goto.has_value();
}

void unbind_object(Vm& vm, const std::string& name) {
    auto it = vm.object_vars.find(name);
    if (it == vm.object_vars.end()) return;
    note_dropped_ref(vm, it->second);
    vm.object_vars.erase(it);
}

// The cells of every area, row by row, each bound as a one-cell range.
Status for_each_cell(Vm& vm, const St::ForEach& s, const RangeRef& range) {
    for (const Rect& rect : range.areas) {
        if (rect.first_row > rect.last_row || rect.first_col > rect.last_col) continue;
        for (uint64_t r = rect.first_row; r <= rect.last_row; ++r) {
            for (uint64_t c = rect.first_col; c <= rect.last_col; ++c) {
                VD_CHECK(vm.check_deadline());
                // Read just before the iteration: the body's writes ahead are seen.
                const Rect cell{uint32_t(r), uint32_t(c), uint32_t(r), uint32_t(c)};
                const RangeRef at = RangeRef::single(range.sheet, cell);
                VD_CHECK(fresh_values(vm));
                Variant v = VD_TRY(vm.read_range_ref_value(at));
                VD_CHECK(check_value(vm, v));
                assign_scalar_variable(vm, s.var, std::move(v));
                VD_CHECK(assign_object_variable(vm, s.var, ObjectRef{ObjectRef::Range{at}}));
                VD_CHECK(run_block(vm, s.body));
                if (iteration_ends(vm)) return {};
            }
        }
    }
    return {};
}

// The rows ('r') or columns ('c') of the first area, each bound as a range
// of one whole line of it.
Status for_each_line(Vm& vm, const St::ForEach& s, const RangeRef& range, char lines) {
    if (range.areas.empty()) return {};
    const Rect a = range.areas.front();
    const uint64_t first = lines == 'r' ? a.first_row : a.first_col, last = lines == 'r' ? a.last_row : a.last_col;
    for (uint64_t i = first; i <= last; ++i) {
        VD_CHECK(vm.check_deadline());
        const Rect line = lines == 'r' ? Rect{uint32_t(i), a.first_col, uint32_t(i), a.last_col}
                                       : Rect{a.first_row, uint32_t(i), a.last_row, uint32_t(i)};
        VD_CHECK(assign_object_variable(vm, s.var, ObjectRef{ObjectRef::Range{RangeRef::single(range.sheet, line), lines}}));
        VD_CHECK(run_block(vm, s.body));
        if (iteration_ends(vm)) return {};
    }
    return {};
}

Status for_each_range(Vm& vm, const St::ForEach& s, const std::string& address) {
    const std::optional<RangeRef> range = VD_TRY(vm.resolve_range_text(address, vm.active_sheet()));
    if (!range || range->areas.size() != 1) return failf("ForEach: invalid range '{}'", address);
    return for_each_cell(vm, s, *range);
}

// Worksheets (or Sheets) of the workbook in tab order, each bound as a
// Worksheet; a sheet the body deletes before its turn is passed over.
Status for_each_sheet(Vm& vm, const St::ForEach& s) {
    const std::vector<std::string> order = vm.sheet_order;
    for (const std::string& key : order) {
        if (!vm.sheet_exists(key)) continue;
        VD_CHECK(vm.check_deadline());
        take_variable(vm, s.var);
        VD_CHECK(assign_object_variable(vm, s.var, ObjectRef{ObjectRef::Worksheet{key}}));
        VD_CHECK(run_block(vm, s.body));
        if (iteration_ends(vm)) return {};
    }
    return {};
}

Status for_each_dictionary_keys(Vm& vm, const St::ForEach& s, uint64_t id) {
    VbaDictionary* d = find_dictionary(vm, id);
    if (!d) return fail(std::string(NOT_SET));
    const std::vector<Variant> keys = d->keys();
    for (const Variant& key : keys) {
        // No instruction unit, but the deadline holds here too.
        VD_CHECK(probe_deadline(vm));
        assign_scalar_variable(vm, s.var, key);
        VD_CHECK(run_block(vm, s.body));
        if (iteration_ends(vm)) return {};
    }
    return {};
}

}  // namespace

Status run_collection_for_each(Vm& vm, const std::string& var, uint64_t id, const ast::Body& body) {
    const VbaCollection* c = find_collection(vm, id);
    if (!c) return fail(std::string(NOT_SET));
    // The body's changes to the Collection do not change the iterations, but
    // the layout edits it makes move the ranges still to come (the items
    // stay where the walker of held references sees them, and nested loops
    // may move the list: each item is read by position).
    Vm::ForEachItems snapshot{{}, vm.range_collections.count(id) != 0};
    snapshot.items.reserve(c->size());
    for (const auto& e : c->entries()) snapshot.items.push_back(e.value);
    const size_t depth = vm.for_each_items.size(), count = snapshot.items.size();
    vm.for_each_items.push_back(std::move(snapshot));
    vm.for_each_roots.push_back(id);
    Status st;
    for (size_t i = 0; i < count; ++i) {
        st = vm.check_deadline();
        if (!st.ok()) break;
        unbind_object(vm, var);
        if (depth >= vm.for_each_items.size() || i >= vm.for_each_items[depth].items.size()) {
            st = fail("For Each: the items of the Collection were lost while the loop ran");
            break;
        }
        CollectionValue v = std::exchange(vm.for_each_items[depth].items[i], CollectionValue(Variant()));
        if (auto* obj = std::get_if<ObjectRef>(&v)) {
            take_variable(vm, var);
            vm.object_vars[var] = std::move(*obj);
        } else {
            Variant& value = std::get<Variant>(v);
            st = check_value(vm, value);
            if (!st.ok()) break;
            assign_scalar_variable(vm, var, std::move(value));
        }
        st = run_block(vm, body);
        if (!st.ok() || iteration_ends(vm)) break;
    }
    vm.for_each_roots.pop_back();
    if (vm.for_each_items.size() > depth) vm.for_each_items.resize(depth);
    vm.reclaim_pending = true;
    reclaim_unreachable_collections(vm);
    return st;
}

namespace {

// A member of a class instance that gives a value where For Each wants an
// object (refused before its code runs): whether that value is an array,
// which For Each over an array variable refuses too.
Result<bool> member_gives_array(Vm& vm, uint64_t id, const std::string& member,
                                const std::optional<std::string>& static_type) {
    if (VD_TRY(class_member_gives_object(vm, id, member, static_type))) return false;
    const auto span = vm.current_span;
    const Variant v = VD_TRY(read_class_member(vm, id, member, static_type));
    vm.current_span = span;  // the For Each's line, not the last one the member ran
    return v.is_array() || v.is_vba_array();
}

Failure array_source(const Vm& vm, std::string_view written) {
    return not_supported(vm, fmt::format("For Each over an array ('{}')", written),
                         "keep the array in a variable and loop over its indexes, For i = LBound(a) To UBound(a)");
}

// The object For Each walks: the name's object, then each member read on it
// (t.Items, Me.Counts); none for a bare name that holds no object.
Result<std::optional<ObjectRef>> for_each_object(Vm& vm, const std::string& name,
                                                 const std::vector<std::string>& members) {
    // Application.X that no form of its own reads: refused, naming it.
    if (name == "application" && !members.empty() && !lookup_object_name(vm, name)) {
        return refuse(check::application_member_refusal(fmt::format("{}", fmt::join(members, "."))));
    }
    if (members.empty()) {
        if (auto r = named_object(vm, name)) return std::optional(VD_TRY(std::move(*r)));
        return std::optional<ObjectRef>();
    }
    const auto base = VD_TRY(object_target_ref(vm, name));
    if (!base) return object_required();
    ObjectRef cur = *base;
    std::optional<std::string> static_type = object_target_static_type(vm, name);
    for (const std::string& m : members) {
        const HeldRef held(vm, cur);
        Result<ObjectRef> next = member_object(vm, cur, m, {}, static_type);
        const auto* inst = std::get_if<ObjectRef::ClassInstance>(&cur.value);
        if (!next.ok() && inst && &m == &members.back() && VD_TRY(member_gives_array(vm, inst->id, m, static_type))) {
            return array_source(vm, fmt::format("{}.{}", name, fmt::join(members, ".")));
        }
        cur = VD_TRY(std::move(next));
        static_type.reset();
    }
    return std::optional(std::move(cur));
}

std::string written_source(const std::string& name, const std::vector<std::string>& members) {
    std::string out = name;
    for (const auto& m : members) out += "." + m;
    return out;
}

// Over an object: a Range's cells (its lines when it came as Rows or
// Columns, unless `cells` says .Cells), a Dictionary's keys, a Collection's
// items; `written` names the source in the failure of any other object.
Status for_each_over(Vm& vm, const St::ForEach& s, const ObjectRef& obj, const std::string& written, bool cells) {
    if (obj.is_nothing()) return fail(std::string(NOT_SET));
    if (const auto* r = std::get_if<ObjectRef::Range>(&obj.value)) {
        VD_CHECK(check_live(r->range));
        if (r->lines && !cells) return for_each_line(vm, s, RangeRef(r->range), r->lines);
        return for_each_cell(vm, s, RangeRef(r->range));
    }
    if (cells) return failf("For Each over {}.Cells: '{}' is a {}, not a Range", written, written, object_kind_name(obj));
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&obj.value)) return for_each_dictionary_keys(vm, s, d->id);
    if (obj.kind() != ObjectRef::Kind::Collection) {
        return not_supported(vm, fmt::format("For Each over a {} object ('{}')", object_kind_name(obj), written));
    }
    return run_collection_for_each(vm, s.var, std::get<ObjectRef::Collection>(obj.value).id, s.body);
}

// For Each wb In Workbooks: the one workbook the Vm holds.
Status for_each_workbook(Vm& vm, const St::ForEach& s) {
    VD_CHECK(vm.check_deadline());
    take_variable(vm, s.var);
    VD_CHECK(assign_object_variable(vm, s.var, ObjectRef{ObjectRef::Workbook{}}));
    return run_block(vm, s.body);
}

// A source kept as an expression: a chain walked to its object (or to the
// workbook whose sheets it ends in), or what a call or an item gives.
Status for_each_expression(Vm& vm, const St::ForEach& s, const ast::ForEachSource::Object& o) {
    if (const auto* chain = o.expr.as<Ex::MemberChain>()) {
        Result<ForEachTarget> got = for_each_target(vm, *chain);
        // .Items inside With b, b.Vals(): one member of a class instance,
        // named without a walk before it.
        if (!got.ok() && chain->steps.size() == 1 && chain->steps[0].args.empty()) {
            const auto* var = chain->base ? chain->base->as<Ex::SheetVar>() : nullptr;
            if (!chain->base || var) {
                const std::optional<std::string> name = var ? std::optional(var->name) : std::nullopt;
                const auto owner = VD_TRY(object_target_ref(vm, name));
                const auto* inst = owner ? std::get_if<ObjectRef::ClassInstance>(&owner->value) : nullptr;
                if (inst && VD_TRY(member_gives_array(vm, inst->id, chain->steps[0].name, object_target_static_type(vm, name)))) {
                    return array_source(vm, o.written);
                }
            }
        }
        const ForEachTarget t = VD_TRY(std::move(got));
        if (t.sheets) return for_each_sheet(vm, s);
        const HeldRef held(vm, t.object);
        return for_each_over(vm, s, t.object, o.written, false);
    }
    if (const auto a = VD_TRY(object_argument(vm, o.expr, true))) {
        if (const auto* obj = std::get_if<ObjectRef>(&a->value)) {
            const ObjectRef target = *obj;
            const HeldRef held(vm, target);
            return for_each_over(vm, s, target, o.written, false);
        }
    } else {
        // A value: the result of a built-in or Function, an array element.
        VD_TRY(vm.eval_expr(o.expr));
    }
    return not_supported(vm, fmt::format("For Each over the value of {}", o.written),
                         "keep the array in a variable and loop over its indexes, For i = LBound(a) To UBound(a)");
}

}  // namespace

Status exec_arm(Vm& vm, const St::ForEach& s) {
    if (const auto* r = std::get_if<ast::ForEachSource::Range>(&s.source.v)) return for_each_range(vm, s, r->address);
    if (const auto* o = std::get_if<ast::ForEachSource::Object>(&s.source.v)) return for_each_expression(vm, s, *o);
    if (const auto* k = std::get_if<ast::ForEachSource::DictionaryKeys>(&s.source.v)) {
        const auto obj = VD_TRY(for_each_object(vm, k->name, k->members));
        if (!obj || obj->is_nothing()) return fail(std::string(NOT_SET));
        const auto* d = std::get_if<ObjectRef::Dictionary>(&obj->value);
        if (!d) return failf("'{}' is not a Dictionary object variable", written_source(k->name, k->members));
        return for_each_dictionary_keys(vm, s, d->id);
    }
    const auto& c = std::get<ast::ForEachSource::Collection>(s.source.v);
    VD_CHECK(require_live_object(vm, c.name));
    if (c.members.empty() && !c.cells && !lookup_object_name(vm, c.name)) {
        if (c.name == "worksheets" || c.name == "sheets") return for_each_sheet(vm, s);
        if (c.name == "workbooks") return for_each_workbook(vm, s);
    }
    // wb.Worksheets, wb.Sheets of a Workbook variable: its sheets.
    if (!c.cells && !c.members.empty() && (c.members.back() == "worksheets" || c.members.back() == "sheets")) {
        const std::vector<std::string> owner_path(c.members.begin(), c.members.end() - 1);
        const auto owner = VD_TRY(for_each_object(vm, c.name, owner_path));
        if (owner && owner->kind() == ObjectRef::Kind::Workbook) return for_each_sheet(vm, s);
    }
    const std::optional<ObjectRef> found = VD_TRY(for_each_object(vm, c.name, c.members));
    const ObjectRef* obj = found ? &*found : nullptr;
    const std::string written = written_source(c.name, c.members);
    if (!obj) {
        const auto v = vm.globals.find(c.name);
        if ((v != vm.globals.end() && (v->second.is_array() || v->second.is_vba_array())) || vm.object_arrays.count(c.name)) {
            const std::string_view shown = parser::shown_name(c.name);
            return not_supported(vm, fmt::format("For Each over an array ('{}')", shown),
                                 fmt::format("loop over its indexes, For i = LBound({0}) To UBound({0})", shown));
        }
        return object_required();
    }
    return for_each_over(vm, s, *obj, written, c.cells);
}

// ---- Reclaiming unreachable objects ----

namespace {

struct Marks {
    std::unordered_set<uint64_t> collections, dictionaries, instances;
};

// Heap objects only: ranges, sheets, the workbook and Nothing hold nothing.
using HeapRef = std::pair<ObjectRef::Kind, uint64_t>;

void push_heap(std::vector<HeapRef>& work, const ObjectRef& r) {
    if (const auto* c = std::get_if<ObjectRef::Collection>(&r.value)) work.emplace_back(ObjectRef::Kind::Collection, c->id);
    if (const auto* d = std::get_if<ObjectRef::Dictionary>(&r.value)) work.emplace_back(ObjectRef::Kind::Dictionary, d->id);
    if (const auto* i = std::get_if<ObjectRef::ClassInstance>(&r.value)) {
        work.emplace_back(ObjectRef::Kind::ClassInstance, i->id);
    }
}

void push_kept(std::vector<HeapRef>& work, const KeptVariable& k) {
    if (k.object) push_heap(work, *k.object);
    if (k.array) {
        for (const ObjectRef& r : k.array->elements) push_heap(work, r);
    }
}

void mark_from(const Vm& vm, std::vector<HeapRef> work, Marks& m) {
    auto push_value = [&](const CollectionValue& v) {
        if (const auto* o = std::get_if<ObjectRef>(&v)) push_heap(work, *o);
    };
    uint64_t visited = 0;
    while (!work.empty()) {
        const auto [kind, id] = work.back();
        work.pop_back();
        // A pass over millions of objects is weighed against the deadline;
        // the caller finds the probe tripped and frees nothing.
        if (++visited % verdamo_types::WORK_UNIT_ELEMENTS == 0) verdamo_types::work_charge_later(1);
        if (kind == ObjectRef::Kind::Collection) {
            if (!m.collections.insert(id).second) continue;
            if (auto it = vm.collections.find(id); it != vm.collections.end()) {
                for (const auto& e : it->second.entries()) push_value(e.value);
            }
        } else if (kind == ObjectRef::Kind::Dictionary) {
            if (!m.dictionaries.insert(id).second) continue;
            if (auto it = vm.dictionaries.find(id); it != vm.dictionaries.end()) {
                it->second.for_each([&](const DictionaryEntry& e) { push_value(e.item); });
            }
        } else {
            if (!m.instances.insert(id).second) continue;
            if (auto it = vm.class_instances.find(id); it != vm.class_instances.end()) {
                for (const auto& [name, f] : it->second.object_fields) push_heap(work, f);
                for (const auto& [name, k] : it->second.statics) push_kept(work, k);
            }
        }
    }
}

Marks mark_reachable(const Vm& vm) {
    std::vector<HeapRef> roots;
    for (const auto& [name, r] : vm.object_vars) push_heap(roots, r);
    for (const auto& [name, a] : vm.object_arrays) {
        for (const ObjectRef& r : a.elements) push_heap(roots, r);
    }
    for (const WithValue& w : vm.with_stack) {
        if (const auto* c = std::get_if<WithValue::Collection>(&w.v)) roots.emplace_back(ObjectRef::Kind::Collection, c->id);
        if (const auto* d = std::get_if<WithValue::Dictionary>(&w.v)) roots.emplace_back(ObjectRef::Kind::Dictionary, d->id);
        if (const auto* i = std::get_if<WithValue::Instance>(&w.v)) {
            roots.emplace_back(ObjectRef::Kind::ClassInstance, i->id);
        }
    }
    for (uint64_t id : vm.for_each_roots) roots.emplace_back(ObjectRef::Kind::Collection, id);
    for (uint64_t id : vm.class_instance_stack) roots.emplace_back(ObjectRef::Kind::ClassInstance, id);
    for (const ObjectRef& r : vm.held_refs) push_heap(roots, r);
    for (const ObjectRef& r : vm.in_flight_refs) push_heap(roots, r);
    // A caller's objects that a running procedure's locals hide.
    for (const auto& h : vm.call_scratch.hidden) push_kept(roots, h.kept);
    Marks m;
    mark_from(vm, std::move(roots), m);
    return m;
}

template <typename Heap>
void sweep(Heap& heap, const std::unordered_set<uint64_t>& marked) {
    for (auto it = heap.begin(); it != heap.end();) {
        it = marked.count(it->first) ? std::next(it) : heap.erase(it);
    }
}

Status terminate_instance(Vm& vm, uint64_t id) { return terminate_class_instance(vm, id); }

// Live objects one deferred trigger pays for: passes cost about this many
// marks per trigger, and garbage stays below about a quarter of the live.
constexpr uint64_t RECLAIM_DEBT_FACTOR = 4;
// Up to this many live objects, while a class has a Class_Terminate, every
// trigger runs a pass: a dropped instance is terminated at the statement
// that let it go, and a pass over so few costs little.
constexpr uint64_t RECLAIM_EAGER_LIVE = 128;

bool any_class_terminate(const Vm& vm) {
    for (const auto& [name, def] : vm.classes)
        if (def.subs.count("class_terminate")) return true;
    return false;
}

}  // namespace

void reclaim_without_running_code(Vm& vm, QuietReclaim mode) {
    if (vm.reclaim_running) return;
    if (!vm.reclaim_pending && vm.objects_not_yet_stored.empty()) return;
    Marks m = mark_reachable(vm);
    bool kept = false;
    if (mode == QuietReclaim::KeepTerminating) {
        // Stopped by the deadline: nothing is freed; the run's next check fails.
        if (!verdamo_types::work_state().ok()) return;
        std::vector<HeapRef> terminating;
        for (const auto& [id, inst] : vm.class_instances) {
            if (m.instances.count(id) || vm.terminated_instances.count(id)) continue;
            const auto def = vm.classes.find(inst.class_name);
            if (def != vm.classes.end() && def->second.subs.count("class_terminate"))
                terminating.emplace_back(ObjectRef::Kind::ClassInstance, id);
        }
        kept = !terminating.empty();
        if (kept) mark_from(vm, std::move(terminating), m);
    }
    sweep(vm.collections, m.collections);
    sweep(vm.dictionaries, m.dictionaries);
    sweep(vm.class_instances, m.instances);
    for (auto it = vm.terminated_instances.begin(); it != vm.terminated_instances.end();) {
        it = vm.class_instances.count(*it) ? std::next(it) : vm.terminated_instances.erase(it);
    }
    vm.reclaim_pending = kept;
    if (!kept) vm.objects_not_yet_stored.clear();
    vm.reclaim_debt = 0;
    vm.live_after_reclaim = vm.collections.size() + vm.dictionaries.size() + vm.class_instances.size();
}

void reclaim_unreachable_collections(Vm& vm, bool force) {
    bool first = true;
    while (true) {
        if (vm.reclaim_running) return;
        vm.object_assignments_since_reclaim = 0;
        // No reference dropped and every new object held: nothing to free.
        if (!vm.reclaim_pending && vm.objects_not_yet_stored.empty()) return;
        // A pass over many live objects waits for enough triggers to pay for
        // it, so its cost follows what changed: building a chain of n
        // instances costs in proportion to n. With few objects, or few with
        // a Class_Terminate to run, a pass runs at every trigger.
        if (!force) {
            if (vm.reclaim_debt != UINT64_MAX) ++vm.reclaim_debt;
            if (vm.reclaim_debt < UINT64_MAX / RECLAIM_DEBT_FACTOR &&
                vm.reclaim_debt * RECLAIM_DEBT_FACTOR < vm.live_after_reclaim &&
                (vm.live_after_reclaim > RECLAIM_EAGER_LIVE || vm.class_instances.empty() ||
                 !any_class_terminate(vm))) {
                return;
            }
        }
        if (!first) {
            // A repeat after Class_Terminate code ran: the deadline may stop it.
            Status st = probe_deadline(vm);
            if (!st.ok()) {
                if (!vm.deferred_error) vm.deferred_error = std::move(st).failure();
                return;
            }
        }
        first = false;
        const Marks m = mark_reachable(vm);
        // Stopped by the deadline: nothing is freed, the run fails.
        if (Status st = verdamo_types::work_state(); !st.ok()) {
            if (!vm.deferred_error) vm.deferred_error = std::move(st).failure();
            return;
        }
        sweep(vm.collections, m.collections);
        sweep(vm.dictionaries, m.dictionaries);
        // Instances terminated by an earlier pass and still unreachable go now,
        // so a chain of terminations that create instances keeps the heap (and
        // each pass) small: every instance is visited by a bounded number of passes.
        std::vector<uint64_t> doomed;
        for (auto it = vm.class_instances.begin(); it != vm.class_instances.end();) {
            const uint64_t id = it->first;
            if (m.instances.count(id)) {
                ++it;
            } else if (vm.terminated_instances.erase(id)) {
                it = vm.class_instances.erase(it);
            } else {
                doomed.push_back(id);
                ++it;
            }
        }
        if (doomed.empty()) {
            sweep(vm.class_instances, m.instances);
            for (auto it = vm.terminated_instances.begin(); it != vm.terminated_instances.end();) {
                it = vm.class_instances.count(*it) ? std::next(it) : vm.terminated_instances.erase(it);
            }
            vm.reclaim_pending = false;
            vm.objects_not_yet_stored.clear();
            vm.reclaim_debt = 0;
            vm.live_after_reclaim = vm.collections.size() + vm.dictionaries.size() + vm.class_instances.size();
            return;
        }
        vm.reclaim_running = true;
        for (uint64_t id : doomed) {
            vm.terminated_instances.insert(id);
            Status st = terminate_instance(vm, id);
            if (!st.ok() && !vm.deferred_error) vm.deferred_error = std::move(st).failure();
        }
        vm.reclaim_running = false;
    }
}

}  // namespace vm::interp
