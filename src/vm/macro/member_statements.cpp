// Statements on a member of an object: obj.Prop = v, obj.Member(args) = v,
// Set obj.Prop = object, method calls used as statements, and member paths
// alone as statements. What a modelled object does not carry out ends by the
// effect tables (member_effects.cpp).
#include <cmath>

#include <fmt/ranges.h>

#include "vba/effects.h"
#include "types/unicode.h"
#include "vba/refusals.h"
#include "vm/macro/interp.h"

namespace vm::interp {

Status set_compare_mode(Vm& vm, uint64_t id, const Variant& v) {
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

namespace {

Status assign_record_property(Vm& vm, const St::ObjectPropertyAssign& s) {
    if (!holds_record(vm, s.object)) return object_required();
    Variant v = VD_TRY(vm.eval_expr(s.value));
    VD_CHECK(check_value(vm, v));
    auto it = vm.globals.find(s.object);
    if (it == vm.globals.end() || !it->second.is_record()) return object_required();
    return set_record_member(it->second.as_record(), s.property, std::move(v));
}

bool recalculates(const std::string& method) {
    return method == "calculate" || method == "calculatefull" || method == "calculatefullrebuild";
}

// r.Sort ..., r.ClearContents, .Copy inside With Range(...): the range
// methods every other form of the range reaches too.
Status range_method(Vm& vm, const RangeRef& range, const St::MethodCall& s) {
    const std::string method = verdamo_types::ascii_lower(s.method);
    if (is_range_method(method)) {
        return call_range_method(vm, range, ast::MemberStep{method, s.args, std::vector<std::string>(s.args.size()), !s.bare});
    }
    // A property standing as a statement (r.Offset(1, 0)) is read, and what it gives dropped.
    if (check::names_read(method)) {
        const ast::MemberStep read{method, s.args, std::vector<std::string>(s.args.size()), !s.bare};
        return call_object_member(vm, ObjectRef{ObjectRef::Range{range}}, read, std::nullopt);
    }
    // No selection is kept: Select and Activate are harmless members.
    return unmodelled_member("Range", MemberUse::Method, {&s.method, 1}, s.written, s.bare);
}

Status worksheet_method(Vm& vm, const std::string& key, const St::MethodCall& s) {
    if (s.method == "select" || s.method == "activate") {
        if (!s.args.empty()) return failf("Worksheet.{} expects no arguments", s.method);
        return vm.activate_worksheet(Ex(Ex::Str{key}));
    }
    // As Sheets(...).Protect: a password or other positional argument plays no part.
    if (s.method == "protect" || s.method == "unprotect") {
        VD_CHECK(vm.require_sheet_exists(key, key));
        if (s.method == "protect") {
            vm.protected_sheets.insert(key);
        } else {
            vm.protected_sheets.erase(key);
        }
        return {};
    }
    if (recalculates(s.method)) return recalculate_pending(vm);
    if (s.method == "paste" || s.method == "showalldata" || s.method == "delete") {
        return call_sheet_method(vm, key, ast::MemberStep{s.method, s.args, std::vector<std::string>(s.args.size()), true});
    }
    if (check::names_read(s.method)) {
        const ast::MemberStep read{s.method, s.args, std::vector<std::string>(s.args.size()), !s.bare};
        return call_object_member(vm, ObjectRef{ObjectRef::Worksheet{key}}, read, std::nullopt);
    }
    return unmodelled_member("Worksheet", MemberUse::Method, {&s.method, 1}, s.written, s.bare);
}

// Application.Goto reference: the reference's sheet becomes the active one
// (the selection it makes is not kept).
Status application_goto(Vm& vm, const St::MethodCall& s) {
    if (s.args.empty()) return {};
    if (s.args.size() > 2) return fail("Application.Goto: too many arguments");
    const RangeRef to = VD_TRY(range_argument(vm, s.args[0], vm.active_sheet(), nullptr));
    return vm.activate_worksheet(Ex(Ex::Str{to.sheet}));
}

// Application.Method: Calculate recalculates, Goto activates; the rest by the
// effect tables.
Status application_method(Vm& vm, const St::MethodCall& s) {
    if (recalculates(s.method)) return recalculate_pending(vm);
    if (s.method == "goto") return application_goto(vm, s);
    return unmodelled_member("Application", MemberUse::Method, {&s.method, 1}, s.written, s.bare);
}

bool names_application(const Vm& vm, const std::optional<std::string>& object) {
    if (!object) return !vm.with_stack.empty() && std::holds_alternative<WithValue::Application>(vm.with_stack.back().v);
    return *object == "application" && !lookup_object_name(vm, *object);
}

// The object of `obj.Member` alone: none for a name that holds no object (a
// record read, or a name nothing defined), or outside any With block.
Result<std::optional<ObjectRef>> bare_target(Vm& vm, const std::optional<std::string>& object) {
    if (!object) {
        if (vm.with_stack.empty()) return std::optional<ObjectRef>();
        return object_target_ref(vm, std::nullopt);
    }
    if (*object == "me" && !vm.class_instance_stack.empty()) {
        return std::optional(ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}});
    }
    if (const ObjectRef* obj = lookup_object_name(vm, *object)) return std::optional(*obj);
    if (names_workbook(*object)) return std::optional(ObjectRef{ObjectRef::Workbook{}});
    if (*object == "activesheet") return std::optional(ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}});
    return std::optional<ObjectRef>();
}

