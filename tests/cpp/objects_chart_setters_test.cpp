// What the chart setters store: the normalised values the save writes, the
// two-field setters, fields kept across setters, and nothing on a refusal.
#include <gtest/gtest.h>

#include "vm/objects/chart_create.h"
#include "vm/objects/chart_setters.h"
#include "vm/objects/edit_stores.h"
#include "vm/vm.h"

namespace {

const std::string PART = "xl/charts/chart1.xml";

TEST(ChartSetters, StoreWhatTheSaveApplies) {
    vm::Vm m;
    m.source_path = "book.xlsx";
    ASSERT_TRUE(m.ensure_sheet_at("Data").ok());  // the sheet the formulas name
    const vm::ChartEditMaps& e = m.chart_edits;

    // Two-field setters write both fields; None stores an absent one.
    ASSERT_TRUE(vm::set_chart_series_formulas(m, PART, 1, "Data!$A$2:$A$9", std::nullopt).ok());
    ASSERT_TRUE(vm::set_chart_series_smooth(m, PART, 1, true).ok());
    ASSERT_TRUE(vm::set_chart_series_formulas(m, PART, 1, std::nullopt, "Data!$B$2:$B$9").ok());
    ASSERT_TRUE(vm::set_chart_series_cache(m, PART, 1, std::vector<std::string>{}, std::nullopt).ok());
    ASSERT_TRUE(vm::set_chart_series_marker_size(m, PART, 1, 2).ok());
    const vm::ChartSeriesEdit& s = e.chart_series.at(PART).at(1);
    EXPECT_FALSE(s.categories_formula.has_value());
    EXPECT_EQ(s.values_formula, "Data!$B$2:$B$9");
    EXPECT_EQ(s.categories_cache, std::vector<std::string>{});
    EXPECT_FALSE(s.values_cache.has_value());
    EXPECT_EQ(s.smooth, true);
    EXPECT_EQ(s.marker_size, 2u);

    // Colours upper-cased without '#'; position and number format trimmed; the separator as given.
    ASSERT_TRUE(vm::set_chart_series_fill_color(m, PART, 0, "#1f77b4").ok());
    ASSERT_TRUE(vm::set_chart_series_line_color(m, PART, 0, "aBcDeF").ok());
    EXPECT_EQ(e.chart_series_fill_colors.at(PART).at(0), "1F77B4");
    EXPECT_EQ(e.chart_series_line_colors.at(PART).at(0), "ABCDEF");
    ASSERT_TRUE(vm::set_chart_data_labels_position(m, PART, " outEnd\u3000").ok());
    ASSERT_TRUE(vm::set_chart_data_labels_number_format(m, PART, " 0.0% ").ok());
    ASSERT_TRUE(vm::set_chart_data_labels_separator(m, PART, " ").ok());
    ASSERT_TRUE(vm::set_chart_data_labels_show_percent(m, PART, false).ok());
    const vm::ChartDataLabelsEdit& d = e.chart_data_labels.at(PART);
    EXPECT_EQ(d.position, "outEnd");
    EXPECT_EQ(d.number_format, "0.0%");
    EXPECT_EQ(d.separator, " ");
    EXPECT_EQ(d.show_percent, false);
    EXPECT_FALSE(d.show_value.has_value());

    // A refused edit stores nothing, not even an empty record.
    EXPECT_FALSE(vm::set_chart_series_cache(m, PART, 5, std::nullopt, std::vector<std::string>{"1", "x"}).ok());
    EXPECT_FALSE(vm::set_chart_series_marker_symbol(m, PART, 6, "Circle").ok());
    EXPECT_FALSE(vm::set_chart_axis_title(m, "xl/charts/chart2.xml", 0, "a\nb").ok());
    EXPECT_EQ(e.chart_series.at(PART).size(), 1u);
    EXPECT_TRUE(e.chart_axis_titles.empty());
}

// A setter's call is tried with what it changed: the part's edits at the
// positions it touched (in every store), its whole-part edits (one may make
// what another needs), and the charts it created or extended; never the
// part's other positions or other parts, so a call costs the same however
// many edits are queued.
TEST(ChartSetters, ACallIsTriedWithWhatItChanged) {
    vm::Vm m;
    m.source_path = "book.xlsx";
    ASSERT_TRUE(m.ensure_sheet_at("Data").ok());
    const std::string OTHER = "xl/charts/chart2.xml", DRAWING = "xl/drawings/drawing1.xml";
    for (size_t i = 0; i < 50; ++i) ASSERT_TRUE(vm::set_chart_series_smooth(m, PART, i, true).ok());
    ASSERT_TRUE(vm::set_chart_series_fill_color(m, PART, 7, "FF0000").ok());
    ASSERT_TRUE(vm::set_chart_axis_title(m, PART, 7, "Axis").ok());
    ASSERT_TRUE(vm::set_chart_legend_position(m, PART, "t").ok());
    ASSERT_TRUE(vm::set_chart_title(m, OTHER, "Other").ok());
    auto first = vm::add_chart(m, DRAWING, "bar", "Data!$A$2:$A$9", "Data!$B$2:$B$9", std::nullopt, 1, 1, 15, 8);
    auto second = vm::add_chart(m, DRAWING, "line", "Data!$A$2:$A$9", "Data!$C$2:$C$9", std::nullopt, 1, 1, 15, 8);
    ASSERT_TRUE(first.ok() && second.ok());

    auto tried = [&](std::string_view part, auto&& call) {
        const vm::PartEditsSnapshot before = vm::snapshot_part_edits(m, part);
        EXPECT_TRUE(call().ok());
        return vm::part_edits_to_try(m, part, before);
    };
    // Series 7's line colour: its fill colour and series record come along, the
    // legend as a whole-part edit; not the other 49 series nor axis 7's title.
    vm::PartEditsSnapshot t = tried(PART, [&] { return vm::set_chart_series_line_color(m, PART, 7, "00FF00"); });
    EXPECT_EQ(t.edits.chart_series_line_colors.at(PART).size(), 1u);
    EXPECT_EQ(t.edits.chart_series_fill_colors.at(PART).at(7), "FF0000");
    ASSERT_EQ(t.edits.chart_series.at(PART).size(), 1u);
    EXPECT_TRUE(t.edits.chart_series.at(PART).count(7));
    EXPECT_EQ(t.edits.chart_legend_positions.at(PART).position, "t");
    EXPECT_TRUE(t.edits.chart_axis_titles.empty() && t.edits.chart_titles.empty() && t.creations.empty());
    // The same value again changes nothing: only the whole-part edits are tried.
    t = tried(PART, [&] { return vm::set_chart_series_smooth(m, PART, 3, true); });
    EXPECT_TRUE(t.edits.chart_series.empty() && t.edits.chart_series_fill_colors.empty());
    EXPECT_EQ(t.edits.chart_legend_positions.size(), 1u);
    // Axis 7's title: that axis alone, not series 7.
    t = tried(PART, [&] { return vm::set_chart_axis_title(m, PART, 7, "Other axis"); });
    EXPECT_EQ(t.edits.chart_axis_titles.at(PART).at(7), "Other axis");
    EXPECT_TRUE(t.edits.chart_series.empty() && t.edits.chart_series_fill_colors.empty());
    // A series added to the second created chart: that chart alone.
    t = tried(DRAWING, [&] { return vm::add_chart_series(m, *second, "Data!$A$2:$A$9", "Data!$D$2:$D$9", std::nullopt); });
    ASSERT_EQ(t.creations.size(), 1u);
    EXPECT_EQ(vm::created_chart_part(t.creations[0]), *second);
}

}  // namespace
