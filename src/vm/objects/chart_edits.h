#pragma once
// Pending chart, drawing and pivot edits, keyed by package part path and, in
// the stores that address something inside a part, by its 0-based position
// there; read only by the saver. Ordered maps, so a save visits the edits in
// the same order every time and reports the same failure first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// A further series of a created chart.
struct ChartCreationSeries {
    std::string categories;  // reference formulas, stored as given
    std::string values;
    std::optional<std::string> title;
    friend bool operator==(const ChartCreationSeries&, const ChartCreationSeries&) = default;
};

// A chart queued by add_chart: written at save as a new chart part with an
// anchor in its drawing and a relationship in the drawing's relationships.
struct ChartCreation {
    std::string drawing_part;  // the drawing the chart is anchored in, as given
    std::string chart_type;    // line, bar, area or pie
    std::string categories;    // the first series' formulas, stored as given
    std::string values;
    std::vector<ChartCreationSeries> series;  // at most 64 further series
    std::optional<std::string> title;
    // 1-based cells of the anchor's corners, both inclusive.
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 15;
    uint32_t to_col = 8;
    // The N of its part, xl/charts/chart-new-N.xml: fixed when it is queued,
    // so discarding another created chart renames none.
    uint64_t number = 0;
    friend bool operator==(const ChartCreation&, const ChartCreation&) = default;
};

// The pending edits of one chart series; an absent field is left alone at save.
struct ChartSeriesEdit {
    std::optional<std::string> name_formula;
    std::optional<std::string> categories_formula;
    std::optional<std::string> values_formula;
    std::optional<std::string> marker_symbol;
    std::optional<std::vector<std::string>> categories_cache;  // one text per point
    std::optional<std::vector<std::string>> values_cache;
    std::optional<uint32_t> marker_size;
    std::optional<bool> smooth;
    std::optional<bool> invert_if_negative;
    std::optional<bool> deleted;
    friend bool operator==(const ChartSeriesEdit&, const ChartSeriesEdit&) = default;
};

// The pending data-label edits of one chart part; absent fields are left alone.
struct ChartDataLabelsEdit {
    std::optional<std::string> position;
    std::optional<std::string> number_format;
    std::optional<std::string> separator;
    std::optional<bool> show_value;
    std::optional<bool> show_category;
    std::optional<bool> show_series_name;
    std::optional<bool> show_percent;
    std::optional<bool> show_leader_lines;
    std::optional<bool> show_bubble_size;
    std::optional<bool> show_legend_key;
    friend bool operator==(const ChartDataLabelsEdit&, const ChartDataLabelsEdit&) = default;
};

struct ChartTitleEdit {
    std::string title;  // 0 to 16,384 bytes
    friend bool operator==(const ChartTitleEdit&, const ChartTitleEdit&) = default;
};
struct ChartStyleEdit {
    uint32_t style = 0;  // 1 to 48
    friend bool operator==(const ChartStyleEdit&, const ChartStyleEdit&) = default;
};
struct ChartLegendPositionEdit {
    std::string position;
    friend bool operator==(const ChartLegendPositionEdit&, const ChartLegendPositionEdit&) = default;
};
struct ChartLegendOverlayEdit {
    bool overlay = false;
    friend bool operator==(const ChartLegendOverlayEdit&, const ChartLegendOverlayEdit&) = default;
};
// The new cells of one two-cell anchor, 1-based; the file holds them 0-based.
struct DrawingAnchorEdit {
    uint32_t from_row = 1;
    uint32_t from_col = 1;
    uint32_t to_row = 1;
    uint32_t to_col = 1;
    friend bool operator==(const DrawingAnchorEdit&, const DrawingAnchorEdit&) = default;
};
// The pending edits of one pivot cache definition part. The source setter
// stores a fresh record; the caption and refresh setters merge into it.
struct PivotWorksheetSourceEdit {
    std::optional<std::string> sheet;      // kept exactly as given
    std::optional<std::string> reference;  // kept exactly as given
    std::map<size_t, std::string> field_captions;  // 0-based cache field -> caption
    std::optional<bool> refresh_on_load;
    friend bool operator==(const PivotWorksheetSourceEdit&, const PivotWorksheetSourceEdit&) = default;
};

// One value per part. Parts are looked up by views, without a copy.
template <typename T>
using PartMap = std::map<std::string, T, std::less<>>;
// Per part, then per position inside it.
template <typename T>
using PartEdits = std::map<std::string, std::map<size_t, T>, std::less<>>;

struct ChartEditMaps {
    PartEdits<ChartSeriesEdit> chart_series;
    PartMap<ChartTitleEdit> chart_titles;
    PartMap<ChartStyleEdit> chart_styles;
    PartMap<ChartLegendPositionEdit> chart_legend_positions;
    PartMap<ChartLegendOverlayEdit> chart_legend_overlays;
    PartMap<ChartDataLabelsEdit> chart_data_labels;
    PartEdits<DrawingAnchorEdit> drawing_anchors;
    PartMap<PivotWorksheetSourceEdit> pivot_sources;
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
