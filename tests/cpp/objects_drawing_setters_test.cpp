// What the drawing setters store: the normalised values the save writes, the
// flip pair replaced whole, and nothing on a refusal.
#include <gtest/gtest.h>

#include "vm/objects/drawing_setters.h"
#include "vm/vm.h"

namespace {

const std::string PART = "xl/drawings/drawing1.xml";

TEST(DrawingSetters, StoreWhatTheSaveApplies) {
    vm::Vm m;
    m.source_path = "book.xlsx";
    const vm::ChartEditMaps& e = m.chart_edits;

    // RGB keeps its digits behind an opaque alpha; ARGB is upper-cased.
    ASSERT_TRUE(vm::set_drawing_shape_fill(m, PART, 0, "#ff8000").ok());
    ASSERT_TRUE(vm::set_drawing_shape_line_color(m, PART, 0, "80ff8000").ok());
    EXPECT_EQ(e.drawing_shape_fills.at(PART).at(0), "FFff8000");
    EXPECT_EQ(e.drawing_shape_line_colors.at(PART).at(0), "80FF8000");

    // Points to EMU, halves away from zero.
    const struct {
        double points;
        uint32_t emu;
    } widths[] = {{0.75, 9525}, {1584, 20116800}, {-0.0, 0}, {0.5 / 12700, 1}, {1.5 / 12700, 2}};
    for (const auto& w : widths) {
        ASSERT_TRUE(vm::set_drawing_shape_line_width(m, PART, 1, w.points).ok()) << w.points;
        EXPECT_EQ(e.drawing_shape_line_widths.at(PART).at(1), w.emu) << w.points;
    }

    // Vocabulary words in the table's spelling.
    ASSERT_TRUE(vm::set_drawing_shape_line_dash(m, PART, 0, "\u00a0LGDASHDOTDOT\t").ok());
    ASSERT_TRUE(vm::set_drawing_shape_geometry(m, PART, 0, " flowchartpredefinedprocess").ok());
    EXPECT_EQ(e.drawing_shape_line_dashes.at(PART).at(0), "lgDashDotDot");
    EXPECT_EQ(e.drawing_shape_geometries.at(PART).at(0), "flowChartPredefinedProcess");

    // A later flip pair replaces the earlier one whole.
    ASSERT_TRUE(vm::set_drawing_shape_flip(m, PART, 2, true, std::nullopt).ok());
    ASSERT_TRUE(vm::set_drawing_shape_flip(m, PART, 2, std::nullopt, false).ok());
    EXPECT_EQ(e.drawing_shape_flips.at(PART).at(2), (std::pair<std::optional<bool>, std::optional<bool>>{std::nullopt, false}));

    ASSERT_TRUE(vm::set_drawing_anchor(m, PART, 3, 1048576, 16384, 1048576, 16384).ok());
    const vm::DrawingAnchorEdit& a = e.drawing_anchors.at(PART).at(3);
    EXPECT_EQ(std::vector<uint32_t>({a.from_row, a.from_col, a.to_row, a.to_col}),
              std::vector<uint32_t>({1048576, 16384, 1048576, 16384}));
    ASSERT_TRUE(vm::set_drawing_shape_text_run(m, PART, 4, 2, "x").ok());
    ASSERT_TRUE(vm::set_drawing_shape_text_run(m, PART, 4, 0, "y").ok());
    EXPECT_EQ(e.drawing_shape_text_runs.at(PART).at(4).size(), 2u);

    // Refusals store nothing.
    EXPECT_FALSE(vm::set_drawing_anchor(m, PART, 5, 1, 1, 1, 16385).ok());
    EXPECT_FALSE(vm::set_drawing_shape_text_run(m, PART, 5, 0, "a\nb").ok());
    EXPECT_FALSE(vm::set_drawing_shape_flip(m, PART, 5, std::nullopt, std::nullopt).ok());
    EXPECT_FALSE(e.drawing_anchors.at(PART).count(5));
    EXPECT_FALSE(e.drawing_shape_text_runs.at(PART).count(5));
    EXPECT_FALSE(e.drawing_shape_flips.at(PART).count(5));
}

}  // namespace
