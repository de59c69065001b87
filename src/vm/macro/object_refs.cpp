// Object variables following the workbook's layout: every reference the
// interpreter holds to a worksheet or to a range takes a renamed sheet's new
// key, and a range follows the row, column and shifted-cell edits of its
// sheet as a reference in a formula does.
#include <variant>

#include "formula/rewrite.h"
#include "vm/macro/interp.h"
#include "vm/vm.h"

namespace vm {

namespace {

// `ref(ObjectRef&)` on every object reference the interpreter holds
// (variables, object array elements, Collection and Dictionary items, class
// fields and Static variables, and what running calls and handlers set
// aside), `with(WithValue&)` on every open With subject. With `ranges_only`,
// on those that may be a Range: the heap objects never given one and the
// object arrays whose type takes none are skipped, so the walk costs what
// the ranges held cost, however many other objects live.
template <typename R, typename W>
void for_each_held_ref(Vm& vm, bool ranges_only, R&& ref, W&& with) {
    auto kept = [&](KeptVariable& k) {
        if (k.object) ref(*k.object);
        if (k.array)
            for (ObjectRef& r : k.array->elements) ref(r);
    };
    // Every object of the heap, or those of `holders` still alive.
    auto each = [&](auto& heap, std::unordered_set<uint64_t>& holders, auto&& visit) {
        if (!ranges_only) {
            for (auto& [id, obj] : heap) visit(obj);
            return;
        }
        for (auto it = holders.begin(); it != holders.end();) {
            auto h = heap.find(*it);
            if (h == heap.end()) {
                it = holders.erase(it);
                continue;
            }
            visit(h->second);
            ++it;
        }
    };
    for (auto& [name, r] : vm.object_vars) ref(r);
    for (auto& [name, arr] : vm.object_arrays)
        if (!ranges_only || interp::admits_range(vm, arr))
            for (ObjectRef& r : arr.elements) ref(r);
    each(vm.collections, vm.range_collections, [&](VbaCollection& coll) {
        for (size_t i = 0; i < coll.size(); ++i)
            if (auto* r = std::get_if<ObjectRef>(&coll.value_at(i))) ref(*r);
    });
    each(vm.dictionaries, vm.range_dictionaries, [&](VbaDictionary& dict) {
        dict.for_each([&](DictionaryEntry& e) {
            if (auto* r = std::get_if<ObjectRef>(&e.item)) ref(*r);
        });
    });
    each(vm.class_instances, vm.range_instances, [&](ClassInstance& inst) {
        for (auto& [field, r] : inst.object_fields) ref(r);
        for (auto& [name, k] : inst.statics) kept(k);
    });
    for (Vm::ForEachItems& f : vm.for_each_items)
        if (!ranges_only || f.ranges)
            for (CollectionValue& v : f.items)
                if (auto* r = std::get_if<ObjectRef>(&v)) ref(*r);
    for (ObjectRef& r : vm.held_refs) ref(r);
    for (auto& h : vm.call_scratch.hidden) kept(h.kept);
    for (WithValue& w : vm.with_stack) with(w);
}

// A worksheet or range reference on `old_key` (byte for byte) takes `new_key`;
// every other reference is left alone.
void retarget_sheet_in_object_ref(ObjectRef& ref, std::string_view old_key, std::string_view new_key) {
    if (auto* ws = std::get_if<ObjectRef::Worksheet>(&ref.value)) {
        if (ws->sheet == old_key) ws->sheet = std::string(new_key);
    } else if (auto* r = std::get_if<ObjectRef::Range>(&ref.value)) {
        if (r->range.sheet == old_key) r->range.sheet = std::string(new_key);
    }
}

}  // namespace

void Vm::retarget_object_refs(std::string_view old_key, std::string_view new_key) {
    for_each_held_ref(
        *this, false, [&](ObjectRef& ref) { retarget_sheet_in_object_ref(ref, old_key, new_key); },
        [&](WithValue& w) {
            if (auto* r = std::get_if<WithValue::Range>(&w.v)) {
                if (r->range.sheet == old_key) r->range.sheet = std::string(new_key);
            } else if (auto* ws = std::get_if<WithValue::Sheet>(&w.v)) {
                if (ws->key == old_key) ws->key = std::string(new_key);
            }
        });
}

void Vm::shift_object_refs(const std::string& key, formula::rewrite::Axis axis,
                           const formula::rewrite::StructuralEdit& edit, const formula::rewrite::Band* band) {
    // Each area moves as a range reference to it would; the areas that went
    // are dropped, and a range left with none names nothing.
    auto shift = [&](RangeRef& range) {
        if (range.sheet != key || range.deleted || range.areas.empty()) return;
        size_t kept = 0;  // in place: a shift allocates nothing per range
        for (const Rect& a : range.areas) {
            const auto b = formula::rewrite::shift_block({a.first_row, a.first_col, a.last_row, a.last_col}, axis, edit, band);
            if (b) range.areas[kept++] = Rect{b->first_row, b->first_col, b->last_row, b->last_col};
        }
        range.areas.resize(kept);
        range.deleted = kept == 0;
    };
    for_each_held_ref(
        *this, true,
        [&](ObjectRef& ref) {
            if (auto* r = std::get_if<ObjectRef::Range>(&ref.value)) shift(r->range);
        },
        [&](WithValue& w) {
            if (auto* r = std::get_if<WithValue::Range>(&w.v)) shift(r->range);
        });
}

void Vm::drop_object_refs_on_sheet(const std::string& key) {
    auto drop = [&](RangeRef& range) {
        if (range.sheet == key) range.deleted = true;
    };
    for_each_held_ref(
        *this, true,
        [&](ObjectRef& ref) {
            if (auto* r = std::get_if<ObjectRef::Range>(&ref.value)) drop(r->range);
        },
        [&](WithValue& w) {
            if (auto* r = std::get_if<WithValue::Range>(&w.v)) drop(r->range);
        });
}

}  // namespace vm
