// Cell and range reads of macros on the active sheet or a named sheet, the
// Find and End lookups, and the sheet qualifiers read as values.
#include <algorithm>
#include <cmath>

#include <fmt/ranges.h>

#include "vba/builtins.h"
#include "vba/effects.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/model/address_helpers.h"
#include "types/deadline.h"

namespace vm::interp {

namespace {

// The expression is evaluated before it is converted, and a failure in either step goes straight
// back to the caller, so a row that reaches the readers below has passed to_cell_index.
Result<uint32_t> row_of(Vm& vm, const ast::Expr& e) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    return to_cell_index(v, "row");
}

// Columns have a conversion of their own, to_column_index, so a column value should not be passed
// through row_of.
Result<uint32_t> column_of(Vm& vm, const ast::Expr& e) {
    const Variant v = VD_TRY(vm.eval_expr(e));
    return to_column_index(v);
}

}  // namespace

namespace reads {

// The row is evaluated before the column, and a failing row leaves the column expression
// unevaluated. The active sheet is asked for last, so a sheet change made by either expression
// decides which sheet is read.
Result<Variant> eval_arm(Vm& vm, const Ex::CellsValue& e) {
    const uint32_t r = VD_TRY(row_of(vm, *e.row));
    const uint32_t c = VD_TRY(column_of(vm, *e.col));
    return read_cell_value(vm, vm.active_sheet(), r, c);
}

Result<Variant> eval_arm(Vm& vm, const Ex::RangeValue& e) {
    // Several areas ("A1,B2") read as the Range object reads them.
    auto range = VD_TRY(vm.resolve_range_text(e.address, vm.active_sheet()));
    // An address can fail in two ways: VD_TRY passes on an error from the resolver, while an empty
    // result means the text gave no range and gets its message here.
    if (!range) return failf("RangeRead: invalid address '{}'", e.address);
    return vm.read_range_ref_value(*range);
}

// Start position and direction code give one coordinate of the cell reached. Codes 0 and 1 move
// the row and leave col at its start value; the others move the column and leave row alone.
Result<Variant> eval_arm(Vm& vm, const Ex::CellsEnd& e) {
    const uint32_t r = VD_TRY(row_of(vm, *e.row));
    const uint32_t c = VD_TRY(column_of(vm, *e.col));
    uint32_t row = r, col = c;
    switch (e.direction) {
        case 0: row = VD_TRY(vm.last_nonempty_row(c, r)); break;
        // The cell wanted is the one just before the gap: if the first empty row is 6, the result
        // is 5. The row lookups take the column as their first argument, the column lookups the
        // row.
        case 1: row = VD_TRY(vm.first_empty_row(c, r)) - 1; break;
        case 2: col = VD_TRY(vm.last_nonempty_col(r, c)); break;
        default: col = VD_TRY(vm.first_empty_col(r, c)) - 1; break;
    }
    // e.column picks the coordinate regardless of the direction, so a vertical move that asks for
    // the column returns the starting column.
    return Variant(int64_t(e.column ? col : row));
}

// The qualifier may be a variable holding a Range, in which case row and column count from that
// range. This is tried first; anything else must resolve to an existing sheet.
Result<Variant> eval_arm(Vm& vm, const Ex::SheetCellValue& e) {
    if (const RangeRef* range = range_variable(vm, *e.sheet)) {
        // The range is copied because the pointer leads into the variable's storage, and
        // evaluating the row or column can run macro code that reassigns the variable.
        const RangeRef held = *range;
        const RangeRef cell = VD_TRY(vm.relative_cell_ref(held, *e.row, *e.col));
        return vm.read_range_ref_value(cell);
    }
    // The sheet is resolved before the indexes are evaluated, so an unknown sheet fails without
    // running whatever calls the row and column expressions contain.
    const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(*e.sheet));
    const uint32_t r = VD_TRY(row_of(vm, *e.row));
    const uint32_t c = VD_TRY(column_of(vm, *e.col));
    return read_cell_value(vm, key, r, c);
}

