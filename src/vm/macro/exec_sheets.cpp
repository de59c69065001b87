// Sheet and application statements of macros: Sheets.Add, Delete, Activate,
// sheet property writes, Protect/Unprotect, With on a named sheet, and the
// calculation, events and clipboard switches of Application.
#include <algorithm>
#include <cmath>

#include <fmt/ranges.h>

#include "types/limits.h"
#include "types/unicode.h"
#include "vba/effects.h"
#include "vba/refusals.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

constexpr int64_t XL_WORKSHEET = -4167;
constexpr int64_t XL_CALCULATION_MANUAL = -4135, XL_CALCULATION_AUTOMATIC = -4105;

// Where the sheet given to Before or After stands in the tab order.
Result<size_t> tab_of(Vm& vm, const ast::Expr& sheet) {
    const auto [key, label] = VD_TRY(vm.resolve_existing_sheet(sheet));
    const auto at = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), key);
    if (at == vm.sheet_order.end()) return failf("Sheet '{}' is missing from workbook order", label);
    return size_t(at - vm.sheet_order.begin());
}

}  // namespace

// Sheets.Add as VBA does it: the new sheets go before the active sheet, or
// before or after the sheet given, and the last one added becomes the
// active sheet, so unqualified Range and Cells then write there.
Result<std::string> add_sheets(Vm& vm, const ast::MemberStep& add) {
    // By position or by name; a position left empty (Add , Sheets(1)) is not given.
    VD_CHECK(check_args(add, {"before", "after", "count", "type"}, "Sheets.Add"));
    const ast::Expr* before = step_arg(add, 0, "before");
    const ast::Expr* after = step_arg(add, 1, "after");
    const ast::Expr* count_arg = step_arg(add, 2, "count");
    const ast::Expr* type_arg = step_arg(add, 3, "type");
    if (before && after) return fail("Sheets.Add: Before and After cannot both be given (Error 1004)");
    int64_t count = 1;
    if (count_arg) {
        const double n = VD_TRY(eval_number(vm, *count_arg));
        const double whole = std::nearbyint(n);
        if (!(whole >= 1)) return failf("Sheets.Add: Count must be at least 1, got {} (Error 1004)", n);
        if (whole > 2147483647.0) return fail("Overflow");
        count = int64_t(whole);
    }
    if (type_arg) {
        const double t = VD_TRY(eval_number(vm, *type_arg));
        if (t != double(XL_WORKSHEET)) return refusef("Sheets.Add: only worksheets can be added (Type {})", t);
    }
    const uint64_t total = vm.sheet_order.size() + uint64_t(count);
    if (total > limits::WORKBOOK_SHEETS.value) {
        return refusef(limits::WORKBOOK_SHEETS.message, total, limits::WORKBOOK_SHEETS.value);
    }
    size_t at = 0;
    if (before) {
        at = VD_TRY(tab_of(vm, *before));
    } else if (after) {
        at = VD_TRY(tab_of(vm, *after)) + 1;
    } else {
        const auto active = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), vm.active_sheet());
        at = active == vm.sheet_order.end() ? vm.sheet_order.size() : size_t(active - vm.sheet_order.begin());
    }
    std::string key;
    for (int64_t i = 0; i < count; ++i) {
        uint64_t n = vm.all_cells().size() + 1;
        while (vm.sheet_exists(fmt::format("sheet{}", n))) ++n;
        const std::string name = fmt::format("Sheet{}", n);
        VD_CHECK(vm.ensure_sheet_at(name, at + size_t(i)));
        key = verdamo_types::sheet_key(name);
    }
    vm.set_active_sheet_key(key);
    return key;
}

Status exec_arm(Vm& vm, const St::SheetsAdd& s) {
    const std::string key = VD_TRY(add_sheets(vm, s.add));
    // Sheets.Add(...).Name = v names the sheet just added, with the checks of a rename.
    if (s.name) return vm.set_worksheet_property(ast::Expr(ast::Expr::Str{key}), "name", *s.name);
    return {};
}

Status exec_arm(Vm& vm, const St::SheetDelete& s) {
    const auto [key, label] = VD_TRY(vm.resolve_sheet_expr(s.sheet));
    return vm.remove_sheet(key, label);
}

Status exec_arm(Vm& vm, const St::SheetActivate& s) { return vm.activate_worksheet(s.sheet); }

Status exec_arm(Vm& vm, const St::SheetPropertyWrite& s) {
    return vm.set_worksheet_property(s.sheet, verdamo_types::ascii_lower(s.property), s.value);
}

