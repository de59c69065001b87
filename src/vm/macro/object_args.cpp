// What an expression hands a procedure parameter or TypeName: the object it
// names (a Range, a sheet, the workbook, a Collection, a Dictionary, a class
// instance, Nothing) or its value. VBA passes an object wherever a
// parameter is untyped, a Variant or of an object type.
#include <span>

#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"

namespace vm::interp {

bool names_object_member(const std::string& m) {
    static const std::string_view OBJECT_MEMBERS[] = {
        "offset", "resize",    "cells",        "item",          "rows",      "columns",     "entirerow",
        "entirecolumn", "range", "end",       "currentregion", "areas",     "worksheet",   "parent",
        "usedrange", "worksheets", "sheets", "activesheet", "find", "findnext", "findprevious", "specialcells",
    };
    for (std::string_view o : OBJECT_MEMBERS)
        if (m == o) return true;
    return false;
}

Status check_workbook_key(Vm& vm, const ast::Expr& key) {
    const Variant k = VD_TRY(vm.eval_expr(key));
    if (!vm.workbook_matches(k)) return vm.workbook_not_found(k);
    return {};
}

namespace {

RuntimeArg object(ObjectRef obj) { return RuntimeArg{std::move(obj)}; }
RuntimeArg range_object(RangeRef r) { return object(ObjectRef{ObjectRef::Range{std::move(r)}}); }

// A bare name: an object variable, Me, Nothing, the workbook or the active
// sheet; none for a scalar variable or an unknown name. `typed`: an object
// is wanted, so the cell of For Each c In Range(...), which is both a value
// and a Range, is the Range.
std::optional<RuntimeArg> named_object(Vm& vm, const Ex::Var& v, bool typed) {
    const std::string& name = v.name;
    if (vm.globals.find(name, v.slot) && !(typed && lookup_object_name(vm, name))) return std::nullopt;
    if (name == "me" && !vm.class_instance_stack.empty()) {
        return object(ObjectRef{ObjectRef::ClassInstance{vm.class_instance_stack.back()}});
    }
    if (const ObjectRef* obj = lookup_object_name(vm, name)) return object(*obj);
    if (name == "nothing") return object(ObjectRef{});
    if (names_workbook(name)) return object(ObjectRef{ObjectRef::Workbook{}});
    if (name == "activesheet") return object(ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}});
    return std::nullopt;
}

RuntimeArg item_of(CollectionValue v) {
    if (auto* obj = std::get_if<ObjectRef>(&v)) return object(std::move(*obj));
    return RuntimeArg{std::get<Variant>(std::move(v))};
}

// name(args): a Range built-in, a sheet, an element of an object array, a
// cell of a Range variable, an item of a Collection or Dictionary.
Result<std::optional<RuntimeArg>> called_object(Vm& vm, const Ex::Call& c) {
    if (c.name == "__sheet") return std::optional(object(VD_TRY(sheet_object(vm, c))));
    if (c.name == "__workbook" && c.args.size() == 1) {
        VD_CHECK(check_workbook_key(vm, c.args[0]));
        return std::optional(object(ObjectRef{ObjectRef::Workbook{}}));
    }
    if (is_range_set_call(vm, c.name)) return std::optional(object(VD_TRY(range_set_call(vm, c.name, c.args))));
    if (c.name == "range" && c.args.size() == 1 && c.args[0].as<Ex::Str>() && !vm.functions.count("range")) {
        return std::optional(range_object(VD_TRY(range_argument(vm, Ex(c), vm.active_sheet(), nullptr))));
    }
    return vm::interp::called_object(vm, c.name, c.args);
}

// The default member of an object at `args`: a Range's cell, a Collection's
// or Dictionary's item (an object or a value), a class's Item object.
Result<RuntimeArg> default_member_of(Vm& vm, const ObjectRef& obj, const ast::ExprList& args) {
    const HeldRef held(vm, obj);
    switch (obj.kind()) {
        case ObjectRef::Kind::Range:
            return object(VD_TRY(range_item(vm, std::get<ObjectRef::Range>(obj.value), args)));
        case ObjectRef::Kind::Collection:
        case ObjectRef::Kind::Dictionary: {
            if (args.size() != 1) return fail("Wrong number of arguments or invalid property assignment");
            const Variant key = VD_TRY(vm.eval_expr(args[0]));
            if (const auto* c = std::get_if<ObjectRef::Collection>(&obj.value)) {
                return item_of(VD_TRY(collection_value(vm, c->id, key)));
            }
            return item_of(VD_TRY(dictionary_item(vm, std::get<ObjectRef::Dictionary>(obj.value).id, key)));
        }
        case ObjectRef::Kind::ClassInstance:
            return object(VD_TRY(call_class_object(vm, std::get<ObjectRef::ClassInstance>(obj.value).id, "item", args,
                                                   std::nullopt)));
        case ObjectRef::Kind::Nothing: return fail("Object variable or With block variable not set");
        default: break;
    }
    return fail("Object doesn't support this property or method");
}

