// Vm methods on formula cells of the active sheet and recalculation.
#include <algorithm>
#include <string>
#include <vector>

#include "lib/args.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// Sets formulas in cells, one at a time or from a dict, and recalculates the workbook, turning the
// model's results into Python objects or exceptions. Each entry function takes the Vm exclusively
// through with_vm and binds its arguments before it touches the model. The batch function gathers
// entries into chunks and must flush them in dict order, also before it reports a bad entry, so
// that what stays set matches setting them one by one. Setting a formula leaves its dependents
// stale until the recalculation function runs.
const Signature SET_CELL_FORMULA_SIG{"set_cell_formula", {Param::row("row"), Param::col("col"), Param::str("formula")}};

PyObject* vm_set_cell_formula(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        // A false result means the exception is already set, so the null return only passes it on;
        // the model has not been touched yet.
        if (!bind_args(SET_CELL_FORMULA_SIG, args, nargs, kwnames, a)) return nullptr;
        if (auto set = v.model->set_cell_formula(a.u32(0), a.u32(1), a.str(2)); !set)
            return raise_failure(FailureKind::Model, set.error());
        Py_RETURN_NONE;
    });
}

const Signature SET_CELL_FORMULA_BATCH_SIG{"set_cell_formula_batch", {Param::dict("formulas")}};

// Entries handed to the model at once: its per-batch work is done once per
// chunk, and the texts held meanwhile stay small.
constexpr size_t BATCH_CHUNK = 4096;

// Reads entries one by one and hands them over whenever a chunk is full: 10000 entries go as 4096,
// 4096 and 1808. If entry 5000, counted from 0, is bad, the first 4096 are already set, the 904
// after them are set next, and only then is the error raised.
PyObject* vm_set_cell_formula_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_CELL_FORMULA_BATCH_SIG, args, nargs, kwnames, a)) return nullptr;
        // A copy of the entries: a key's own __index__ may change the dict.
        PyRef items(PyDict_Items(a.object(0)));
        if (!items) return nullptr;
        const Py_ssize_t n = PyList_GET_SIZE(items.get());
        std::vector<vm::Vm::FormulaEntry> chunk;
        chunk.reserve(std::min<size_t>(size_t(n), BATCH_CHUNK));
        // Sets the entries read so far; false with the model's failure raised.
        auto flush = [&]() -> bool {
            size_t done = 0;
            auto set = v.model->set_cell_formulas(chunk, done);
            // Emptied on success and failure alike, so no entry is handed over twice. clear()
            // keeps the reserved capacity for the next chunk.
            chunk.clear();
            if (!set) {
                raise_failure(FailureKind::Model, set.error());
                return false;
            }
            return true;
        };
        // Reads one entry into the chunk; false with an exception raised.
        auto read = [&](PyObject* pair) -> bool {
            // Key and value are borrowed. The pair in the items list keeps them alive even if the
            // dict drops them while a key is being converted.
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            PyObject* value = PyTuple_GET_ITEM(pair, 1);
            vm::Vm::FormulaEntry e;
            // The tuple test has to come first, because the size and item macros after it do not
            // check the type themselves.
            if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != 2 || !PyIndex_Check(PyTuple_GET_ITEM(key, 0)) ||
                !PyIndex_Check(PyTuple_GET_ITEM(key, 1))) {
                raise_message(PyExc_TypeError, "keys must be (row, col) tuples of integers");
                return false;
            }
            if (!grid_line_arg("row", GridAxis::Row, PyTuple_GET_ITEM(key, 0), e.row) ||
                !grid_line_arg("col", GridAxis::Column, PyTuple_GET_ITEM(key, 1), e.col))
                return false;
            if (!PyUnicode_Check(value)) {
                raise_message(PyExc_TypeError, "values must be formula strings");
                return false;
            }
            if (!utf8_of(value, e.text)) return false;
            // Reached only when row, column and text have all been converted, so the chunk never
            // holds a half-read entry and can be flushed after a failure.
            chunk.push_back(std::move(e));
            return true;
        };
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (!read(PyList_GET_ITEM(items.get(), i))) {
                // The entries before a bad one are set first, as if each had
                // been set as it was read; a refusal among them comes first.
                PyObject *type, *value, *trace;
                // Takes the pending exception away, so that the flush runs with none set, and
                // makes this code the owner of the three references.
                PyErr_Fetch(&type, &value, &trace);
                if (!flush()) {
                    // The model's failure is now the raised one, so the fetched exception is
                    // dropped. Its value and trace may be null, hence the X form.
                    Py_XDECREF(type);
                    Py_XDECREF(value);
                    Py_XDECREF(trace);
                    return nullptr;
                }
                // Gives the three references back to the interpreter, so they must not be released
                // here.
                PyErr_Restore(type, value, trace);
                return nullptr;
            }
            if (chunk.size() == BATCH_CHUNK && !flush()) return nullptr;
        }
        // Sets the remainder. For an empty dict or an exact multiple of 4096 entries the chunk is
        // empty here, and the model is still called with it.
        if (!flush()) return nullptr;
        Py_RETURN_NONE;
    });
}

