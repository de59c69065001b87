// Sheet expressions of macros: Worksheets(name or index), ActiveSheet,
// worksheet variables and Workbooks(...) qualifiers, plus the worksheet
// operations on a resolved sheet (Activate, Name, Index, Visible).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vba/ast.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"
#include "vm/macro/vba_values.h"
#include "vm/model/address_helpers.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::refusef;
namespace ast = parser::ast;

namespace {

// A key with no entry in sheet_states counts as visible. set_worksheet_property relies on this
// when it shows a sheet by erasing its entry.
bool sheet_visible(const Vm& vm, const std::string& key) {
    auto it = vm.sheet_states.find(key);
    return it == vm.sheet_states.end() || it->second == SheetState::Visible;
}

// A number is a position (a fraction rounds as VBA rounds an index, half to
// even); any other value is a name.
Result<std::pair<std::string, std::string>> sheet_of_value(Vm& vm, const Variant& v) {
    // NaN and infinity are not positions, so they fall through to the name path, as does a string
    // of digits: "2" looks for a sheet named 2, not for the second sheet.
    const bool position = v.kind() == Variant::Kind::Integer ||
                          (v.kind() == Variant::Kind::Float && std::isfinite(v.as_float()));
    if (position) {
        // With the default rounding mode, 1.5 and 2.5 both give position 2, and 3.5 gives 4.
        const int64_t n = v.kind() == Variant::Kind::Integer
                              ? v.as_int()
                              : verdamo_types::sat_f64_to_i64(std::nearbyint(v.as_float()));
        // Indexes count in tab order, as the workbook shows its sheets.
        std::vector<std::string> order;
        // Keys in sheet_order whose sheet does not exist take up no position: with a, b, c in the
        // order and b absent, index 2 gives c.
        for (const std::string& k : vm.sheet_order) {
            if (vm.sheet_exists(k)) order.push_back(k);
        }
        // The test n >= 1 comes first, so the unsigned cast never sees a negative number. The
        // label is the rounded position, not the sheet's name, so later messages cite the index.
        if (n >= 1 && uint64_t(n) <= order.size()) return std::pair{order[size_t(n - 1)], std::to_string(n)};
        // The failure is reported twice: as structured evidence left in vm.resolution_failure and
        // as the returned message.
        ResolutionEvidence ev;
        ev.expression = fmt::format("Worksheets({})", n);
        ev.requested = std::to_string(n);
        ev.available = vm.sheet_names();
        vm.resolution_failure = resolution::WorksheetNotFound{std::move(ev)};
        return failf("Sheet index {} not found", n);
    }
    // A name is only turned into a key here; whether the sheet exists is left to the caller,
    // unlike a position, which fails above when out of range.
    const std::string t = vba_to_str(v);
    return std::pair{verdamo_types::sheet_key(t), t};
}

}  // namespace

// The one workbook that can match is the source file. Without a file name nothing matches, not
// even index 1. An Integer matches only as 1; any other kind is compared as text, ignoring case.
bool Vm::workbook_matches(const Variant& value) const {
    if (!source_file_name) return false;
    if (value.kind() == Variant::Kind::Integer) return value.as_int() == 1;
    return verdamo_types::to_lower(vba_to_str(value)) == verdamo_types::to_lower(*source_file_name);
}

// Records the evidence on the Vm as well as building the failure, so call it only when the lookup
// has really failed. The suggestion is picked from `available`, which must be filled first.
verdamo_types::Failure Vm::workbook_not_found(const Variant& key) {
    const std::string t = vba_to_str(key);
    ResolutionEvidence ev;
    ev.expression = fmt::format("Workbooks({})", t);
    ev.requested = t;
    if (source_file_name) ev.available.push_back(*source_file_name);
    ev.suggested = closest_match(t, ev.available);
    resolution_failure = resolution::WorkbookNotFound{std::move(ev)};
    return failf("Workbook '{}' not found", t);
}

// Gives (key, label): the key finds the sheet in the tables, the label goes into messages. Forms
// that name a sheet by syntax are handled first; whatever remains is evaluated as a value. Success
// does not prove that the sheet exists.
Result<std::pair<std::string, std::string>> Vm::resolve_sheet_expr(const ast::Expr& sheet) {
    // Sheets(key) with a key other than a literal: the sheet the key names.
    if (const auto* c = sheet.as<ast::Expr::Call>(); c && c->name == "__sheet" && c->args.size() == 1) {
        return resolve_sheet_expr(c->args[0]);
    }
    if (const auto* wb = std::get_if<ast::Expr::WorkbookSheet>(&sheet.v)) {
        // The qualifier is checked before the sheet expression is evaluated, so a wrong workbook
        // fails without running any side effects of the sheet part.
        const Variant w = VD_TRY(eval_expr(*wb->workbook));
        if (!workbook_matches(w)) return workbook_not_found(w);
        const Variant s = VD_TRY(eval_expr(*wb->sheet));
        return sheet_of_value(*this, s);
    }
    if (std::holds_alternative<ast::Expr::ActiveSheet>(sheet.v)) return std::pair{active_sheet(), active_sheet()};
    if (const auto* var = std::get_if<ast::Expr::SheetVar>(&sheet.v)) {
        const ObjectRef* obj = interp::lookup_object_name(*this, var->name);
        // A missing object has two causes, and this test must come before the general one below,
        // or an unknown code name would be reported as a variable that was never Set.
        if (!obj && interp::unknown_code_name(*this, var->name)) return interp::no_such_object(var->name);
        if (!obj) return failf("'{}' is Nothing — Set was never called", var->name);
        switch (obj->kind()) {
            case ObjectRef::Kind::Worksheet: {
                // The object holds only the sheet's key, so the key also serves as the label.
                const std::string& k = std::get<ObjectRef::Worksheet>(obj->value).sheet;
                return std::pair{k, k};
            }
            case ObjectRef::Kind::Range: return failf("'{}' is a Range object, not a Worksheet", var->name);
            case ObjectRef::Kind::Collection: return failf("'{}' is a Collection object, not a Worksheet", var->name);
            case ObjectRef::Kind::Dictionary: return failf("'{}' is a Dictionary object, not a Worksheet", var->name);
            case ObjectRef::Kind::ClassInstance:
                return failf("'{}' is a class-module object, not a Worksheet", var->name);
            case ObjectRef::Kind::Workbook:
                return failf("'{}' is a Workbook object — use '{}.Worksheets(name)', not '.Range(...)'/'.Cells(...)' "
                             "directly",
                             var->name, var->name);
            case ObjectRef::Kind::Nothing: return fail("Object variable or With block variable not set");
        }
    }
    const Variant v = VD_TRY(eval_expr(sheet));
    return sheet_of_value(*this, v);
}

