// Control flow: block bodies, If, For, Do, Select Case, the Exit statements,
// labels and GoTo, and the Call statement.
#include <cmath>

#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// After a loop body: true when the loop must end. A pending jump ends it so
// the enclosing body can take the jump; `consumed` is the exit it owns.
bool loop_should_end(Vm& vm, ExitSignal consumed) {
    if (vm.pending_control) {
        if (*vm.pending_control == consumed) vm.pending_control.reset();
        return true;
    }
    return vm.pending_goto.has_value();
}

Result<bool> eval_cond(Vm& vm, const Ex& e) {
    if (Scalar r; pure_scalar(vm, e, r)) return r.truthy();
    Operand v;
    VD_CHECK(eval_operand(vm, e, v));
    return v.truthy();
}

// The selector against one item by the comparison operators' rules (a
// literal on either side is a typed value); Null matches nothing.
Result<bool> compares(const Vm& vm, const Variant& sel, bool sel_literal, ast::BinOp op, const Variant& x,
                      const ast::Expr& item) {
    const Variant r = VD_TRY(eval_comparison(op, sel, x, sel_literal, is_typed_literal(item), vm.compare_text));
    return r.is_bool() && r.as_bool();
}

Result<bool> case_matches(Vm& vm, const Variant& sel, bool sel_literal, const ast::CaseMatch& m) {
    if (const auto* v = std::get_if<ast::CaseMatch::Value>(&m.v)) {
        Variant x = VD_TRY(vm.eval_expr(v->value));
        return compares(vm, sel, sel_literal, ast::BinOp::Eq, x, v->value);
    }
    if (const auto* r = std::get_if<ast::CaseMatch::Range>(&m.v)) {
        Variant lo = VD_TRY(vm.eval_expr(r->lo));
        Variant hi = VD_TRY(vm.eval_expr(r->hi));
        if (!VD_TRY(compares(vm, sel, sel_literal, ast::BinOp::Ge, lo, r->lo))) return false;
        return compares(vm, sel, sel_literal, ast::BinOp::Le, hi, r->hi);
    }
    const auto& is = std::get<ast::CaseMatch::Is>(m.v);
    Variant x = VD_TRY(vm.eval_expr(is.value));
    return compares(vm, sel, sel_literal, is.op, x, is.value);
}

}  // namespace

Status run_block(Vm& vm, const ast::Body& body) {
    size_t i = 0;
    while (i < body.size()) {
        VD_CHECK(vm.exec_stmt(body[i]));
        if (vm.pending_control) return {};
        if (vm.pending_goto) {
            auto at = find_label(body, *vm.pending_goto);
            if (!at) return {};  // an enclosing body holds the label, or the procedure fails
            vm.pending_goto.reset();
            VD_CHECK(probe_deadline(vm));
            i = *at;
            continue;
        }
        ++i;
    }
    return {};
}

Status exec_arm(Vm& vm, const St::If& s) {
    const bool c = VD_TRY(eval_cond(vm, s.cond));
    return run_block(vm, c ? s.then_body : s.else_body);
}

namespace {

// A bound of a loop whose counter is declared with a type: that type's value
// (For i = 1 To 2.5 with i As Integer ends at 2).
Result<double> counter_bound(uint8_t tag, double x) {
    if (!converts(tag)) return x;
    Scalar s = Scalar::number(x);
    if (convert_declared_scalar(tag, s)) return s.f64();
    Variant v(x);
    VD_CHECK(convert_declared(tag, v));
    return vba_to_f64(v);
}

// The counter takes a value, converted to its declared type; `counter`
// becomes what the variable holds.
Status store_counter(Vm& vm, const St::For& s, double& counter) {
    VarTable::Slot& slot = vm.globals.slot(s.var, s.slot);
    Scalar v = number_scalar(counter);
    if (converts(slot.tag)) {
        if (!convert_declared_scalar(slot.tag, v)) {
            Variant x = v.variant();
            VD_CHECK(convert_declared(slot.tag, x));
            counter = VD_TRY(vba_to_f64(x));
            slot.entry.second = std::move(x);
            vm.globals.mark_bound(slot);
            return {};
        }
        counter = v.f64();
    }
    v.store(slot.entry.second);
    vm.globals.mark_bound(slot);
    return {};
}

}  // namespace

