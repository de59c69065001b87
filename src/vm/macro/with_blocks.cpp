// With blocks: the subject taken when a block starts, member writes with a
// leading dot, and member reads of the innermost subject.
#include <algorithm>
#include <cctype>

#include <fmt/ranges.h>

#include "vba/compile_check.h"
#include "vba/effects.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"

namespace vm::interp {

namespace {

WithValue with_value_of(const ObjectRef& obj, std::optional<std::string> declared_type) {
    switch (obj.kind()) {
        case ObjectRef::Kind::Range: {
            const auto& r = std::get<ObjectRef::Range>(obj.value);
            return WithValue{WithValue::Range{r.range, r.lines}};
        }
        case ObjectRef::Kind::Collection:
            return WithValue{WithValue::Collection{std::get<ObjectRef::Collection>(obj.value).id}};
        case ObjectRef::Kind::Dictionary:
            return WithValue{WithValue::Dictionary{std::get<ObjectRef::Dictionary>(obj.value).id}};
        case ObjectRef::Kind::ClassInstance:
            return WithValue{
                WithValue::Instance{std::get<ObjectRef::ClassInstance>(obj.value).id, std::move(declared_type)}};
        case ObjectRef::Kind::Worksheet:
            return WithValue{WithValue::Sheet{std::get<ObjectRef::Worksheet>(obj.value).sheet}};
        case ObjectRef::Kind::Workbook: return WithValue{WithValue::Workbook{}};
        default: break;
    }
    return WithValue{WithValue::Other{}};
}

// With CreateObject("WScript.Shell"), With New Scripting.FileSystemObject:
// a subject made by outside code, named by its leading words.
bool outside_subject(std::string_view written) {
    const std::string text = verdamo_types::ascii_lower(written);
    std::string_view rest = text;
    if (rest.starts_with("new ")) rest = verdamo_types::trim_ws(rest.substr(4));
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    size_t end = 0;
    while (end < rest.size() && word_char(rest[end])) ++end;
    for (size_t from = 0; from < end;) {
        const size_t dot = std::min(rest.find('.', from), end);
        if (check::is_refused_statement(rest.substr(from, dot - from))) return true;
        from = dot + 1;
    }
    return false;
}

Result<uint32_t> cell_index(Vm& vm, const Ex& e, std::string_view label) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    return label == "col" ? to_column_index(v) : to_cell_index(v, label);
}

// A literal of the value's kind, for the worksheet setter that takes an expression.
Result<Ex> literal_of(const std::string& member, const Variant& v) {
    switch (v.kind()) {
        case Variant::Kind::Integer: return Ex(Ex::Int{v.as_int()});
        case Variant::Kind::Float: return Ex(Ex::Float{v.as_float()});
        case Variant::Kind::Str: return Ex(Ex::Str{v.as_str()});
        case Variant::Kind::Boolean: return Ex(Ex::Bool{v.as_bool()});
        default: break;
    }
    return failf("Worksheet property '{}' cannot accept {}", member, vba_to_str(v));
}

Ex sheet_key_expr(const std::string& key) { return Ex(Ex::Str{key}); }

// .Range(a) and .Cells(r, c) with their member path.
Status write_cell_member(Vm& vm, const WithValue& subject, const ast::WithMember& member, const Variant& value) {
    const std::vector<std::string>& path = std::visit(
        [](const auto& m) -> const std::vector<std::string>& { return m.path; }, member.v);
    RangeRef target;
    if (const auto* r = std::get_if<WithValue::Range>(&subject.v)) {
        if (const auto* rm = std::get_if<ast::WithMember::Range>(&member.v)) {
            target = VD_TRY(vm.relative_address_ref(r->range, rm->address));
        } else {
            const auto& cm = std::get<ast::WithMember::Cells>(member.v);
            target = VD_TRY(vm.relative_cell_ref(r->range, cm.row, cm.col));
        }
    } else {
        const auto* sheet = std::get_if<WithValue::Sheet>(&subject.v);
        target.sheet = sheet ? sheet->key : vm.active_sheet();
        if (const auto* rm = std::get_if<ast::WithMember::Range>(&member.v)) {
            const auto addr = parse_area_addr(rm->address);
            if (!addr) return failf("Invalid range address '{}'", rm->address);
            target.areas = {*addr};
        } else {
            const auto& cm = std::get<ast::WithMember::Cells>(member.v);
            const uint32_t r = VD_TRY(cell_index(vm, cm.row, "row"));
            const uint32_t c = VD_TRY(cell_index(vm, cm.col, "col"));
            target.areas = {Rect{r, c, r, c}};
        }
    }
    // .Cells(r, c) = v is its Value; a member path is walked from the cell.
    static const std::string value_member = "value";
    const ObjectRef cell{ObjectRef::Range{std::move(target)}};
    if (path.empty()) return assign_member_path(vm, cell, {&value_member, 1}, value);
    return assign_member_path(vm, cell, path, value);
}

}  // namespace

