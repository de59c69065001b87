// Sheet and table autofilters: setting and clearing filter columns, and the
// one-shot evaluation that hides the data rows failing the criteria.
#include "vm/model/autofilter.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "formula/functions/criteria.h"
#include "types/date.h"
#include "types/keyed_hash.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/tables.h"
#include "vm/model/value_rules.h"
#include "vm/model/visible.h"
#include "types/deadline.h"
#include "vm/vm.h"
#include "types/keyed_hash.h"

namespace vm {

using reader::FilterColumn;
using reader::FilterCriteria;
using verdamo_types::failf;

namespace {
// A cell's number in the workbook's date system: a Date holds a serial of the
// 1900 system, which a 1904 workbook counts 1462 days lower.
Result<double> filter_number(const Variant& v, bool date1904) {
    // Only a Date is shifted: serial 1462 becomes 0 in a 1904 workbook. Other values go through
    // to_f64 without a shift, as numbers already counted in the workbook's system.
    if (v.is_date() && date1904) return double(v.as_date().serial - verdamo_types::DAYS_1900_TO_1904);
    return to_f64(v);
}
}  // namespace

// Compares as numbers when both the cell and the criterion read as numbers, otherwise as texts. A
// cell holding 10 therefore passes "greaterThan" with "9", whatever the order of the two texts. An
// operator name outside the six gives false on either path.
bool apply_filter_operator(std::string_view op, std::string_view criterion, const Variant& value, bool date1904) {
    // Turns a three-way comparison result into the operator's answer; nullopt marks an unknown
    // operator, which the callers below read as false.
    auto holds = [&](int c) -> std::optional<bool> {
        if (op == "equal") return c == 0;
        if (op == "notEqual") return c != 0;
        if (op == "lessThan") return c < 0;
        if (op == "lessThanOrEqual") return c <= 0;
        if (op == "greaterThan") return c > 0;
        if (op == "greaterThanOrEqual") return c >= 0;
        return std::nullopt;
    };
    auto x = filter_number(value, date1904);
    auto y = verdamo_types::parse_number(criterion);
    if (x.ok() && y) {
        // Compared directly instead of through `holds`, because NaN has no three-way order: with
        // NaN on either side only "notEqual" is true.
        const double a = *x, b = *y;
        if (op == "equal") return a == b;
        if (op == "notEqual") return a != b;
        if (op == "lessThan") return a < b;
        if (op == "lessThanOrEqual") return a <= b;
        if (op == "greaterThan") return a > b;
        if (op == "greaterThanOrEqual") return a >= b;
        return false;
    }
    // Texts: equal ignoring case as "=" does, "*" and "?" as wildcards ("~"
    // makes them literal), as the common spreadsheet application filters;
    // ordered as formulas order them.
    const std::string text = vba_to_str(value);
    if (op == "equal" || op == "notEqual") {
        // "~" alone also selects the wildcard matcher, because only there is it read as an escape
        // rather than as an ordinary character.
        const bool pattern = criterion.find_first_of("*?~") != std::string_view::npos;
        const bool same = pattern ? formula::eval::wildcard_match_folded(text, criterion)
                                  : verdamo_types::same_text(text, criterion);
        // Only zero or non-zero matters to these two operators, so 1 just stands for "different".
        return holds(same ? 0 : 1).value_or(false);
    }
    // Wildcards have no meaning for the ordering operators; the criterion is collated as it
    // stands.
    return holds(verdamo_types::collate_text(text, criterion)).value_or(false);
}

// Builds a new list and leaves the given one alone, so callers can evaluate the result before
// storing it. A col_id that is not in the list gives back an equal copy.
std::vector<FilterColumn> remove_filter_column(const std::vector<FilterColumn>& columns, uint32_t col_id) {
    std::vector<FilterColumn> out;
    for (const FilterColumn& c : columns) {
        if (c.col_id != col_id) out.push_back(c);
    }
    return out;
}

namespace {

// Keeps one entry per column: an existing one is changed in place and retains its position and
// button flags, otherwise a new one is appended.
void put_criteria(std::vector<FilterColumn>& columns, uint32_t col_offset, FilterCriteria criteria) {
    for (FilterColumn& c : columns) {
        if (c.col_id == col_offset) {
            c.criteria = std::move(criteria);
            // Cleared together with the old criteria, so that the stored XML cannot contradict the
            // new ones.
            c.raw_xml.reset();
            c.col_id_changed = false;
            return;
        }
    }
    FilterColumn c;
    c.col_id = col_offset;
    c.criteria = std::move(criteria);
    c.hidden_button = false;
    c.show_button = true;
    columns.push_back(std::move(c));
}

// x: a serial of the workbook's date system.
bool date_item_matches(const reader::DateGroupItem& item, double x, bool date1904) {
    // Splits the serial into whole days and time of day: 0.75 of a day is the time 18:00:00.
    const double day = std::floor(x);
    const int64_t serial = verdamo_types::sat_f64_to_i64(day);
    // A 1904 serial before 0 names no date.
    const auto ymd = date1904 ? (serial < 0 ? std::nullopt
                                            : verdamo_types::serial_to_ymd(serial + verdamo_types::DAYS_1900_TO_1904))
                              : verdamo_types::serial_to_ymd(serial);
    // Date parts need a real date, and this check is also what makes the ymd accesses below valid.
    // An item that names only time parts goes on without one.
    if ((item.year || item.month || item.day) && !ymd) return false;
    // A part the item leaves out matches anything, so an item with year 2024 and month 3 takes
    // every day of that March.
    if (item.year && *item.year != ymd->year) return false;
    if (item.month && *item.month != ymd->month) return false;
    if (item.day && *item.day != ymd->day) return false;
    // Rounded to whole seconds because most times have no exact binary fraction. 66615 seconds
    // give hour 18, minute 30 and second 15 in the tests below.
    const int64_t s = verdamo_types::sat_f64_to_i64(std::round((x - day) * 86400.0));
    if (item.hour && int64_t(*item.hour) != s / 3600) return false;
    if (item.minute && int64_t(*item.minute) != (s % 3600) / 60) return false;
    if (item.second && int64_t(*item.second) != s % 60) return false;
    return true;
}

}  // namespace

// Replaces any filter the sheet had with one that has no criteria. Rows hidden by the earlier
// filter stay hidden, which is why filter_block_on_sheet removes the old filter first.
void Vm::add_autofilter_on_sheet(const std::string& key, Rect range) {
    autofilters[key] = reader::AutoFilterDef{range, {}};
    edited_autofilter_sheets.insert(key);
}

// Dropping the filter shows every row below its header, whatever had hidden it. A sheet without a
// filter is left untouched and is not marked as edited.
void Vm::remove_autofilter_on_sheet(const std::string& key) {
    auto it = autofilters.find(key);
    if (it == autofilters.end()) return;
    // Copied before the erase, which invalidates the iterator.
    const Rect r = it->second.ref;
    autofilters.erase(it);
    if (auto hl = hidden_lines.find(key); hl != hidden_lines.end() && r.first_row < r.last_row) {
        std::vector<std::pair<uint32_t, bool>> rows;
        // Starts below the header row. The 64-bit counter lets the loop end even if last_row is
        // the largest uint32_t.
        for (uint64_t row = uint64_t(r.first_row) + 1; row <= r.last_row; ++row) rows.push_back({uint32_t(row), false});
        set_rows_hidden(hl->second, rows);
    }
    edited_autofilter_sheets.insert(key);
}

Status Vm::set_filter_column_on_sheet(const std::string& key, uint32_t col_offset, FilterCriteria criteria) {
    auto it = autofilters.find(key);
    if (it == autofilters.end()) return failf("sheet '{}' has no autofilter", key);
    const Rect r = it->second.ref;
    // The offset counts from 0 at the filter's first column: over B:D the span is 2, so offsets 0
    // to 2 are accepted and 3 is refused with a message naming 3 columns.
    const int64_t span = int64_t(r.last_col) - r.first_col;
    if (int64_t(col_offset) > span) {
        return failf("col_offset {} out of range (autofilter ref spans {} column(s))", col_offset, span + 1);
    }
    return filter_block_on_sheet(key, r, col_offset, std::move(criteria));
}

Status Vm::clear_filter_column_on_sheet(const std::string& key, uint32_t col_offset) {
    auto it = autofilters.find(key);
    if (it == autofilters.end()) return failf("sheet '{}' has no autofilter", key);
    // No range test is needed here: an offset without criteria removes nothing, and the rows are
    // simply evaluated again.
    return filter_block_on_sheet(key, it->second.ref, col_offset, std::nullopt);
}

// Common path for setting (criteria given) and clearing (nullopt) a filter column of the sheet.
// With nullopt and a block that does not meet the present filter, the sheet ends up with a filter
// over the block that has no criteria.
Status Vm::filter_block_on_sheet(const std::string& key, Rect block, uint32_t col_offset,
                                 std::optional<FilterCriteria> criteria) {
    auto existing = autofilters.find(key);
    // A filter that overlaps the block is kept with its own range and its other columns.
    // col_offset then counts from that range's first column, not from the block's.
    const bool reuse = existing != autofilters.end() && rects_intersect(existing->second.ref, block);
    const Rect ref = reuse ? existing->second.ref : block;
    std::vector<FilterColumn> columns = reuse ? existing->second.columns : std::vector<FilterColumn>{};
    if (criteria) {
        put_criteria(columns, col_offset, std::move(*criteria));
    } else {
        columns = remove_filter_column(columns, col_offset);
    }
    // The step that can fail comes before any change, so an error returns with the filter and the
    // hidden rows as they were.
    const auto rows = VD_TRY(filtered_rows(key, ref, columns));
    const verdamo_types::CommitScope finishing;
    if (!reuse) {
        // The order matters: removal shows the rows of the old range and erases the sheet's entry,
        // so it would wipe out the new filter if it came second.
        remove_autofilter_on_sheet(key);
        add_autofilter_on_sheet(key, block);
    }
    autofilters[key].columns = std::move(columns);
    edited_autofilter_sheets.insert(key);
    hide_filtered_rows(key, rows);
    return {};
}

namespace {

// Gives the sheet's table list and a position in it, matching either name exactly, letter case
// included. Success guarantees that auto_filter_ref is set, so callers dereference it without a
// test. The pointer leads into `tables` itself, so changes made through it are changes to the
// model.
Result<std::pair<std::vector<reader::TableDef>*, size_t>> find_filter_table(PerSheet<std::vector<reader::TableDef>>& tables,
                                                                              const std::string& key,
                                                                              const std::string& name) {
    auto it = tables.find(key);
    if (it == tables.end()) return failf("Sheet '{}' has no tables", key);
    auto& list = it->second;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].display_name == name || list[i].name == name) {
            if (!list[i].auto_filter_ref) return failf("Table '{}' has no autoFilter", name);
            return std::pair{&list, i};
        }
    }
    return failf("Table '{}' not found on sheet '{}'", name, key);
}

}  // namespace

