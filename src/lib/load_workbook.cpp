// The module function load_workbook: reads a workbook file into a new Vm.
#include "lib/load_workbook.h"

#include "lib/args.h"
#include "lib/py_vm.h"
#include "lib/read_cancellation.h"
#include "reader/read_entry.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// The body reads arguments by their position in this list, from 0 for path to 7 for
// max_memory_bytes, so inserting or moving a parameter means renumbering the reads below.
// external_links has no choice list here; its text is matched in the body.
const Signature LOAD_WORKBOOK_SIG{"load_workbook",
                                  {Param::path("path"), Param::str("sheet").or_none(),
                                   Param::str("on_msgbox").one_of(MSGBOX_CHOICES).default_str("skip"), Param::u64("max_work_units").or_none(),
                                   Param::u64("timeout_ms").or_none(),
                                   Param::instance("cancellation", read_cancellation_type).or_none(),
                                   Param::str("external_links").default_str("preserve"), MAX_MEMORY_PARAM}};

PyObject* value_error(std::string_view message) { return raise_message(PyExc_ValueError, message); }

// Settles the options that need no file first, then reads the package, builds a model from it and
// wraps that model as the returned Vm. The sheet argument comes last, since its name can only be
// looked up in a loaded model.
PyObject* load_workbook(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(LOAD_WORKBOOK_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::string& path = a.str(0);
        reader::ReadOptions options;
        // Lower-cased before the comparison, so 'Reject' and 'REJECT' select the same policy as
        // 'reject'. Text that matches none of the three is refused before the file is read.
        const std::string policy_text = verdamo_types::ascii_lower(a.str(6));
        if (policy_text == "preserve") {
            options.external_links = reader::ExternalLinksPolicy::Preserve;
        } else if (policy_text == "reject") {
            options.external_links = reader::ExternalLinksPolicy::Reject;
        } else if (policy_text == "drop") {
            options.external_links = reader::ExternalLinksPolicy::Drop;
        } else {
            return value_error("external_links must be 'preserve', 'reject', or 'drop'");
        }
        // None becomes the default here, so the optional holds a value when the next line
        // dereferences it.
        options.max_work_units = a.opt_u64(3).value_or(reader::DEFAULT_MAX_WORK_UNITS);
        if (*options.max_work_units == 0) return value_error("max_work_units must be greater than zero");
        // Unlike max_work_units, None stays an empty optional here, so the zero test has to check
        // for a value first.
        options.timeout_ms = a.opt_u64(4);
        if (options.timeout_ms && *options.timeout_ms == 0)
            return value_error("read timeout_ms must be greater than zero");
        if (PyObject* c = a.object(5)) options.cancellation = read_cancellation_flag(c);
        std::optional<uint64_t> memory;
        if (!memory_budget_arg(a, 7, memory)) return nullptr;

        auto package = reader::read_workbook_package(path, options);
        if (!package) return raise_failure(FailureKind::Read, package.error(), path);
        // A package without sheets is refused before a model exists, so load_package gets at least
        // one sheet.
        if (package->sheets.empty()) return value_error("Workbook has no sheets");
        // The unique_ptr owns the model until the final return, so each early return below
        // destroys it with all it had loaded, and the caller never gets a half-built Vm.
        auto model = std::make_unique<vm::Vm>();
        model->msgbox_raises = a.str(2) == "error";
        model->max_memory_bytes = memory;
        // The package is moved into the model and must not be used after this call. The model
        // build gets the same options as the read did.
        if (auto keys = model->load_package(path, std::move(package).value(), options); !keys)
            return raise_failure(FailureKind::Read, keys.error(), path);
        // What the load left out of the file (a warnings filter may make it an error).
        for (const std::string& w : model->load_warnings)
            if (PyErr_WarnEx(PyExc_UserWarning, w.c_str(), 1) < 0) return nullptr;
        // The refusal names the sheet as the caller wrote it, as every sheet= does.
        if (auto sheet = a.opt_str(1))
            if (auto chosen = model->set_active_sheet(*sheet); !chosen) return value_error(chosen.error());
        // The two empty optionals are the default run timeout and the cached program: timeout_ms
        // applied to this load and is not carried over to later macro runs.
        return py_vm_wrap(std::move(model), std::nullopt, std::nullopt);
    });
}

PyMethodDef LOAD_WORKBOOK_DEF = {
    "load_workbook", as_cfunction(load_workbook), FASTCALL_FLAGS,
    VD_DOC("load_workbook(path, sheet=None, on_msgbox=\"skip\", max_work_units=None, timeout_ms=None, "
           "cancellation=None, external_links=\"preserve\", max_memory_bytes=1073741824)",
           "Read the .xlsx, .xlsm or .ods file at path (a str, bytes or os.PathLike) into a new Vm and return "
           "it; a file that cannot be read raises OSError. Formula cells keep the values cached in the file "
           "(recalculate() computes them). sheet names the sheet to make active, in any case (None: the "
           "first); a name no sheet has raises ValueError \"Sheet 'name' not found\". on_msgbox is the new "
           "Vm's, as Vm() takes it. max_work_units bounds the bytes the package unpacks to (2**31 when None). "
           "external_links is \"preserve\" (formulas read the values the file caches for other workbooks), "
           "\"reject\" (such a file raises OSError) or \"drop\" (they read #REF!). "
           "Of merged ranges that overlap, the first is kept: a UserWarning names each sheet's dropped ones. "
           "The load (the read and the model built from it) raises OSError past timeout_ms (1 to 2**64-1 "
           "milliseconds; one beyond the clock's reach never expires) or once `cancellation` is set, which "
           "another thread may do meanwhile (other threads run while a file is read); Ctrl-C raises "
           "KeyboardInterrupt. A stopped load leaves nothing behind. max_memory_bytes is the new Vm's, as Vm() "
           "takes it: what one macro run holds at once (None for no bound).")};

}  // namespace

// The definition has static storage because a Python function object keeps a pointer to its
// PyMethodDef and does not copy it.
PyMethodDef* load_workbook_def() { return &LOAD_WORKBOOK_DEF; }

}  // namespace verdamo_binding