Result<WithValue> eval_with_target(Vm& vm, const ast::WithTarget& target) {
    if (const auto* o = std::get_if<ast::WithTarget::Object>(&target.v)) {
        // With ActiveSheet.PageSetup, With r.Font: a harmless member of an
        // object this interpreter does not model stays a subject without effect.
        const std::string* member = nullptr;
        std::optional<std::string> owner;
        if (const auto* m = o->object.as<ast::ObjectExpr::Member>()) member = &m->member, owner = m->target;
        if (const auto* m = o->object.as<ast::ObjectExpr::Method>()) member = &m->method, owner = m->target;
        // With ThisWorkbook.Names: the workbook's names.
        if (member && *member == "names" && owner && names_workbook(*owner) && !lookup_object_name(vm, *owner)) {
            return WithValue{WithValue::Names{}};
        }
        if (member && check::is_harmless_member(*member)) {
            const auto subject = VD_TRY(object_target_ref(vm, owner));
            if (!subject || subject->kind() != ObjectRef::Kind::ClassInstance) return WithValue{WithValue::Other{}};
        }
        if (const auto* c = o->object.as<ast::ObjectExpr::Chain>(); c && c->chain.as<Ex::MemberChain>()) {
            bool formatting = false;
            const ObjectRef obj = VD_TRY(chain_object(vm, *c->chain.as<Ex::MemberChain>(), &formatting));
            if (formatting) return WithValue{WithValue::Other{}};
            return with_value_of(obj, std::nullopt);
        }
        const ObjectRef obj = VD_TRY(vm.eval_object_expr(o->object));
        if (obj.is_nothing()) return fail("Object variable or With block variable not set");
        std::optional<std::string> declared;
        if (const auto* n = o->object.as<ast::ObjectExpr::Name>()) declared = object_target_static_type(vm, n->name);
        return with_value_of(obj, std::move(declared));
    }
    if (const auto* c = std::get_if<ast::WithTarget::Cells>(&target.v)) {
        const uint32_t r = VD_TRY(cell_index(vm, c->row, "row"));
        const uint32_t col = VD_TRY(cell_index(vm, c->col, "col"));
        return WithValue{WithValue::Range{RangeRef::single(vm.active_sheet(), Rect{r, col, r, col})}};
    }
    if (const auto* n = std::get_if<ast::WithTarget::Name>(&target.v)) {
        if (n->name == "me" && !vm.class_instance_stack.empty()) {
            return WithValue{WithValue::Instance{vm.class_instance_stack.back(), std::nullopt}};
        }
        const ObjectRef* obj = lookup_object_name(vm, n->name);
        if (!obj) {
            // The application's own objects by name, not record variables.
            if (names_workbook(n->name)) return WithValue{WithValue::Workbook{}};
            if (n->name == "application") return WithValue{WithValue::Application{}};
            if (n->name == "activesheet") return WithValue{WithValue::Sheet{vm.active_sheet()}};
            if (n->name == "names") return WithValue{WithValue::Names{}};
            if (n->name == "workbooks") return WithValue{WithValue::Workbooks{}};
            // With VBA: its members were read as the names alone.
            if (check::is_effect_library(n->name) && !holds_record(vm, n->name)) return WithValue{WithValue::Other{}};
            // With F, With Groups: the object a Function or Me's Property Get gives.
            if (!holds_record(vm, n->name)) {
                if (auto r = named_object(vm, n->name)) {
                    const ObjectRef got = VD_TRY(std::move(*r));
                    if (got.is_nothing()) return fail("Object variable or With block variable not set");
                    return with_value_of(got, std::nullopt);
                }
            }
            if (!holds_record(vm, n->name)) {
                return unknown_code_name(vm, n->name) ? no_such_object(n->name) : object_required();
            }
            return WithValue{WithValue::Record{n->name}};
        }
        if (obj->is_nothing()) return fail("Object variable or With block variable not set");
        return with_value_of(*obj, object_target_static_type(vm, n->name));
    }
    const auto& u = std::get<ast::WithTarget::Unmodelled>(target.v);
    if (vm.block_external_effects && outside_subject(u.written)) return refuse_call(fmt::format("With {}", u.written));
    const std::string subject = fmt::format("With {}", u.written.empty() ? std::string("on this subject") : u.written);
    if (verdamo_types::ascii_lower(u.written).find("worksheetfunction") != std::string::npos) {
        return not_supported(vm, subject, "call its functions in full (WorksheetFunction.Max(...)), or inside With "
                                          "Application (.Max(...))");
    }
    return not_supported(vm, subject);
}