Status Vm::set_table_filter_column_on_sheet(const std::string& key, const std::string& table_name, uint32_t col_offset,
                                            FilterCriteria criteria) {
    auto [list, pos] = VD_TRY(find_filter_table(tables, key, table_name));
    reader::TableDef& t = (*list)[pos];
    const Rect r = *t.auto_filter_ref;
    const int64_t span = int64_t(r.last_col) - r.first_col;
    if (int64_t(col_offset) > span) {
        return failf("col_offset {} out of range (table autoFilter spans {} column(s))", col_offset, span + 1);
    }
    // The rows are found before anything changes: a long list may be stopped.
    std::vector<FilterColumn> columns = t.autofilter_columns;
    // The criteria are copied here because they are still needed for the queued edit, which takes
    // them by move.
    put_criteria(columns, col_offset, criteria);
    const auto rows = VD_TRY(filtered_rows(key, r, columns));
    const verdamo_types::CommitScope finishing;
    t.autofilter_columns = std::move(columns);
    // The change is recorded twice: in the table's own columns, which later evaluations read, and
    // as a pending edit of the table.
    queue_table_edit(t.pending_edits, reader::TableEditOp::SetFilterColumn{col_offset, std::move(criteria)});
    hide_filtered_rows(key, rows);
    return {};
}