// The object a path statement (obj.a.b alone, .a.b in a With block) reads:
// the Application's name stays a name; none for no modelled object.
struct PathTarget {
    std::optional<ObjectRef> object;
    bool application = false;
    bool no_object = false;  // a record, a name nothing defined, an unmodelled With subject
};

Result<PathTarget> path_target(Vm& vm, const std::optional<std::string>& name) {
    PathTarget t;
    if (names_application(vm, name)) {
        t.application = true;
        return t;
    }
    if (!name) {
        if (vm.with_stack.empty()) return fail("Object variable or With block variable not set");
        const WithValue& w = vm.with_stack.back();
        if (std::holds_alternative<WithValue::Workbook>(w.v)) {
            t.object = ObjectRef{ObjectRef::Workbook{}};
        } else if (std::holds_alternative<WithValue::Record>(w.v) || std::holds_alternative<WithValue::Other>(w.v) ||
                   std::holds_alternative<WithValue::Names>(w.v)) {
            t.no_object = true;
        } else {
            t.object = VD_TRY(object_target_ref(vm, std::nullopt));
        }
        return t;
    }
    t.object = VD_TRY(bare_target(vm, name));
    t.no_object = !t.object;
    return t;
}

}  // namespace

Status exec_arm(Vm& vm, const St::ObjectPropertyAssign& s) {
    VD_CHECK(require_live_object(vm, s.object));
    const std::string property = verdamo_types::ascii_lower(s.property);
    if (s.object == "me" && !vm.class_instance_stack.empty()) {
        Variant v = VD_TRY(vm.eval_expr(s.value));
        return assign_class_member(vm, vm.class_instance_stack.back(), property, std::move(v), std::nullopt);
    }
    const ObjectRef workbook{ObjectRef::Workbook{}};
    const ObjectRef* target = lookup_object_name(vm, s.object);
    if (!target && names_workbook(s.object)) target = &workbook;
    // F.Value = v, Target.Value = v: the object a Function or Me's Property Get gives.
    std::optional<ObjectRef> called;
    if (!target && !holds_record(vm, s.object)) {
        if (auto r = named_object(vm, s.object)) target = &called.emplace(VD_TRY(std::move(*r)));
    }
    if (!target) return assign_record_property(vm, s);
    const HeldRef held(vm, *target);
    const std::span<const std::string> path(&property, 1);
    switch (target->kind()) {
        case ObjectRef::Kind::ClassInstance: {
            const uint64_t id = std::get<ObjectRef::ClassInstance>(target->value).id;
            auto static_type = object_target_static_type(vm, s.object);
            Variant v = VD_TRY(vm.eval_expr(s.value));
            return assign_class_member(vm, id, property, std::move(v), static_type);
        }
        case ObjectRef::Kind::Worksheet:
            if (property != "name" && property != "visible") {
                return unmodelled_member("Worksheet", MemberUse::Property, path, {});
            }
            return vm.set_worksheet_property(Ex(Ex::SheetVar{s.object}), property, s.value);
        case ObjectRef::Kind::Range: {
            ObjectRef range = *target;
            const Variant v = VD_TRY(eval_holding_range(vm, range, s.value));
            return assign_member_path(vm, range, path, v);
        }
        case ObjectRef::Kind::Dictionary: {
            if (property != "comparemode") return refusef("Dictionary property '{}' is not implemented", property);
            return set_compare_mode(vm, std::get<ObjectRef::Dictionary>(target->value).id, VD_TRY(vm.eval_expr(s.value)));
        }
        case ObjectRef::Kind::Collection: return refusef("Collection property '{}' is not implemented", property);
        case ObjectRef::Kind::Workbook: return unmodelled_member("Workbook", MemberUse::Property, path, {});
        default: break;
    }
    return assign_record_property(vm, s);
}

