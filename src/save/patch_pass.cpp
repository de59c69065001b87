#include "save/patch_pass.h"

#include <algorithm>

#include "save/source_package.h"
#include "types/unicode.h"
#include "vm/vm.h"

namespace save {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;
using vm::EditStore;
using vm::PartKind;

namespace {

// The pre-save check's rows, in store order: what the message calls the edit.
struct GuardRow {
    EditStore store;
    std::string_view edit;
};

constexpr GuardRow GUARDS[] = {
    {EditStore::ChartSeries, "chart series edit"},
    {EditStore::ChartCreations, "chart creation"},
    {EditStore::ChartSeriesLineColors, "chart series line color edit"},
    {EditStore::ChartSeriesFillColors, "chart series fill color edit"},
    {EditStore::ChartTitles, "chart title edit"},
    {EditStore::ChartLegendPositions, "chart legend position edit"},
    {EditStore::ChartStyles, "chart style edit"},
    {EditStore::ChartAxisTitles, "chart axis title edit"},
    {EditStore::ChartLegendOverlays, "chart legend overlay edit"},
    {EditStore::ChartDataLabels, "chart data-labels edit"},
    {EditStore::PivotSources, "Pivot source edit"},
    {EditStore::DrawingAnchors, "drawing anchor edit"},
    {EditStore::DrawingShapeNames, "drawing shape edit"},
    {EditStore::DrawingShapeDescriptions, "drawing shape edit"},
    {EditStore::DrawingShapeTitles, "drawing shape edit"},
    {EditStore::DrawingShapeTexts, "drawing shape text edit"},
    {EditStore::DrawingShapeTextRuns, "drawing shape text run edit"},
    {EditStore::DrawingShapeHidden, "drawing hidden edit"},
    {EditStore::DrawingShapeRotations, "drawing shape rotation edit"},
    {EditStore::DrawingShapeFlips, "drawing shape flip edit"},
    {EditStore::DrawingShapeFills, "drawing shape fill edit"},
    {EditStore::DrawingShapeLineColors, "drawing shape line edit"},
    {EditStore::DrawingShapeLineWidths, "drawing shape line-width edit"},
    {EditStore::DrawingShapeLineDashes, "drawing shape line-dash edit"},
    // Checked like the others: without it, an edit of a missing part would vanish.
    {EditStore::DrawingShapeGeometries, "drawing shape geometry edit"},
};

std::string_view kind_word(PartKind kind) {
    switch (kind) {
    case PartKind::Chart: return "chart part";
    case PartKind::PivotCache: return "pivot cache part";
    case PartKind::Drawing: return "drawing part";
    }
    return "part";
}

}  // namespace

namespace {

// The guard row's refusal when the package lacks the part (or, for a created
// chart, its drawing's relationship part).
Status check_guarded_part(const GuardRow& row, const reader::RawEntries& entries, std::string_view part) {
    auto has = [&](std::string_view name) { return entries.count(std::string(name)) != 0; };
    if (!has(part)) return failf("{} rejected: source workbook has no {}", row.edit, part);
    if (row.store != EditStore::ChartCreations) return {};
    // A created chart also needs its drawing's relationship part.
    std::string rels = reader::part_rels_name(part);
    if (!has(rels)) return failf("chart creation rejected: drawing has no relationship part {}", rels);
    return {};
}

}  // namespace

Status check_pending_edit_parts(const vm::Vm& vm, const reader::RawEntries& entries) {
    for (const GuardRow& row : GUARDS)
        for (std::string_view part : vm::store_parts(vm, row.store)) VD_CHECK(check_guarded_part(row, entries, part));
    return {};
}

Status check_pending_edit_part(const vm::Vm& vm, const reader::RawEntries& entries, std::string_view part) {
    for (const GuardRow& row : GUARDS)
        if (vm::store_has_part(vm, row.store, part)) VD_CHECK(check_guarded_part(row, entries, part));
    return {};
}

bool charts_follow_edits(const vm::Vm& vm) {
    const vm::LayoutEdits& journal = vm.layout_edits;
    if (!journal.only_renames()) return false;
    return journal.cells_moved() ||
           (vm.structural_edit_marker() &&
            std::any_of(journal.list.begin(), journal.list.end(),
                        [](const vm::LayoutEdit& e) { return e.kind == vm::LayoutEdit::Kind::Rename; }));
}

Status check_patchers_registered(const vm::Vm& vm, const reader::RawEntries& entries, bool renamed,
                                 const ooxml_patch::PatchTable& steps) {
    const Status refused =
        fail("saving this change needs chart, drawing and pivot patching, which is not available yet");
    for (const vm::EditStoreInfo& s : vm::edit_stores())
        if (!vm::store_empty(vm, s.store) && !ooxml_patch::has_step(steps, s.kind, s.store)) return refused;
    if (!renamed) return {};
    // Chart formulas, pivot cache sources, shapes' text links and form
    // controls' links name sheets.
    const bool chart_step = ooxml_patch::has_step(steps, PartKind::Chart, std::nullopt);
    const bool pivot_step = ooxml_patch::has_step(steps, PartKind::PivotCache, std::nullopt);
    const bool drawing_step = ooxml_patch::has_step(steps, PartKind::Drawing, std::nullopt);
    for (const auto& [name, bytes] : entries) {
        if (!chart_step && name.starts_with("xl/charts/chart")) return refused;
        if (!pivot_step && name.starts_with("xl/pivotCache/pivotCacheDefinition")) return refused;
        if (!drawing_step && (name.starts_with("xl/drawings/") || name.starts_with("xl/ctrlProps/"))) return refused;
    }
    return {};
}

PatchPass::PatchPass(const vm::Vm& vm, bool renamed, const ooxml_patch::PatchTable& steps,
                     const std::map<std::string, std::string>* rel_texts, const vm::PartEditsSnapshot* only)
    : vm_(vm),
      queued_(only ? vm::queued_edits(*only) : vm::queued_edits(vm)),
      renamed_(renamed),
      steps_(steps),
      rel_texts_(rel_texts) {
    for (const vm::EditStoreInfo& s : vm::edit_stores()) {
        if (vm::store_empty(queued_, s.store)) continue;
        switch (s.kind) {
        case PartKind::Chart: chart_pending_ = true; break;
        case PartKind::PivotCache: pivot_pending_ = true; break;
        case PartKind::Drawing: drawing_pending_ = true; break;
        }
    }
}

std::optional<PartKind> PatchPass::kind_of(std::string_view name) const {
    // Any part in the chart folder, whatever its extension: a rename or any
    // chart edit sends them all through the pipeline.
    if ((chart_pending_ || renamed_) && name.starts_with("xl/charts/")) return PartKind::Chart;
    if ((pivot_pending_ || renamed_) && name.starts_with("xl/pivotCache/")) return PartKind::PivotCache;
    if (name.find("/_rels/") != std::string_view::npos) return std::nullopt;
    // A form control's properties and the legacy drawing that draws it name
    // the cells it links to: a rename sends them through the drawing's
    // sheet-name step, which no edit of theirs can reach.
    if ((name.starts_with("xl/ctrlProps/") && name.ends_with(".xml")) ||
        (name.starts_with("xl/drawings/") && name.ends_with(".vml")))
        return renamed_ ? std::optional<PartKind>(PartKind::Drawing) : std::nullopt;
    if (!name.starts_with("xl/drawings/") || !name.ends_with(".xml")) return std::nullopt;
    // After a rename every drawing, whose shapes may link their text to a
    // renamed sheet's cells; else only those an edit or a created chart names.
    if (renamed_ || (drawing_pending_ && drawing_queued(name))) return PartKind::Drawing;
    return std::nullopt;
}

bool PatchPass::drawing_queued(std::string_view name) const {
    for (const vm::EditStoreInfo& s : vm::edit_stores())
        if (s.kind == PartKind::Drawing && vm::store_has_part(queued_, s.store, name)) return true;
    return false;
}

verdamo_types::Result<std::optional<std::string>> PatchPass::patch(SourcePackage& src, PartKind kind,
                                                                   const std::string& name) const {
    std::optional<uint64_t> index = VD_TRY(src.archive.find(name));
    if (!index) return failf("{} disappeared from source ZIP: {}", kind_word(kind), name);
    const std::string raw = VD_TRY(read_source_entry(src, name));
    if (!verdamo_types::utf8_valid(raw)) {
        // A drawing only a rename sends here was copied as it is before
        // renames reached drawings: it still is.
        if (kind == PartKind::Drawing && !(drawing_pending_ && drawing_queued(name))) return std::optional<std::string>();
        return failf("{} is not UTF-8 and cannot be safely rewritten: {}", kind_word(kind), name);
    }
    const ooxml_patch::PatchInput in{vm_, queued_.edits, queued_.creations, name, renamed_, rel_texts_};
    std::optional<std::string> text;  // set by the first step that changes anything
    for (const ooxml_patch::PatchStep& step : steps_) {
        if (step.kind != kind) continue;
        if (step.store ? !vm::store_has_part(queued_, *step.store, name) : !renamed_) continue;
        auto applied = step.apply(text ? *text : raw, in);
        if (!applied) return failf("{}: {}", name, applied.error());
        std::string out = std::move(*applied);
        if (text || out != raw) text = std::move(out);
    }
    if (text && *text == raw) return std::optional<std::string>();
    return text;
}

}  // namespace save