// Evaluates the columns that remain, so rows failing another column's criteria stay hidden while
// the rest reappear. The table keeps its filter range even when no criteria are left.
Status Vm::clear_table_filter_column_on_sheet(const std::string& key, const std::string& table_name,
                                              uint32_t col_offset) {
    auto [list, pos] = VD_TRY(find_filter_table(tables, key, table_name));
    reader::TableDef& t = (*list)[pos];
    std::vector<FilterColumn> columns = remove_filter_column(t.autofilter_columns, col_offset);
    const auto rows = VD_TRY(filtered_rows(key, *t.auto_filter_ref, columns));
    const verdamo_types::CommitScope finishing;
    t.autofilter_columns = std::move(columns);
    queue_table_edit(t.pending_edits, reader::TableEditOp::ClearFilterColumn{col_offset});
    hide_filtered_rows(key, rows);
    return {};
}

// Evaluates the stored criteria again against the present cell values, without changing the filter
// or marking it as edited. Does nothing on a sheet without a filter.
void Vm::reapply_autofilter_hide_state(const std::string& key) {
    auto it = autofilters.find(key);
    if (it == autofilters.end()) return;
    const Rect r = it->second.ref;
    const std::vector<FilterColumn> columns = it->second.columns;
    evaluate_and_hide_rows(key, r, columns);
}