// d.Item(key) = v and Set d.Item(key) = obj on a Dictionary; none for another target.
static std::optional<Status> dictionary_item_assign(Vm& vm, const std::optional<ObjectRef>& target,
                                                    const std::optional<std::string>& name, const std::string& member,
                                                    const ast::ExprList& args,
                                                    const std::function<Result<CollectionValue>()>& item) {
    if (!target || target->kind() != ObjectRef::Kind::Dictionary) return std::nullopt;
    if (member != "item") return Status(refusef("Dictionary property '{}' is not implemented", member));
    auto v = item();
    if (!v.ok()) return Status(std::move(v).failure());
    return set_dictionary_item_at(vm, name.value_or(""), std::get<ObjectRef::Dictionary>(target->value).id, args,
                                  std::move(*v));
}

Status exec_arm(Vm& vm, const St::MemberCallAssign& s) {
    const auto target = VD_TRY(object_target_ref(vm, s.object));
    if (auto st = dictionary_item_assign(vm, target, s.object, verdamo_types::ascii_lower(s.member), s.args,
                                         [&]() -> Result<CollectionValue> { return CollectionValue(VD_TRY(vm.eval_expr(s.value))); })) {
        return std::move(*st);
    }
    if (!target || target->is_nothing()) return refusef("Object member '{}' requires a class instance", s.member);
    // obj.Prop(i) = v runs a Property Let; r.Offset(0, 2) = 7, .Item(3) = 7 and
    // h.Items(2) = 7 give the value to the default member of the object the
    // member gives; c.Item(1) = 7 is refused.
    ObjectRef obj = *target;
    const HeldRef held(vm, obj);
    const ast::MemberStep member{verdamo_types::ascii_lower(s.member), s.args, std::vector<std::string>(s.args.size()),
                                 true};
    const Variant v = VD_TRY(eval_holding_range(vm, obj, s.value));
    return assign_object_member(vm, obj, member, v, object_target_static_type(vm, s.object), s.object.value_or(""));
}

Status exec_arm(Vm& vm, const St::SetProperty& s) {
    const auto target = VD_TRY(object_target_ref(vm, s.object));
    if (auto st = dictionary_item_assign(vm, target, s.object, verdamo_types::ascii_lower(s.member), s.args,
                                         [&]() -> Result<CollectionValue> { return CollectionValue(VD_TRY(vm.eval_object_expr(s.value))); })) {
        return std::move(*st);
    }
    if (!target || target->kind() != ObjectRef::Kind::ClassInstance) {
        return refusef("Object member '{}' requires a class instance", s.member);
    }
    const uint64_t id = std::get<ObjectRef::ClassInstance>(target->value).id;
    ObjectRef obj = VD_TRY(vm.eval_object_expr(s.value));
    return set_class_member(vm, id, verdamo_types::ascii_lower(s.member), s.args, std::move(obj),
                            object_target_static_type(vm, s.object));
}

