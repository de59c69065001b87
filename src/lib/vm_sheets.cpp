// Vm methods on whole worksheets (listing, the active sheet, creation, copy,
// order, rename, removal, states, loaded sheetIds, sheet-local named ranges)
// and the row and column insertions and deletions.
#include "lib/args.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "lib/vm_sheet_args.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// Gives Python the worksheet operations of the model: listing, choosing, copying, moving, renaming
// and deleting sheets, reading their state and ids, defined names, and inserting or deleting rows
// and columns. A method borrows the PyVm, binds its arguments against a static signature, calls
// the model and converts the result. Calls that only read ask for a shared borrow and those that
// change the workbook for an exclusive one. Model errors pass through model_failure, so they reach
// Python as one failure kind. The row and column methods are generated by a macro around
// line_edit.
PyObject* model_failure(const std::string& message) { return raise_failure(FailureKind::Model, message); }

// Ends the methods that have nothing to return: a good status becomes None, a failed one an
// exception carrying the model's message.
PyObject* none_or_failure(const verdamo_types::Status& st) {
    if (!st) return model_failure(st.error());
    Py_RETURN_NONE;
}

// Even a method without parameters has a signature and calls bind_args, so its arguments are
// checked on the same path as those of the other methods.
const Signature SHEET_NAMES_SIG{"sheet_names", {}};

PyObject* vm_sheet_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SHEET_NAMES_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::vector<std::string> names = v.model->sheet_names();
        // PyList_New makes a list of the full length with null slots. The slots have to be filled
        // before the list is handed to Python code; with three sheets, indexes 0 to 2 are set
        // below.
        PyRef list(PyList_New(static_cast<Py_ssize_t>(names.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < names.size(); ++i) {
            PyObject* s = unicode_from(names[i]);
            // Returning here drops the partly filled list through its PyRef. Freeing a list with
            // null slots is allowed, so no cleanup is needed.
            if (!s) return nullptr;
            // PyList_SET_ITEM takes over the reference to `s`, which is why `s` is a plain
            // pointer: a PyRef would release it a second time.
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
        }
        // release() hands the reference to the caller; returning get() would give back a list that
        // the PyRef is about to free.
        return list.release();
    });
}

const Signature ACTIVE_SHEET_SIG{"active_sheet", {}};

// Returns the model's key for the sheet, which is the lower-cased name and not the spelling shown
// on the tab.
PyObject* vm_active_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(ACTIVE_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        return unicode_from(v.model->active_sheet());
    });
}

const Signature GET_SHEET_SIG{"get_sheet", {Param::str("name")}};

// Goes through with_vm_long, as copy_sheet and line_edit do, while the other methods here use
// with_vm. The borrow is shared because the cells are only read into a new dict.
PyObject* vm_get_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(GET_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        // A misspelt name is refused as every sheet= refuses it, not read as
        // an empty sheet.
        auto key = v.model->resolve_sheet_key(a.str(0));
        // The lookup has to succeed before the cells are read; the key it yields, not the name as
        // typed, is what get_sheet_cells receives.
        if (!key) return model_failure(key.error());
        return cell_values_dict(v.model->get_sheet_cells(*key));
    });
}

// index is optional, and None stays distinct from 0: None puts a new sheet last, 0 puts it first.
const Signature SET_SHEET_SIG{"set_sheet", {Param::str("name"), Param::u64("index").or_none()}};

PyObject* vm_set_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        std::optional<size_t> index;
        // Python may pass any 64-bit value, but size_t can be narrower. Without the clamp,
        // 4294967296 would become 0 on a 32-bit build and name the first tab; clamped, it stays a
        // position past the end.
        if (auto i = a.opt_u64(1)) index = static_cast<size_t>(std::min<uint64_t>(*i, SIZE_MAX));
        // The sheet must exist before it can be made active, so the order of these two calls
        // matters. A failure here returns before the active sheet is changed.
        if (auto st = v.model->ensure_sheet_at(a.str(0), index); !st) return model_failure(st.error());
        return none_or_failure(v.model->set_active_sheet(a.str(0)));
    });
}

// Source first, new name second. Both are strings, so swapping them here or in the call below
// would still compile and would copy the wrong way round.
const Signature COPY_SHEET_SIG{"copy_sheet", {Param::str("source_name"), Param::str("new_name")}};

// The model does the copying and checks both names; this method adds only the binding and the
// conversion of the status. The borrow is exclusive because a sheet is added.
PyObject* vm_copy_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(COPY_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        return none_or_failure(v.model->copy_sheet(a.str(0), a.str(1)));
    });
}

const Signature MOVE_SHEET_SIG{"move_sheet", {Param::str("name"), Param::u64("new_index")}};

