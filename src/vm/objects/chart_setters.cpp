/*
 * Turns requests to change existing charts into records in vm.chart_edits, which hold them until a
 * save. A setter first checks the part for its kind of edit, then the value, and writes to a store
 * only after both pass, so a refused call leaves the pending edits as they were. Formulas, caches,
 * markers and flags of one series gather in one ChartSeriesEdit, and the data-label settings of
 * one part in one ChartDataLabelsEdit, so calls for different fields add up in any order. Titles,
 * legend, style and series colours go to stores of their own, where a new value takes the place of
 * the old.
 */
#include "vm/objects/chart_setters.h"

#include <algorithm>

#include <fmt/format.h>

#include "types/number.h"
#include "types/number_format.h"
#include "types/unicode.h"
#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Counted per list: a call may bring this many category points and as many value points.
constexpr size_t CACHE_MAX_POINTS = 16384;

// Exact, case-sensitive match with no trimming; a caller that wants to accept surrounding blanks
// has to trim the word first.
bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// `what` names the list in the messages: category, value.
Status check_cache(std::string_view what, const std::vector<std::string>& points, bool numbers) {
    // The count is tested before the loop, so an oversized list is refused without looking at its
    // points.
    if (points.size() > CACHE_MAX_POINTS) return failf("chart {} cache has too many points", what);
    for (const std::string& p : points) {
        // The minimum of 0 bytes lets an empty category point through, which keeps a blank label
        // in its place in the list.
        if (!is_plain_text(p, 0, EDIT_TEXT_MAX_BYTES)) return failf("chart {} cache contains an invalid point", what);
        // parse_number refuses white space, words for infinity and overflow.
        if (numbers && !verdamo_types::parse_number(p)) return fail("chart value cache points must be finite numbers");
    }
    // Points are checked but not rewritten: the caller stores the texts as given, not the parsed
    // numbers.
    return {};
}

// Six hex digits after an optional '#', upper-cased; nothing otherwise.
std::optional<std::string> rgb_hex(std::string_view color) {
    // Minimum and maximum are both 6, so an eight-digit ARGB colour is refused here although the
    // drawing shape setters take one. "#1a2b3c" comes out as "1A2B3C".
    auto digits = hex_color_digits(color, 6, 6);
    if (!digits) return std::nullopt;
    return verdamo_types::ascii_upper(*digits);
}

// Gives the one record that the series setters share. They ask for it only after their checks have
// passed, so a refused value can't leave a new, empty record behind. The index is not compared
// with the number of series in the part.
ChartSeriesEdit& series_record(Vm& vm, std::string_view part, size_t index) {
    return edit_record(vm.chart_edits.chart_series, part, index);
}

// The flag setters of the series differ only in the field and the edit kind.
Status set_series_flag(Vm& vm, std::string_view part, size_t index, bool value,
                       std::optional<bool> ChartSeriesEdit::*field) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeries, part));
    // Storing false is an edit too: it asks the save for false, while an absent field asks for no
    // change.
    series_record(vm, part, index).*field = value;
    return {};
}

// Works like set_series_flag but on the part's single label record, which the position, number
// format and separator setters also write to. Other fields already set in that record keep their
// values.
Status set_labels_flag(Vm& vm, std::string_view part, bool value, std::optional<bool> ChartDataLabelsEdit::*field) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartDataLabels, part));
    edit_record(vm.chart_edits.chart_data_labels, part).*field = value;
    return {};
}

// The caller picks the store, since fill and line colours are kept apart from ChartSeriesEdit. The
// message is passed in as well, so that the refusal names the colour that was being set.
Status set_series_color(Vm& vm, PartEdits<std::string>& store, std::string_view part, size_t index,
                        std::string_view color, std::string_view message) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeries, part));
    std::optional<std::string> hex = rgb_hex(color);
    if (!hex) return fail(std::string(message));
    put_edit(store, part, index, std::move(*hex));
    return {};
}

}  // namespace

// An empty text passes both checks and is stored as an edit to an empty title; it does not
// withdraw a title edit made earlier.
Status set_chart_title(Vm& vm, std::string_view chart_part, std::string_view text) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartTitle, chart_part));
    // Length and control characters are tested separately so that each has its own message. The
    // limit is in bytes: a text made of two-byte characters stops at 8,192 of them.
    if (text.size() > EDIT_TEXT_MAX_BYTES) return fail("chart title must be at most 16384 bytes");
    if (has_control_char(text)) return fail("chart title contains a control character");
    put_edit(vm.chart_edits.chart_titles, chart_part, ChartTitleEdit{std::string(text)});
    return {};
}

