// The checks every chart, drawing and pivot setter makes first, the text
// rules they share, and how a later edit joins its store.
#include <gtest/gtest.h>

#include "vm/objects/chart_setters.h"
#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace {

using vm::EditKind;

TEST(ObjectEditRules, AModelNotLoadedFromAFileIsRefusedBeforeThePath) {
    const struct {
        EditKind kind;
        const char* message;
    } cases[] = {
        {EditKind::ChartSeries, "chart series edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartSeriesMarker, "chart series marker edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartSeriesCache, "chart series cache edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartTitle, "chart title edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartAxisTitle, "chart axis title edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartStyle, "chart style edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartLegendPosition, "chart legend position edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartLegendOverlay, "chart legend overlay edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartDataLabels, "chart data-label edits require a loaded XLSX/XLSM workbook"},
        {EditKind::ChartCreation, "chart creation requires a loaded XLSX/XLSM workbook"},
        {EditKind::PivotSource, "Pivot source edits require a loaded XLSX/XLSM workbook"},
        {EditKind::PivotCache, "Pivot cache edits require a loaded XLSX/XLSM workbook"},
        {EditKind::DrawingAnchor, "drawing anchor edits require a loaded XLSX/XLSM workbook"},
        {EditKind::DrawingShape, "drawing shape edits require a loaded XLSX/XLSM workbook"},
    };
    vm::Vm fresh;
    for (const auto& c : cases)
        for (const char* path : {"xl/charts/chart1.xml", "not a path"}) {
            SCOPED_TRACE(std::string(c.message) + " / " + path);
            auto s = vm::check_edit_target(fresh, c.kind, path);
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), c.message);
        }
}

TEST(ObjectEditRules, PartPathsOfEachKind) {
    const std::string chart = "chart_part must be an xl/charts/*.xml path";
    const std::string drawing = "drawing_part must be an xl/drawings/*.xml path";
    const std::string cache = "cache_part must be an xl/pivotCache/*.xml path";
    const struct {
        EditKind kind;
        const char* path;
        std::string message;  // empty: accepted
    } cases[] = {
        {EditKind::ChartStyle, "xl/charts/chart1.xml", ""},
        {EditKind::ChartStyle, "xl/charts/.xml", ""},
        {EditKind::ChartStyle, "xl/charts/chart1.XML", chart},  // the suffix test minds case
        {EditKind::ChartStyle, "xl/chart/chart1.xml", chart},
        {EditKind::ChartStyle, "xl/charts/", chart},
        {EditKind::ChartSeries, "/xl/charts/chart1.xml", chart},  // never normalised
        {EditKind::DrawingShape, "xl/drawings/drawing1.xml", ""},
        {EditKind::DrawingShape, "xl/drawings/_rels/drawing1.xml", drawing},
        {EditKind::DrawingAnchor, "xl/charts/chart1.xml", drawing},
        {EditKind::PivotCache, "xl/pivotCache/pivotCacheDefinition1.xml", ""},
        {EditKind::PivotCache, "xl/pivotCache/c.XML", cache},
        {EditKind::PivotSource, "xl/pivotcache/c.xml", cache},
    };
    vm::Vm m;
    m.source_path = "book.ods";  // any loaded file passes, whatever its format
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto s = vm::check_edit_target(m, c.kind, c.path);
        if (c.message.empty()) {
            EXPECT_TRUE(s.ok()) << s.error();
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_EQ(s.error(), c.message);
        }
    }
}

