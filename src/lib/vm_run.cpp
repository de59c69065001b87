// Vm.run and the module function run_macro: the program cache, the run
// deadline, and the mapping of a run's failure to a Python exception.
#include <chrono>

#include "lib/args.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "vba/parser.h"
#include "vm/vm.h"

namespace verdamo_binding {

// Runs VBA source for Python: each entry point binds its arguments, gets a parsed program, sets a
// deadline on the model, runs, and turns the outcome into a Python object or an exception. Macro
// runs go through run_cached, which keeps the last parsed program on the PyVm, while event calls
// go through dispatch_event, which parses afresh. Both clear the deadline as soon as the model
// returns and issue the held warnings before they look at the result. run_macro builds a new Vm
// object and calls its Python methods run and cells, so it shares the run path.
bool warn_held_formulas(vm::Vm& model) {
    // PyErr_WarnEx returns -1 when the warning filters turn the warning into an exception. The
    // loop stops there because a Python exception is then set, and false tells the caller to
    // return nullptr. Stack level 1 points the warning at the Python line that made the call, as a
    // C function has no Python frame of its own.
    for (const std::string& w : model.take_held_warnings())
        if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) < 0) return false;
    return true;
}

namespace {

// The program for `source`: the cached one when the text is byte-identical,
// else a new parse that replaces the cache. nullptr with SyntaxError set.
const parser::ast::Program* cached_program(PyVm& v, const std::string& source) {
    // The whole text is compared, so a change in a comment or a blank also causes a new parse. The
    // pointer returned is owned by the cache and is good only until the next replacement, which is
    // why run_cached takes a shared reference.
    if (v.cached && v.cached->source == source && v.cached->program) return v.cached->program.get();
    parser::ast::SourceSpan at;
    auto parsed = parser::parse(source, &at);
    if (!parsed.ok()) {
        raise_syntax_error(parsed.error(), source, at);
        return nullptr;
    }
    // Reached only after a successful parse, so source with a syntax error leaves the previous
    // entry in place. Text and program are replaced together, which keeps the comparison above
    // truthful.
    v.cached = CachedProgram{source, std::make_shared<const parser::ast::Program>(std::move(*parsed))};
    return v.cached->program.get();
}

// The old deadline is dropped first, so an empty `ms` means the run has no time limit rather than
// one left from an earlier call.
void set_deadline(vm::Vm& model, std::optional<uint64_t> ms) {
    model.deadline.reset();
    if (ms) model.deadline = verdamo_types::deadline_after_ms(*ms);
}

// Runs the Sub with the deadline of this call (or the object's default) set
// for the run only; nullptr with the mapped exception set on failure. With
// `events`, Workbook_Open runs first and writes dispatch Worksheet_Change.
PyObject* run_cached(PyVm& v, const std::string& source, const std::string& name, std::optional<uint64_t> timeout,
                     bool events = false) {
    // Parsing comes before the deadline is set, so its time does not count against timeout_ms, and
    // a syntax error returns without touching the model.
    if (!cached_program(v, source)) return nullptr;
    // The run holds its own reference: nothing it triggers can free the program under it.
    std::shared_ptr<const parser::ast::Program> keep = v.cached->program;
    vm::Vm& model = *v.model;
    // The limit of the call wins over the object's default: with a default of 2000, timeout_ms=500
    // gives 500 and None gives 2000. With neither there is no deadline.
    set_deadline(model, timeout ? timeout : v.default_timeout_ms);
    // The status is kept and not tested yet, because the deadline must be cleared and the warnings
    // issued on the failure path too.
    auto st = events ? model.run_sub_with_events(*keep, name) : model.run_sub(*keep, name);
    // Left in place, the deadline would still be set on the model after this call and could cut
    // short later work that has no limit of its own.
    model.deadline.reset();
    // Warnings go out before the status is raised, since Python's warning code must not be entered
    // with an exception already set. If a warning becomes an exception, that one is raised and the
    // status is not reported.
    if (!warn_held_formulas(model)) return nullptr;
    if (!st.ok()) return raise_failure(FailureKind::MacroRun, st.error());
    Py_RETURN_NONE;
}

// The order here fixes the indexes the method reads: 0 is the source, 1 the macro name, 2 the
// timeout. Moving a parameter means changing those reads.
const Signature RUN_SIG{"run", {Param::str("vba_code"), Param::str("macro_name"), Param::u64("timeout_ms").or_none()}};

PyObject* vm_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(2);
        // None arrives as an empty optional and passes; an explicit 0 is refused here, before the
        // source is parsed, so it is reported even when the source has a syntax error.
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        return run_cached(v, a.str(0), a.str(1), timeout);
    });
}

