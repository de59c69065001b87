#pragma once
// The one path of the Vm methods that queue chart, drawing and pivot edits:
// each method is a row (signature, docstring, call of the model's setter) and
// every row runs the same steps: bind and convert the arguments, take the Vm
// exclusively, call the setter, try what it queued as the next save would
// apply it (save/edit_trial.h) and put the part's edits back as they were
// when that fails, raise a failure text as ValueError, and return None
// (or the text the setter answers, such as a new part's path).
//
// A file declares its rows as named constants and lists them in its method
// table with object_edit_def<ROW>(): vm_charts.cpp for charts,
// vm_drawings.cpp for drawings and vm_pivots.cpp for pivot caches.
#include <optional>
#include <string>

#include "lib/args.h"
#include "lib/errors.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "save/edit_trial.h"
#include "types/result.h"
#include "vm/objects/edit_stores.h"

namespace verdamo_binding {

// What the rows' docstrings say of their common arguments.
#define CHART_PART_DOC                                                                                           \
    " chart_part is the path of a chart part of the loaded package (\"xl/charts/chart1.xml\"). The edit is "     \
    "tried against the part now (ValueError names what the part cannot take, and nothing is queued) and "        \
    "written when the workbook is saved as .xlsx or .xlsm. Returns None."
#define SERIES_INDEX_DOC " series_index counts the chart's series from 0, in the order the part holds them."
#define DRAWING_PART_DOC                                                                                         \
    " drawing_part is the path of a drawing part of the loaded package (\"xl/drawings/drawing1.xml\"). The "     \
    "edit is tried against the part now (ValueError names what the part cannot take, and nothing is queued) "   \
    "and written when the workbook is saved as .xlsx or .xlsm. Returns None."
#define SHAPE_ANCHOR_DOC                                                                                          \
    " anchor_index counts the part's anchors from 0 in document order, every kind of anchor counted."
#define CACHE_PART_DOC                                                                                           \
    " cache_part is the path of a pivot cache definition of the loaded package "                                \
    "(\"xl/pivotCache/pivotCacheDefinition1.xml\"). The edit is tried against the part now (ValueError names "  \
    "what it cannot take) and written when the workbook is saved as .xlsx or .xlsm. Returns None."

// What a setter answers: a failure text, nothing, or a text to return.
using ObjectEditResult = verdamo_types::Result<std::optional<std::string>>;

struct ObjectEditMethod {
    Signature sig;    // parameters in text-signature order
    const char* doc;  // VD_DOC(text signature, help)
    // Calls the setter with the converted arguments, by position.
    ObjectEditResult (*call)(vm::Vm& model, const BoundArgs& args);
    // The part whose edits the call changes; none: the first argument.
    std::string (*part)(const vm::Vm& model, const BoundArgs& args) = nullptr;
};

// A setter's status as a row's answer.
inline ObjectEditResult no_value(verdamo_types::Status s) {
    if (!s) return std::move(s).failure();
    return std::optional<std::string>();
}

template <const ObjectEditMethod& M>
PyObject* object_edit_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(M.sig, args, nargs, kwnames, a)) return nullptr;
        const std::string part = M.part ? M.part(*v.model, a) : a.str(0);
        vm::PartEditsSnapshot before = vm::snapshot_part_edits(*v.model, part);
        ObjectEditResult r = M.call(*v.model, a);
        if (!r) return raise_failure(FailureKind::Model, r.error());
        // Refused now rather than at every later save.
        if (auto tried = save::try_part_edits(*v.model, part, vm::part_edits_to_try(*v.model, part, before)); !tried) {
            vm::restore_part_edits(*v.model, part, std::move(before));
            return raise_failure(FailureKind::Model, tried.error());
        }
        if (!*r) Py_RETURN_NONE;
        return unicode_from(**r);
    });
}

template <const ObjectEditMethod& M>
PyMethodDef object_edit_def() {
    return {M.sig.name, as_cfunction(object_edit_entry<M>), FASTCALL_FLAGS, M.doc};
}

}  // namespace verdamo_binding
