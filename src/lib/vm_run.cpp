// Vm.run and the module function run_macro: the program cache, the run
// deadline, and the mapping of a run's failure to a Python exception.
#include <chrono>

#include "lib/args.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "parser/parser.h"
#include "vm/vm.h"

namespace verdamo_binding {

namespace {

// The program for `source`: the cached one when the text is byte-identical,
// else a new parse that replaces the cache. nullptr with SyntaxError set.
const parser::ast::Program* cached_program(PyVm& v, const std::string& source) {
    if (v.cached && v.cached->source == source && v.cached->program) return v.cached->program.get();
    auto parsed = parser::parse(source);
    if (!parsed.ok()) {
        raise_failure(FailureKind::Syntax, parsed.error());
        return nullptr;
    }
    v.cached = CachedProgram{source, std::make_shared<const parser::ast::Program>(std::move(*parsed))};
    return v.cached->program.get();
}

// Runs the Sub with the deadline of this call (or the object's default) set
// for the run only; nullptr with the mapped exception set on failure.
PyObject* run_cached(PyVm& v, const std::string& source, const std::string& name, std::optional<uint64_t> timeout) {
    if (!cached_program(v, source)) return nullptr;
    // The run holds its own reference: nothing it triggers can free the program under it.
    std::shared_ptr<const parser::ast::Program> keep = v.cached->program;
    const std::optional<uint64_t> ms = timeout ? timeout : v.default_timeout_ms;
    vm::Vm& model = *v.model;
    model.deadline.reset();
    if (ms) model.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
    auto st = model.run_sub(*keep, name);
    model.deadline.reset();
    if (!st.ok()) return raise_failure(FailureKind::MacroRun, st.error());
    Py_RETURN_NONE;
}

const Signature RUN_SIG{"run", {Param::str("vba_code"), Param::str("macro_name"), Param::u64("timeout_ms").or_none()}};

PyObject* vm_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(2);
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        return run_cached(v, a.str(0), a.str(1), timeout);
    });
}

const Signature RUN_MACRO_SIG{"run_macro",
                              {Param::str("vba_code"), Param::str("macro_name"),
                               Param::str("on_msgbox").default_str("skip"), Param::u64("timeout_ms").or_none()}};

PyObject* run_macro(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(RUN_MACRO_SIG, args, nargs, kwnames, a)) return nullptr;
        const std::optional<uint64_t> timeout = a.opt_u64(3);
        if (timeout && *timeout == 0)
            return raise_failure(FailureKind::ArgumentValue, "timeout_ms must be greater than zero");
        auto model = std::make_unique<vm::Vm>();
        model->msgbox_raises = a.str(2) == "error";
        PyRef vm_obj(py_vm_wrap(std::move(model), timeout, std::nullopt));
        if (!vm_obj) return nullptr;
        PyRef none(PyObject_CallMethod(vm_obj.get(), "run", "ss", a.str(0).c_str(), a.str(1).c_str()));
        if (!none) return nullptr;
        return PyObject_CallMethod(vm_obj.get(), "cells", nullptr);
    });
}

}  // namespace

PyMethodDef VM_RUN_METHODS[] = {
    {"run", as_cfunction(vm_run), FASTCALL_FLAGS,
     VD_DOC("run($self, vba_code, macro_name, timeout_ms=None)",
            "Run the Sub `macro_name` of the VBA module `vba_code` against this workbook. The source is parsed "
            "again only when its text changes. timeout_ms (or the Vm's default) bounds the run: TimeoutError "
            "past it; other failures raise RuntimeError, syntax errors SyntaxError.")},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef RUN_MACRO_DEF = {
    "run_macro", as_cfunction(run_macro), FASTCALL_FLAGS,
    VD_DOC("run_macro(vba_code, macro_name, on_msgbox=\"skip\", timeout_ms=None)",
           "Run a macro on a fresh one-sheet workbook and return its cells as a dict {(row, col): value}.")};

}  // namespace verdamo_binding