// Follows the same two routes as the sheet cell read above, with address text in place of two
// indexes: relative to a held range, or resolved against a named sheet.
Result<Variant> eval_arm(Vm& vm, const Ex::SheetRangeValue& e) {
    if (const RangeRef* range = range_variable(vm, *e.sheet)) {
        const RangeRef held = *range;
        const RangeRef target = VD_TRY(vm.relative_address_ref(held, e.address));
        return vm.read_range_ref_value(target);
    }
    const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(*e.sheet));
    // The key stands where the unqualified read passes the active sheet, so a plain address such
    // as B2 lands on the named sheet.
    auto range = VD_TRY(vm.resolve_range_text(e.address, key));
    if (!range) return failf("SheetRangeRead: invalid address '{}'", e.address);
    return vm.read_range_ref_value(*range);
}

Result<Variant> eval_arm(Vm& vm, const Ex::ActiveSheet&) { return Variant(vm.active_sheet()); }

// Gives the sheet key stored in the variable. A name that holds no object and a name that holds
// another kind, such as a Range, fail with the same message.
Result<Variant> eval_arm(Vm& vm, const Ex::SheetVar& e) {
    const ObjectRef* obj = lookup_object_name(vm, e.name);
    if (!obj || obj->kind() != ObjectRef::Kind::Worksheet) {
        return failf("'{}' is not a Worksheet object variable", e.name);
    }
    return Variant(std::get<ObjectRef::Worksheet>(obj->value).sheet);
}

// A workbook's sheet has no plain value of its own here, so evaluating the qualifier alone is
// refused.
Result<Variant> eval_arm(Vm&, const Ex::WorkbookSheet&) {
    return refuse("Workbooks(...).Worksheets(...) is only valid as part of a Cells/Range access");
}

// An empty optional means the name is no object known here and the caller may try another reading;
// a Result inside it, success or failure, is the final answer.
std::optional<Result<Variant>> object_member(Vm& vm, const std::string& object, const std::string& member_text) {
    const ObjectRef* ov = lookup_object_name(vm, object);
    const std::string lower_object = verdamo_types::ascii_lower(object);
    // The variable lookup comes first, so a variable that shares a workbook name hides the
    // workbook.
    if (!ov && names_workbook(lower_object)) {
        const ObjectRef wb{ObjectRef::Workbook{}};
        return object_member_of(vm, wb, member_text);
    }
    if (!ov) return std::nullopt;
    return object_member_of(vm, *ov, member_text);
}

// Matching is done on the lowered member name. An empty optional is returned for kinds this method
// does not handle, which lets a member call go on to its own dispatch.
std::optional<Result<Variant>> object_member_of(Vm& vm, const ObjectRef& obj, const std::string& member_text) {
    const std::string member = verdamo_types::ascii_lower(member_text);
    const ObjectRef* ov = &obj;
    const bool workbook = ov->kind() == ObjectRef::Kind::Workbook;
    if (workbook) {
        // A workbook without a source file name reads as an empty string and not as an error.
        if (member == "name") return Result<Variant>(Variant(vm.source_file_name.value_or(std::string())));
        return unmodelled_read(vm, "Workbook", {&member, 1});
    }
    switch (ov->kind()) {
        case ObjectRef::Kind::Worksheet: {
            const std::string key = std::get<ObjectRef::Worksheet>(ov->value).sheet;
            return vm.worksheet_property_of_key(key, key, member);
        }
        case ObjectRef::Kind::Range: {
            const RangeRef range = std::get<ObjectRef::Range>(ov->value).range;
            // This test must stay ahead of the member reads, since a deleted range has no cells
            // left to answer from.
            if (range.deleted) return Result<Variant>(object_required());
            if (member == "row" || member == "column") {
                if (range.areas.size() != 1) return Result<Variant>(Variant(int64_t{0}));
                const Rect& a = range.areas.front();
                // The answer is the top left corner of the area: for C5:D9, row gives 5 and column
                // gives 3.
                return Result<Variant>(Variant(int64_t(member == "row" ? a.first_row : a.first_col)));
            }
            if (member == "value") return vm.read_range_ref_value(range);
            if (member == "value2") return read_range_value2(vm, range);
            return read_member_path(vm, *ov, {&member, 1});
        }
        default: return std::nullopt;
    }
}

