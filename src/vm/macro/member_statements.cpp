// Statements on a member of an object: obj.Prop = v, obj.Member(args) = v,
// Set obj.Prop = object, and method calls used as statements.
#include <cmath>

#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

Status set_compare_mode(Vm& vm, uint64_t id, const Ex& value_expr) {
    const Variant v = VD_TRY(vm.eval_expr(value_expr));
    const double d = std::trunc(VD_TRY(vba_to_f64(v)));
    if (d != 0.0 && d != 1.0) return fail("Invalid CompareMode");
    auto it = vm.dictionaries.find(id);
    if (it == vm.dictionaries.end()) return fail("Object variable or With block variable not set");
    const int64_t mode = int64_t(d);
    if (it->second.size() && it->second.compare_mode != mode) {
        return fail("Cannot change CompareMode after items have been added");
    }
    it->second.compare_mode = mode;
    return {};
}

Status set_record_member(Vm& vm, const St::ObjectPropertyAssign& s) {
    Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(check_value(vm, v));
    auto [it, inserted] = vm.globals.try_emplace(s.object);
    if (!it->second.is_record()) it->second = Variant(verdamo_types::Record{});
    it->second.as_record().set(s.property, std::move(v));
    return {};
}

Status clear_range_method(Vm& vm, const RangeRef& range, const St::MethodCall& s) {
    if (!s.args.empty()) return failf("Range.{} expects no arguments", s.method);
    // No selection is kept, as for Range("A1").Select.
    if (s.method == "select" || s.method == "activate") return {};
    if (s.method != "clear" && s.method != "clearcontents") return failf("Range method '{}' is not implemented", s.method);
    if (range.areas.size() != 1) return failf("Range.{}: multi-area range cannot be cleared", s.method);
    return vm.clear_range_on_sheet(range.sheet, range.areas.front(), s.method == "clearcontents");
}

Status worksheet_method(Vm& vm, const std::string& key, const St::MethodCall& s) {
    if (!s.args.empty()) return failf("Worksheet.{} expects no arguments", s.method);
    if (s.method != "select" && s.method != "activate") return failf("Worksheet method '{}' is not implemented", s.method);
    return vm.activate_worksheet(Ex(Ex::Str{key}));
}

// `obj.Member` alone: a class instance runs its Sub, Function or Property Get;
// on other objects (and names that are no object) the read still has no effect.
Status bare_method(Vm& vm, const St::MethodCall& s) {
    std::optional<ObjectRef> target;
    if (!s.object) {
        if (vm.with_stack.empty()) return {};
        target = VD_TRY(object_target_ref(vm, std::nullopt));
    } else if (*s.object == "me" && !vm.class_instance_stack.empty()) {
        target = ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}};
    } else if (const ObjectRef* obj = lookup_object_name(vm, *s.object)) {
        target = *obj;
    }
    if (target && target->is_nothing()) return fail("Object variable or With block variable not set");
    const auto* inst = target ? std::get_if<ObjectRef::ClassInstance>(&target->value) : nullptr;
    if (!inst) {
        const std::string text = fmt::format("{}.{}", s.object.value_or(""), s.method);
        if (vm.block_external_effects && is_blocked_external_effect(text)) {
            return failf("SECURITY: blocked external VBA effect: {}", text);
        }
        return {};
    }
    return call_class_method(vm, inst->id, verdamo_types::ascii_lower(s.method), s.args,
                             object_target_static_type(vm, s.object));
}

}  // namespace

Status exec_arm(Vm& vm, const St::ObjectPropertyAssign& s) {
    VD_CHECK(require_live_object(vm, s.object));
    const std::string property = verdamo_types::ascii_lower(s.property);
    if (s.object == "me" && !vm.class_instance_stack.empty()) {
        Variant v = VD_TRY(vm.eval_expr(s.value));
        return assign_class_member(vm, vm.class_instance_stack.back(), property, std::move(v), std::nullopt);
    }
    const ObjectRef* target = lookup_object_name(vm, s.object);
    if (!target) return set_record_member(vm, s);
    switch (target->kind()) {
        case ObjectRef::Kind::ClassInstance: {
            const uint64_t id = std::get<ObjectRef::ClassInstance>(target->value).id;
            auto static_type = object_target_static_type(vm, s.object);
            Variant v = VD_TRY(vm.eval_expr(s.value));
            return assign_class_member(vm, id, property, std::move(v), static_type);
        }
        case ObjectRef::Kind::Worksheet:
            return vm.set_worksheet_property(Ex(Ex::SheetVar{s.object}), property, s.value);
        case ObjectRef::Kind::Range: {
            if (property != "value" && property != "formula") return {};
            const RangeRef range = std::get<ObjectRef::Range>(target->value).range;
            const Variant v = VD_TRY(vm.eval_expr(s.value));
            return vm.write_range_ref_value(range, property == "formula", v);
        }
        case ObjectRef::Kind::Dictionary: {
            if (property != "comparemode") return {};
            return set_compare_mode(vm, std::get<ObjectRef::Dictionary>(target->value).id, s.value);
        }
        default: break;
    }
    return set_record_member(vm, s);
}

Status exec_arm(Vm& vm, const St::MemberCallAssign& s) {
    const auto target = VD_TRY(object_target_ref(vm, s.object));
    if (!target || target->kind() != ObjectRef::Kind::ClassInstance) {
        return failf("Object member '{}' requires a class instance", s.member);
    }
    const uint64_t id = std::get<ObjectRef::ClassInstance>(target->value).id;
    Variant v = VD_TRY(vm.eval_expr(s.value));
    return call_property_let(vm, id, verdamo_types::ascii_lower(s.member), s.args, std::move(v),
                             object_target_static_type(vm, s.object));
}

Status exec_arm(Vm& vm, const St::SetProperty& s) {
    const auto target = VD_TRY(object_target_ref(vm, s.object));
    if (!target || target->kind() != ObjectRef::Kind::ClassInstance) {
        return failf("Object member '{}' requires a class instance", s.member);
    }
    const uint64_t id = std::get<ObjectRef::ClassInstance>(target->value).id;
    ObjectRef obj = VD_TRY(vm.eval_object_expr(s.value));
    return set_class_member(vm, id, verdamo_types::ascii_lower(s.member), s.args, std::move(obj),
                            object_target_static_type(vm, s.object));
}

Status exec_arm(Vm& vm, const St::MethodCall& s) {
    if (s.bare) return bare_method(vm, s);
    const auto target = VD_TRY(object_target_ref(vm, s.object));
    if (!target) return {};
    switch (target->kind()) {
        case ObjectRef::Kind::Range: return clear_range_method(vm, std::get<ObjectRef::Range>(target->value).range, s);
        case ObjectRef::Kind::Worksheet:
            return worksheet_method(vm, std::get<ObjectRef::Worksheet>(target->value).sheet, s);
        case ObjectRef::Kind::Dictionary: {
            if (s.method != "removeall" || !s.args.empty()) {
                return failf("Dictionary method '{}' is not implemented", s.method);
            }
            return dictionary_remove_all(vm, std::get<ObjectRef::Dictionary>(target->value).id);
        }
        case ObjectRef::Kind::ClassInstance:
            return call_class_method(vm, std::get<ObjectRef::ClassInstance>(target->value).id,
                                     verdamo_types::ascii_lower(s.method), s.args, object_target_static_type(vm, s.object));
        default: break;
    }
    return {};
}

}  // namespace vm::interp