// Entries are kept per axis, so a second title for axis 0 replaces the first and leaves one
// pending for axis 1 alone.
Status set_chart_axis_title(Vm& vm, std::string_view chart_part, size_t axis_index, std::string_view text) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartAxisTitle, chart_part));
    if (!is_plain_text(text, 0, EDIT_TEXT_MAX_BYTES))
        return fail("chart axis title must be at most 16KiB and contain no control characters");
    put_edit(vm.chart_edits.chart_axis_titles, chart_part, axis_index, std::string(text));
    return {};
}

// The word is taken untrimmed, so " r" and "R" are both refused; the data-label position setter is
// more lenient about blanks.
Status set_chart_legend_position(Vm& vm, std::string_view chart_part, std::string_view position) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartLegendPosition, chart_part));
    if (!one_of(position, {"b", "tr", "r", "l", "t"})) return fail("chart legend position must be one of b, tr, r, l, t");
    put_edit(vm.chart_edits.chart_legend_positions, chart_part, ChartLegendPositionEdit{std::string(position)});
    return {};
}

Status set_chart_legend_overlay(Vm& vm, std::string_view chart_part, bool overlay) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartLegendOverlay, chart_part));
    put_edit(vm.chart_edits.chart_legend_overlays, chart_part, ChartLegendOverlayEdit{overlay});
    return {};
}

// The default of 0 in ChartStyleEdit lies outside the accepted range, so a record stored here
// holds a real style from 1 to 48.
Status set_chart_style(Vm& vm, std::string_view chart_part, uint32_t style) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartStyle, chart_part));
    if (style < 1 || style > 48) return fail("chart style must be in the range 1..=48");
    put_edit(vm.chart_edits.chart_styles, chart_part, ChartStyleEdit{style});
    return {};
}

Status set_chart_series_formulas(Vm& vm, std::string_view chart_part, size_t series_index,
                                 const std::optional<std::string>& categories,
                                 const std::optional<std::string>& values) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeries, chart_part));
    if (!categories && !values) return fail("at least one chart series formula is required");
    // Tells the reference check which series is meant, for example "xl/charts/chart1.xml: series
    // 0", with the position 0-based as the caller gave it.
    const std::string context = fmt::format("{}: series {}", chart_part, series_index);
    // Both formulas are checked before the record is touched, so good categories are not stored
    // when the values are refused.
    if (categories) VD_CHECK(check_chart_reference(vm, "categories", *categories, context));
    if (values) VD_CHECK(check_chart_reference(vm, "values", *values, context));
    ChartSeriesEdit& r = series_record(vm, chart_part, series_index);
    // Assigned even when absent, so the pair is replaced as a whole. A call with only categories
    // followed by one with only values leaves just the values pending; to keep both, pass both in
    // one call.
    r.categories_formula = categories;
    r.values_formula = values;
    return {};
}

Status set_chart_series_name_formula(Vm& vm, std::string_view chart_part, size_t series_index,
                                     std::string_view name_formula) {
    // Unlike the formulas setter this writes a single field, so pending categories and values
    // formulas stay in the record.
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeries, chart_part));
    VD_CHECK(check_chart_reference(vm, "series name", name_formula, fmt::format("{}: series {}", chart_part, series_index)));
    series_record(vm, chart_part, series_index).name_formula = std::string(name_formula);
    return {};
}

Status set_chart_series_cache(Vm& vm, std::string_view chart_part, size_t series_index,
                              const std::optional<std::vector<std::string>>& categories,
                              const std::optional<std::vector<std::string>>& values) {
    // The cache has an edit kind of its own for the part check, yet its lists land in the same
    // series record as the formulas. Setting a formula does not touch the cached points, nor the
    // other way round.
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeriesCache, chart_part));
    if (!categories && !values) return fail("at least one chart series cache is required");
    if (categories) VD_CHECK(check_cache("category", *categories, false));
    // Only the value list has to be numeric: "Q1" is fine as a category point and refused as a
    // value point.
    if (values) VD_CHECK(check_cache("value", *values, true));
    ChartSeriesEdit& r = series_record(vm, chart_part, series_index);
    // As with the formulas, a list that is not given clears the one pending from an earlier call.
    r.categories_cache = categories;
    r.values_cache = values;
    return {};
}

Status set_chart_series_marker_symbol(Vm& vm, std::string_view chart_part, size_t series_index,
                                      std::string_view symbol) {
    // Symbol and size share this edit kind but are separate fields, so either can be set without
    // the other.
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeriesMarker, chart_part));
    if (!one_of(symbol, {"circle", "dash", "diamond", "dot", "none", "picture", "plus", "square", "star", "triangle",
                         "x"}))
        return fail("chart marker symbol is not a supported DrawingML value");
    // "none" is stored like the other words; it is a request for that symbol, not a way to drop
    // the pending edit.
    series_record(vm, chart_part, series_index).marker_symbol = std::string(symbol);
    return {};
}

