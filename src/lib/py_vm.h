#pragma once
// Class Vm: the Python handle on one workbook model and interpreter. The
// object record, its creation from a model, and the entry wrapper every
// method goes through (borrow rule, then C++ exceptions kept out of Python).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/args.h"
#include "lib/borrow.h"
#include "lib/errors.h"
#include "types/limits.h"

namespace parser::ast {
struct Program;
}
namespace vm {
class Vm;
}
namespace verdamo_types {
class CellMap;
}

namespace verdamo_binding {

// The source of the last successful parse of a run, and its program.
// Programs are immutable once parsed, so copies (fork) share them.
struct CachedProgram {
    std::string source;
    std::shared_ptr<const parser::ast::Program> program;
};

struct PyVm {
    PyObject_HEAD
    BorrowFlag borrow;
    std::unique_ptr<vm::Vm> model;
    std::optional<uint64_t> default_timeout_ms;
    std::optional<CachedProgram> cached;
};

// What a MsgBox does in a run: "skip" collects its text, "error" fails the
// run. Vm(), load_workbook and run_macro all take it.
inline constexpr const char* MSGBOX_CHOICES[] = {"skip", "error", nullptr};

// max_memory_bytes, as Vm(), load_workbook, run_macro and diagnose_macro
// take it: 1 GiB by default, None for no bound.
inline constexpr Param MAX_MEMORY_PARAM =
    Param::u64("max_memory_bytes").default_uint(limits::VBA_MEMORY_BYTES.value).none_allowed();
// Reads argument i as the budget into `out`; false with ValueError set for 0.
bool memory_budget_arg(const BoundArgs& a, size_t i, std::optional<uint64_t>& out);

PyTypeObject* py_vm_type();
int add_vm_class(PyObject* module);

// A new Vm object owning `model`; nullptr with a Python exception set.
PyObject* py_vm_wrap(std::unique_ptr<vm::Vm> model, std::optional<uint64_t> default_timeout_ms,
                     std::optional<CachedProgram> cached);

// Runs one method body with the object borrowed shared or exclusively. The
// borrow is taken before the body converts any argument; a refused borrow
// raises RuntimeError and the body does not run.
template <typename F>
PyObject* with_vm(PyObject* self, BorrowKind kind, F&& body) noexcept {
    PyVm* v = reinterpret_cast<PyVm*>(self);
    BorrowGuard guard(v->borrow, kind);
    if (!guard.ok()) return nullptr;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return body(*v); });
}

// with_vm for the calls that can run long: their work answers the interrupt
// check (LongCall, interrupt.h).
template <typename F>
PyObject* with_vm_long(PyObject* self, BorrowKind kind, F&& body) noexcept {
    release_kept();
    return with_vm(self, kind, [&](PyVm& v) -> PyObject* {
        const LongCall long_call;
        return body(v);
    });
}

// {(row, col): value} of the non-Empty cells of one sheet's map (an empty
// dict for none); what Vm.cells, the snapshot and run_macro return.
PyObject* cell_values_dict(const verdamo_types::CellMap* cells);
// The same into `dict`, filled in place: false, with the Python error set,
// when stopped part way.
bool fill_cell_values(PyObject* dict, const verdamo_types::CellMap* cells);

// The formulas a run's recalculation left for later (Vm::begin_run_pending),
// each a UserWarning naming its cell; false when a warnings filter made one
// an error, which is then set.
bool warn_held_formulas(vm::Vm& model);

// The method tables that make up the class, one per file of Vm methods.
extern PyMethodDef VM_CELL_METHODS[];
extern PyGetSetDef VM_CELL_GETSET[];
extern PyMethodDef VM_FORMULA_METHODS[];
extern PyMethodDef VM_SNAPSHOT_METHODS[];
extern PyMethodDef VM_SHEET_METHODS[];
extern PyMethodDef VM_SAVE_METHODS[];
extern PyMethodDef VM_RUN_METHODS[];
// The module function run_macro, which runs through a throw-away Vm.
extern PyMethodDef RUN_MACRO_DEF;
extern PyMethodDef VM_RANGE_METHODS[];
extern PyMethodDef VM_TABLE_METHODS[];
extern PyMethodDef VM_STYLE_METHODS[];
// Chart, drawing and pivot edits (rows of vm_object_edits.h).
extern PyMethodDef VM_CHART_METHODS[];
extern PyMethodDef VM_DRAWING_METHODS[];
extern PyMethodDef VM_PIVOT_METHODS[];

}  // namespace verdamo_binding