const Signature RUN_WITH_EVENTS_SIG{
    "run_with_events", {Param::str("vba_code"), Param::str("macro_name"), Param::u64("timeout_ms").or_none()}};

// Differs from vm_run in the final `true`, which selects run_sub_with_events. Both use the same
// cache, so running one text through either method and then the other parses it once.
PyObject* vm_run_with_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_WITH_EVENTS_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(2);
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        return run_cached(v, a.str(0), a.str(1), timeout, true);
    });
}

// run_event and run_worksheet_change parse on every call and keep nothing;
// every failure, a deadline included, raises RuntimeError.
template <typename F>
PyObject* dispatch_event(PyVm& v, const std::string& source, std::optional<uint64_t> timeout, F&& dispatch) {
    // Checked here on behalf of both event methods, which pass the timeout on unchecked.
    if (timeout && *timeout == 0)
        return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
    parser::ast::SourceSpan at;
    // The program is a local that outlives the dispatch call below, so no shared reference is
    // needed, and the cache used by run keeps its entry.
    auto parsed = parser::parse(source, &at);
    if (!parsed.ok()) return raise_syntax_error(parsed.error(), source, at);
    vm::Vm& model = *v.model;
    set_deadline(model, timeout ? timeout : v.default_timeout_ms);
    // The callable picks the model method; a good result carries a bool, handed to Python as True
    // or False, and a failed one becomes an exception.
    verdamo_types::Result<bool> r = dispatch(model, *parsed);
    model.deadline.reset();
    if (!warn_held_formulas(model)) return nullptr;
    if (!r.ok()) return raise_failure(FailureKind::EventDispatch, r.error());
    return PyBool_FromLong(*r ? 1 : 0);
}

const Signature RUN_EVENT_SIG{"run_event",
                              {Param::str("vba_code"), Param::str("event_name"), Param::u64("timeout_ms").or_none()}};

PyObject* vm_run_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_EVENT_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::string name = a.str(1);
        // The lambda holds `name` by reference, which is sound because dispatch_event calls it
        // before returning and does not store it.
        return dispatch_event(v, a.str(0), a.opt_u64(2), [&](vm::Vm& m, const parser::ast::Program& p) {
            return m.run_event(p, name);
        });
    });
}

const Signature RUN_WORKSHEET_CHANGE_SIG{
    "run_worksheet_change",
    {Param::str("vba_code"), Param::str("target_address"), Param::u64("timeout_ms").or_none()}};

PyObject* vm_run_worksheet_change(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_WORKSHEET_CHANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::string target = a.str(1);
        return dispatch_event(v, a.str(0), a.opt_u64(2), [&](vm::Vm& m, const parser::ast::Program& p) {
            return m.run_worksheet_change(p, target);
        });
    });
}

// on_msgbox sits between the macro name and the timeout, so the timeout is index 3 here, not 2 as
// in the Vm methods, and the memory bound is index 4.
const Signature RUN_MACRO_SIG{"run_macro",
                              {Param::str("vba_code"), Param::str("macro_name"),
                               Param::str("on_msgbox").one_of(MSGBOX_CHOICES).default_str("skip"),
                               Param::u64("timeout_ms").or_none(), MAX_MEMORY_PARAM}};

// There is no existing Vm to borrow, so the body runs under guarded rather than with_vm, with
// nullptr as its failure value.
PyObject* run_macro(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_MACRO_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(3);
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        std::optional<uint64_t> memory;
        if (!memory_budget_arg(a, 4, memory)) return nullptr;
        auto model = std::make_unique<vm::Vm>();
        // The model's settings must be made before it is moved into the Python object below; after
        // the move `model` is empty.
        model->msgbox_raises = a.str(2) == "error";
        model->max_memory_bytes = memory;
        // The timeout is given to the wrapper because the call to run below passes only the source
        // and the macro name.
        PyRef vm_obj(py_vm_wrap(std::move(model), timeout, std::nullopt));
        if (!vm_obj) return nullptr;
        PyRef none(PyObject_CallMethod(vm_obj.get(), "run", "ss", a.str(0).c_str(), a.str(1).c_str()));
        if (!none) return nullptr;
        // Reached only when the macro succeeded. After a failure the exception propagates and the
        // new workbook's cells are not returned.
        return PyObject_CallMethod(vm_obj.get(), "cells", nullptr);
    });
}

}  // namespace