Result<std::pair<std::string, std::string>> Vm::resolve_existing_sheet(const ast::Expr& sheet) {
    auto kl = VD_TRY(resolve_sheet_expr(sheet));
    // require_sheet_exists takes the label first and the key second, the reverse of the pair's
    // order.
    VD_CHECK(require_sheet_exists(kl.second, kl.first));
    return kl;
}

Status Vm::activate_worksheet(const ast::Expr& sheet) {
    const auto [key, label] = VD_TRY(resolve_existing_sheet(sheet));
    // Hidden and very hidden sheets are both turned away here, before the active sheet changes, so
    // a failure leaves it as it was.
    if (!sheet_visible(*this, key)) return failf("Cannot activate hidden worksheet '{}'", label);
    set_active_sheet_key(key);
    return {};
}

Result<Variant> Vm::worksheet_property_of_key(const std::string& key, std::string_view label,
                                              std::string_view property) {
    VD_CHECK(require_sheet_exists(label, key));
    if (property == "visible") {
        auto it = sheet_states.find(key);
        // Visible is -1, hidden 0 and very hidden 2, the same numbers that set_worksheet_property
        // accepts.
        if (it == sheet_states.end() || it->second == SheetState::Visible) return Variant(int64_t{-1});
        return Variant(int64_t{it->second == SheetState::Hidden ? 0 : 2});
    }
    if (property == "index") {
        auto it = std::find(sheet_order.begin(), sheet_order.end(), key);
        if (it == sheet_order.end()) return failf("Sheet '{}' is missing from workbook order", label);
        return Variant(int64_t(it - sheet_order.begin()) + 1);
    }
    if (property == "name") return Variant(sheet_display_name(key));
    const std::string member(property);
    return interp::unmodelled_read(*this, "Worksheet", {&member, 1});
}

Result<Variant> Vm::eval_worksheet_property(const ast::Expr& sheet, std::string_view property) {
    // The unchecked resolver is enough here, because worksheet_property_of_key tests existence
    // itself.
    const auto [key, label] = VD_TRY(resolve_sheet_expr(sheet));
    return worksheet_property_of_key(key, label, property);
}

Status Vm::set_worksheet_property(const ast::Expr& sheet, std::string_view property, const ast::Expr& value) {
    const std::string key = VD_TRY(resolve_existing_sheet(sheet)).first;
    if (property == "name") {
        const Variant v = VD_TRY(eval_expr(value));
        return rename_sheet(key, vba_to_str(v));
    }
    // This test precedes the evaluation of the value, so an unsupported property is refused
    // without running the right-hand side.
    if (property != "visible") return refusef("Worksheet property '{}' is not writable", property);
    const Variant v = VD_TRY(eval_expr(value));
    SheetState next;
    // Only Integer and Boolean values are accepted: True shows and False hides, while a Float or a
    // string reaches the failure below. Showing a sheet returns at once, as the checks further
    // down matter only for hiding.
    if ((v.kind() == Variant::Kind::Integer && v.as_int() == -1) || (v.kind() == Variant::Kind::Boolean && v.as_bool())) {
        sheet_states.erase(key);
        return {};
    } else if ((v.kind() == Variant::Kind::Integer && v.as_int() == 0) ||
               (v.kind() == Variant::Kind::Boolean && !v.as_bool())) {
        next = SheetState::Hidden;
    } else if (v.kind() == Variant::Kind::Integer && v.as_int() == 2) {
        next = SheetState::VeryHidden;
    } else {
        return failf("Worksheet.Visible requires xlSheetVisible, xlSheetHidden, or xlSheetVeryHidden; got {}",
                     vba_to_str(v));
    }
    // The count matters only if this sheet is visible now; going from hidden to very hidden takes
    // no visible sheet away.
    if (sheet_visible(*this, key)) {
        size_t visible = 0;
        for (const std::string& k : sheet_order) visible += sheet_exists(k) && sheet_visible(*this, k);
        if (visible == 1) return fail("Workbook must contain at least one visible worksheet");
    }
    // VBA activates another sheet; no selection of it is modelled here.
    if (key == active_sheet()) return verdamo_types::refuse("Cannot hide the active worksheet");
    // The state is written only after every check has passed, so a refused change leaves the old
    // one in place.
    sheet_states[key] = next;
    return {};
}

}  // namespace vm