// Takes the table by its position in the sheet's list; a position past the end or a table without
// a filter is ignored.
void Vm::reapply_table_autofilter_hide_state(const std::string& key, size_t table_pos) {
    auto it = tables.find(key);
    if (it == tables.end() || table_pos >= it->second.size()) return;
    const reader::TableDef& t = it->second[table_pos];
    if (!t.auto_filter_ref) return;
    const Rect r = *t.auto_filter_ref;
    const std::vector<FilterColumn> columns = t.autofilter_columns;
    evaluate_and_hide_rows(key, r, columns);
}

void Vm::evaluate_and_hide_rows(const std::string& key, Rect range, const std::vector<FilterColumn>& columns) {
    // Made at once, whatever the running job's deadline says.
    const verdamo_types::CommitScope finishing;
    // There is no way to report a failure from here: the hidden rows then stay as they are.
    if (auto rows = filtered_rows(key, range, columns); rows.ok()) hide_filtered_rows(key, *rows);
}

// Decides for each data row whether it is to be hidden, and changes nothing itself. Top-10
// thresholds and listed texts are prepared once, then each row must pass all columns. The result
// holds shown rows as well as hidden ones, in ascending order, so that applying it also brings
// back rows an earlier evaluation hid.
Result<std::vector<std::pair<uint32_t, bool>>> Vm::filtered_rows(const std::string& key, Rect range,
                                                                 const std::vector<FilterColumn>& columns) const {
    std::vector<std::pair<uint32_t, bool>> rows;
    // A range of a single row is only a header and has no data rows.
    if (range.first_row >= range.last_row) return rows;
    const uint32_t first = range.first_row + 1, last = range.last_row;
    const CellMap* map = cells_by_key(key);
    static const Variant EMPTY;
    // Returns a reference, so missing cells share the static EMPTY, which outlives the call. The
    // column is added in 64 bits, so an offset too large reads as an empty cell instead of
    // wrapping round to another column.
    auto cell = [&](uint32_t row, uint32_t col_id) -> const Variant& {
        const uint64_t col = uint64_t(range.first_col) + col_id;
        if (!map || col > UINT32_MAX) return EMPTY;
        const CellContent* c = map->find(row, uint32_t(col));
        return c ? c->value : EMPTY;
    };

    // Top-10 thresholds first, so every row meets the same ones.
    std::unordered_map<uint32_t, std::optional<double>> thresholds;
    for (const FilterColumn& fc : columns) {
        const auto* t = std::get_if<FilterCriteria::Top10>(&fc.criteria.criteria);
        if (!t) continue;
        std::vector<double> nums;
        for (uint64_t row = first; row <= last; ++row) {
            VD_CHECK(verdamo_types::work_tick_at(row - first));
            // Cells that do not read as numbers are left out, so a percentage is taken of the
            // numbers and not of all rows.
            if (auto x = filter_number(cell(uint32_t(row), fc.col_id), date1904)) nums.push_back(*x);
        }
        std::optional<double> threshold;
        if (!nums.empty()) {
            // NaN sorts last, so it is never a threshold while numbers remain.
            std::sort(nums.begin(), nums.end(), [](double a, double b) {
                // A plain `a < b` is not a valid ordering once NaN is present, and std::sort
                // requires one.
                if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
                return a < b;
            });
            const double count = double(nums.size());
            // With 25 numbers, 10 percent is 2.5, cut to 2. The threshold is then nums[23], the
            // second largest, or nums[1] for the bottom end.
            double n = t->percent ? std::trunc(t->val / 100.0 * count) : t->val;
            double k = std::trunc(n);
            // At least one item is kept: 10 percent of 5 numbers would be 0. The negated test also
            // turns NaN into 1, and the cap below keeps the index inside nums.
            if (!(k >= 1)) k = 1;
            if (k > count) k = count;
            const size_t ki = size_t(k);
            threshold = t->top ? nums[nums.size() - ki] : nums[ki - 1];
        }
        // Stored even when the column holds no number; the empty threshold then makes every row
        // fail.
        thresholds[fc.col_id] = threshold;
    }

    // Listed texts as sets of their fold keys, so a long list costs one
    // lookup per row; letter case plays no part, as in the common
    // spreadsheet application's filters, and is ignored as "=" ignores it.
    std::vector<verdamo_types::TextSet> listed(columns.size());
    // `listed` runs parallel to `columns`; entries for other kinds of criteria stay empty and are
    // not consulted.
    for (size_t i = 0; i < columns.size(); ++i) {
        if (const auto* v = std::get_if<FilterCriteria::Values>(&columns[i].criteria.criteria)) {
            // A lookup among texts crowding one bucket costs as much as they:
            // the stop is read at each.
            for (const std::string& t : v->values) {
                VD_CHECK(verdamo_types::work_tick());
                listed[i].insert(verdamo_types::fold_key(t));
            }
        }
    }

    auto passes = [&](size_t index, const Variant& v) -> bool {
        const FilterColumn& fc = columns[index];
        return std::visit(
            [&](const auto& c) -> bool {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, FilterCriteria::Values>) {
                    // The cell is compared by its text, so a number matches a listed text only if
                    // vba_to_str writes it the same way, letter case aside.
                    return listed[index].count(verdamo_types::fold_key(vba_to_str(v))) != 0;
                } else if constexpr (std::is_same_v<C, FilterCriteria::Custom>) {
                    const bool r1 = apply_filter_operator(c.operator_, c.value, v, date1904);
                    // The second condition counts only when both its operator and its value are
                    // present; otherwise the first decides alone.
                    if (c.operator2 && c.value2) {
                        const bool r2 = apply_filter_operator(*c.operator2, *c.value2, v, date1904);
                        return c.and_ ? (r1 && r2) : (r1 || r2);
                    }
                    return r1;
                } else if constexpr (std::is_same_v<C, FilterCriteria::Blank>) {
                    // A cell holding an empty text counts as blank, just like one with no value.
                    return v.is_empty() || vba_to_str(v).empty();
                } else if constexpr (std::is_same_v<C, FilterCriteria::Top10>) {
                    auto x = filter_number(v, date1904);
                    auto th = thresholds.find(fc.col_id);
                    if (!x || std::isnan(*x) || th == thresholds.end() || !th->second) return false;
                    // Cells equal to the threshold pass, so ties can show more rows than asked:
                    // for the top 2 of 9, 7, 7, 3 the threshold is 7 and three rows remain.
                    return c.top ? *x >= *th->second : *x <= *th->second;
                } else if constexpr (std::is_same_v<C, FilterCriteria::Other>) {
                    // Not evaluated here: the file's hidden rows stand until the
                    // filter is applied again, which leaves this column out.
                    return true;
                } else {
                    auto x = filter_number(v, date1904);
                    // Date groups: a cell that is not a finite number matches none. One matching
                    // item is enough, and an empty item list hides every row.
                    if (!x || !std::isfinite(*x)) return false;
                    return std::any_of(c.items.begin(), c.items.end(), [&](const reader::DateGroupItem& it) {
                        return date_item_matches(it, *x, date1904);
                    });
                }
            },
            fc.criteria.criteria);
    };

    rows.reserve(size_t(last - first + 1));
    for (uint64_t row = first; row <= last; ++row) {
        VD_CHECK(verdamo_types::work_tick());
        bool hide = false;
        // Columns combine as "and", so the first failure settles the row. With no columns at all
        // every row is shown, which is how clearing the last criteria brings the rows back.
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!passes(i, cell(uint32_t(row), columns[i].col_id))) {
                hide = true;
                break;
            }
        }
        rows.push_back({uint32_t(row), hide});
    }
    return rows;
}

