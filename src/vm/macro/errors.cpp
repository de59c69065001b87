// Runtime errors: the per-statement wrapper with its On Error handling, the
// Err object and the On Error, Resume, Err.Clear and Err.Raise statements.
#include <array>
#include <cmath>

#include "types/number.h"
#include "vm/macro/interp.h"

namespace vm::interp {

// How On Error sees a failure. The rule every failure site follows, so that
// a handler takes exactly the errors VBA itself raises:
// - A run-time error VBA raises is trappable and keeps VBA's number. Give it
//   VBA's own description ("Object required", "Subscript out of range": the
//   table below numbers it), or raise a text of ours with vba_error(), which
//   is error 1004 unless the table lists it ("... (Error 1004)" says so).
// - A refusal (a statement, construct, member, argument or read the subset
//   does not model, an unknown function or variable, and a call VBA would not
//   compile) is never trappable: the run stops with its message. Raise it
//   with refuse()/refusef(), not_supported() or unmodelled_member(). An
//   unclassified text that says "not supported" or "not implemented", or
//   names an unknown function or variable, counts as one too, so that no
//   refusal is ever skipped silently.
// - BUDGET:, SECURITY:, an interrupt of the host and a repeated deadline
//   failure are never trappable; in strict mode (diagnosis) nothing is.
// - Any other unclassified failure is the workbook or the formula engine
//   refusing what the statement asked (a bad formula, a protected sheet):
//   the object model failing, VBA's error 1004.
bool is_trappable(const Vm& vm, std::string_view message, verdamo_types::FailureKind kind) {
    using verdamo_types::FailureKind;
    if (vm.strict_resolution || kind == FailureKind::Refusal) return false;
    if (message.starts_with("BUDGET:") || message.starts_with("SECURITY:")) return false;
    // The host stopped the run (Ctrl-C): no handler may carry on.
    if (message == limits::INTERRUPTED.message) return false;
    // The first deadline failure may be handled; a repeat ends the run.
    if (message.starts_with("TIMEOUT:") && vm.timeout_trapped) return false;
    if (kind == FailureKind::Unclassified) {
        if (message.find("not supported") != std::string_view::npos ||
            message.find("not implemented") != std::string_view::npos ||
            message.starts_with("Unknown VBA function: ") || message.starts_with("Undefined variable: ")) {
            return false;
        }
    }
    return true;
}

namespace {

// The VBA runtime errors a macro can trap here, with VBA's numbers and
// descriptions. A failure is one of them when its text is the description or
// one of the other texts listed: "x*" matches a text that starts with x,
// "*x" one that ends with x, "x*y" one that does both. Any other failure is
// error 1004 with its own text.
struct VbaError {
    int64_t number;
    std::string_view description;
    std::array<std::string_view, 3> also;
};

constexpr VbaError VBA_ERRORS[] = {
    {5, "Invalid procedure call or argument", {"ChrW: invalid code *", "Asc: empty string"}},
    {6, "Overflow", {"Integer division overflow"}},
    {7, "Out of memory", {}},
    // A sheet or workbook that Worksheets(...) or Workbooks(...) does not find.
    {9, "Subscript out of range", {"Sheet '*' not found", "Sheet index * not found", "Workbook '*' not found"}},
    {11, "Division by zero", {}},
    {13, "Type mismatch", {"Cannot convert *", "Unary minus on non-numeric: *"}},
    {20, "Resume without error", {}},
    {35, "Sub or Function not defined", {}},
    {91, "Object variable or With block variable not set", {"* is Nothing — Set was never called", "Object variable '*"}},
    {94, "Invalid use of Null", {}},
    {424, "Object required", {"Object member '*' requires an object", "Object method '*' requires an object", "Object required: *"}},
    // A member a class does not have.
    {438, "Object doesn't support this property or method", {"Class member '*' not found", "Class method '*' not found"}},
    {449, "Argument not optional", {"Argument not optional: *"}},
    {457, "This key is already associated with an element of this collection", {}},
};

bool matches(std::string_view message, std::string_view pattern) {
    const size_t star = pattern.find('*');
    if (star == std::string_view::npos) return !pattern.empty() && message == pattern;
    const std::string_view head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    return message.size() >= head.size() + tail.size() && message.starts_with(head) && message.ends_with(tail);
}

const VbaError* vba_error_of(std::string_view message) {
    for (const VbaError& e : VBA_ERRORS) {
        if (message == e.description) return &e;
        for (std::string_view p : e.also)
            if (matches(message, p)) return &e;
    }
    return nullptr;
}

}  // namespace

int64_t vba_error_number_for(std::string_view message) {
    const VbaError* e = vba_error_of(message);
    return e ? e->number : 1004;
}

std::string default_description_for_vba_error_number(int64_t number) {
    for (const VbaError& e : VBA_ERRORS)
        if (e.number == number) return std::string(e.description);
    return "Application-defined or object-defined error";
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

// Resume ends the running handler (every block up to it) and says where the
// procedure goes on; outside a handler there is no error to resume from.
Status exec_arm(Vm& vm, const St::Resume& s) {
    if (vm.call_stack.empty() || !vm.call_stack.back().handling) return fail("Resume without error");
    ResumeTarget t;
    if (s.next) {
        t.kind = ResumeTarget::Kind::Next;
    } else if (s.label) {
        t.kind = ResumeTarget::Kind::Label;
        t.label = *s.label;
    }
    vm.pending_resume = std::move(t);
    vm.pending_control = ExitSignal::Resume;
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
    return vba_error(std::move(message));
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
    // A VBA error carries VBA's number and description; any other failure
    // is error 1004 described by its own text.
    err_number = interp::vba_error_number_for(message);
    err_description = err_number == 1004 ? message : interp::default_description_for_vba_error_number(err_number);
    err_source.clear();
    err_help_file.clear();
    err_help_context = 0;
}

namespace {

// The statement as one edit of the workbook: whatever cells it writes, one
// undo takes them back (the statements of what it calls are steps of their
// own).
inline Status exec_as_one_edit(Vm& vm, const parser::ast::SpannedStmt& s) {
    struct Edit {
        Vm& vm;
        Vm::JoinedEdit outer;
        ~Edit() { vm.end_joined_edit(outer); }
    } edit{vm, vm.begin_joined_edit()};
    return vm.exec_stmt_inner(s.stmt);
}

// One run of the statement with the checks that follow it (the hot path of
// every statement, kept inline).
[[gnu::always_inline]] inline Status run_once(Vm& vm, const parser::ast::SpannedStmt& s) {
    VD_CHECK(interp::count_instruction(vm));
    vm.current_span = SourceOffsets{s.span.start, s.span.end, s.line};
    // Every statement reads the deadline, loops or not (a tick is a
    // countdown; the clock is read every few hundred).
    VD_CHECK(interp::probe_deadline(vm));
    // The statement's temporaries end with it: stored, they are held.
    const uint64_t temp_before = vm.memory_temp;
    const size_t in_flight_before = vm.in_flight_refs.size();
    Status st = exec_as_one_edit(vm, s);
    vm.memory_temp = temp_before;
    // What calls of the statement handed out is stored by now, or dropped.
    if (vm.in_flight_refs.size() > in_flight_before) {
        vm.in_flight_refs.resize(in_flight_before);
        vm.reclaim_pending = true;
    }
    // Work of the statement the memory budget refused where it could not
    // say so (a formula's value, a cell written) fails the statement.
    if (st.ok() && vm.deadline_probe.refused()) st = vm.deadline_probe.tick(std::nullopt);
    if (st.ok()) {
        st = interp::check_cell_budget(vm);
        if (st.ok()) st = interp::check_memory_budget(vm);
        if (st.ok() && vm.deferred_error) {
            verdamo_types::Failure f = std::move(*vm.deferred_error);
            vm.deferred_error.reset();
            st = std::move(f);
        }
    }
    return st;
}

// Runs the On Error GoTo handler of the innermost frame from its label, in
// the procedure's own statements, until a Resume (its target), an exit or the
// end of the procedure (none: the procedure ends), or a failure, which no
// handler of this procedure takes.
Result<std::optional<ResumeTarget>> run_handler(Vm& vm, const std::string& failure) {
    const size_t frame = vm.call_stack.size() - 1;
    const std::string label = *vm.call_stack[frame].error_label;
    const parser::ast::Body& body = *vm.call_stack[frame].body;
    vm.call_stack[frame].handling = true;
    vm.record_error(failure);
    // A jump or exit the failed statement left must not leak past the handler.
    vm.pending_goto.reset();
    vm.pending_control.reset();
    VD_CHECK(interp::probe_deadline(vm));
    auto at = interp::find_label(body, label);
    // VBA would not compile a jump to no label.
    if (!at) return verdamo_types::refusef("On Error GoTo: label '{}' not found", label);
    size_t i = *at;
    while (true) {
        if (vm.pending_goto) {
            const std::string to = std::move(*vm.pending_goto);
            vm.pending_goto.reset();
            VD_CHECK(interp::probe_deadline(vm));
            at = interp::find_label(body, to);
            if (!at) return verdamo_types::refusef("GoTo: label '{}' not found", to);
            i = *at;
            continue;
        }
        if (vm.pending_control && *vm.pending_control == ExitSignal::Resume) {
            vm.pending_control.reset();
            ResumeTarget t = std::move(*vm.pending_resume);
            vm.pending_resume.reset();
            return std::optional(std::move(t));
        }
        // Exit Sub, Exit Function, or the end of the procedure: it ends
        // (the signal passes every block up to the procedure runner).
        if (vm.pending_control || i >= body.size()) {
            if (!vm.pending_control || *vm.pending_control != ExitSignal::End) vm.pending_control = ExitSignal::ExitSub;
            return std::optional<ResumeTarget>();
        }
        VD_CHECK(vm.exec_stmt(body[i]));
        ++i;
    }
}

// A failure of statement `s`: what the innermost frame's On Error mode makes
// of it. A handler that resumes makes the statement succeed (Resume Next,
// Resume label) or runs it again (Resume).
[[gnu::noinline, gnu::cold]] Status on_failure(Vm& vm, const parser::ast::SpannedStmt& s, Status st) {
    while (true) {
        if (!interp::is_trappable(vm, st.error(), st.kind()) || vm.call_stack.empty()) return st;
        const CallFrame& f = vm.call_stack.back();
        if (f.handling) return st;
        const bool takes = f.error_mode == ErrorMode::ResumeNext ||
                           (f.error_mode == ErrorMode::GoToLabel && f.error_label && f.body);
        if (takes && st.error().starts_with("TIMEOUT:")) vm.timeout_trapped = true;
        if (f.error_mode == ErrorMode::ResumeNext) {
            vm.record_error(st.error());
            return {};
        }
        if (f.error_mode != ErrorMode::GoToLabel || !f.error_label || !f.body) return st;
        const size_t frame = vm.call_stack.size() - 1;
        auto target = run_handler(vm, st.error());
        if (!target.ok()) return std::move(target).failure();
        // The handler is over: Resume and leaving the procedure clear Err.
        vm.call_stack[frame].handling = false;
        interp::clear_err(vm);
        if (!*target) return {};
        switch ((*target)->kind) {
            case ResumeTarget::Kind::Next: return {};
            case ResumeTarget::Kind::Label: vm.pending_goto = std::move((*target)->label); return {};
            case ResumeTarget::Kind::Retry: break;
        }
        st = run_once(vm, s);
        if (st.ok()) return st;
    }
}

}  // namespace

Status Vm::exec_stmt(const parser::ast::SpannedStmt& s) {
    if (pending_control) return {};
    Status st = run_once(*this, s);
    if (st.ok()) return st;
    return on_failure(*this, s, std::move(st));
}

}  // namespace vm
