// The pivot cache pipeline: the source after renames and moved cells, then the
// worksheet source, the refresh-on-load flag and the field captions, each only
// when the part's record holds that field.
#include "ooxml_patch/patch_steps.h"
#include "ooxml_patch/pivot_patchers.h"
#include "vm/vm.h"

namespace ooxml_patch {

namespace {

using verdamo_types::fail;
using verdamo_types::Result;
using vm::EditStore;
using vm::PartKind;

const vm::PivotWorksheetSourceEdit& record_of(const PatchInput& in) {
    return in.edits.pivot_sources.find(in.part)->second;
}

Result<std::string> sheet_refs(std::string_view text, const PatchInput& in) {
    // Cache sources are not shifted for row, column or sheet-order edits.
    if (in.vm.rename_after_layout_edit)
        return fail(
            "pivot cache references cannot be rewritten: sheets were renamed after row, column or sheet edits, which "
            "pivot caches cannot follow yet");
    // Moved or shifted cells: the journal in order, renames among its edits.
    if (in.vm.layout_edits.cells_moved()) return follow_pivot_cache_references(text, in.vm.layout_edits);
    const std::map<std::string, std::string> renames(in.vm.sheet_renames.begin(), in.vm.sheet_renames.end());
    return rewrite_pivot_cache_sheet_refs(text, renames);
}

Result<std::string> worksheet_source(std::string_view text, const PatchInput& in) {
    const vm::PivotWorksheetSourceEdit& r = record_of(in);
    if (!r.sheet && !r.reference) return std::string(text);
    return rewrite_pivot_worksheet_source(text, r);
}

Result<std::string> refresh_on_load(std::string_view text, const PatchInput& in) {
    const vm::PivotWorksheetSourceEdit& r = record_of(in);
    if (!r.refresh_on_load) return std::string(text);
    return rewrite_pivot_cache_refresh_on_load(text, *r.refresh_on_load);
}

Result<std::string> field_captions(std::string_view text, const PatchInput& in) {
    const vm::PivotWorksheetSourceEdit& r = record_of(in);
    if (r.field_captions.empty()) return std::string(text);
    return each_position(text, r.field_captions, "field", false,
                         [](std::string_view t, const auto& one) { return rewrite_pivot_cache_field_captions(t, one); });
}

}  // namespace

PatchTable pivot_cache_patch_steps() {
    return {
        {PartKind::PivotCache, std::nullopt, sheet_refs},
        {PartKind::PivotCache, EditStore::PivotSources, worksheet_source},
        {PartKind::PivotCache, EditStore::PivotSources, refresh_on_load},
        {PartKind::PivotCache, EditStore::PivotSources, field_captions},
    };
}

}  // namespace ooxml_patch
