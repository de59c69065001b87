// The diagnosis run: a fresh model in strict mode, the workbook loaded, the
// Sub run, and the outcome (with the failure kind the model recorded) taken
// out of the model before it is dropped.
#include <memory>
#include <type_traits>

#include "diagnose/diagnosis.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace diagnose {

namespace {

namespace res = vm::resolution;

parser::ast::SourceSpan span_of(const vm::SourceOffsets& s) { return {s.start, s.end}; }

// The model keys sheets by their folded names; the document shows the names
// the workbook gives them.
std::string shown_sheet(const vm::Vm& model, const std::string& name) {
    return model.sheet_display_name(verdamo_types::sheet_key(name));
}

void show_sheet_names(const vm::Vm& model, vm::ResolutionFailureKind& kind) {
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, res::WorksheetNotFound>) {
                for (std::string& name : k.evidence.available) name = shown_sheet(model, name);
                if (k.evidence.suggested) k.evidence.suggested = shown_sheet(model, *k.evidence.suggested);
            } else if constexpr (std::is_same_v<K, res::SheetProtected>) {
                k.sheet = shown_sheet(model, k.sheet);
            } else if constexpr (std::is_same_v<K, res::PasteIntoNonAnchorMergedCell> ||
                                 std::is_same_v<K, res::PastePartialMergedRange>) {
                k.destination_sheet = shown_sheet(model, k.destination_sheet);
            } else if constexpr (std::is_same_v<K, res::PasteMergeLayoutMismatch>) {
                k.source_sheet = shown_sheet(model, k.source_sheet);
                k.destination_sheet = shown_sheet(model, k.destination_sheet);
            }
        },
        kind);
}

std::optional<parser::ast::SourceSpan> copy_span_of(const vm::ResolutionFailureKind& kind) {
    return std::visit(
        [](const auto& k) -> std::optional<parser::ast::SourceSpan> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, res::PasteShapeMismatch> ||
                          std::is_same_v<K, res::PasteIntoNonAnchorMergedCell> ||
                          std::is_same_v<K, res::PastePartialMergedRange> ||
                          std::is_same_v<K, res::PasteMergeLayoutMismatch>) {
                if (k.copy_span) return span_of(*k.copy_span);
            }
            return std::nullopt;
        },
        kind);
}

}  // namespace

verdamo_types::Result<Diagnosis> run_diagnosis(
    const std::vector<std::pair<std::string, parser::ast::Program>>& modules, const std::string& workbook_path,
    std::string_view macro_name, std::optional<uint64_t> max_memory_bytes) {
    // Owned here alone: no state of this run reaches another model.
    auto model = std::make_unique<vm::Vm>();
    model->strict_resolution = true;
    model->max_memory_bytes = max_memory_bytes;
    // The report writes every MsgBox text again, and Python gets it as a str.
    model->msgbox_text_copies = 3;
    auto loaded = model->load_workbook_file(workbook_path);
    if (!loaded) return std::move(loaded).failure();

    const verdamo_types::Status run = modules.size() == 1 ? model->run_sub(modules.front().second, macro_name)
                                                           : model->run_sub_multi(modules, macro_name);
    Diagnosis d;
    d.messages = std::move(model->msgbox_log);
    d.observation = model->hidden_cells_observation();
    if (d.observation) d.observation->source_sheet = shown_sheet(*model, d.observation->source_sheet);
    if (run.ok()) {
        d.ok = true;
        return d;
    }
    d.message = run.error();
    if (model->current_span) d.statement_span = span_of(*model->current_span);
    if (model->resolution_failure) {
        vm::ResolutionFailureKind kind = std::move(*model->resolution_failure);
        model->resolution_failure.reset();
        show_sheet_names(*model, kind);
        d.copy_span = copy_span_of(kind);
        std::string code(failure_code(kind));
        d.root_cause = RootCause{std::move(kind), std::move(code), "definite"};
    }
    return d;
}

}  // namespace diagnose
