// Checks every cell write path runs before it changes anything.
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;

// An unset limit switches off its own test, and with neither set the value is not walked at all. A
// size equal to the limit passes. The array limit is held against each array on its own, not their
// sum: with a limit of 10, an array of three arrays of 8 elements each passes.
Status Vm::check_variant_budget(const Variant& v) const {
    if (!max_string_bytes && !max_array_elements) return {};
    // Arrays may nest; walk them with an explicit stack.
    std::vector<const Variant*> todo{&v};
    while (!todo.empty()) {
        const Variant* x = todo.back();
        todo.pop_back();
        switch (x->kind()) {
        case Variant::Kind::Str:
            if (max_string_bytes && x->as_str().size() > *max_string_bytes) {
                return failf(limits::VBA_STRING_BYTES.message, x->as_str().size(),
                             *max_string_bytes);
            }
            break;
        case Variant::Kind::Array: {
            const auto& vals = x->as_array().values;
            if (max_array_elements && vals.size() > *max_array_elements) {
                return failf(limits::VBA_ARRAY_ELEMENTS.message, vals.size(),
                             *max_array_elements);
            }
            // Elements are pushed even when only the string limit is set, since a long string may
            // sit at any depth. The stack holds pointers into `v`, so nothing may change it during
            // the walk.
            for (const Variant& e : vals) todo.push_back(&e);
            if (const auto& tail = x->as_array().tail)
                for (const Variant& e : tail->line) todo.push_back(&e);
            break;
        }
        case Variant::Kind::VbaArray: {
            const auto& vals = x->as_vba_array().elements;
            if (max_array_elements && vals.size() > *max_array_elements) {
                return failf(limits::VBA_ARRAY_ELEMENTS.message, vals.size(),
                             *max_array_elements);
            }
            for (const Variant& e : vals) todo.push_back(&e);
            break;
        }
        case Variant::Kind::Record:
            for (const auto& f : x->as_record().fields) todo.push_back(&f.value);
            break;
        default:
            break;
        }
    }
    return {};
}

// The lookup goes by `key`; `label` only names the sheet in the failure. A refusal is recorded
// twice, in resolution_failure and in the returned status; a pass leaves resolution_failure as it
// was.
Status Vm::check_sheet_not_protected(const std::string& key, std::string_view label) {
    if (!protected_sheets.count(key)) return {};
    resolution_failure = resolution::SheetProtected{std::string(label)};
    return failf("Cannot edit: sheet '{}' is protected", label);
}


}  // namespace vm
