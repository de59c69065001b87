// Vm methods that save the workbook: durable and fast.
#include <string>

#include "lib/args.h"
#include "lib/py_vm.h"
#include "save/save_dispatch.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

const Signature SAVE_WORKBOOK_SIG{"save_workbook", {Param::path("path")}};
const Signature SAVE_WORKBOOK_FAST_SIG{"save_workbook_fast", {Param::path("path")}};

PyObject* save(PyObject* self, const Signature& sig, bool sync, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames) {
    // A save writes what the formulas compute: the formulas marked since the
    // last recalculation are brought up to date first, as recalculate()
    // does it (no more than the marks reach), which changes the workbook's
    // values; otherwise a save only reads.
    const PyVm* peek = reinterpret_cast<PyVm*>(self);
    const bool pending = peek->model && peek->model->formula_values_stale();
    return with_vm(self, pending ? BorrowKind::Exclusive : BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        const std::string path = a.str(0);
        if (auto format = save::output_format_for_path(path); !format)
            return raise_failure(FailureKind::Save, format.error(), path);
        if (pending && v.model->formula_values_stale()) {
            // Stopped (Ctrl-C), it leaves what it did not reach marked, and
            // nothing is written.
            if (auto done = v.model->recalculate_marked(); !done)
                return raise_failure(FailureKind::Recalculation, done.error());
        }
        if (auto saved = save::save_workbook_impl_with_sync(*v.model, path, sync); !saved)
            return raise_failure(FailureKind::Save, saved.error(), path);
        Py_RETURN_NONE;
    });
}

PyObject* vm_save_workbook(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return save(self, SAVE_WORKBOOK_SIG, true, args, nargs, kwnames);
}

PyObject* vm_save_workbook_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return save(self, SAVE_WORKBOOK_FAST_SIG, false, args, nargs, kwnames);
}

}  // namespace

PyMethodDef VM_SAVE_METHODS[] = {
    {"save_workbook", as_cfunction(vm_save_workbook), FASTCALL_FLAGS,
     VD_DOC("save_workbook($self, path)",
            "Save the workbook to path (.xlsx, .xlsm or .ods, by extension). Formulas whose inputs changed since "
            "the last recalculation are brought up to date first, as recalculate() does, so every value written "
            "agrees with its formula. The file is written beside the target, synced to storage and then moved "
            "over it, so the target is never left half written; a save that fails or is stopped by Ctrl-C "
            "(KeyboardInterrupt) before the move leaves the target as it was and no file behind.")},
    {"save_workbook_fast", as_cfunction(vm_save_workbook_fast), FASTCALL_FLAGS,
     VD_DOC("save_workbook_fast($self, path)",
            "As save_workbook: the workbook goes to path (.xlsx, .xlsm or .ods), without syncing an .xlsx or "
            ".xlsm file to storage before it replaces the target (.ods output is always synced). Returns None.")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding
