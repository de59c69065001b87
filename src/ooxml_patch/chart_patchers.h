#pragma once
// The patchers of existing chart parts. Each takes the part's text and the
// pending edits of that part, and answers the new text or the message that
// ends the save. They find the chart's own elements by their c: and a:
// prefixes as written, change one value, element text or child, and keep
// every other byte.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "types/result.h"
#include "vm/objects/chart_edits.h"

namespace vm {
struct LayoutEdits;
}

namespace ooxml_patch {

using verdamo_types::Result;

// Sheet renames (old sheet key -> new name) in every reference of the part
// (<c:f>, and under any prefix <f> and <sqref>: the ranges newer files keep
// in extensions, the formulas of the newer chart kinds) and in the pivot
// table a pivot chart draws (<c:pivotSource><c:name>, "[Book.xlsx]Data!P1",
// renamed in its own quoting), each applied once to the names as written; an
// untouched text keeps its bytes. A formula naming a renamed sheet that
// cannot be parsed fails.
Result<std::string> rewrite_chart_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames);
// Every reference of the part after the journal's edits in order: renamed
// sheets, moved and shifted cells (a range the block holds only part of
// stays as written); the pivot source's sheet after `renames`. A formula
// that cannot follow fails.
Result<std::string> follow_chart_references(std::string_view text, const vm::LayoutEdits& journal,
                                            const std::map<std::string, std::string>& renames);

// Series by 0-based index: formulas (name, categories, values), marker symbol
// and size, and the smooth, invert-if-negative and delete flags.
Result<std::string> rewrite_chart_series_formulas(std::string_view text,
                                                  const std::map<size_t, vm::ChartSeriesEdit>& edits);
// The category and value caches of the series.
Result<std::string> rewrite_chart_series_caches(std::string_view text,
                                                const std::map<size_t, vm::ChartSeriesEdit>& edits);
// Series index -> six upper-case hex digits, into an existing RGB colour.
Result<std::string> rewrite_chart_series_line_colors(std::string_view text, const std::map<size_t, std::string>& colors);
Result<std::string> rewrite_chart_series_fill_colors(std::string_view text, const std::map<size_t, std::string>& colors);

Result<std::string> rewrite_chart_title(std::string_view text, std::string_view title);
Result<std::string> rewrite_chart_legend_position(std::string_view text, std::string_view position);
Result<std::string> rewrite_chart_style(std::string_view text, uint32_t style);
// Axis index (document order over every kind of axis) -> title text.
Result<std::string> rewrite_chart_axis_titles(std::string_view text, const std::map<size_t, std::string>& titles);
Result<std::string> rewrite_chart_legend_overlay(std::string_view text, bool overlay);

// The first data-labels element of the part. `flag` is the local name of
// one of the seven show flags (showVal, showCatName, ...).
Result<std::string> rewrite_chart_data_labels_flag(std::string_view text, std::string_view flag, bool value);
Result<std::string> rewrite_chart_data_labels_position(std::string_view text, std::string_view position);
Result<std::string> rewrite_chart_data_labels_number_format(std::string_view text, std::string_view format_code);
Result<std::string> rewrite_chart_data_labels_separator(std::string_view text, std::string_view separator);
// All of the record's present fields: the flags in order, then the position,
// the number format and the separator.
Result<std::string> rewrite_chart_data_labels(std::string_view text, const vm::ChartDataLabelsEdit& edit);

}  // namespace ooxml_patch