PyObject* vm_move_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(MOVE_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        // Clamped as in vm_set_sheet, so an oversized index cannot wrap round to a low tab
        // position. Here new_index is required, so there is no empty case to handle.
        const size_t index = static_cast<size_t>(std::min<uint64_t>(a.u64(1), SIZE_MAX));
        return none_or_failure(v.model->move_sheet(a.str(0), index));
    });
}

const Signature DELETE_SHEET_SIG{"delete_sheet", {Param::str("name")}};

// The exclusive borrow covers more than the sheet itself: formulas elsewhere that refer to it
// change, and the active sheet can change as well.
PyObject* vm_delete_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(DELETE_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        return none_or_failure(v.model->delete_sheet(a.str(0)));
    });
}

// The existing name is index 0 and the new one index 1, the order rename_sheet of the model is
// called with.
const Signature RENAME_SHEET_SIG{"rename_sheet", {Param::str("old_name"), Param::str("new_name")}};

PyObject* vm_rename_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RENAME_SHEET_SIG, args, nargs, kwnames, a)) return nullptr;
        return none_or_failure(v.model->rename_sheet(a.str(0), a.str(1)));
    });
}

const Signature SHEET_STATE_SIG{"sheet_state", {Param::str("name")}};

// An unknown name is an error, not a state, so it is raised before the switch reads the value.
PyObject* vm_sheet_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SHEET_STATE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto state = v.model->sheet_state(a.str(0));
        if (!state) return model_failure(state.error());
        // The switch names the states and has no default, so a compiler can warn when the
        // enumeration gains a member. These strings are what Python callers compare against,
        // including the capital H in veryHidden.
        switch (*state) {
        case vm::SheetState::Visible:
            return unicode_from("visible");
        case vm::SheetState::Hidden:
            return unicode_from("hidden");
        case vm::SheetState::VeryHidden:
            return unicode_from("veryHidden");
        }
        // Reached only for a value outside the states above; it gives the lambda a result on that
        // path.
        return unicode_from("visible");
    });
}

const Signature SHEET_ID_SIG{"sheet_id", {Param::str("name")}};

PyObject* vm_sheet_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SHEET_ID_SIG, args, nargs, kwnames, a)) return nullptr;
        auto id = v.model->sheet_id(a.str(0));
        // There are two layers to open. A failed result means the sheet was not found and raises;
        // a good result holding an empty optional means the sheet has no loaded id and gives None.
        if (!id) return model_failure(id.error());
        if (!*id) Py_RETURN_NONE;
        // The first star opens the result and the second the optional, so both checks above must
        // come first. The id goes out as text, not as a Python int.
        return unicode_from(**id);
    });
}

// The id is taken as text, matching what sheet_id returns, so a value from one method can be
// passed to the other unchanged.
const Signature SHEET_NAME_FOR_ID_SIG{"sheet_name_for_id", {Param::str("sheet_id")}};

PyObject* vm_sheet_name_for_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SHEET_NAME_FOR_ID_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = v.model->sheet_name_for_id(a.str(0));
        // The failure covers an id that matches no sheet and one shared by several sheets, so a
        // caller does not get an arbitrary match.
        if (!key) return model_failure(key.error());
        return unicode_from(*key);
    });
}

// The parameters are three strings in the order sheet, name, address, and the call below relies on
// that order, as the types cannot reveal a mix-up.
const Signature SET_SHEET_NAMED_RANGE_SIG{"set_sheet_named_range",
                                          {Param::str("sheet"), Param::str("name"), Param::str("address")}};

PyObject* vm_set_sheet_named_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_SHEET_NAMED_RANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        return none_or_failure(v.model->set_sheet_named_range(a.str(0), a.str(1), a.str(2)));
    });
}

const Signature DEFINED_NAMES_SIG{"defined_names", {}};

PyObject* vm_defined_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(DEFINED_NAMES_SIG, args, nargs, kwnames, a)) return nullptr;
        auto names = v.model->defined_names();
        // The model can fail to produce the list, so the result is tested before the dict is
        // created and a failure does not leave a half-built one.
        if (!names) return model_failure(names.error());
        PyRef dict(PyDict_New());
        if (!dict) return nullptr;
        // A failure part way through drops the dict with the entries added so far. A workbook
        // without defined names skips the loop and gives an empty dict, not None.
        for (const auto& [name, formula] : *names) {
            PyRef key(unicode_from(name));
            // The key is tested first, so the value is not created when the key could not be. The
            // PyRef drops this pass's own reference to the key when the pass ends.
            if (!key || !dict_set_new(dict.get(), key.get(), unicode_from(formula))) return nullptr;
        }
        return dict.release();
    });
}

// ---- Rows and columns ----

