#pragma once
// Setters of the edits to existing chart parts: each checks the model, the
// part path and its value, then records the edit; nothing is read from the
// package until a save applies it. Series and axes are addressed by their
// 0-based position in the part, which only the save checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/result.h"

namespace vm {

class Vm;

using verdamo_types::Status;

// Chart-level edits; a later value replaces an earlier one.

// 0 to 16,384 bytes without control characters.
Status set_chart_title(Vm& vm, std::string_view chart_part, std::string_view text);
// 0 to 16,384 bytes without control characters, per axis.
Status set_chart_axis_title(Vm& vm, std::string_view chart_part, size_t axis_index, std::string_view text);
// One of b, tr, r, l, t, exactly.
Status set_chart_legend_position(Vm& vm, std::string_view chart_part, std::string_view position);
Status set_chart_legend_overlay(Vm& vm, std::string_view chart_part, bool overlay);
// 1 to 48.
Status set_chart_style(Vm& vm, std::string_view chart_part, uint32_t style);

// Series edits: each writes only its own fields of the series' record.

// At least one given; each 1 to 16,384 bytes without control characters. Both
// fields are written, an absent one stored as absent.
Status set_chart_series_formulas(Vm& vm, std::string_view chart_part, size_t series_index,
                                 const std::optional<std::string>& categories,
                                 const std::optional<std::string>& values);
Status set_chart_series_name_formula(Vm& vm, std::string_view chart_part, size_t series_index,
                                     std::string_view name_formula);
// At least one list given; at most 16,384 points of at most 16,384 bytes
// each; value points finite numbers. Both fields are written.
Status set_chart_series_cache(Vm& vm, std::string_view chart_part, size_t series_index,
                              const std::optional<std::vector<std::string>>& categories,
                              const std::optional<std::vector<std::string>>& values);
// One of the eleven marker words, case-sensitive.
Status set_chart_series_marker_symbol(Vm& vm, std::string_view chart_part, size_t series_index,
                                      std::string_view symbol);
// 2 to 72.
Status set_chart_series_marker_size(Vm& vm, std::string_view chart_part, size_t series_index, uint32_t size);
Status set_chart_series_smooth(Vm& vm, std::string_view chart_part, size_t series_index, bool smooth);
Status set_chart_series_invert_if_negative(Vm& vm, std::string_view chart_part, size_t series_index, bool enabled);
Status set_chart_series_deleted(Vm& vm, std::string_view chart_part, size_t series_index, bool deleted);
// An optional '#' and six hex digits, stored upper-case without the '#'.
Status set_chart_series_fill_color(Vm& vm, std::string_view chart_part, size_t series_index, std::string_view color);
Status set_chart_series_line_color(Vm& vm, std::string_view chart_part, size_t series_index, std::string_view color);

// Data-label edits: one record per part, each setter writing its one field.

Status set_chart_data_labels_show_value(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_category(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_series_name(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_percent(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_leader_lines(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_bubble_size(Vm& vm, std::string_view chart_part, bool show);
Status set_chart_data_labels_show_legend_key(Vm& vm, std::string_view chart_part, bool show);
// One of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t once trimmed.
Status set_chart_data_labels_position(Vm& vm, std::string_view chart_part, std::string_view position);
// 1 to 4,096 bytes without control characters once trimmed.
Status set_chart_data_labels_number_format(Vm& vm, std::string_view chart_part, std::string_view number_format);
// 1 to 1,024 bytes without control characters, kept as given.
Status set_chart_data_labels_separator(Vm& vm, std::string_view chart_part, std::string_view separator);

}  // namespace vm
