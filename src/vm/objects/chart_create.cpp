/*
 * Queues new charts as records in vm.chart_creations and adds further series to them. A creation
 * call checks the drawing, type, references, anchor and title, then appends a record and returns a
 * part path built from the record's number. That path is the handle for later calls: a series call
 * parses the number back out of it to find the record, and the drawing lookup compares whole
 * paths. A chart must therefore be created before series can be added to it.
 */
#include "vm/objects/chart_create.h"

#include <algorithm>

#include <fmt/format.h>

#include "types/number.h"
#include "types/unicode.h"
#include "vm/objects/edit_rules.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Status;

namespace {

// Bounds the difference between the corners, so a chart may reach from row 1 to row 1001.
constexpr uint32_t MAX_ANCHOR_SPAN = 1000;
// The to marker names the cell after the last covered one, which must exist.
constexpr uint32_t MAX_ANCHOR_ROW = 1'048'575;
// One short of the 16,384 columns of an xlsx sheet, for the same reason as the row limit.
constexpr uint32_t MAX_ANCHOR_COL = 16'383;
// Counts the series beyond the first, which is held in the record's own categories and values;
// hence the 65 in the error message.
constexpr size_t MAX_FURTHER_SERIES = 64;

}  // namespace

// The index must be below the number of created charts; it is not checked here.
std::string created_chart_part(const Vm& vm, size_t index) { return created_chart_part(vm.chart_creations[index]); }

// The path depends on the number alone. add_chart_series takes it apart again, so its prefix and
// suffix must change together with this format.
std::string created_chart_part(const ChartCreation& chart) {
    return fmt::format("xl/charts/chart-new-{}.xml", chart.number);
}

// Gives nothing when no created chart has this path, which includes charts that came with the
// loaded package.
std::optional<std::string> created_chart_drawing(const Vm& vm, std::string_view chart_part) {
    for (size_t i = 0; i < vm.chart_creations.size(); ++i)
        if (created_chart_part(vm, i) == chart_part) return vm.chart_creations[i].drawing_part;
    return std::nullopt;
}

// The record is built and appended only after the last check, so a refused call leaves no partial
// chart in the list.
Result<std::string> add_chart(Vm& vm, std::string_view drawing_part, std::string_view chart_type,
                              std::string_view categories, std::string_view values,
                              const std::optional<std::string>& title, uint32_t from_row, uint32_t from_col,
                              std::optional<uint32_t> to_row_given, std::optional<uint32_t> to_col_given) {
    VD_CHECK(check_edit_target(vm, EditKind::ChartCreation, drawing_part));
    // Case is ignored on input and the lower-case form is what gets stored, so "Line" is kept as
    // "line".
    const std::string type = verdamo_types::ascii_lower(chart_type);
    if (type != "line" && type != "bar" && type != "area" && type != "pie")
        return fail("chart_type must be line, bar, area, or pie");
    // The chart has no part yet: its drawing names it.
    const std::string context = fmt::format("{}: new chart: series 0", drawing_part);
    VD_CHECK(check_chart_reference(vm, "categories", categories, context));
    VD_CHECK(check_chart_reference(vm, "values", values, context));
    if (from_row < 1 || from_col < 1)
        return failf("chart anchor must be positive and ordered: from_row and from_col count from 1, got {} and {}",
                     from_row, from_col);
    // The far corner follows the near one unless given (saturating, so a
    // corner past the sheet is refused below as such).
    auto follow = [](uint32_t from, uint32_t size) {
        // Both corners are inclusive, hence the - 1: starting at 5 with a size of 10 ends at 14.
        return uint32_t(std::min<uint64_t>(uint64_t(from) + size - 1, UINT32_MAX));
    };
    const uint32_t to_row = to_row_given.value_or(follow(from_row, CREATED_CHART_ROWS));
    const uint32_t to_col = to_col_given.value_or(follow(from_col, CREATED_CHART_COLS));
    if (from_row > to_row)
        return failf("chart anchor must be positive and ordered: to_row {} is above from_row {}; set to_row to {} or "
                     "more, or leave it out for a chart {} rows high",
                     to_row, from_row, from_row, CREATED_CHART_ROWS);
    if (from_col > to_col)
        return failf("chart anchor must be positive and ordered: to_col {} is left of from_col {}; set to_col to {} "
                     "or more, or leave it out for a chart {} columns wide",
                     to_col, from_col, from_col, CREATED_CHART_COLS);
    // These differences are unsigned and would wrap if a far corner came before the near one, so
    // the order checks above must stay ahead of this.
    if (to_row - from_row > MAX_ANCHOR_SPAN || to_col - from_col > MAX_ANCHOR_SPAN)
        return fail("chart anchor span is too large");
    // Testing the far corner is enough, since the near one is already known not to lie beyond it.
    if (to_row > MAX_ANCHOR_ROW || to_col > MAX_ANCHOR_COL)
        return fail("chart anchor must lie within the sheet (rows 1..=1048575, columns 1..=16383)");
    if (title && !is_plain_text(*title, 1, EDIT_TEXT_MAX_BYTES))
        return fail("chart title must be 1..=16384 bytes without control characters");
    ChartCreation c;
    c.drawing_part = std::string(drawing_part);
    c.chart_type = type;
    c.categories = std::string(categories);
    c.values = std::string(values);
    c.title = title;
    c.from_row = from_row;
    c.from_col = from_col;
    c.to_row = to_row;
    c.to_col = to_col;
    // One more than the larger of the package's base and the last chart's number. With a base of
    // 3, the first chart gets 4 and the next 5, so numbers rise along the list and back() holds
    // the highest.
    c.number = (vm.chart_creations.empty() ? vm.created_chart_base
                                           : std::max(vm.created_chart_base, vm.chart_creations.back().number)) +
               1;
    vm.chart_creations.push_back(std::move(c));
    return created_chart_part(vm, vm.chart_creations.size() - 1);
}

