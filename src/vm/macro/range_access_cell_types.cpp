// Range.SpecialCells: the cells of one kind inside a range, as areas.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "types/address.h"
#include "types/deadline.h"
#include "vm/model/visible.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

// Bounds are inclusive on all four sides, so a one-cell area holds its own cell, and a rectangle
// whose first row or column exceeds its last holds nothing.
bool holds(const Rect& r, uint32_t row, uint32_t col) {
    return row >= r.first_row && row <= r.last_row && col >= r.first_col && col <= r.last_col;
}

// The value-kind bit of a value: 1 numbers, 2 text, 4 Booleans, 16 errors.
int64_t kind_bit(const Variant& v) {
    // Dates count as numbers. A kind not listed, such as an empty value, gives 0, which no mask
    // can select.
    switch (v.kind()) {
        case Variant::Kind::Integer:
        case Variant::Kind::Float:
        case Variant::Kind::Date: return 1;
        case Variant::Kind::Str: return 2;
        case Variant::Kind::Boolean: return 4;
        case Variant::Kind::Error: return 16;
        default: return 0;
    }
}

// The ranges (sqref) are left out of the comparison on purpose: two rules with equal settings on
// different cells count as the same validation.
bool same_settings(const reader::DataValidationRule& a, const reader::DataValidationRule& b) {
    return a.validation_type == b.validation_type && a.operator_ == b.operator_ && a.formula1 == b.formula1 &&
           a.formula2 == b.formula2 && a.allow_blank == b.allow_blank &&
           a.show_input_message == b.show_input_message && a.show_error_message == b.show_error_message &&
           a.error_style == b.error_style && a.error_title == b.error_title && a.error == b.error &&
           a.prompt_title == b.prompt_title && a.prompt == b.prompt;
}

bool rule_holds(const reader::DataValidationRule& rule, uint32_t row, uint32_t col) {
    for (const Rect& r : rule.sqref) {
        if (holds(r, row, col)) return true;
    }
    return false;
}

// Indexes come out in ascending order and once each, since the break leaves a group at its first
// matching rectangle. Two cells therefore belong to the same groups exactly when their vectors
// compare equal, which the -4173 case relies on.
std::vector<size_t> groups_of(const std::vector<std::vector<Rect>>& groups, uint32_t row, uint32_t col) {
    std::vector<size_t> out;
    for (size_t i = 0; i < groups.size(); ++i) {
        for (const Rect& r : groups[i]) {
            if (holds(r, row, col)) {
                out.push_back(i);
                break;
            }
        }
    }
    return out;
}

// Rows in order, each split into runs of consecutive columns; a run grows the
// area that used the same run on the row directly above.
Result<std::vector<Rect>> areas_of(const std::set<std::pair<uint32_t, uint32_t>>& cells) {
    std::vector<Rect> out;
    // Maps a column run (first, last) to the index in out of the newest area with that run. An
    // index is kept, not a pointer, because push_back may move the rectangles.
    std::map<std::pair<uint32_t, uint32_t>, size_t> last_use;
    auto it = cells.begin();
    uint64_t n = 0;
    while (it != cells.end()) {
        VD_CHECK(verdamo_types::work_tick_slow_at(n++));
        const uint32_t row = it->first;
        uint32_t first = it->second, last = it->second;
        ++it;
        // Closes the current run. For cells A1, B1, A2, B2, A3: row 1 opens an area for columns
        // 1-2, row 2 has the same run directly below and stretches it to row 2, and row 3 has run
        // 1-1, which opens a second area. When a row is skipped, last_row + 1 differs from row, so
        // a new area replaces the old entry in the map.
        auto flush = [&] {
            auto at = last_use.find({first, last});
            if (at != last_use.end() && out[at->second].last_row + 1 == row) {
                out[at->second].last_row = row;
            } else {
                out.push_back(Rect{row, first, row, last});
                last_use[{first, last}] = out.size() - 1;
            }
        };
        while (it != cells.end() && it->first == row) {
            if (it->second == last + 1) {
                last = it->second;
            } else {
                flush();
                first = last = it->second;
            }
            ++it;
        }
        // The last run of a row is still open when the inner loop ends, so it is closed here,
        // before row changes.
        flush();
    }
    return out;
}

}  // namespace

