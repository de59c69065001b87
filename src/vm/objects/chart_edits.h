#pragma once
// Pending chart, drawing and pivot edits, keyed by package part path and then
// by 0-based position inside the part; read only by the saver.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vm {

struct ChartCreation {
    std::string drawing_part;  // the drawing the chart is anchored in
};
struct ChartSeriesEdit {};
struct ChartTitleEdit {};
struct ChartStyleEdit {};
struct ChartLegendPositionEdit {};
struct ChartLegendOverlayEdit {};
struct ChartDataLabelsEdit {};
struct DrawingAnchorEdit {};
struct PivotWorksheetSourceEdit {};

template <typename T>
using PartEdits = std::map<std::string, std::map<size_t, T>>;

struct ChartEditMaps {
    PartEdits<ChartSeriesEdit> chart_series;
    PartEdits<ChartTitleEdit> chart_titles;
    PartEdits<ChartStyleEdit> chart_styles;
    PartEdits<ChartLegendPositionEdit> chart_legend_positions;
    PartEdits<ChartLegendOverlayEdit> chart_legend_overlays;
    PartEdits<ChartDataLabelsEdit> chart_data_labels;
    PartEdits<DrawingAnchorEdit> drawing_anchors;
    PartEdits<PivotWorksheetSourceEdit> pivot_sources;
    PartEdits<std::string> chart_series_line_colors;
    PartEdits<std::string> chart_series_fill_colors;
    PartEdits<std::string> chart_axis_titles;
    PartEdits<std::string> drawing_shape_names;
    PartEdits<std::string> drawing_shape_descriptions;
    PartEdits<std::string> drawing_shape_titles;
    PartEdits<std::string> drawing_shape_texts;
    PartEdits<std::map<size_t, std::string>> drawing_shape_text_runs;  // anchor -> run -> text
    PartEdits<bool> drawing_shape_hidden;
    PartEdits<int32_t> drawing_shape_rotations;
    PartEdits<std::pair<std::optional<bool>, std::optional<bool>>> drawing_shape_flips;  // horizontal, vertical
    PartEdits<std::string> drawing_shape_fills;
    PartEdits<std::string> drawing_shape_line_colors;
    PartEdits<uint32_t> drawing_shape_line_widths;  // EMU
    PartEdits<std::string> drawing_shape_line_dashes;
    PartEdits<std::string> drawing_shape_geometries;
};

}  // namespace vm