enum class LineEdit { InsertRows, DeleteRows, InsertCols, DeleteCols };

// The shared body of the row and column methods. They differ in signature and `kind`, but the
// signatures must keep one layout: 0 is the position, 1 the count, 2 the sheet. For insert_rows(3,
// 2) that gives at = 3 and count = 2, so two blank rows go in before row 3 of the active sheet.
PyObject* line_edit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const Signature& sig, LineEdit kind) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        // An omitted sheet arrives as an empty optional and resolves to the active sheet. The key
        // is settled before the edit, so an unknown name fails with nothing moved.
        auto key = v.model->resolve_sheet_key(a.opt_str(2));
        if (!key) return model_failure(key.error());
        const uint32_t at = a.u32(0), count = a.u32(1);
        switch (kind) {
        case LineEdit::InsertRows:
            return none_or_failure(v.model->insert_rows_on_sheet(*key, at, count));
        case LineEdit::DeleteRows:
            return none_or_failure(v.model->delete_rows_on_sheet(*key, at, count));
        case LineEdit::InsertCols:
            return none_or_failure(v.model->insert_cols_on_sheet(*key, at, count));
        case LineEdit::DeleteCols:
            return none_or_failure(v.model->delete_cols_on_sheet(*key, at, count));
        }
        // The cases above all return, so this line is reached only for a value that is not one of
        // the enumerators.
        Py_RETURN_NONE;
    });
}

// The count takes the range of the position: a whole sheet of lines at most.
#define VD_LINE_EDIT(fn, pyname, kind, line)                                                            \
    const Signature fn##_SIG{pyname, {Param::line("idx"), Param::line("amount").default_uint(1),       \
                                      Param::str("sheet").or_none()}};                                  \
    PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {          \
        return line_edit(self, args, nargs, kwnames, fn##_SIG, kind);                                   \
    }

// Each use defines a signature constant and the function that reads it, the constant's name being
// the function's with _SIG added, such as vm_insert_rows_SIG. The constants live at namespace
// scope, so the reference given to line_edit stays valid. As amount defaults to 1, insert_rows(5)
// adds one row before row 5. The Python name given here must match the one in the method table.
VD_LINE_EDIT(vm_insert_rows, "insert_rows", LineEdit::InsertRows, row)
VD_LINE_EDIT(vm_delete_rows, "delete_rows", LineEdit::DeleteRows, row)
VD_LINE_EDIT(vm_insert_cols, "insert_cols", LineEdit::InsertCols, col)
VD_LINE_EDIT(vm_delete_cols, "delete_cols", LineEdit::DeleteCols, col)

#undef VD_LINE_EDIT

}  // namespace