// Types 11 and 12 are answered first, from the cell map and from the hidden lines, and return
// before the cell limit applies. The other types go through one path: clip whole rows and columns,
// check the cell count, test each cell, then join the matches into areas. No match gives an empty
// vector, not an error.
Result<std::vector<Rect>> Vm::special_cells_areas(const RangeRef& range, int64_t cell_type,
                                                  std::optional<int64_t> value_mask) {
    // The last cell is the sheet's, whatever range asks (recorded macros ask
    // ActiveCell or Range("A1")), and A1 on an empty sheet, as VBA gives it.
    if (cell_type == 11) {
        const CellMap* map = get_sheet_cells(range.sheet);
        uint32_t max_row = 1, max_col = 1;
        if (map) {
            uint64_t n = 0;
            for (const CellEntry& e : *map) {
                VD_CHECK(verdamo_types::work_tick_at(n++));
                if (e.cell.value.is_empty()) continue;
                // Row and column maxima are taken independently, so the result may itself be an
                // empty cell: values in A5 and C2 give C5.
                max_row = std::max(max_row, e.row());
                max_col = std::max(max_col, e.col());
            }
        }
        return std::vector<Rect>{Rect{max_row, max_col, max_row, max_col}};
    }
    if (cell_type == 12) {
        std::vector<Rect> out;
        auto it = hidden_lines.find(range.sheet);
        static const std::vector<Interval> none;
        const auto& rows = it == hidden_lines.end() ? none : it->second.rows;
        const auto& cols = it == hidden_lines.end() ? none : it->second.cols;
        // Each area becomes the cross product of its visible row runs and column runs, with no
        // cell visited. Rows 1-5 of columns A:B with row 3 hidden give A1:B2 and A4:B5.
        for (const Rect& a : range.areas) {
            for (const Interval& rr : visible_runs(a.first_row, a.last_row, rows)) {
                for (const Interval& cc : visible_runs(a.first_col, a.last_col, cols)) {
                    out.push_back(Rect{rr.start, cc.start, rr.end, cc.end});
                }
            }
        }
        return out;
    }
    // Keep this list in step with the switch below: a type let through here without a case of its
    // own would fall to the default, which is the blank-cell test of type 4.
    static constexpr int64_t SCANNED[] = {-4175, -4174, -4173, -4172, -4144, -4123, 2, 4};
    if (std::find(std::begin(SCANNED), std::end(SCANNED), cell_type) == std::end(SCANNED)) {
        return failf("SpecialCells: unsupported cell type {} (Error 1004)", cell_type);
    }
    // Whole rows and columns (Cells, Rows(2), Columns("B:C")) are searched
    // within the sheet's used range, as VBA searches them: the cells past it,
    // blank and for Cells some seventeen billion, are never visited.
    std::vector<Rect> scan;
    scan.reserve(range.areas.size());
    std::optional<Rect> used;
    for (const Rect& a : range.areas) {
        const bool all_rows = a.first_row == 1 && a.last_row == MAX_ROWS;
        const bool all_cols = a.first_col == 1 && a.last_col == MAX_COLS;
        if (!all_rows && !all_cols) {
            scan.push_back(a);
            continue;
        }
        if (!used) {
            // Looked up at most once, and only when some area spans whole rows or columns. A sheet
            // with no used range is searched at A1 alone.
            used = sheet_used_range(range.sheet).value_or(Rect{1, 1, 1, 1});
            VD_CHECK(verdamo_types::work_state());
        }
        // With a used range of A1:D10, columns B:C become B1:C10. Column F gets first_col 6 and
        // last_col 4, an inverted rectangle that the next test drops.
        const Rect c{std::max(a.first_row, used->first_row), std::max(a.first_col, used->first_col),
                     std::min(a.last_row, used->last_row), std::min(a.last_col, used->last_col)};
        if (c.first_row <= c.last_row && c.first_col <= c.last_col) scan.push_back(c);
    }
    uint64_t total = 0;
    for (const Rect& a : scan) {
        // An inverted area must be skipped before the unsigned subtraction below, which would wrap
        // to a huge count.
        if (a.first_row > a.last_row || a.first_col > a.last_col) continue;
        // Both factors are widened before multiplying, since a full sheet has more cells than 32
        // bits can count. Overlapping areas are counted once per area, as they are also visited.
        const uint64_t n = uint64_t(a.last_row - a.first_row + 1) * uint64_t(a.last_col - a.first_col + 1);
        if (__builtin_add_overflow(total, n, &total)) return fail(std::string(limits::SPECIAL_CELLS_OVERFLOW.message));
    }
    // The limit is checked before the first cell is visited; with max_cells unset there is none.
    if (max_cells && total > *max_cells) {
        return failf(limits::SPECIAL_CELLS_SCAN.message, total, *max_cells);
    }
    // 23 is 1 + 2 + 4 + 16, so without a mask every value kind is accepted.
    const int64_t mask = value_mask.value_or(23);
    const CellMap* map = get_sheet_cells(range.sheet);
    static const std::vector<reader::DataValidationRule> no_rules;
    static const std::vector<std::vector<Rect>> no_groups;
    static const std::set<CellPos> no_comments;
    auto dv = data_validations.find(range.sheet);
    const auto& rules = dv == data_validations.end() ? no_rules : dv->second;
    auto cf = conditional_format_ranges.find(range.sheet);
    const auto& groups = cf == conditional_format_ranges.end() ? no_groups : cf->second;
    auto cm = comment_cells.find(range.sheet);
    const auto& comments = cm == comment_cells.end() ? no_comments : cm->second;

    const reader::DataValidationRule* top_rule = nullptr;
    std::vector<size_t> top_groups;
    if (!range.areas.empty()) {
        // The reference cell for the "same" types is the top-left of the first area as asked for,
        // not as clipped: for columns B:C it is B1 even if the used range starts at row 3. Where
        // several rules cover it, the first one counts.
        const Rect& a = range.areas.front();
        for (const auto& r : rules) {
            if (rule_holds(r, a.first_row, a.first_col)) {
                top_rule = &r;
                break;
            }
        }
        top_groups = groups_of(groups, a.first_row, a.first_col);
    }

    std::set<std::pair<uint32_t, uint32_t>> found;
    // Weighed against a running macro's deadline: a cell may cost a pass
    // over the sheet's rules and a set insertion.
    uint64_t n = 0;
    for (const Rect& a : scan) {
        // The 64-bit counters can step past any 32-bit last row or column, so the loops end even
        // at the largest value.
        for (uint64_t r = a.first_row; r <= a.last_row; ++r) {
            for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
                VD_CHECK(verdamo_types::work_tick_slow_at(n++));
                const uint32_t row = uint32_t(r), col = uint32_t(c);
                const CellContent* cell = map ? map->find(row, col) : nullptr;
                bool match = false;
                switch (cell_type) {
                    case -4175:
                        // If no rule covers the reference cell, nothing matches.
                        if (top_rule) {
                            for (const auto& rule : rules) {
                                if (rule_holds(rule, row, col) && same_settings(rule, *top_rule)) match = true;
                            }
                        }
                        break;
                    case -4174:
                        for (const auto& rule : rules) match |= rule_holds(rule, row, col);
                        break;
                    // The whole set of groups must agree: with the reference cell in groups 0 and
                    // 2, a cell in group 0 alone does not match. An empty reference set matches
                    // nothing, rather than all unformatted cells.
                    case -4173: match = !top_groups.empty() && groups_of(groups, row, col) == top_groups; break;
                    case -4172: match = !groups_of(groups, row, col).empty(); break;
                    case -4144: match = comments.count({row, col}) != 0; break;
                    // A formula is selected by the kind of its current value, so one whose value
                    // is empty has bit 0 and is not found under any mask.
                    case -4123: match = cell && cell->formula && (kind_bit(cell->value) & mask) != 0; break;
                    case 2: match = cell && !cell->formula && (kind_bit(cell->value) & mask) != 0; break;
                    // Type 4: a cell is blank if the map has no entry for it, or its entry has
                    // neither formula nor value. A formula with an empty value is not blank.
                    default: match = !cell || (!cell->formula && cell->value.is_empty()); break;
                }
                // The set drops cells met twice through overlapping areas and keeps
                // row-then-column order, which areas_of needs to build its runs.
                if (match) found.insert({row, col});
            }
        }
    }
    return areas_of(found);
}

}  // namespace vm

