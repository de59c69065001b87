// Call resolution in expressions: workbook pseudo-calls, object variables,
// module Functions, array elements and built-in functions.
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

Result<Variant> eval_call(Vm& vm, const Ex::Call& e) {
    const std::string& name = e.name;
    if (!name.empty() && name[0] == '_') {
        if (name.rfind("__worksheet_", 0) == 0) {
            if (e.args.empty()) return fail("Worksheet property requires a target");
            return vm.eval_worksheet_property(e.args[0], verdamo_types::ascii_lower(name.substr(12)));
        }
        if (name == "__worksheets_count") return Variant(static_cast<int64_t>(vm.sheet_order.size()));
        if (name == "__workbook_name") return Variant(vm.source_file_name.value_or(std::string()));
    }
    // Me's Functions come before every other callable of a class procedure.
    if (!vm.class_instance_stack.empty()) {
        if (auto r = call_me_function(vm, name, e.args)) return std::move(*r);
    }
    if (const ObjectRef* ov = lookup_object_name(vm, name)) {
        switch (ov->kind()) {
            case ObjectRef::Kind::Range: {
                const RangeRef range = std::get<ObjectRef::Range>(ov->value).range;
                const RangeRef cell = VD_TRY(vm.range_default_item(range, e.args));
                return vm.read_range_ref_value(cell);
            }
            case ObjectRef::Kind::Collection: {
                if (e.args.size() != 1) return failf("Collection '{}' Item requires exactly one index or key", name);
                const uint64_t id = std::get<ObjectRef::Collection>(ov->value).id;
                const Variant key = VD_TRY(vm.eval_expr(e.args[0]));
                return collection_scalar_value(vm, id, key);
            }
            case ObjectRef::Kind::Dictionary: {
                if (e.args.size() != 1) return failf("Dictionary '{}' Item requires exactly one key", name);
                const uint64_t id = std::get<ObjectRef::Dictionary>(ov->value).id;
                const Variant key = VD_TRY(vm.eval_expr(e.args[0]));
                return dictionary_scalar_value(vm, id, key);
            }
            case ObjectRef::Kind::ClassInstance: {
                const uint64_t id = std::get<ObjectRef::ClassInstance>(ov->value).id;
                return call_class_value(vm, id, "item", e.args, object_target_static_type(vm, name));
            }
            default: break;
        }
    }
    if (auto it = vm.functions.find(name); it != vm.functions.end()) {
        auto fn = it->second;  // keeps the procedure alive across a nested run
        std::vector<Variant> args;
        args.reserve(e.args.size());
        for (const auto& a : e.args) args.push_back(VD_TRY(vm.eval_expr(a)));
        return vm.call_func_def(*fn, std::move(args));
    }
    if (const Variant* var = vm.globals.find(name, e.slot)) {
        if (var->is_vba_array()) {
            auto idx = VD_TRY(vm.eval_array_indices(e.args));
            // An index expression may have changed the variable.
            var = vm.globals.find(name, e.slot);
            if (!var || !var->is_vba_array()) return failf("'{}' is not an array", name);
            const auto& a = var->as_vba_array();
            auto pos = verdamo_types::VbaArray::linear_index_for(a.bounds, idx);
            if (!pos.ok() || *pos >= a.elements.size()) return vm.vba_array_oob_error_for(name, idx, a.bounds);
            return a.elements[*pos];
        }
        if (var->is_array()) {
            if (e.args.empty()) return failf("Array '{}' requires index", name);
            Variant index = VD_TRY(vm.eval_expr(e.args[0]));
            var = vm.globals.find(name, e.slot);
            if (!var || !var->is_array()) return failf("'{}' is not an array", name);
            const size_t pos = VD_TRY(flat_position(vm, name, index, var->as_array().values.size()));
            return var->as_array().values[pos];
        }
    }
    // Environ(...), Shell(...), a Declare'd procedure: outside code.
    if (!e.written.empty() && vm.block_external_effects) return refuse_call(e.written);
    return vm.eval_vba_func(name, e.args);
}

}  // namespace vm::interp