namespace {

// With Workbooks(key): a workbook by its index or name.
bool names_a_workbook(const Vm& vm, const ast::WithTarget& target) {
    const auto* o = std::get_if<ast::WithTarget::Object>(&target.v);
    const auto* item = o ? o->object.as<ast::ObjectExpr::Item>() : nullptr;
    return item && item->target == "workbooks" && !lookup_object_name(vm, "workbooks");
}

// The first statement of a With body, outside the With blocks inside it,
// that calls a member of the subject refused as an effect outside the
// workbook (.Close, .SaveAs "x"), as written.
std::optional<std::string> refused_subject_call(const ast::Body& body) {
    for (const auto& sp : body) {
        const St& st = sp.stmt;
        if (st.as<St::With>()) continue;
        const std::string* written = nullptr;
        if (const auto* m = st.as<St::MethodCall>(); m && !m->object) written = &m->written;
        if (const auto* k = st.as<St::Skipped>(); k && k->kind == ast::SkipKind::Refused) written = &k->written;
        if (written && written->starts_with('.')) return *written;
        for (const ast::Body* nested : check::nested_bodies(st)) {
            if (auto w = refused_subject_call(*nested)) return w;
        }
    }
    return std::nullopt;
}

}  // namespace

Status exec_arm(Vm& vm, const St::With& s) {
    Result<WithValue> subject = eval_with_target(vm, s.target);
    // A workbook the model does not hold: a body that would close or save it
    // is refused, as the same call written on Workbooks(...) is, before
    // anything of the body runs.
    if (!subject.ok() && vm.block_external_effects && names_a_workbook(vm, s.target)) {
        if (auto written = refused_subject_call(s.body)) return refuse_call(*written);
    }
    if (!subject.ok()) return std::move(subject).failure();
    return run_with_body(vm, std::move(*subject), s.body);
}

Status exec_arm(Vm& vm, const St::WithAssign& s) {
    const Variant value = VD_TRY(vm.eval_expr(s.value));
    return write_with_member(vm, s.member, value);
}

Status write_with_member(Vm& vm, const ast::WithMember& member, const Variant& value) {
    VD_CHECK(check_value(vm, value));
    const WithValue subject = VD_TRY(current_with(vm));
    const auto* p = std::get_if<ast::WithMember::Path>(&member.v);
    if (!p) return write_cell_member(vm, subject, member, value);
    const std::vector<std::string>& path = p->path;
    if (const auto* r = std::get_if<WithValue::Range>(&subject.v)) {
        return assign_member_path(vm, ObjectRef{ObjectRef::Range{r->range, r->lines}}, path, value);
    }
    if (std::holds_alternative<WithValue::Collection>(subject.v)) {
        return refusef("Collection property '{}' is not implemented", fmt::join(path, "."));
    }
    if (const auto* d = std::get_if<WithValue::Dictionary>(&subject.v)) {
        return assign_member_path(vm, ObjectRef{ObjectRef::Dictionary{d->id}}, path, value);
    }
    if (std::holds_alternative<WithValue::Workbook>(subject.v)) {
        return unmodelled_member("Workbook", MemberUse::Property, path, {});
    }
    if (std::holds_alternative<WithValue::Application>(subject.v)) return application_setting(vm, path, value);
    if (std::holds_alternative<WithValue::Workbooks>(subject.v)) {
        return unmodelled_member("Workbooks", MemberUse::Property, path, {});
    }
    if (const auto* inst = std::get_if<WithValue::Instance>(&subject.v)) {
        if (path.empty()) return fail("Class member name is empty");
        if (path.size() == 1) return assign_class_member(vm, inst->id, path[0], value, inst->declared_type);
        // .Target.Value = v: walked from the object the member gives.
        return assign_member_path(vm, ObjectRef{ObjectRef::ClassInstance{inst->id}}, path, value, inst->declared_type);
    }
    if (const auto* sh = std::get_if<WithValue::Sheet>(&subject.v)) {
        if (path.empty()) return fail("Worksheet member name is empty");
        if (path.size() != 1 || (path[0] != "name" && path[0] != "visible")) {
            return unmodelled_member("Worksheet", MemberUse::Property, path, {});
        }
        const Ex lit = VD_TRY(literal_of(path[0], value));
        return vm.set_worksheet_property(sheet_key_expr(sh->key), path[0], lit);
    }
    if (const auto* rec = std::get_if<WithValue::Record>(&subject.v)) {
        auto [it, inserted] = vm.globals.try_emplace(rec->name);
        if (inserted) it->second = Variant(verdamo_types::Record{});
        return nested_set(it->second, path, 0, value);
    }
    return {};
}

