// Vm methods on single cells of the active sheet, copies, the edit history,
// transactions and the events switch.
#include <chrono>

#include "lib/args.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "vba/ast.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

using verdamo_types::Variant;

// Call it only with a failed result, since it reads r.error(). Being a template, it serves results
// with different value types.
template <typename R>
PyObject* raise_result(FailureKind kind, const R& r) {
    return raise_failure(kind, r.error());
}

// ---- Cells ----

const Signature CELLS_SIG{"cells", {}};

// The model may hand back a null map, which is not a failure: fill_cell_values accepts it and the
// caller gets an empty dict.
PyObject* vm_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(CELLS_SIG, args, nargs, kwnames, a)) return nullptr;
        auto map = v.model->cells();
        if (!map) return raise_result(FailureKind::Model, map);
        return cell_values_dict(*map);
    });
}

const Signature GET_CELL_SIG{"get_cell", {Param::row("row"), Param::col("col")}};

// Arguments are read by their position in the signature, so u32(0) is row and u32(1) is col.
// Reordering the params means changing these indexes too.
PyObject* vm_get_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(GET_CELL_SIG, args, nargs, kwnames, a)) return nullptr;
        auto value = v.model->get_cell(a.u32(0), a.u32(1));
        if (!value) return raise_result(FailureKind::Model, value);
        return variant_to_py(*value);
    });
}

// The positions matter to vm_set_cell: 0 row, 1 col, 2 value, 3 trigger_events.
const Signature SET_CELL_SIG{"set_cell",
                             {Param::row("row"), Param::col("col"), Param::object("value"),
                              Param::flag("trigger_events").default_bool(false)}};

// The order of steps keeps a refused call from changing the cell: the value is converted, its
// budget checked and the need for a parsed program tested, and only then is the cell written. The
// event handler runs last, so it sees the new value.
PyObject* vm_set_cell(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_CELL_SIG, args, nargs, kwnames, a)) return nullptr;
        Variant value;
        if (!py_to_variant(a.object(2), value)) return nullptr;
        // Must come before the write, which moves `value` away and leaves nothing to check.
        if (auto budget = v.model->check_variant_budget(value); !budget)
            return raise_result(FailureKind::Model, budget);
        const bool trigger_events = a.flag(3);
        // Refused before the write, so the cell keeps its value.
        if (trigger_events && !v.cached)
            return raise_failure(FailureKind::StateConflict,
                                 "trigger_events requires a previously parsed VBA program");
        // Holding a shared_ptr of its own keeps the program alive for the whole handler run, even
        // if the cached one is replaced meanwhile. It stays null when trigger_events is false, and
        // that skips the dispatch below.
        std::shared_ptr<const parser::ast::Program> program = trigger_events ? v.cached->program : nullptr;
        if (auto written = v.model->set_cell_value(a.u32(0), a.u32(1), std::move(value)); !written)
            return raise_result(FailureKind::Model, written);
        if (program) {
            vm::Vm& model = *v.model;
            const std::string target = verdamo_types::cell_a1(a.u32(0), a.u32(1));
            // Clears a deadline left from before, so that without a default timeout the handler
            // runs with none at all.
            model.deadline.reset();
            // The time is counted from here, after the write, so converting and storing the value
            // do not use up the handler's allowance.
            if (v.default_timeout_ms) model.deadline = verdamo_types::deadline_after_ms(*v.default_timeout_ms);
            auto ran = model.run_worksheet_change(*program, target);
            // Cleared before any of the returns below, so that neither outcome leaves this
            // deadline in force for a later call.
            model.deadline.reset();
            // Checked before ran, so when both fail the exception from here is the one raised and
            // the handler's error is not reported.
            if (!warn_held_formulas(model)) return nullptr;
            // The written value stays whatever the handler did.
            if (!ran.ok()) return raise_failure(FailureKind::EventDispatch, ran.error());
        }
        Py_RETURN_NONE;
    });
}

// ---- Copies ----

const Signature FORK_SIG{"fork", {}};

// The new wrapper is given the default timeout and the parsed program along with the forked model,
// because set_cell with trigger_events reads both from the wrapper and not from the model.
PyObject* vm_fork(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(FORK_SIG, args, nargs, kwnames, a)) return nullptr;
        return py_vm_wrap(v.model->fork(), v.default_timeout_ms, v.cached);
    });
}