// obj.Member(args) and obj.Member on a Range, a sheet or the workbook.
Result<std::optional<RuntimeArg>> member_of(Vm& vm, const std::optional<std::string>& target, const std::string& member,
                                            const ast::ExprList& args) {
    VD_CHECK(refuse_names_add(vm, target, member));
    if (!names_object_member(member)) return std::optional<RuntimeArg>();
    const auto owner = VD_TRY(object_target_ref(vm, target));
    if (!owner) return std::optional<RuntimeArg>();
    const auto kind = owner->kind();
    if (kind != ObjectRef::Kind::Range && kind != ObjectRef::Kind::Worksheet && kind != ObjectRef::Kind::Workbook) {
        return std::optional<RuntimeArg>();
    }
    return std::optional(object(VD_TRY(member_object(vm, *owner, member, args))));
}

// obj.Item(k): an item of a Collection or Dictionary; of a class instance
// only where an object is wanted (its Item may give either).
Result<std::optional<RuntimeArg>> item_access(Vm& vm, const Ex::ItemAccess& e, bool typed) {
    if (const auto id = VD_TRY(collection_target_class_id(vm, e.object))) {
        if (!typed) return std::optional<RuntimeArg>();
        ast::ExprList idx;
        idx.push_back(*e.key);
        return std::optional(object(VD_TRY(call_class_object(vm, *id, "item", idx, object_target_static_type(vm, e.object)))));
    }
    const ObjectRef* obj = e.object ? lookup_object_name(vm, *e.object) : nullptr;
    if (obj && obj->kind() == ObjectRef::Kind::Dictionary) {
        const Variant key = VD_TRY(vm.eval_expr(*e.key));
        return std::optional(item_of(VD_TRY(dictionary_item(vm, std::get<ObjectRef::Dictionary>(obj->value).id, key))));
    }
    if (obj && obj->kind() != ObjectRef::Kind::Collection) return std::optional<RuntimeArg>();
    if (!obj && e.object) return std::optional<RuntimeArg>();
    const uint64_t id = VD_TRY(collection_target_id(vm, e.object));
    const Variant key = VD_TRY(vm.eval_expr(*e.key));
    return std::optional(item_of(VD_TRY(collection_value(vm, id, key))));
}

// Where an object is wanted, a member of a class instance: obj.nxt,
// obj.a.b, obj.Child(1), .nxt inside With obj. `owner` names the instance
// (none: the With subject); none when it names no class instance.
Result<std::optional<RuntimeArg>> instance_member(Vm& vm, const std::optional<std::string>& owner,
                                                  std::span<const std::string> members,
                                                  const ast::ExprList* last_args) {
    static const ast::ExprList NO_ARGS;
    if (owner && *owner != "me" && !lookup_object_name(vm, *owner)) return std::optional<RuntimeArg>();
    const auto start = VD_TRY(object_target_ref(vm, owner));
    if (!start || start->kind() != ObjectRef::Kind::ClassInstance) return std::optional<RuntimeArg>();
    std::optional<std::string> static_type = object_target_static_type(vm, owner);
    ObjectRef cur = *start;
    for (size_t i = 0; i < members.size(); ++i) {
        if (cur.is_nothing()) return fail("Object variable or With block variable not set");
        const auto* inst = std::get_if<ObjectRef::ClassInstance>(&cur.value);
        if (!inst) return std::optional<RuntimeArg>();
        const ast::ExprList& args = i + 1 == members.size() && last_args ? *last_args : NO_ARGS;
        // h.Items(2): the arguments go to the default member of what a
        // member without parameters gives.
        cur = VD_TRY(member_object(vm, cur, verdamo_types::ascii_lower(members[i]), args, static_type));
        static_type.reset();
    }
    return std::optional(object(std::move(cur)));
}

