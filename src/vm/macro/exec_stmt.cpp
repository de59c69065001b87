// The statement dispatcher, MsgBox, skipped statements, and the forms that
// reach the workbook and object layers.
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// Names of the statement kinds in the order of the syntax tree, for the
// forms whose runner joins with the workbook and object layers.
constexpr std::string_view STMT_NAMES[] = {
    "Assignment", "Cells assignment", "Application.Calculation", "Application setting", "Range assignment",
    "Set", "Collection.Add", "Collection.Remove", "Protect/Unprotect", "Sheet Cells assignment", "Sheet Range assignment", "Sheet property assignment", "Sheet activation",
    "With on a sheet", "Sheets.Add", "Sheet deletion", "For", "For Each", "If", "Do", "Select Case", "Exit For",
    "Exit Do", "Exit Sub", "Exit Function", "On Error", "On Error GoTo", "Err.Clear", "Err.Raise", "Label",
    "GoTo", "Resume", "Call", "Object method call", "Set of an object property", "Object member assignment",
    "Set of an object array element", "Empty statement", "Dim", "Dim of an array", "ReDim",
    "Array element assignment", "Erase", "With", "With member assignment", "MsgBox",
    "Object property assignment", "Dim As a Type", "Dim As New", "Dim of an object array", "Dim list",
    "Record member assignment", "Record array member assignment", "Skipped statement", "Range member statement"};
static_assert(std::size(STMT_NAMES) == std::variant_size_v<parser::ast::Stmt::Kind>, "one name per statement kind");

}  // namespace

Failure unsupported_form(std::string_view what) {
    return refusef("{} is not supported in macros yet", what);
}

Failure not_supported(const Vm& vm, std::string_view what) {
    if (vm.current_span && vm.current_span->line) {
        return refusef("{} is not supported (line {})", what, vm.current_span->line);
    }
    return refusef("{} is not supported", what);
}

Failure not_supported(const Vm& vm, std::string_view what, std::string_view instead) {
    if (vm.current_span && vm.current_span->line) {
        return refusef("{} is not supported: {} (line {})", what, instead, vm.current_span->line);
    }
    return refusef("{} is not supported: {}", what, instead);
}

bool holds_record(const Vm& vm, const std::string& name) {
    const auto it = vm.globals.find(name);
    return it != vm.globals.end() && it->second.is_record();
}

Status exec_arm(Vm& vm, const St::MsgBox& s) {
    Variant v = VD_TRY(vm.eval_expr(s.prompt));
    std::string text = vba_display(v);
    // The texts stay for the caller: they count towards what the run holds,
    // and so does the list when it grows.
    auto& log = vm.msgbox_log;
    if (log.size() == log.capacity()) {
        const uint64_t grown = uint64_t(log.capacity() ? 2 * log.capacity() : 1) * sizeof(std::string);
        VD_CHECK(check_new_bytes(vm, grown));
        note_held(vm, grown / 2);
    }
    note_held(vm, text.size() * vm.msgbox_text_copies);
    log.push_back(std::move(text));
    // A run-time error whatever its text says: On Error may take it.
    if (vm.msgbox_raises) return vba_errorf("MsgBox: {}", log.back());
    return {};
}

Status exec_arm(Vm& vm, const St::Skipped& s) {
    switch (s.kind) {
        case ast::SkipKind::Harmless: return {};
        case ast::SkipKind::Refused:
            if (!vm.block_external_effects) return {};
            return refuse_call(s.written.empty() ? s.text : s.written);
        case ast::SkipKind::Unsupported: return refuse(s.text);
        case ast::SkipKind::ByTarget: return member_path_statement(vm, s);
        case ast::SkipKind::NotSupported: return not_supported(vm, s.text);
    }
    return {};
}

}  // namespace vm::interp

namespace vm {

Status Vm::exec_stmt_inner(const parser::ast::Stmt& stmt) {
    return std::visit(
        [&](const auto& k) -> Status {
            if constexpr (requires { interp::exec_arm(*this, k); }) {
                return interp::exec_arm(*this, k);
            } else {
                const size_t i = stmt.v.index();
                return interp::unsupported_form(i < std::size(interp::STMT_NAMES) ? interp::STMT_NAMES[i]
                                                                                 : std::string_view("Statement"));
            }
        },
        stmt.v);
}

}  // namespace vm
