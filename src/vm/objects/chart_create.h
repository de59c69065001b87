#pragma once
// Charts created in an existing drawing of the loaded package: queued here,
// written as new parts at save. Created charts are numbered above those the
// package already holds, so a workbook saved with created charts can take more.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/result.h"

namespace vm {

class Vm;
struct ChartCreation;

// A created chart's size when its far corner is not given: 15 rows by 8
// columns, from its first cell.
inline constexpr uint32_t CREATED_CHART_ROWS = 15;
inline constexpr uint32_t CREATED_CHART_COLS = 8;

// Checks in order (model loaded, drawing path, type, formulas, anchor order,
// anchor span, anchor within the sheet, title) and queues the chart; answers
// "xl/charts/chart-new-{N}.xml". An absent to_row or to_col follows the
// from corner: the chart is CREATED_CHART_ROWS by CREATED_CHART_COLS.
verdamo_types::Result<std::string> add_chart(Vm& vm, std::string_view drawing_part, std::string_view chart_type,
                                             std::string_view categories, std::string_view values,
                                             const std::optional<std::string>& title, uint32_t from_row,
                                             uint32_t from_col, std::optional<uint32_t> to_row,
                                             std::optional<uint32_t> to_col);

// A further series (at most 64) of a chart queued by add_chart.
verdamo_types::Status add_chart_series(Vm& vm, std::string_view chart_part, std::string_view categories,
                                       std::string_view values, const std::optional<std::string>& title);

// "xl/charts/chart-new-{N}.xml" of the chart at 0-based position `index`.
std::string created_chart_part(const Vm& vm, size_t index);
std::string created_chart_part(const ChartCreation& chart);
// The drawing a created chart (by its path) is anchored in; none for another path.
std::optional<std::string> created_chart_drawing(const Vm& vm, std::string_view chart_part);

}  // namespace vm
