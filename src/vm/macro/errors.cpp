// Runtime errors: the per-statement wrapper with its On Error handling, the
// Err object and the On Error, Resume, Err.Clear and Err.Raise statements.
#include <cmath>

#include "types/number.h"
#include "vm/macro/interp.h"

namespace vm::interp {

int64_t vba_error_number_for(std::string_view message) {
    static constexpr std::pair<std::string_view, int64_t> TABLE[] = {
        {"Type mismatch", 13},
        {"Object required", 424},
        {"Division by zero", 11},
        {"Invalid use of Null", 94},
        {"Subscript out of range", 9},
        {"Integer division overflow", 6},
        {"Invalid procedure call or argument", 5},
        {"Object variable or With block variable not set", 91},
        {"This key is already associated with an element of this collection", 457},
    };
    for (const auto& [text, number] : TABLE) {
        if (message == text) return number;
    }
    return 1004;
}

std::string default_description_for_vba_error_number(int64_t number) {
    switch (number) {
        case 5: return "Invalid procedure call or argument";
        case 6: return "Overflow";
        case 9: return "Subscript out of range";
        case 11: return "Division by zero";
        case 13: return "Type mismatch";
        case 91: return "Object variable or With block variable not set";
        case 94: return "Invalid use of Null";
        case 424: return "Object required";
        case 457: return "This key is already associated with an element of this collection";
        default: return "Application-defined or object-defined error";
    }
}

namespace {

void clear_err(Vm& vm) {
    vm.err_number = 0;
    vm.err_description.clear();
    vm.err_source.clear();
    vm.err_help_file.clear();
    vm.err_help_context = 0;
}

}  // namespace

// Every On Error statement clears Err, as Err.Clear does.
Status exec_arm(Vm& vm, const St::OnError& s) {
    vm.set_current_error_mode(s.resume_next ? ErrorMode::ResumeNext : ErrorMode::Off);
    clear_err(vm);
    return {};
}

Status exec_arm(Vm& vm, const St::OnErrorGoTo& s) {
    vm.set_current_error_mode(ErrorMode::GoToLabel, s.label);
    clear_err(vm);
    return {};
}

Status exec_arm(Vm& vm, const St::Resume&) {
    vm.set_current_error_mode(ErrorMode::Off);
    return {};
}

Status exec_arm(Vm& vm, const St::ErrClear&) {
    clear_err(vm);
    return {};
}

Status exec_arm(Vm& vm, const St::ErrRaise& s) {
    Variant number_v = VD_TRY(vm.eval_expr(s.number));
    const double number_f = VD_TRY(vba_to_f64(number_v));
    RaisedError raised;
    if (s.source) raised.source = vba_display(VD_TRY(vm.eval_expr(*s.source)));
    raised.number = round_half_even_i64(number_f);
    raised.description = s.description ? vba_display(VD_TRY(vm.eval_expr(*s.description)))
                                       : default_description_for_vba_error_number(raised.number);
    if (s.help_file) raised.help_file = vba_display(VD_TRY(vm.eval_expr(*s.help_file)));
    if (s.help_context) {
        Variant hc = VD_TRY(vm.eval_expr(*s.help_context));
        raised.help_context = round_half_even_i64(VD_TRY(vba_to_f64(hc)));
    }
    std::string message = raised.description;
    vm.pending_raise = std::move(raised);
    return fail(std::move(message));
}

}  // namespace vm::interp

namespace vm {

void Vm::set_current_error_mode(ErrorMode mode, std::optional<std::string> label) {
    if (call_stack.empty()) return;
    call_stack.back().error_mode = mode;
    call_stack.back().error_label = mode == ErrorMode::GoToLabel ? std::move(label) : std::nullopt;
}

void Vm::record_error(const std::string& message) {
    if (pending_raise) {
        RaisedError r = std::move(*pending_raise);
        pending_raise.reset();
        err_number = r.number;
        err_description = std::move(r.description);
        err_source = std::move(r.source);
        err_help_file = std::move(r.help_file);
        err_help_context = r.help_context;
        return;
    }
    err_number = interp::vba_error_number_for(message);
    err_description = message;
    err_source.clear();
    err_help_file.clear();
    err_help_context = 0;
}

Status Vm::exec_stmt(const parser::ast::SpannedStmt& s) {
    if (pending_control) return {};
    VD_CHECK(interp::count_instruction(*this));
    current_span = SourceOffsets{s.span.start, s.span.end};
    Status st = exec_stmt_inner(s.stmt);
    if (st.ok()) {
        st = interp::check_cell_budget(*this);
        if (st.ok() && deferred_error) {
            std::string msg = std::move(*deferred_error);
            deferred_error.reset();
            st = verdamo_types::fail(std::move(msg));
        }
        if (st.ok()) return st;
    }
    if (!interp::is_trappable(*this, st.error()) || call_stack.empty()) return st;
    if (call_stack.back().error_mode == ErrorMode::ResumeNext) {
        record_error(st.error());
        return {};
    }
    // Off returns the failure; GoToLabel leaves the jump to the procedure runner.
    return st;
}

}  // namespace vm