// Python reads this table up to the entry of nulls, so a new method must go before it.
PyMethodDef VM_RUN_METHODS[] = {
    {"run", as_cfunction(vm_run), FASTCALL_FLAGS,
     VD_DOC("run($self, vba_code, macro_name, timeout_ms=None)",
            "Run the Sub `macro_name` of the VBA module `vba_code` against this workbook. The source is parsed "
            "again only when its text changes. timeout_ms (or the Vm's default) bounds the run, formulas it sets "
            "and recalculations it asks for included: TimeoutError past it; past the Vm's max_memory_bytes "
            "MemoryError; other failures raise RuntimeError, syntax errors SyntaxError. Ctrl-C raises "
            "KeyboardInterrupt, which On Error cannot take; nor can it take a statement the VBA subset does not "
            "carry out, only VBA's own run-time errors. What the statements of a failed or stopped run finished "
            "stays; a statement the deadline or Ctrl-C stops part way leaves the workbook as before it. "
            "timeout_ms is 1 to 2**64-1 milliseconds; one beyond the clock's reach never expires. While "
            "calculation is automatic, every read of "
            "the macro sees its formulas recalculated after the writes before it, and the run leaves them "
            "recalculated; Application.Calculation = xlCalculationManual keeps them until Calculate. A formula "
            "left pending before the run (by edits from Python) that the run neither entered nor made pending, "
            "and that max_memory_bytes cannot fit, fails alone: it shows #NUM!, stays marked for the next "
            "recalculation, and a UserWarning names it. Each cell or range write of the macro is one undo step, "
            "and undo keeps 128: a run that writes 200 cells is undone one cell at a time, and the steps before "
            "it are gone. To make a run one step, wrap it: begin_transaction(), run(...), commit_transaction(); "
            "then one undo() takes back the whole run.")},
    {"run_with_events", as_cfunction(vm_run_with_events), FASTCALL_FLAGS,
     VD_DOC("run_with_events($self, vba_code, macro_name, timeout_ms=None)",
            "Like run, with the module's events: the Sub macro_name of vba_code runs after the module's "
            "Workbook_Open (a failure of that stops it), and its writes to the active sheet run the module's "
            "Worksheet_Change handler. timeout_ms bounds the whole, as for run. Returns None.")},
    {"run_event", as_cfunction(vm_run_event), FASTCALL_FLAGS,
     VD_DOC("run_event($self, vba_code, event_name, timeout_ms=None)",
            "Run the event Sub event_name of the module vba_code, one without parameters (Workbook_Open, "
            "Workbook_BeforeClose, Worksheet_Change, Worksheet_Calculate, Worksheet_SelectionChange), within "
            "timeout_ms (or the Vm's default). True when it ran, False when events are disabled or one is "
            "running; failures raise RuntimeError (MemoryError past the Vm's max_memory_bytes).")},
    {"run_worksheet_change", as_cfunction(vm_run_worksheet_change), FASTCALL_FLAGS,
     VD_DOC("run_worksheet_change($self, vba_code, target_address, timeout_ms=None)",
            "Run Worksheet_Change(Target As Range) of the module vba_code with Target bound to target_address, "
            "an A1 range of the active sheet, within timeout_ms (or the Vm's default). True when it ran, False "
            "when events are disabled or one is running; failures raise RuntimeError (MemoryError past the Vm's "
            "max_memory_bytes).")},
    {nullptr, nullptr, 0, nullptr},
};

// A single definition, not an array: it has no null end entry and cannot stand where Python
// expects a method table. The defaults in the signature text are written by hand and must be kept
// in step with RUN_MACRO_SIG.
PyMethodDef RUN_MACRO_DEF = {
    "run_macro", as_cfunction(run_macro), FASTCALL_FLAGS,
    VD_DOC("run_macro(vba_code, macro_name, on_msgbox=\"skip\", timeout_ms=None, max_memory_bytes=1073741824)",
           "Run the Sub macro_name of the VBA module vba_code on a fresh one-sheet workbook and return its "
           "cells as a dict {(row, col): value}. on_msgbox is \"skip\" (MsgBox does nothing) or \"error\" "
           "(the first MsgBox fails the run). It "
           "fails as Vm.run does: MemoryError past max_memory_bytes (None for no bound), TimeoutError past "
           "timeout_ms, RuntimeError for other failures.")};

}  // namespace verdamo_binding