void Vm::hide_filtered_rows(const std::string& key, const std::vector<std::pair<uint32_t, bool>>& rows) {
    // Rows are distinct and ascending, so one pass gives what setting them one
    // at a time would; a sheet gains a hidden-line record only to hide one.
    const bool any_hidden = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.second; });
    auto hl = hidden_lines.find(key);
    if (hl == hidden_lines.end()) {
        // A sheet without a record has no hidden rows to bring back, so nothing is left to do.
        if (!any_hidden) return;
        hl = hidden_lines.emplace(key, SheetVisibility{}).first;
    }
    set_rows_hidden(hl->second, rows);
}

// Expects the rows in ascending order, as both remove_autofilter_on_sheet and filtered_rows build
// them.
void Vm::set_rows_hidden(SheetVisibility& lines, const std::vector<std::pair<uint32_t, bool>>& ascending) {
    // Kept for the comparison below: formula values are marked stale only if the hidden rows
    // really differ, so applying an unchanged filter again does not mark them.
    const std::vector<Interval> before = lines.rows;
    set_lines_hidden(lines.rows, lines.row_index, ascending);
    // Which rows are hidden changes what SUBTOTAL and AGGREGATE give.
    if (lines.rows != before) set_formula_values_stale(true);
}

}  // namespace vm