// The functions above become reachable from Python through this table, which ends at the entry of
// nulls; a new method needs a line before it. NO_SUCH_SHEET_DOC and SHEET_ARG_DOC are joined to
// the neighbouring text as adjacent string literals, so they must remain literals, and changing
// one changes the help of the methods that use it.
PyMethodDef VM_SHEET_METHODS[] = {
    {"sheet_names", as_cfunction(vm_sheet_names), FASTCALL_FLAGS,
     VD_DOC("sheet_names($self)", "The keys (lower-cased names) of all sheets, sorted; not the tab order.")},
    {"active_sheet", as_cfunction(vm_active_sheet), FASTCALL_FLAGS,
     VD_DOC("active_sheet($self)", "The key of the active sheet.")},
    {"get_sheet", as_cfunction(vm_get_sheet), FASTCALL_FLAGS,
     VD_DOC("get_sheet($self, name)",
            "The non-empty cells of the sheet called name (any case; " NO_SUCH_SHEET_DOC ") as a dict "
            "{(row, col): value}; {} for a sheet without cells.")},
    {"set_sheet", as_cfunction(vm_set_sheet), FASTCALL_FLAGS,
     VD_DOC("set_sheet($self, name, index=None)",
            "Make the sheet called name (any case) active, creating it when no sheet has that name: at the "
            "0-based tab position index, or last when index is None (index is ignored for a sheet that "
            "exists). Returns None. A misspelt name makes a new sheet: sheet_names() lists those there are.")},
    {"copy_sheet", as_cfunction(vm_copy_sheet), FASTCALL_FLAGS,
     VD_DOC("copy_sheet($self, source_name, new_name)",
            "Copy the sheet source_name (any case; " NO_SUCH_SHEET_DOC ") under new_name, last in the tab "
            "order, and return None. The copy has its cells, formulas, styles, merges, sizes, "
            "tables (renamed), validations and filters, and in an .xlsx or .xlsm save of a loaded workbook the "
            "comments, hyperlinks and conditional formats of the sheet as loaded. Not copied: drawings and the "
            "charts, pictures, shapes and form controls in them, threaded comments (the copy keeps them as notes), "
            "the newer parts of data bars and icon sets kept in the sheet's extension list, sparklines, slicers, "
            "page setup and sheet protection.")},
    {"move_sheet", as_cfunction(vm_move_sheet), FASTCALL_FLAGS,
     VD_DOC("move_sheet($self, name, new_index)",
            "Move the sheet called name (any case; " NO_SUCH_SHEET_DOC ") to the 0-based tab position "
            "new_index "
            "(past the end: last). Returns None.")},
    {"delete_sheet", as_cfunction(vm_delete_sheet), FASTCALL_FLAGS,
     VD_DOC("delete_sheet($self, name)",
            "Delete the sheet called name (any case; " NO_SUCH_SHEET_DOC "); references to it become #REF!. "
            "Returns "
            "None. Deleting the active sheet activates the nearest "
            "visible one.")},
    {"rename_sheet", as_cfunction(vm_rename_sheet), FASTCALL_FLAGS,
     VD_DOC("rename_sheet($self, old_name, new_name)",
            "Rename the sheet old_name (any case; " NO_SUCH_SHEET_DOC ") to new_name, as written; formulas "
            "that name "
            "it follow. Returns None.")},
    {"sheet_state", as_cfunction(vm_sheet_state), FASTCALL_FLAGS,
     VD_DOC("sheet_state($self, name)",
            "The visibility of the sheet called name (any case; " NO_SUCH_SHEET_DOC "): 'visible', 'hidden' "
            "or "
            "'veryHidden'.")},
    {"sheet_id", as_cfunction(vm_sheet_id), FASTCALL_FLAGS,
     VD_DOC("sheet_id($self, name)",
            "The sheetId text the sheet called name (any case; " NO_SUCH_SHEET_DOC ") was loaded with, or "
            "None for a "
            "sheet made since.")},
    {"sheet_name_for_id", as_cfunction(vm_sheet_name_for_id), FASTCALL_FLAGS,
     VD_DOC("sheet_name_for_id($self, sheet_id)",
            "The key (lower-cased name) of the sheet loaded with the sheetId text sheet_id; ValueError when no "
            "sheet, or more than one, has it.")},
    {"defined_names", as_cfunction(vm_defined_names), FASTCALL_FLAGS,
     VD_DOC("defined_names($self)",
            "Every defined name with its formula text, as a save writes them: the loaded file's as written, and "
            "those defined since. A workbook name is keyed by its name (\"Rate\"); a sheet's own name by the "
            "sheet's name as a reference writes it, \"!\" and the name (\"Data!Rate\", \"'My Sheet'!Rate\"), so "
            "each sheet's name of one spelling is listed.")},
    {"set_sheet_named_range", as_cfunction(vm_set_sheet_named_range), FASTCALL_FLAGS,
     VD_DOC("set_sheet_named_range($self, sheet, name, address)",
            "Define name as a named range of the sheet called sheet (any case; " NO_SUCH_SHEET_DOC "), "
            "standing for "
            "address (A1 text, \"$A$1:$A$3\"): formulas of that sheet read it and saves write it. Returns "
            "None.")},
    {"insert_rows", as_cfunction(vm_insert_rows), FASTCALL_FLAGS,
     VD_DOC("insert_rows($self, idx, amount=1, sheet=None)",
            "Insert amount blank rows before row idx (idx from 1), moving formulas, names, "
            "merges, tables and the rest with the cells; returns "
            "None. It clears the undo history. " SHEET_ARG_DOC)},
    {"delete_rows", as_cfunction(vm_delete_rows), FASTCALL_FLAGS,
     VD_DOC("delete_rows($self, idx, amount=1, sheet=None)",
            "Delete amount rows from row idx (idx from 1), moving formulas, names, "
            "merges, tables and the rest with the cells; returns "
            "None. It clears the undo history. " SHEET_ARG_DOC)},
    {"insert_cols", as_cfunction(vm_insert_cols), FASTCALL_FLAGS,
     VD_DOC("insert_cols($self, idx, amount=1, sheet=None)",
            "Insert amount blank columns before column idx (idx from 1), moving formulas, names, "
            "merges, tables and the rest with the cells; returns "
            "None. It clears the undo history. " SHEET_ARG_DOC)},
    {"delete_cols", as_cfunction(vm_delete_cols), FASTCALL_FLAGS,
     VD_DOC("delete_cols($self, idx, amount=1, sheet=None)",
            "Delete amount columns from column idx (idx from 1), moving formulas, names, "
            "merges, tables and the rest with the cells; returns "
            "None. It clears the undo history. " SHEET_ARG_DOC)},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