// Reads a dotted path such as r.Parent.Name in one go. As with a single member, an empty optional
// leaves the name to the caller.
std::optional<Result<Variant>> object_member_chain(Vm& vm, const std::string& object,
                                                   const std::vector<std::string>& members) {
    std::vector<std::string> path;
    for (const auto& m : members) path.push_back(verdamo_types::ascii_lower(m));
    const ObjectRef* ov = lookup_object_name(vm, object);
    const std::string lower_object = verdamo_types::ascii_lower(object);
    const bool workbook = (ov && ov->kind() == ObjectRef::Kind::Workbook) ||
                          (!ov && names_workbook(lower_object));
    if (workbook) {
        // A fresh Workbook reference is built because ov is null when the workbook was recognised
        // by its name and not through a variable.
        if (walks_from_workbook(path)) return read_member_path(vm, ObjectRef{ObjectRef::Workbook{}}, path);
        return unmodelled_read(vm, "Workbook", path);
    }
    if (!ov) return std::nullopt;
    switch (ov->kind()) {
        case ObjectRef::Kind::Worksheet: return read_member_path(vm, *ov, path);
        case ObjectRef::Kind::Collection:
        case ObjectRef::Kind::Dictionary:
            return Result<Variant>(refusef("{} property '{}' is not implemented", object_kind_name(*ov), fmt::join(path, ".")));
        case ObjectRef::Kind::Range: break;
        default: return std::nullopt;
    }
    const RangeRef range = std::get<ObjectRef::Range>(ov->value).range;
    if (range.deleted) return Result<Variant>(object_required());
    // The sheet's display name is looked up straight from the range's sheet key, without building
    // a Worksheet object for the parent step.
    if (path.size() == 2 && path[0] == "parent" && path[1] == "name") {
        return Result<Variant>(Variant(vm.sheet_display_name(range.sheet)));
    }
    return read_member_path(vm, *ov, path);
}

// The target is tried as a range, then a class instance, then a container object, and last as a
// collection id. The order matters, because the last lookup has no further fallback and its
// failure ends the read.
Result<Variant> eval_arm(Vm& vm, const Ex::ItemAccess& e) {
    // The key is passed on unevaluated as a list of one argument. The first three routes take
    // expressions; the collection route evaluates the key itself, so it must not be evaluated up
    // here as well.
    std::vector<ast::Expr> args;
    args.push_back(*e.key);
    if (auto range = VD_TRY(collection_target_range_ref(vm, e.object))) {
        const RangeRef cell = VD_TRY(range_item_ref(vm, *range, args));
        return vm.read_range_ref_value(cell);
    }
    if (auto inst = VD_TRY(collection_target_class_id(vm, e.object))) {
        return call_class_value(vm, *inst, "item", args, object_target_static_type(vm, e.object));
    }
    if (auto obj = VD_TRY(container_target(vm, e.object))) {
        // Keeps the object referenced while the item is read, since evaluating the key may run
        // code that drops the last other reference to it.
        const HeldRef held(vm, *obj);
        return item_of_object(vm, *obj, args);
    }
    const uint64_t id = VD_TRY(collection_target_id(vm, e.object));
    const Variant key = VD_TRY(vm.eval_expr(*e.key));
    return collection_scalar_value(vm, id, key);
}