namespace vm {

// Gives a result only when the clipboard holds exactly one area and at least one row or column
// inside it is hidden; a hidden line elsewhere on the sheet yields nullopt.
std::optional<HiddenCellsObservation> Vm::hidden_cells_observation() const {
    if (!clipboard || clipboard->areas.size() != 1) return std::nullopt;
    auto it = hidden_lines.find(clipboard->source_sheet);
    if (it == hidden_lines.end()) return std::nullopt;
    const Rect& a = clipboard->areas.front();
    HiddenCellsObservation out;
    out.hidden_rows = clip_intervals(it->second.rows, a.first_row, a.last_row);
    out.hidden_cols = clip_intervals(it->second.cols, a.first_col, a.last_col);
    if (out.hidden_rows.empty() && out.hidden_cols.empty()) return std::nullopt;
    out.source_sheet = clipboard->source_sheet;
    out.source_text = clipboard->source_address;
    out.rows = a.last_row - a.first_row + 1;
    out.cols = a.last_col - a.first_col + 1;
    // Visible lines are counted from the union of the hidden runs, so runs
    // that overlap (filters append one-row runs) are not counted twice.
    uint64_t visible_rows = 0, visible_cols = 0;
    for (const Interval& r : visible_runs(a.first_row, a.last_row, it->second.rows)) visible_rows += r.end - r.start + 1;
    for (const Interval& c : visible_runs(a.first_col, a.last_col, it->second.cols)) visible_cols += c.end - c.start + 1;
    out.total_cells = uint64_t(out.rows) * out.cols;
    // A hidden line hides its full width or height, so the visible cells are a plain product. For
    // 10 rows by 4 columns with rows 3-5 and 5-6 hidden, the visible runs 1-2 and 7-10 make 6
    // rows, hence 24 of 40 cells.
    out.visible_cells = visible_rows * visible_cols;
    return out;
}

}  // namespace vm