// c(1).nxt, arr(2).Child(1): a member of a class instance given by a call.
Result<std::optional<RuntimeArg>> called_instance_member(Vm& vm, const Ex::CallMember& c) {
    const auto base = VD_TRY(called_object(vm, Ex::Call{c.name, c.args}));
    const ObjectRef* obj = base ? std::get_if<ObjectRef>(&base->value) : nullptr;
    if (!obj) return std::optional<RuntimeArg>();
    if (obj->is_nothing()) return fail("Object variable or With block variable not set");
    const auto* inst = std::get_if<ObjectRef::ClassInstance>(&obj->value);
    if (!inst) return std::optional<RuntimeArg>();
    return std::optional(object(VD_TRY(member_object(vm, *obj, verdamo_types::ascii_lower(c.member), c.member_args))));
}

}  // namespace

Result<std::optional<RuntimeArg>> called_object(Vm& vm, const std::string& name, const ast::ExprList& args) {
    if (vm.object_arrays.count(name)) return std::optional(object(VD_TRY(object_array_item(vm, name, args))));
    const ObjectRef* obj = lookup_object_name(vm, name);
    // F() of a Function whose result is an object.
    if (!obj) {
        if (auto r = call_object_function(vm, name, args)) return std::optional(VD_TRY(std::move(*r)));
        return std::optional<RuntimeArg>();
    }
    switch (obj->kind()) {
        case ObjectRef::Kind::Range:
        case ObjectRef::Kind::Collection:
        case ObjectRef::Kind::Dictionary: {
            // A Collection or Dictionary with another count of arguments is left to the caller's message.
            if (obj->kind() != ObjectRef::Kind::Range && args.size() != 1) return std::optional<RuntimeArg>();
            const ObjectRef held = *obj;
            return std::optional(VD_TRY(default_member_of(vm, held, args)));
        }
        default: break;
    }
    return std::optional<RuntimeArg>();
}

Result<ObjectRef> sheet_object(Vm& vm, const Ex::Call& c) {
    if (c.args.size() != 1) return fail("Worksheets(...) requires one sheet name or number");
    return ObjectRef{ObjectRef::Worksheet{VD_TRY(vm.resolve_existing_sheet(c.args[0])).first}};
}

Result<std::optional<RuntimeArg>> object_argument(Vm& vm, const Ex& e, bool typed) {
    using None = std::optional<RuntimeArg>;
    // (x) is still the object: only a ByRef parameter tells it apart.
    if (const auto* v = e.as<Ex::Var>()) return named_object(vm, *v, typed);
    if (e.as<Ex::ActiveSheet>()) return std::optional(object(ObjectRef{ObjectRef::Worksheet{vm.active_sheet()}}));
    if (const auto* c = e.as<Ex::Call>()) return called_object(vm, *c);
    // Cells(r, c) and ws.Range("A1") alone are the range; written with .Value
    // they are a value unless a Range is wanted.
    const auto* cells = e.as<Ex::CellsValue>();
    const auto* sheet_cell = e.as<Ex::SheetCellValue>();
    const auto* sheet_range = e.as<Ex::SheetRangeValue>();
    if ((cells && (cells->bare || typed)) || (sheet_cell && (sheet_cell->bare || typed)) ||
        (sheet_range && (sheet_range->bare || typed))) {
        return std::optional(range_object(VD_TRY(range_argument(vm, e, vm.active_sheet(), nullptr))));
    }
    if (const auto* c = e.as<Ex::MemberChain>()) {
        if (c->steps.empty()) return None();
        // A chain from an element, item or call (c(1).Child) where an object is wanted.
        const bool from_object = typed && c->base && (c->base->as<Ex::Call>() || c->base->as<Ex::Index>());
        if (!names_object_member(c->steps.back().name) && !c->steps.back().implicit && !from_object) return None();
        return std::optional(object(VD_TRY(chain_object(vm, *c))));
    }
    // d("k")("j"), c(1)(2): the default member of what the base names; a
    // value the base gives is indexed as an array.
    if (const auto* ix = e.as<Ex::Index>()) {
        auto base = VD_TRY(object_argument(vm, *ix->base, true));
        if (!base) return None();
        if (const auto* obj = std::get_if<ObjectRef>(&base->value)) {
            return std::optional(VD_TRY(default_member_of(vm, *obj, ix->args)));
        }
        return std::optional(RuntimeArg{VD_TRY(element_of(vm, std::get<Variant>(base->value), ix->args, std::string()))});
    }
    // A class instance's member where an object is wanted (a Is b.nxt); as
    // a value it is what the member gives.
    if (const auto* c = e.as<Ex::MemberCall>()) {
        auto r = VD_TRY(member_of(vm, c->object, c->method, c->args));
        if (r || !typed) return r;
        return instance_member(vm, c->object, {&c->method, 1}, &c->args);
    }
    if (const auto* c = e.as<Ex::Field>()) {
        auto r = VD_TRY(member_of(vm, c->object, c->member, {}));
        if (r || !typed) return r;
        return instance_member(vm, c->object, {&c->member, 1}, nullptr);
    }
    if (const auto* c = e.as<Ex::ItemAccess>()) return item_access(vm, *c, typed);
    if (!typed) return None();
    if (const auto* c = e.as<Ex::FieldChain>()) return instance_member(vm, c->object, c->members, nullptr);
    if (const auto* c = e.as<Ex::WithField>()) return instance_member(vm, std::nullopt, c->path, nullptr);
    if (const auto* c = e.as<Ex::CallMember>()) return called_instance_member(vm, *c);
    return None();
}

