// Object variables following a renamed sheet: every reference the
// interpreter holds to a worksheet or to a range on it takes the new key.
#include <variant>

#include "vm/vm.h"

namespace vm {

namespace {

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
    for (auto& [name, ref] : object_vars) retarget_sheet_in_object_ref(ref, old_key, new_key);
    for (auto& [name, arr] : object_arrays) {
        for (ObjectRef& ref : arr.elements) retarget_sheet_in_object_ref(ref, old_key, new_key);
    }
    for (auto& [id, coll] : collections) {
        for (size_t i = 0; i < coll.size(); ++i) {
            if (auto* ref = std::get_if<ObjectRef>(&coll.value_at(i))) retarget_sheet_in_object_ref(*ref, old_key, new_key);
        }
    }
    for (auto& [id, dict] : dictionaries) {
        dict.for_each([&](DictionaryEntry& e) {
            if (auto* ref = std::get_if<ObjectRef>(&e.item)) retarget_sheet_in_object_ref(*ref, old_key, new_key);
        });
    }
    for (auto& [id, inst] : class_instances) {
        for (auto& [field, ref] : inst.object_fields) retarget_sheet_in_object_ref(ref, old_key, new_key);
    }
    for (WithValue& w : with_stack) {
        if (auto* r = std::get_if<WithValue::Range>(&w.v)) {
            if (r->range.sheet == old_key) r->range.sheet = std::string(new_key);
        } else if (auto* ws = std::get_if<WithValue::Sheet>(&w.v)) {
            if (ws->key == old_key) ws->key = std::string(new_key);
        }
    }
}

}  // namespace vm