TEST(ObjectEditRules, TextLimitsCountBytesAndRefuseControlCharacters) {
    const struct {
        std::string text;
        bool control;
    } chars[] = {
        {"plain", false},      {"a\tb", true},          {"a\nb", true},          {"\x1f", true},
        {"\x7f", true},        {"\xc2\x80", true},      {"x\xc2\x9fy", true},    {"\xc2\xa0", false},
        {"\xe2\x80\x8b", false} /* U+200B */,           {"\xc3\x9f", false} /* U+00DF */,
    };
    for (const auto& c : chars) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vm::has_control_char(c.text), c.control);
    }
    const std::string full(16384, 'a');
    EXPECT_TRUE(vm::is_plain_text(full, 0, vm::EDIT_TEXT_MAX_BYTES));
    EXPECT_FALSE(vm::is_plain_text(full + "a", 0, vm::EDIT_TEXT_MAX_BYTES));
    // Bytes, not characters: 5,462 three-byte characters are 16,386 bytes.
    std::string wide;
    for (int i = 0; i < 5462; ++i) wide += "\xe2\x82\xac";
    EXPECT_FALSE(vm::is_plain_text(wide, 0, vm::EDIT_TEXT_MAX_BYTES));
    EXPECT_FALSE(vm::is_plain_text("", 1, 10));

    // The title setter over the same rules, in order: loaded, path, then value.
    vm::Vm m;
    m.source_path = "book.xlsx";
    const std::string part = "xl/charts/chart1.xml";
    EXPECT_TRUE(vm::set_chart_title(m, part, full).ok());
    EXPECT_TRUE(vm::set_chart_title(m, part, "").ok());
    auto too_long = vm::set_chart_title(m, part, full + "a");
    ASSERT_FALSE(too_long.ok());
    EXPECT_EQ(too_long.error(), "chart title must be at most 16384 bytes");
    auto tab = vm::set_chart_title(m, part, "a\tb");
    ASSERT_FALSE(tab.ok());
    EXPECT_EQ(tab.error(), "chart title contains a control character");
    auto bad_path = vm::set_chart_title(m, "xl/charts/chart1.XML", "a\tb");
    ASSERT_FALSE(bad_path.ok());
    EXPECT_EQ(bad_path.error(), "chart_part must be an xl/charts/*.xml path");
    // Refusals stored nothing; the last accepted title stands.
    ASSERT_EQ(m.chart_edits.chart_titles.size(), 1u);
    EXPECT_EQ(m.chart_edits.chart_titles.at(part).title, "");
}

TEST(ObjectEditRules, LaterEditsReplaceValuesAndMergeRecords) {
    vm::ChartEditMaps e;
    // Single values: the later one replaces the earlier.
    vm::put_edit(e.chart_styles, "xl/charts/chart1.xml", vm::ChartStyleEdit{5});
    vm::put_edit(e.chart_styles, "xl/charts/chart1.xml", vm::ChartStyleEdit{7});
    EXPECT_EQ(e.chart_styles.at("xl/charts/chart1.xml").style, 7u);
    vm::put_edit(e.chart_axis_titles, "xl/charts/chart1.xml", 1, std::string("x"));
    vm::put_edit(e.chart_axis_titles, "xl/charts/chart1.xml", 1, std::string("y"));
    vm::put_edit(e.chart_axis_titles, "xl/charts/chart1.xml", 0, std::string("z"));
    EXPECT_EQ(e.chart_axis_titles.at("xl/charts/chart1.xml"),
              (std::map<size_t, std::string>{{0, "z"}, {1, "y"}}));

    // Records: each setter writes its own fields and keeps the others.
    vm::edit_record(e.chart_series, "xl/charts/chart1.xml", 2).smooth = true;
    vm::edit_record(e.chart_series, "xl/charts/chart1.xml", 2).marker_size = 9;
    const vm::ChartSeriesEdit& s = e.chart_series.at("xl/charts/chart1.xml").at(2);
    EXPECT_EQ(s.smooth, true);
    EXPECT_EQ(s.marker_size, 9u);
    EXPECT_FALSE(s.values_formula.has_value());
    vm::edit_record(e.chart_data_labels, "xl/charts/chart1.xml").show_value = false;
    vm::edit_record(e.chart_data_labels, "xl/charts/chart1.xml").separator = "; ";
    const vm::ChartDataLabelsEdit& d = e.chart_data_labels.at("xl/charts/chart1.xml");
    EXPECT_EQ(d.show_value, false);
    EXPECT_EQ(d.separator, "; ");
    EXPECT_FALSE(d.position.has_value());
}

}  // namespace