Status exec_arm(Vm& vm, const St::MethodCall& s) {
    if (names_application(vm, s.object)) return application_method(vm, s);
    if (!s.object && with_workbooks(vm)) {
        return unmodelled_member("Workbooks", MemberUse::Method, {&s.method, 1}, s.written, s.bare);
    }
    // WScript.Echo and the like: objects of outside code, whatever the method.
    if (s.object && check::is_refused_statement(*s.object) && !lookup_object_name(vm, *s.object)) {
        return refuse_call(s.written.empty() ? fmt::format("{}.{}", *s.object, s.method) : s.written);
    }
    const std::optional<ObjectRef> target =
        s.bare ? VD_TRY(bare_target(vm, s.object)) : VD_TRY(object_target_ref(vm, s.object));
    if (!target) {
        // No modelled object (a record, an unmodelled With subject): the method
        // has nothing to act on, but an effect outside the workbook is refused.
        if (check::is_refused_path(s.object, {&s.method, 1})) {
            return refuse_call(s.written.empty() ? fmt::format("{}.{}", s.object.value_or(""), s.method) : s.written);
        }
        return {};
    }
    switch (target->kind()) {
        case ObjectRef::Kind::Range: {
            const RangeRef& range = std::get<ObjectRef::Range>(target->value).range;
            VD_CHECK(check_live(range));
            return range_method(vm, range, s);
        }
        case ObjectRef::Kind::Worksheet:
            return worksheet_method(vm, std::get<ObjectRef::Worksheet>(target->value).sheet, s);
        case ObjectRef::Kind::Workbook:
            return unmodelled_member("Workbook", MemberUse::Method, {&s.method, 1}, s.written, s.bare);
        case ObjectRef::Kind::Dictionary: {
            if (s.method != "removeall" || !s.args.empty()) {
                return refusef("Dictionary method '{}' is not implemented", s.method);
            }
            return dictionary_remove_all(vm, std::get<ObjectRef::Dictionary>(target->value).id);
        }
        case ObjectRef::Kind::Collection: return refusef("Collection method '{}' is not implemented", s.method);
        case ObjectRef::Kind::ClassInstance:
            return call_class_method(vm, std::get<ObjectRef::ClassInstance>(target->value).id,
                                     verdamo_types::ascii_lower(s.method), s.args, object_target_static_type(vm, s.object));
        case ObjectRef::Kind::Nothing: break;
    }
    return fail("Object variable or With block variable not set");
}

namespace {

// The members `path` of `obj` alone as a statement, with the arguments the
// statement wrote after them.
Status path_on_object(Vm& vm, const ObjectRef& obj, std::span<const std::string> path, const St::Skipped& s) {
    const std::string_view written = s.written;
    if (obj.is_nothing()) return fail("Object variable or With block variable not set");
    const auto kind = obj.kind();
    // ThisWorkbook.Names.Add ...: the workbook's names are not added to here.
    if (kind == ObjectRef::Kind::Workbook && path.size() == 2 && path[0] == "names" && path[1] == "add") {
        return refuse(std::string(check::NAMES_ADD_REFUSAL));
    }
    if (kind == ObjectRef::Kind::Collection || kind == ObjectRef::Kind::Dictionary) {
        return refusef("{} member '{}' is not implemented", object_kind_name(obj), fmt::join(path, "."));
    }
    // wb.Worksheets.Add, .Sheets.Add inside With ThisWorkbook: Sheets.Add.
    if (kind == ObjectRef::Kind::Workbook && path.size() == 2 && (path[0] == "worksheets" || path[0] == "sheets") &&
        path[1] == "add") {
        return call_member_path(vm, obj, path, s.call ? &*s.call : nullptr);
    }
    // r.EntireRow.ClearContents, .Rows.Delete, h.Cell.ClearContents: the path
    // is walked and its last member called.
    if ((kind == ObjectRef::Kind::Range || kind == ObjectRef::Kind::Worksheet) && (path.size() > 1 || s.call) &&
        check::judge_members(path) != check::Verdict::Read) {
        return call_member_path(vm, obj, path, s.call ? &*s.call : nullptr);
    }
    return unmodelled_member(object_kind_name(obj), MemberUse::Member, path, written, true);
}

}  // namespace