namespace {

// The stored values of a range's cells: one area as Value2 reads it, several
// areas one after the other.
Result<Variant> range_cells(Vm& vm, const RangeRef& range) {
    VD_CHECK(check_live(range));
    if (range.areas.size() == 1) return read_range_value2(vm, range);
    std::vector<Variant> all;
    for (const Rect& area : range.areas) {
        const Variant v = VD_TRY(read_range_value2(vm, RangeRef::single(range.sheet, area)));
        const auto part = spread_one(v);
        VD_CHECK(check_result_elements(vm, all.size() + part.size()));
        all.insert(all.end(), part.begin(), part.end());
    }
    const size_t n = all.size();
    return Variant(verdamo_types::VbaArray{{{1, int64_t(n)}}, std::move(all)});
}

}  // namespace

Result<bool> push_worksheet_argument(Vm& vm, const Ex& e, BuiltinArgs& out) {
    std::optional<RuntimeArg> a;
    // The cell of For Each c In ... is a value and a Range: here, the Range.
    const auto* var = e.as<Ex::Var>();
    const ObjectRef* named = var ? lookup_object_name(vm, var->name) : nullptr;
    if (named && named->kind() == ObjectRef::Kind::Range) {
        a = RuntimeArg{*named};
    } else {
        a = VD_TRY(object_argument(vm, e, false));
    }
    if (!a) return false;
    auto* obj = std::get_if<ObjectRef>(&a->value);
    if (!obj) {
        out.push_owned(std::get<Variant>(std::move(a->value)));
        return true;
    }
    if (obj->is_nothing()) return fail("Object variable or With block variable not set");
    // Another object has no value a worksheet function reads.
    if (obj->kind() != ObjectRef::Kind::Range) return fail("Type mismatch");
    auto range = std::make_shared<const RangeRef>(std::get<ObjectRef::Range>(std::move(obj->value)).range);
    VD_CHECK(fresh_values(vm));
    Variant cells = VD_TRY(range_cells(vm, *range));
    out.push_range(std::move(cells), std::move(range));
    return true;
}

bool may_take_object_slow(const Ex& e, const std::optional<std::string>* type) {
    if (type && *type && **type != "variant") return !typed_default(**type);
    return !(e.as<Ex::Int>() || e.as<Ex::Float>() || e.as<Ex::Str>() || e.as<Ex::Bool>() || e.as<Ex::Date>() ||
             e.as<Ex::BinOp>() || e.as<Ex::Neg>() || e.as<Ex::Not>());
}

Result<std::optional<RuntimeArg>> parameter_argument(Vm& vm, const Ex& e, const std::optional<std::string>& type) {
    // Type names are lower case, as the tokenizer gives every word.
    bool object_type = false;
    if (type && *type != "variant") {
        if (typed_default(*type)) return std::optional<RuntimeArg>();
        object_type = is_object_type_name(vm, *type);
        if (!object_type) return std::optional<RuntimeArg>();
    }
    auto a = VD_TRY(object_argument(vm, e, object_type));
    if (!object_type) return a;
    const ObjectRef* obj = a ? std::get_if<ObjectRef>(&a->value) : nullptr;
    if (!obj) {
        // A name that holds nothing at all fails as an unset object variable.
        if (const auto* v = e.as<Ex::Var>(); v && !a && !vm.globals.count(v->name)) VD_TRY(resolve_object_name(vm, v->name));
        return fail("Object required");
    }
    if (!object_ref_matches_type(vm, *obj, *type)) return failf("Object argument requires '{}'", *type);
    return a;
}

}  // namespace vm::interp