// ---- History and transactions ----

const Signature UNDO_SIG{"undo", {}};
const Signature REDO_SIG{"redo", {}};
const Signature BEGIN_SIG{"begin_transaction", {}};
const Signature COMMIT_SIG{"commit_transaction", {}};
const Signature ABORT_SIG{"abort_transaction", {}};

// There are two kinds of "no" here: a failed result raises, while a successful result holding
// false means there was no step to revert and comes back as Python False.
PyObject* vm_undo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(UNDO_SIG, args, nargs, kwnames, a)) return nullptr;
        auto done = v.model->undo_edit();
        if (!done) return raise_result(FailureKind::Model, done);
        return PyBool_FromLong(*done);
    });
}

// Mirrors vm_undo, with the same split between raising and returning False.
PyObject* vm_redo(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(REDO_SIG, args, nargs, kwnames, a)) return nullptr;
        auto done = v.model->redo_edit();
        if (!done) return raise_result(FailureKind::Model, done);
        return PyBool_FromLong(*done);
    });
}

// A refusal is raised as StateConflict and not as Model, since it concerns the state of the
// transaction and not the data of a cell.
PyObject* vm_begin_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(BEGIN_SIG, args, nargs, kwnames, a)) return nullptr;
        if (auto begun = v.model->begin_edit_transaction(); !begun)
            return raise_result(FailureKind::StateConflict, begun);
        Py_RETURN_NONE;
    });
}

// Committing has no failure path: the bool from the model goes straight to Python, and with no
// open transaction the result is False and not an exception.
PyObject* vm_commit_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(COMMIT_SIG, args, nargs, kwnames, a)) return nullptr;
        return PyBool_FromLong(v.model->commit_edit_transaction());
    });
}

PyObject* vm_abort_transaction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(ABORT_SIG, args, nargs, kwnames, a)) return nullptr;
        // A layout edit since the start leaves nothing to go back to: the
        // transaction is closed with its edits kept, and the caller is told.
        auto aborted = v.model->abort_edit_transaction();
        // A failed result and a false one differ: the first raises StateConflict because the cells
        // could not be restored, the second returns False because no transaction was open.
        if (!aborted) return raise_result(FailureKind::StateConflict, aborted);
        return PyBool_FromLong(*aborted);
    });
}

// ---- Events ----

const Signature SET_ENABLE_EVENTS_SIG{"set_enable_events", {Param::flag("enabled")}};

// Writes the same model field that get_enable_events reads back, so a change shows at once. The
// borrow is exclusive because the model is modified.
PyObject* vm_set_enable_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_ENABLE_EVENTS_SIG, args, nargs, kwnames, a)) return nullptr;
        v.model->events_enabled = a.flag(0);
        Py_RETURN_NONE;
    });
}

// ---- Read-only properties ----

PyObject* get_can_undo(PyObject* self, void*) {
    // Getters go through with_vm with a shared borrow just as get_cell does, since they read the
    // model too. Only whether the depth is above zero is exposed, not the number of steps.
    return with_vm(self, BorrowKind::Shared, [](PyVm& v) { return PyBool_FromLong(v.model->undo_depth() > 0); });
}

PyObject* get_can_redo(PyObject* self, void*) {
    return with_vm(self, BorrowKind::Shared, [](PyVm& v) { return PyBool_FromLong(v.model->redo_depth() > 0); });
}

PyObject* get_enable_events(PyObject* self, void*) {
    return with_vm(self, BorrowKind::Shared, [](PyVm& v) { return PyBool_FromLong(v.model->events_enabled); });
}

PyObject* get_workbook_date1904(PyObject* self, void*) {
    return with_vm(self, BorrowKind::Shared, [](PyVm& v) { return PyBool_FromLong(v.model->date1904); });
}

}  // namespace

// Adds to a dict the caller owns, and a null map counts as success with nothing added. On failure
// the dict may already hold some of the cells, so the caller has to discard it.
bool fill_cell_values(PyObject* dict, const verdamo_types::CellMap* cells) {
    if (!cells) return true;
    uint64_t n = 0;
    for (const auto& entry : *cells) {
        // The tick comes before the empty test, so skipped cells advance the count too and a long
        // run of them cannot hold it back. A false return ends the walk.
        if (!binding_tick(n++)) return false;
        // The map can hold entries whose value is empty; they are left out so that the dict lists
        // only cells with a value.
        if (entry.cell.value.is_empty()) continue;
        PyRef key(cell_key_tuple(entry.row(), entry.col()));
        // The key is tested first, so variant_to_py is not called while an exception from building
        // the key is pending.
        if (!key || !dict_set_new(dict, key.get(), variant_to_py(entry.cell.value))) return false;
    }
    return true;
}