Result<Variant> read_with_member(Vm& vm, const std::vector<std::string>& path) {
    const WithValue subject = VD_TRY(current_with(vm));
    if (const auto* r = std::get_if<WithValue::Range>(&subject.v)) {
        return read_member_path(vm, ObjectRef{ObjectRef::Range{r->range, r->lines}}, path);
    }
    if (const auto* c = std::get_if<WithValue::Collection>(&subject.v)) {
        const int64_t n = VD_TRY(collection_count(vm, c->id));
        if (path.size() == 1 && path[0] == "count") return Variant(n);
        return refusef("Collection property '{}' is not implemented", fmt::join(path, "."));
    }
    if (const auto* d = std::get_if<WithValue::Dictionary>(&subject.v)) {
        return read_member_path(vm, ObjectRef{ObjectRef::Dictionary{d->id}}, path);
    }
    if (std::holds_alternative<WithValue::Workbook>(subject.v)) {
        if (path.size() == 1 && path[0] == "name") return Variant(vm.source_file_name.value_or(std::string()));
        if (walks_from_workbook(path)) return read_member_path(vm, ObjectRef{ObjectRef::Workbook{}}, path);
        return unmodelled_read(vm, "Workbook", path);
    }
    if (std::holds_alternative<WithValue::Application>(subject.v)) return read_application_member(vm, path);
    // One workbook is open: the Vm's own.
    if (std::holds_alternative<WithValue::Workbooks>(subject.v)) {
        if (path.size() == 1 && path[0] == "count") return Variant(int64_t{1});
        return unmodelled_read(vm, "Workbooks", path);
    }
    if (const auto* inst = std::get_if<WithValue::Instance>(&subject.v)) {
        if (path.empty()) return fail("Class member name is empty");
        if (path.size() == 1) return read_class_member(vm, inst->id, path[0], inst->declared_type);
        // .Groups.Count, .Target.Value: read on the object the member gives.
        return read_member_path(vm, ObjectRef{ObjectRef::ClassInstance{inst->id}}, path, inst->declared_type);
    }
    if (const auto* sh = std::get_if<WithValue::Sheet>(&subject.v)) {
        if (path.empty()) return fail("Worksheet member name is empty");
        // .Name, .Rows.Count, .UsedRange.Address: walked as any member path.
        return read_member_path(vm, ObjectRef{ObjectRef::Worksheet{sh->key}}, path);
    }
    if (const auto* rec = std::get_if<WithValue::Record>(&subject.v)) {
        auto it = vm.globals.find(rec->name);
        if (it == vm.globals.end()) return Variant();
        const Variant* cur = &it->second;
        for (const auto& m : path) {
            if (!cur->is_record()) return Variant();
            cur = cur->as_record().find(m);
            if (!cur) return Variant();
        }
        VD_CHECK(measure_copy(vm, *cur));
        return *cur;
    }
    // A formatting subject (With r.Font): its members are written as no-ops
    // but have no value to read.
    return not_supported(vm, fmt::format("Reading '.{}' inside With", fmt::join(path, ".")));
}

}  // namespace vm::interp
