#pragma once
// Pending chart, drawing and pivot edits, keyed by package part path and then
// by 0-based position inside the part; read only by the saver.
#include <cstddef>
#include <map>
#include <string>

namespace vm {

struct ChartCreation {};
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
};

}  // namespace vm
