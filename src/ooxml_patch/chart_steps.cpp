// The chart pipeline: the references after renames and moved cells, then the series
// edits (formulas, markers and flags, then caches), line and fill colours,
// title, legend position, style, axis titles, legend overlay and data labels.
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/patch_steps.h"
#include "vm/vm.h"

namespace ooxml_patch {

namespace {

using verdamo_types::fail;
using vm::EditStore;
using vm::PartKind;

Result<std::string> sheet_refs(std::string_view text, const PatchInput& in) {
    // Chart formulas are not shifted for row, column or sheet-order edits;
    // renaming after one must not let the save through as a rename alone.
    // They follow renames and cells moved or shifted within their sheet.
    if (in.vm.rename_after_layout_edit)
        return fail(
            "chart references cannot be rewritten: sheets were renamed after row, column or sheet edits, which "
            "charts cannot follow yet");
    const std::map<std::string, std::string> renames(in.vm.sheet_renames.begin(), in.vm.sheet_renames.end());
    // Moved or shifted cells: the journal in order, renames among its edits.
    if (in.vm.layout_edits.cells_moved()) return follow_chart_references(text, in.vm.layout_edits, renames);
    return rewrite_chart_sheet_refs(text, renames);
}

Result<std::string> series_formulas(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(in.edits.chart_series, in.part), "series", false,
                         [](std::string_view t, const auto& one) { return rewrite_chart_series_formulas(t, one); });
}
Result<std::string> series_caches(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(in.edits.chart_series, in.part), "series", true,
                         [](std::string_view t, const auto& one) { return rewrite_chart_series_caches(t, one); });
}
Result<std::string> line_colors(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(in.edits.chart_series_line_colors, in.part), "series", true,
                         [](std::string_view t, const auto& one) { return rewrite_chart_series_line_colors(t, one); });
}
Result<std::string> fill_colors(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(in.edits.chart_series_fill_colors, in.part), "series", true,
                         [](std::string_view t, const auto& one) { return rewrite_chart_series_fill_colors(t, one); });
}
Result<std::string> title(std::string_view text, const PatchInput& in) {
    return rewrite_chart_title(text, edits_of(in.edits.chart_titles, in.part).title);
}
Result<std::string> legend_position(std::string_view text, const PatchInput& in) {
    return rewrite_chart_legend_position(text, edits_of(in.edits.chart_legend_positions, in.part).position);
}
Result<std::string> style(std::string_view text, const PatchInput& in) {
    return rewrite_chart_style(text, edits_of(in.edits.chart_styles, in.part).style);
}
Result<std::string> axis_titles(std::string_view text, const PatchInput& in) {
    return each_position(text, edits_of(in.edits.chart_axis_titles, in.part), "axis", true,
                         [](std::string_view t, const auto& one) { return rewrite_chart_axis_titles(t, one); });
}
Result<std::string> legend_overlay(std::string_view text, const PatchInput& in) {
    return rewrite_chart_legend_overlay(text, edits_of(in.edits.chart_legend_overlays, in.part).overlay);
}
Result<std::string> data_labels(std::string_view text, const PatchInput& in) {
    return rewrite_chart_data_labels(text, edits_of(in.edits.chart_data_labels, in.part));
}

}  // namespace

PatchTable chart_patch_steps() {
    return {
        {PartKind::Chart, std::nullopt, sheet_refs},
        {PartKind::Chart, EditStore::ChartSeries, series_formulas},
        {PartKind::Chart, EditStore::ChartSeries, series_caches},
        {PartKind::Chart, EditStore::ChartSeriesLineColors, line_colors},
        {PartKind::Chart, EditStore::ChartSeriesFillColors, fill_colors},
        {PartKind::Chart, EditStore::ChartTitles, title},
        {PartKind::Chart, EditStore::ChartLegendPositions, legend_position},
        {PartKind::Chart, EditStore::ChartStyles, style},
        {PartKind::Chart, EditStore::ChartAxisTitles, axis_titles},
        {PartKind::Chart, EditStore::ChartLegendOverlays, legend_overlay},
        {PartKind::Chart, EditStore::ChartDataLabels, data_labels},
    };
}

}  // namespace ooxml_patch
