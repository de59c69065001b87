// The module function diagnose_macro: runs a macro for diagnosis against a
// workbook file and returns the JSON document.
#include "lib/diagnose_macro.h"

#include "diagnose/diagnosis.h"
#include "diagnose/render.h"
#include "diagnose/locate.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/py_vm.h"
#include "vba/parser.h"

namespace verdamo_binding {

namespace {

const Signature DIAGNOSE_MACRO_SIG{"diagnose_macro",
                                   {Param::str("vba_code"), Param::str("macro_name"), Param::path("workbook_path"),
                                    MAX_MEMORY_PARAM}};

constexpr std::string_view SOURCE_NAME = "<vba>";

PyObject* diagnose_macro(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(DIAGNOSE_MACRO_SIG, args, nargs, kwnames, a)) return nullptr;
        std::optional<uint64_t> memory;
        if (!memory_budget_arg(a, 3, memory)) return nullptr;
        const std::string& source = a.str(0);
        parser::ast::SourceSpan at;
        auto program = parser::parse(source, &at);
        if (!program) return raise_syntax_error(program.error(), source, at);
        std::vector<std::pair<std::string, parser::ast::Program>> modules;
        modules.emplace_back("python", std::move(program).value());
        auto diagnosis = diagnose::run_diagnosis(modules, a.str(2), a.str(1), memory);
        if (!diagnosis) return raise_failure(FailureKind::Diagnosis, diagnosis.error(), a.str(2));
        auto locate = [&](const std::optional<parser::ast::SourceSpan>& span) -> std::optional<diagnostics::Location> {
            if (!span) return std::nullopt;
            return diagnostics::locate(source, SOURCE_NAME, *span);
        };
        const auto statement = locate(diagnosis->statement_span);
        const auto copy = locate(diagnosis->copy_span);
        // The MsgBox texts go as they are written: the document and the
        // Python str are what this call holds at the end.
        const std::string json = diagnose::to_json(std::move(*diagnosis), statement, copy);
        // A file name given as bytes may be no UTF-8; the report still reads.
        return PyUnicode_DecodeUTF8(json.data(), Py_ssize_t(json.size()), "replace");
    });
}

PyMethodDef DIAGNOSE_MACRO_DEF = {
    "diagnose_macro", as_cfunction(diagnose_macro), FASTCALL_FLAGS,
    VD_DOC("diagnose_macro(vba_code, macro_name, workbook_path, max_memory_bytes=1073741824)",
           "Run the Sub `macro_name` of `vba_code` against a fresh copy of the workbook at `workbook_path`, with "
           "strict sheet and workbook resolution, and return a JSON report (schema_version 1): the MsgBox texts, "
           "and for a failing macro the failure text, its location and its root cause with suggestions. The run "
           "holds at most max_memory_bytes (None for no bound), as Vm.run does; a run refused for it is a "
           "failing macro of the report. SyntaxError when the source does not parse; OSError when the workbook "
           "cannot be loaded.")};

}  // namespace

PyMethodDef* diagnose_macro_def() { return &DIAGNOSE_MACRO_DEF; }

}  // namespace verdamo_binding
