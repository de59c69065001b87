#pragma once
// Macro diagnosis: run a macro in strict mode on a fresh model loaded from a
// workbook and reduce the outcome to what the JSON document reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vba/ast.h"
#include "types/result.h"
#include "vm/macro/hidden_observation.h"
#include "vm/macro/resolution_failure.h"

namespace diagnose {

// The recorded failure kind with its code and certainty.
struct RootCause {
    vm::ResolutionFailureKind kind;
    std::string code;
    std::string certainty;  // always "definite": the model recorded it where the failure arose

    // What to change in the macro, in the order they are worth trying.
    std::vector<std::string> suggestions() const;
};

struct Diagnosis {
    std::vector<std::string> messages;     // MsgBox prompts in the order they ran
    std::optional<std::string> message;    // the failure text; none on success
    std::optional<vm::HiddenCellsObservation> observation;
    std::optional<RootCause> root_cause;   // only when the run failed with a recorded kind
    std::optional<parser::ast::SourceSpan> statement_span;
    std::optional<parser::ast::SourceSpan> copy_span;  // the Copy a failed paste used
    bool ok = false;
};

// The stable code of each failure kind, e.g. "WORKSHEET_NOT_FOUND".
std::string_view failure_code(const vm::ResolutionFailureKind& kind);

// Runs `macro_name` from `modules` against the workbook at `workbook_path`,
// the run holding at most `max_memory_bytes` (none: no bound). Fails only
// when the workbook cannot be loaded (the loader's text); a macro that fails
// is the content of the Diagnosis.
verdamo_types::Result<Diagnosis> run_diagnosis(
    const std::vector<std::pair<std::string, parser::ast::Program>>& modules, const std::string& workbook_path,
    std::string_view macro_name, std::optional<uint64_t> max_memory_bytes);

}  // namespace diagnose