const Signature RECALCULATE_SIG{"recalculate", {}};

PyObject* vm_recalculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RECALCULATE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto done = v.model->recalculate_all();
        // Only a failure of the pass as a whole raises; formulas that failed singly arrive inside
        // a successful result and become the returned list.
        if (!done) return raise_failure(FailureKind::Recalculation, done.error());
        // [(sheet, row, col, message)] of the formulas that failed, each now
        // holding an error value.
        const std::vector<vm::FormulaFailure>& failed = done.value();
        // The list starts with null slots that the loop fills. On an early return PyRef releases
        // it half filled, which list deallocation allows.
        PyRef list(PyList_New(static_cast<Py_ssize_t>(failed.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < failed.size(); ++i) {
            const vm::FormulaFailure& f = failed[i];
            PyRef sheet(unicode_from(f.sheet)), message(unicode_from(f.message));
            if (!sheet || !message) return nullptr;
            // "O" adds a reference of its own, so the two PyRefs still release theirs. "I" reads
            // an unsigned int from the variadic arguments, so row and col must keep that width.
            PyObject* item = Py_BuildValue("(OIIO)", sheet.get(), f.row, f.col, message.get());
            if (!item) return nullptr;
            // Takes over the reference to item, so item is not released afterwards.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

}  // namespace

// The null entry ends the table for CPython; new methods go above it.
PyMethodDef VM_FORMULA_METHODS[] = {
    {"set_cell_formula", as_cfunction(vm_set_cell_formula), FASTCALL_FLAGS,
     VD_DOC("set_cell_formula($self, row, col, formula)",
            "Set formula (\"=SUM(A1:A3)\", A1 references, arguments separated by ',') in the cell at row and "
            "col (both from 1) of the active sheet and evaluate it at once, as one undo step; returns None. "
            "White space around the formula is not part of it: \" =sum(a1)\" is stored as \"=SUM(A1)\". An error "
            "condition (a zero divisor, a value not found, ...) is stored as the cell's error value; a formula "
            "that does not parse or that hits a limit raises ValueError. Cells that depend on it are not "
            "re-evaluated; call recalculate() for that.")},
    {"set_cell_formula_batch", as_cfunction(vm_set_cell_formula_batch), FASTCALL_FLAGS,
     VD_DOC("set_cell_formula_batch($self, formulas)",
            "Set several formulas from a dict {(row, col): formula}, in the dict's order, each as its own undo "
            "step. Entries set before a failure stay set.")},
    {"recalculate", as_cfunction(vm_recalculate), FASTCALL_FLAGS,
     VD_DOC("recalculate($self)",
            "Re-evaluate every formula of every sheet in dependency order and store the values. An error "
            "condition is a value like any other. A formula whose evaluation hits a limit gets #NUM! and the "
            "pass goes on; returns the list of (sheet, row, col, message) of those cells, in evaluation "
            "order, a LAMBDA recursing too deep among them (its #NUM! is a value IFERROR sees), then those "
            "of a loaded file that cannot be evaluated at all: a text that cannot be read or that passes a "
            "limit gets #NUM!, a defined name that cannot be put in the error it stands for. Ctrl-C stops "
            "the pass with KeyboardInterrupt, as a macro's deadline stops Application.Calculate: the formulas "
            "computed by then keep their new values, the others their old ones, and all of those stay due, "
            "so the next recalculate() brings every value up to date. Until it has run, any formula value "
            "may be stale.")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
