#pragma once
// Interval arithmetic on hidden rows and columns, and the visible parts of a
// span of lines.
#include <cstdint>
#include <optional>
#include <vector>

#include "vm/model/geometry.h"
#include "vm/model/sheet_meta.h"

namespace vm {

// Shows line u again: runs without u stay; (u, u) goes; a run starting or
// ending at u shrinks; a run with u inside splits in two, in place.
std::vector<Interval> remove_unit_from_intervals(const std::vector<Interval>& runs, uint32_t u);
// Each run cut to [start, end]; runs left empty are dropped; order kept.
std::vector<Interval> clip_intervals(const std::vector<Interval>& runs, uint32_t start, uint32_t end);
// The visible runs of [start, end], ascending, whatever the order or overlap
// of the hidden runs.
std::vector<Interval> visible_runs(uint32_t start, uint32_t end, const std::vector<Interval>& hidden);
// Positions of the groups with a rectangle holding (row, col), in group order.
std::vector<size_t> format_group_ids(const std::optional<std::vector<std::vector<Rect>>>& groups, uint32_t row,
                                     uint32_t col);
// Every line of the runs (runs ending before they start skipped), ascending,
// without duplicates.
std::vector<uint32_t> expand_runs(const std::vector<Interval>& runs);

// Hide and show one line through the index. Both keep the list of runs
// exactly as the one-line rules give it.
bool line_hidden(const std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line);
void hide_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line);
void show_line(std::vector<Interval>& runs, HiddenLineIndex& index, uint32_t line);
// The same list as setting each line hidden or shown one at a time in
// ascending order (the lines distinct), in one pass over the runs.
void set_lines_hidden(std::vector<Interval>& runs, HiddenLineIndex& index,
                      const std::vector<std::pair<uint32_t, bool>>& ascending);

}  // namespace vm