Status exec_arm(Vm& vm, const St::For& s) {
    const uint8_t tag = vm.globals.slot(s.var, s.slot).tag;
    const double start = VD_TRY(counter_bound(tag, VD_TRY(eval_number(vm, s.start))));
    const double end = VD_TRY(counter_bound(tag, VD_TRY(eval_number(vm, s.end))));
    double step = 1.0;
    if (s.step) {
        step = VD_TRY(counter_bound(tag, VD_TRY(eval_number(vm, *s.step))));
        if (step == 0.0) return refuse("For loop: step cannot be zero");
    }
    // The variable is the counter: it takes the start before the first test,
    // Next adds the step to whatever the body left in it, and a finished loop
    // leaves it at the first value past the end (past a whole type's range:
    // Overflow, as in VBA).
    double counter = start;
    VD_CHECK(store_counter(vm, s, counter));
    while ((step > 0 && counter <= end) || (step < 0 && counter >= end)) {
        VD_CHECK(count_instruction(vm));
        VD_CHECK(probe_deadline(vm));
        VD_CHECK(run_block(vm, s.body));
        if (loop_should_end(vm, ExitSignal::ExitFor)) return {};
        Variant& var = vm.globals.bind(s.var, s.slot);
        if (var.is_integer()) {
            counter = static_cast<double>(var.as_int()) + step;
        } else if (var.is_float()) {
            counter = var.as_float() + step;
        } else {
            counter = VD_TRY(vba_to_f64(var)) + step;
        }
        if (!std::isfinite(counter)) return fail("Overflow");
        VD_CHECK(store_counter(vm, s, counter));
    }
    return {};
}

Status exec_arm(Vm& vm, const St::DoLoop& s) {
    // What a test's calls handed out is used once the test is made: a loop
    // does not keep every turn's.
    const size_t in_flight = vm.in_flight_refs.size();
    auto tested = [&] {
        if (vm.in_flight_refs.size() > in_flight) vm.in_flight_refs.resize(in_flight);
    };
    while (true) {
        if (s.pre) {
            const bool c = VD_TRY(eval_cond(vm, s.pre->cond));
            tested();
            if (c == s.pre->until) return {};
        }
        VD_CHECK(vm.check_deadline());
        VD_CHECK(run_block(vm, s.body));
        if (loop_should_end(vm, ExitSignal::ExitDo)) return {};
        if (s.post) {
            const bool c = VD_TRY(eval_cond(vm, s.post->cond));
            tested();
            if (c == s.post->until) return {};
        }
    }
}

Status exec_arm(Vm& vm, const St::SelectCase& s) {
    const Variant sel = VD_TRY(vm.eval_expr(s.selector));
    const bool sel_literal = is_typed_literal(s.selector);
    for (const auto& arm : s.cases) {
        for (const auto& m : arm.matches) {
            if (VD_TRY(case_matches(vm, sel, sel_literal, m))) return run_block(vm, arm.body);
        }
    }
    return run_block(vm, s.else_body);
}

Status exec_arm(Vm& vm, const St::ExitFor&) {
    vm.pending_control = ExitSignal::ExitFor;
    return {};
}
Status exec_arm(Vm& vm, const St::ExitDo&) {
    vm.pending_control = ExitSignal::ExitDo;
    return {};
}
Status exec_arm(Vm& vm, const St::ExitSub&) {
    vm.pending_control = ExitSignal::ExitSub;
    return {};
}
Status exec_arm(Vm& vm, const St::ExitFunction&) {
    vm.pending_control = ExitSignal::ExitFunction;
    return {};
}

Status exec_arm(Vm&, const St::Label&) { return {}; }
Status exec_arm(Vm&, const St::Nop&) { return {}; }

Status exec_arm(Vm& vm, const St::GoTo& s) {
    vm.pending_goto = s.label;
    return {};
}

Status exec_arm(Vm& vm, const St::Call& s) {
    // Me's procedures come first inside a class procedure.
    if (!vm.class_instance_stack.empty()) {
        if (auto st = call_me_procedure(vm, s.name, s.args)) return std::move(*st);
    }
    // A nested run (an event handler) that replaces the procedure tables
    // keeps the old ones alive and puts them back, so a definition outlives
    // its call.
    if (const auto* fn = vm.functions.find(s.name, s.fn_slot)) {
        const ast::FuncDef& def = **fn;
        ArgRefs refs;
        ObjectArgs objects;
        auto args = VD_TRY(eval_call_args(vm, def.param_byval, def.param_types, def.params.size(), s.args, refs, objects));
        VD_TRY(call_function(vm, def, args, &refs, objects.empty() ? nullptr : &objects));
        return {};
    }
    if (const auto* sub = vm.subs.find(s.name, s.sub_slot)) {
        const ast::SubDef& def = **sub;
        ArgRefs refs;
        ObjectArgs objects;
        auto args = VD_TRY(eval_call_args(vm, def.param_byval, def.param_types, def.params.size(), s.args, refs, objects));
        return call_sub(vm, def, args, &refs, objects.empty() ? nullptr : &objects);
    }
    if (s.name == "callbyname") return call_by_name(vm, s.args, s.written);
    // Call Shell(...), Call a Declare'd procedure: outside code.
    if (!s.written.empty() && vm.block_external_effects) return refuse_call(s.written);
    // VBA would not compile the call.
    return refusef("Sub/Function '{}' not found", s.name);
}

}  // namespace vm::interp