Status container_method(Vm& vm, const ObjectRef& obj, const ast::MemberStep& call) {
    const std::string& method = call.name;
    const ast::ExprList& args = call.args;
    if (method == "add") {
        // item, key, before, after: by position, or by name.
        static constexpr std::string_view SLOTS[] = {"item", "key", "before", "after"};
        std::array<std::optional<Ex>, 4> slots;
        bool named_key_item = false;
        if (args.size() > slots.size()) return fail("Wrong number of arguments or invalid property assignment");
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& name = call.arg_names[i];
            if (name == ast::OMITTED_ARG) continue;
            size_t slot = i;
            if (!name.empty()) {
                slot = size_t(std::find(std::begin(SLOTS), std::end(SLOTS), name) - std::begin(SLOTS));
                if (slot == slots.size()) return failf("Named argument not found: {}", name);
                named_key_item = named_key_item || slot < 2;
            }
            if (slots[slot]) return fail("Named argument already specified");
            slots[slot] = args[i];
        }
        if (!slots[0]) return fail("Argument not optional: add");
        St::CollectionAdd add{std::nullopt, std::move(*slots[0]), std::move(slots[1]), std::move(slots[2]),
                              std::move(slots[3]), named_key_item};
        return container_add(vm, obj, add);
    }
    if (method == "remove") {
        if (args.size() != 1 || call.arg_names[0] == ast::OMITTED_ARG) return fail("Argument not optional: remove");
        return container_remove(vm, obj, args[0]);
    }
    if (method == "removeall" && obj.kind() == ObjectRef::Kind::Dictionary) {
        if (!args.empty()) return fail("Wrong number of arguments or invalid property assignment");
        return dictionary_remove_all(vm, std::get<ObjectRef::Dictionary>(obj.value).id);
    }
    return refusef("{} method '{}' is not implemented", object_kind_name(obj), method);
}

namespace {

// h.Items.Add 5, h.Kid.Go, .Cell.ClearContents on a class instance: every
// member but the last reads the object the instance holds there; the last is
// called on the object reached, with the arguments written after the path.
Status path_through_instance(Vm& vm, ObjectRef cur, const St::Skipped& s) {
    if (check::is_refused_path(s.object, s.members)) return refuse_call(s.written.empty() ? s.text : s.written);
    const std::span<const std::string> members(s.members);
    if (!s.call) return refusef("The arguments of '{}' are not supported", fmt::join(members, "."));
    std::optional<std::string> static_type = object_target_static_type(vm, s.object);
    InstanceWalk w = VD_TRY(walk_instance_members(vm, std::move(cur), members, static_type));
    cur = std::move(w.object);
    const size_t i = w.read;
    // What a Property Get made lives until the call is done.
    const HeldRef held(vm, cur);
    const std::span<const std::string> rest = members.subspan(i);
    if (const auto* inst = std::get_if<ObjectRef::ClassInstance>(&cur.value)) {
        const ast::ExprList args = VD_TRY(class_call_args(vm, inst->id, rest[0], *s.call, ClassUse::Call, static_type));
        return call_class_method(vm, inst->id, rest[0], args, static_type);
    }
    if (rest.size() == 1 && (cur.kind() == ObjectRef::Kind::Collection || cur.kind() == ObjectRef::Kind::Dictionary)) {
        return container_method(vm, cur, *s.call);
    }
    return path_on_object(vm, cur, rest, s);
}

}  // namespace

Status member_path_statement(Vm& vm, const St::Skipped& s) {
    if (!s.object && with_workbooks(vm)) {
        return unmodelled_member("Workbooks", MemberUse::Member, s.members, s.written, true);
    }
    const PathTarget t = VD_TRY(path_target(vm, s.object));
    if (t.application) {
        if (s.members.size() == 2 && s.members[0] == "names" && s.members[1] == "add") {
            return refuse(std::string(check::NAMES_ADD_REFUSAL));
        }
        return unmodelled_member("Application", MemberUse::Member, s.members, s.written, true);
    }
    if (t.no_object) {
        // A read without effect (a record's members), unless the path names
        // an effect outside the workbook.
        if (check::is_refused_path(s.object, s.members)) return refuse_call(s.written.empty() ? s.text : s.written);
        // Sheet2.Cells.Clear with no such code name, or x.Cells.Clear with a
        // variable holding no object, would otherwise pass as if done.
        if (s.object && unknown_code_name(vm, *s.object)) return no_such_object(*s.object);
        if (s.object && !holds_record(vm, *s.object)) {
            if (const Variant* v = variable(vm, *s.object); v && !v->is_record()) {
                return failf("Object required: '{}' holds no object", *s.object);
            }
        }
        return {};
    }
    if (t.object->kind() == ObjectRef::Kind::ClassInstance) return path_through_instance(vm, *t.object, s);
    return path_on_object(vm, *t.object, s.members, s);
}

}  // namespace vm::interp