Status set_chart_series_marker_size(Vm& vm, std::string_view chart_part, size_t series_index, uint32_t size) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartSeriesMarker, chart_part));
    // Both ends are accepted, so 2 and 72 pass while 1 and 73 are refused; the size is not
    // clamped.
    if (size < 2 || size > 72) return fail("chart marker size must be in the range 2..=72");
    series_record(vm, chart_part, series_index).marker_size = size;
    return {};
}

// The member pointer selects the field that set_series_flag writes, so a new series flag needs
// only a field and a short setter like this one.
Status set_chart_series_smooth(Vm& vm, std::string_view chart_part, size_t series_index, bool smooth) {
    return set_series_flag(vm, chart_part, series_index, smooth, &ChartSeriesEdit::smooth);
}

Status set_chart_series_invert_if_negative(Vm& vm, std::string_view chart_part, size_t series_index, bool enabled) {
    return set_series_flag(vm, chart_part, series_index, enabled, &ChartSeriesEdit::invert_if_negative);
}

// Only marks the series. Its other pending edits stay in the record, the positions used for other
// series do not shift, and a later call with false overwrites the mark.
Status set_chart_series_deleted(Vm& vm, std::string_view chart_part, size_t series_index, bool deleted) {
    return set_series_flag(vm, chart_part, series_index, deleted, &ChartSeriesEdit::deleted);
}

// Fill and line colour sit in different stores, so setting one for a series leaves the other as it
// was.
Status set_chart_series_fill_color(Vm& vm, std::string_view chart_part, size_t series_index, std::string_view color) {
    return set_series_color(vm, vm.chart_edits.chart_series_fill_colors, chart_part, series_index, color,
                            "chart series fill color must be a 6-digit RGB hex string");
}

Status set_chart_series_line_color(Vm& vm, std::string_view chart_part, size_t series_index, std::string_view color) {
    return set_series_color(vm, vm.chart_edits.chart_series_line_colors, chart_part, series_index, color,
                            "chart series line color must be a 6-digit RGB hex string");
}

// This and the six flag setters after it differ only in the field they name. Turning on the value
// and then the percentage leaves both on, since each call writes one field of the shared record.
Status set_chart_data_labels_show_value(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_value);
}
Status set_chart_data_labels_show_category(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_category);
}
Status set_chart_data_labels_show_series_name(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_series_name);
}
Status set_chart_data_labels_show_percent(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_percent);
}
Status set_chart_data_labels_show_leader_lines(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_leader_lines);
}
Status set_chart_data_labels_show_bubble_size(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_bubble_size);
}
Status set_chart_data_labels_show_legend_key(Vm& vm, std::string_view chart_part, bool show) {
    return set_labels_flag(vm, chart_part, show, &ChartDataLabelsEdit::show_legend_key);
}

Status set_chart_data_labels_position(Vm& vm, std::string_view chart_part, std::string_view position) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartDataLabels, chart_part));
    // A view into the caller's text, so it is copied into a string when stored. The trimmed word
    // is what is kept: " ctr " becomes "ctr".
    const std::string_view word = verdamo_types::trim_ws(position);
    if (!one_of(word, {"bestFit", "b", "ctr", "inBase", "inEnd", "l", "outEnd", "r", "t"}))
        return fail("chart data-label position must be one of bestFit, b, ctr, inBase, inEnd, l, outEnd, r, t");
    edit_record(vm.chart_edits.chart_data_labels, chart_part).position = std::string(word);
    return {};
}

Status set_chart_data_labels_number_format(Vm& vm, std::string_view chart_part, std::string_view number_format) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartDataLabels, chart_part));
    const std::string_view code = verdamo_types::trim_ws(number_format);
    // The limits apply after trimming, so a format made only of blanks shrinks to nothing and
    // fails the minimum of 1 byte.
    if (!is_plain_text(code, 1, 4096))
        return fail("chart data-label number format must be 1..=4096 bytes without control characters");
    // Runs after the length and control character test, so the format code check is only given
    // text within those limits.
    VD_CHECK(verdamo_types::check_number_format_code(code));
    edit_record(vm.chart_edits.chart_data_labels, chart_part).number_format = std::string(code);
    return {};
}

Status set_chart_data_labels_separator(Vm& vm, std::string_view chart_part, std::string_view separator) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartDataLabels, chart_part));
    // Not trimmed, because blanks are part of a separator: ", " keeps its blank, and a single
    // blank is long enough to be accepted.
    if (!is_plain_text(separator, 1, 1024))
        return fail("chart data-label separator must be 1..=1024 bytes without control characters");
    edit_record(vm.chart_edits.chart_data_labels, chart_part).separator = std::string(separator);
    return {};
}

}  // namespace vm