// PyRef frees a half-filled dict when filling fails; on success release() passes the reference on
// to the caller.
PyObject* cell_values_dict(const verdamo_types::CellMap* cells) {
    PyRef dict(PyDict_New());
    if (!dict || !fill_cell_values(dict.get(), cells)) return nullptr;
    return dict.release();
}

// The functions share the four-argument shape of vectorcall with keywords, and FASTCALL_FLAGS must
// agree with it, because as_cfunction hides the real type from the compiler. The all-null entry at
// the end is how Python finds the end of the table.
PyMethodDef VM_CELL_METHODS[] = {
    {"cells", as_cfunction(vm_cells), FASTCALL_FLAGS,
     VD_DOC("cells($self)", "The active sheet's non-empty cells as a dict {(row, col): value}.")},
    {"get_cell", as_cfunction(vm_get_cell), FASTCALL_FLAGS,
     VD_DOC("get_cell($self, row, col)",
            "The value of the cell at row and col (both from 1) of the active sheet, as get_range gives "
            "values; None for an empty cell.")},
    {"set_cell", as_cfunction(vm_set_cell), FASTCALL_FLAGS,
     VD_DOC("set_cell($self, row, col, value, trigger_events=False)",
            "Write value into the cell at row and col (both from 1) of the active sheet, as one undo step; "
            "returns None. value is None (empties the cell), a bool, an int, a float, a str (kept as text, "
            "\"=1+1\" too) or an ExcelError; NaN and infinities raise ValueError, a date and other kinds "
            "TypeError. With trigger_events=True, the Worksheet_Change handler of the program the last run() "
            "parsed handles the change.")},
    {"fork", as_cfunction(vm_fork), FASTCALL_FLAGS,
     VD_DOC("fork($self)", "An independent copy of this Vm: cells, sheets, history and interpreter state.")},
    {"undo", as_cfunction(vm_undo), FASTCALL_FLAGS,
     VD_DOC("undo($self)", "Revert the newest undo step; False when there is none.")},
    {"redo", as_cfunction(vm_redo), FASTCALL_FLAGS,
     VD_DOC("redo($self)", "Re-apply the newest undone step; False when there is none.")},
    {"begin_transaction", as_cfunction(vm_begin_transaction), FASTCALL_FLAGS,
     VD_DOC("begin_transaction($self)",
            "Start grouping cell edits into one undo step. Only one transaction can be open.")},
    {"commit_transaction", as_cfunction(vm_commit_transaction), FASTCALL_FLAGS,
     VD_DOC("commit_transaction($self)",
            "Close the open transaction as one undo step; False when none is open.")},
    {"abort_transaction", as_cfunction(vm_abort_transaction), FASTCALL_FLAGS,
     VD_DOC("abort_transaction($self)",
            "Close the open transaction and restore the cells as they were at its start; False when none is "
            "open.")},
    {"set_enable_events", as_cfunction(vm_set_enable_events), FASTCALL_FLAGS,
     VD_DOC("set_enable_events($self, enabled)",
            "Set Application.EnableEvents to enabled (a bool): while False, no event handler runs. Returns None.")},
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter slot makes these properties read-only, so assigning to one raises
// AttributeError. To change enable_events, Python code calls set_enable_events.
PyGetSetDef VM_CELL_GETSET[] = {
    {"can_undo", get_can_undo, nullptr,
     "Whether undo() has a step to revert: False on a new Vm, after the last step is undone, and after a layout "
     "edit (rows, columns, merges, moves, sheets) clears the history.",
     nullptr},
    {"can_redo", get_can_redo, nullptr,
     "Whether redo() has an undone step to re-apply: True after undo(), False again once a new edit is made.",
     nullptr},
    {"enable_events", get_enable_events, nullptr, "The current Application.EnableEvents value.", nullptr},
    {"workbook_date1904", get_workbook_date1904, nullptr,
     "Whether the loaded workbook declares Excel's 1904 date system; new models and 1900-system workbooks "
     "give False.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace verdamo_binding