Status exec_arm(Vm& vm, const St::SheetProtect& s) {
    const std::string key = VD_TRY(vm.resolve_existing_sheet(s.sheet)).first;
    if (!s.protect) {
        vm.protected_sheets.erase(key);
        return {};
    }
    if (s.user_interface_only) {
        const Variant ui = VD_TRY(vm.eval_expr(*s.user_interface_only));
        // Protection of the user interface only: macros keep editing.
        if (is_truthy(ui)) return {};
    }
    vm.protected_sheets.insert(key);
    return {};
}

// Only the members written with a leading dot (.Range, .Cells, .Name) belong
// to the sheet; an unqualified Range or Cells inside the block stays on the
// active sheet, as in VBA.
Status exec_arm(Vm& vm, const St::WithSheet& s) {
    const std::string key = verdamo_types::sheet_key(s.sheet_name);
    VD_CHECK(vm.require_sheet_exists(s.sheet_name, key));
    return run_with_body(vm, WithValue{WithValue::Sheet{key}}, s.body);
}

Status exec_arm(Vm& vm, const St::SetCalculation& s) { return vm.set_calc_mode(s.manual); }

namespace {

// Settings that change nothing here but read back what the run wrote, with
// the value they start at.
struct KeptSetting {
    std::string_view name;
    bool initial;
};
constexpr KeptSetting KEPT_SETTINGS[] = {
    {"screenupdating", true}, {"displayalerts", true},  {"displaystatusbar", true},
    {"interactive", true},    {"statusbar", false},
};

const KeptSetting* kept_setting(std::string_view name) {
    for (const auto& k : KEPT_SETTINGS)
        if (k.name == name) return &k;
    return nullptr;
}

}  // namespace

Result<Variant> read_application_member(Vm& vm, const std::vector<std::string>& path) {
    const std::string name = path.size() == 1 ? path[0] : std::string();
    if (name == "enableevents") return Variant(vm.events_enabled);
    if (name == "calculation") {
        return Variant(int64_t{vm.calc_manual ? XL_CALCULATION_MANUAL : XL_CALCULATION_AUTOMATIC});
    }
    // xlCopy while a copied range waits to be pasted, else False.
    if (name == "cutcopymode") return vm.clipboard ? Variant(int64_t{1}) : Variant(false);
    if (const KeptSetting* k = kept_setting(name)) {
        auto it = vm.application_settings.find(name);
        return it != vm.application_settings.end() ? it->second : Variant(k->initial);
    }
    // Application.Run, .Quit and the like stay the SECURITY refusal.
    if (check::judge_members(path) == check::Verdict::Refused) return unmodelled_read(vm, "Application", path);
    return refuse(check::application_member_refusal(fmt::format("{}", fmt::join(path, "."))));
}

Status application_setting(Vm& vm, const std::vector<std::string>& path, const Variant& v) {
    const std::string name = path.size() == 1 ? path[0] : std::string();
    if (kept_setting(name)) {
        // StatusBar takes a text as well as False.
        vm.application_settings[name] = name == "statusbar" && v.is_str() ? v : Variant(is_truthy(v));
        return {};
    }
    if (name == "enableevents") {
        vm.events_enabled = is_truthy(v);
        return {};
    }
    if (name == "cutcopymode") {
        if (!is_truthy(v)) vm.clipboard.reset();
        return {};
    }
    // Application.Calculation = saved (a mode read before), or inside With
    // Application: one of the three modes.
    if (name == "calculation" && (v.is_integer() || v.is_float())) {
        const double mode = VD_TRY(vba_to_f64(v));
        if (mode == double(XL_CALCULATION_MANUAL)) return vm.set_calc_mode(true);
        if (mode == double(XL_CALCULATION_AUTOMATIC) || mode == 2.0) return vm.set_calc_mode(false);
        return vba_error("Unable to set the Calculation property of the Application class");
    }
    // ScreenUpdating, DisplayAlerts, StatusBar and the like are harmless; the
    // rest is refused or not implemented.
    return unmodelled_member("Application", MemberUse::Property, path, {});
}

Status exec_arm(Vm& vm, const St::ApplicationSetting& s) {
    const Variant v = VD_TRY(vm.eval_expr(s.value));
    std::vector<std::string> path;
    const std::string setting = verdamo_types::ascii_lower(s.setting);
    for (size_t from = 0;;) {
        const size_t dot = setting.find('.', from);
        path.push_back(setting.substr(from, dot - from));
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    return application_setting(vm, path, v);
}

}  // namespace vm::interp