// The checks run from special With targets, through plain member reads, to dispatch on the kind of
// object. A branch that does not match falls to the next, and the final refusal catches the rest.
Result<Variant> eval_arm(Vm& vm, const Ex::MemberCall& e) {
    const std::string method = verdamo_types::ascii_lower(e.method);
    VD_CHECK(refuse_names_add(vm, e.object, method));
    // .Max(...) inside With Application is Application.Max(...).
    if (!e.object && !vm.with_stack.empty() && std::holds_alternative<WithValue::Application>(vm.with_stack.back().v)) {
        return vm.eval_expr(Ex(Ex::Call{std::string(APPLICATION_PREFIX) + method, e.args}));
    }
    // .Open(f) inside With Workbooks: refused, or not implemented.
    if (!e.object && with_workbooks(vm)) {
        VD_CHECK(unmodelled_member("Workbooks", MemberUse::Method, {&method, 1}, {}));
        return Variant();
    }
    // A member read with an empty argument list, r.Value(), is the same read without it.
    if (e.args.empty() && e.object) {
        // An empty optional here is no error: the call goes on to the object dispatch below.
        if (auto read = object_member(vm, *e.object, method)) return std::move(*read);
    }
    const auto target = VD_TRY(object_target_ref(vm, e.object));
    if (target) {
        if (const auto* r = std::get_if<ObjectRef::Range>(&target->value); r && (method == "cells" || method == "item")) {
            const ObjectRef::Range range = *r;
            // Item takes its own indexing route, while Cells uses the range's default item; both
            // end in one reference that is read below.
            const RangeRef cell = VD_TRY(method == "item" ? range_item_ref(vm, range, e.args)
                                                          : vm.range_default_item(range.range, e.args));
            return vm.read_range_ref_value(cell);
        }
        // t.Groups("a"): a member taking no parameters hands the arguments
        // to the default member of the object it gives.
        if (target->kind() == ObjectRef::Kind::ClassInstance) {
            const ast::MemberStep step{method, e.args, std::vector<std::string>(e.args.size()), true};
            return read_object_member(vm, *target, step, object_target_static_type(vm, e.object));
        }
        if (const auto* d = std::get_if<ObjectRef::Dictionary>(&target->value)) {
            if (method == "removeall" && e.args.empty()) {
                VD_CHECK(dictionary_remove_all(vm, d->id));
                return Variant();
            }
            // The argument count is part of the match, so Exists with two arguments falls through
            // to the not implemented refusal.
            if (method == "exists" && e.args.size() == 1) {
                const uint64_t id = d->id;
                const Variant key = VD_TRY(vm.eval_expr(e.args[0]));
                return Variant(VD_TRY(dictionary_exists(vm, id, key)));
            }
            // RemoveAll and Exists have been handled by now. For other methods, a dictionary id
            // missing from the table is reported as an unset object before the method itself is
            // judged.
            if (!vm.dictionaries.count(d->id)) return fail("Object variable or With block variable not set");
            if ((method == "keys" || method == "items") && e.args.empty()) {
                return not_supported(vm, method == "keys" ? "Dictionary.Keys as an array" : "Dictionary.Items as an array");
            }
            return refusef("Dictionary method '{}' is not implemented", method);
        }
        if (target->kind() == ObjectRef::Kind::Collection) return refusef("Collection method '{}' is not implemented", method);
        // r.Address(False, False), r.Offset(1, 0), ws.Cells(2, 1): the reads a chain makes.
        if ((target->kind() == ObjectRef::Kind::Range || target->kind() == ObjectRef::Kind::Worksheet) &&
            check::judge_members({&method, 1}) == check::Verdict::Read) {
            return read_member_call(vm, *target, method, e.args);
        }
        // A target that is Nothing skips this branch and ends in the refusal below.
        if (!target->is_nothing()) {
            // wb.Close(), r.Frobnicate(1): refused or not implemented on this object.
            VD_CHECK(unmodelled_member(object_kind_name(*target), MemberUse::Method, {&method, 1}, {}));
            return Variant();
        }
    }
    return refusef("Object method '{}' requires a class-module instance", method);
}

}  // namespace reads

}  // namespace vm::interp