Status add_chart_series(Vm& vm, std::string_view chart_part, std::string_view categories, std::string_view values,
                        const std::optional<std::string>& title) {
    constexpr std::string_view prefix = "xl/charts/chart-new-", suffix = ".xml";
    // 24 is the 20 characters of the prefix plus the 4 of the suffix, so the length of the middle
    // part can't drop below zero. In "xl/charts/chart-new-12.xml", 26 characters long, the middle
    // is "12".
    if (!chart_part.starts_with(prefix) || !chart_part.ends_with(suffix) || chart_part.size() < 24)
        return fail("chart_part must be an xl/charts/chart-new-N.xml path");
    const auto number = verdamo_types::parse_uint64(
        chart_part.substr(prefix.size(), chart_part.size() - prefix.size() - suffix.size()));
    if (!number || *number == 0) return fail("chart_part creation index must be positive");
    // Numbers up to the loaded package's own belong to charts this model did not create.
    auto found = std::find_if(vm.chart_creations.begin(), vm.chart_creations.end(),
                              [&](const ChartCreation& c) { return c.number == *number; });
    if (found == vm.chart_creations.end()) return failf("created chart does not exist: {}", chart_part);
    if (categories.empty() || values.empty()) return fail("created chart series formulas must not be empty");
    if (categories.size() > EDIT_TEXT_MAX_BYTES || values.size() > EDIT_TEXT_MAX_BYTES)
        return fail("created chart series formulas must be 1..=16384 bytes");
    if (has_control_char(categories) || has_control_char(values))
        return fail("created chart series formulas contain a control character");
    if (title && !is_plain_text(*title, 1, EDIT_TEXT_MAX_BYTES)) return fail("created chart series title is invalid");
    // The chart's first series is number 0, so with no further series yet, the one being added is
    // called series 1 in messages.
    const std::string context = fmt::format("{}: series {}", chart_part, found->series.size() + 1);
    VD_CHECK(check_chart_reference(vm, "categories", categories, context));
    VD_CHECK(check_chart_reference(vm, "values", values, context));
    // found points into vm.chart_creations, so no chart may be added or removed between the search
    // and this use.
    ChartCreation& chart = *found;
    if (chart.series.size() >= MAX_FURTHER_SERIES) return fail("created chart supports at most 65 series");
    chart.series.push_back({std::string(categories), std::string(values), title});
    return {};
}

}  // namespace vm
