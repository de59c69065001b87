// Pending style edits, style copies, number formats, sizes and hidden lines.
#include <algorithm>

#include "types/number_format.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "types/deadline.h"
#include "vm/model/staged_changes.h"
#include "vm/model/visible.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

template <typename T>
void take(std::optional<T>& into, const std::optional<T>& later) {
    if (later) into = later;
}

}  // namespace

void FontEdit::merge_from(const FontEdit& later) {
    take(bold, later.bold);
    take(italic, later.italic);
    take(underline, later.underline);
    take(strike, later.strike);
    take(size, later.size);
    take(color, later.color);
    take(name, later.name);
}

void BorderEdit::merge_from(const BorderEdit& later) {
    take(left, later.left);
    take(right, later.right);
    take(top, later.top);
    take(bottom, later.bottom);
    take(diagonal, later.diagonal);
}

void AlignmentEdit::merge_from(const AlignmentEdit& later) {
    take(horizontal, later.horizontal);
    take(vertical, later.vertical);
    take(wrap_text, later.wrap_text);
    take(indent, later.indent);
}

void merge_style_attr_edit(StyleAttrEdit& into, const StyleAttrEdit& later) {
    if (later.font) {
        if (!into.font) into.font = FontEdit{};
        into.font->merge_from(*later.font);
    }
    if (later.border) {
        if (!into.border) into.border = BorderEdit{};
        into.border->merge_from(*later.border);
    }
    if (later.alignment) {
        if (!into.alignment) into.alignment = AlignmentEdit{};
        into.alignment->merge_from(*later.alignment);
    }
    if (later.fill) into.fill = later.fill;
    if (later.named_style) into.named_style = later.named_style;
    if (later.protection) {
        if (!into.protection) into.protection = ProtectionEdit{};
        if (later.protection->locked) into.protection->locked = later.protection->locked;
        if (later.protection->hidden) into.protection->hidden = later.protection->hidden;
    }
}

namespace {

// Per-cell records are kept one entry per cell, so the areas of one edit,
// found together before any changes, are bounded like any other cell write.
verdamo_types::Status check_cell_count(std::span<const Rect> areas, std::optional<uint64_t> max_cells,
                                       std::string_view what) {
    uint64_t n = 0;
    for (const Rect& r : areas) n += rect_cells(r);  // at most 2^34 each: no wrap
    const uint64_t limit = max_cells.value_or(MAX_READ_CELLS);
    if (n > limit) return failf(limits::RANGE_OPERATION_CELLS.message, what, n, limit);
    return {};
}

// Gives every cell of the areas in `per_sheet[key]` the record `value_for`
// makes of the one it has (null for none), with `changes`; a cell of two
// areas takes it once. What changes is found here,
// a unit of the running job's work every 1,024 cells, with the new records
// made aside: a stop leaves everything as it was. Making the changes then
// alters the records found and splices the new ones in, with nothing left to
// stop.
template <typename PS, typename F>
Status stage_block(PS& per_sheet, const std::string& key, std::span<const Rect> areas, F value_for,
                   StagedChanges& changes) {
    using Map = typename PS::mapped_type;
    auto sheet = per_sheet.find(key);
    Map* m = sheet == per_sheet.end() ? nullptr : &sheet->second;
    struct Found {
        // Records that change, with what they become; one already right is
        // left alone.
        std::vector<std::pair<typename Map::iterator, typename Map::mapped_type>> old;
        Map fresh;
    };
    auto found = std::make_shared<Found>();
    uint64_t n = 0;
    for (const Rect& r : areas) {
        for (uint64_t row = r.first_row; r.first_col <= r.last_col && row <= r.last_row; ++row) {
            auto it = m ? m->lower_bound(CellPos{uint32_t(row), r.first_col}) : typename Map::iterator();
            for (uint64_t col = r.first_col; col <= r.last_col; ++col) {
                VD_CHECK(verdamo_types::work_tick_at(n++));
                const CellPos p{uint32_t(row), uint32_t(col)};
                if (m && it != m->end() && it->first == p) {
                    auto now = value_for(&it->second);
                    if (!(now == it->second)) found->old.emplace_back(it, std::move(now));
                    ++it;
                } else {
                    found->fresh.emplace_hint(found->fresh.end(), p, value_for(nullptr));
                }
            }
        }
        // Areas of one cell each: the walk over them is work too.
        VD_CHECK(verdamo_types::work_tick_at(n++));
    }
    changes.then([&per_sheet, key, found] {
        for (auto& [it, now] : found->old) it->second = std::move(now);
        if (found->fresh.empty()) return;
        Map& into = per_sheet[key];
        // Each goes just before the first record past it, which stays the
        // place for the next one until that one lies beyond it.
        auto hint = into.begin();
        while (!found->fresh.empty()) {
            auto node = found->fresh.extract(found->fresh.begin());
            if (hint != into.end() && hint->first < node.key()) hint = into.lower_bound(node.key());
            into.insert(hint, std::move(node));
        }
    });
    return {};
}

template <typename PS, typename F>
Status set_block(PS& per_sheet, const std::string& key, const Rect& r, F value_for) {
    StagedChanges changes;
    VD_CHECK(stage_block(per_sheet, key, std::span<const Rect>(&r, 1), std::move(value_for), changes));
    const verdamo_types::CommitScope finishing;
    changes.make();
    return {};
}

}  // namespace

Status Vm::set_style_on_sheet(const std::string& key, Rect rect, const StyleAttrEdit& edit) {
    VD_CHECK(check_cell_count({&rect, 1}, max_cells, "style"));
    return set_block(cell_style_edits, key, rect, [edit](const StyleAttrEdit* was) {
        StyleAttrEdit e = was ? *was : StyleAttrEdit{};
        merge_style_attr_edit(e, edit);
        return e;
    });
}

Status Vm::copy_style_on_sheet(const std::string& key, uint32_t source_row, uint32_t source_col, Rect dest) {
    VD_CHECK(check_cell_count({&dest, 1}, max_cells, "style"));
    return set_block(style_copies, key, dest, [source_row, source_col](const CellPos*) {
        return CellPos{source_row, source_col};
    });
}

Status Vm::set_number_format_on_sheet(const std::string& key, Rect rect, const std::string& code) {
    return set_number_format_on_areas(key, std::span<const Rect>(&rect, 1), code);
}

Status Vm::set_number_format_on_areas(const std::string& key, std::span<const Rect> areas, const std::string& code) {
    // Read as TEXT and a cell's display read it, so no code is kept that
    // shows nothing here and that a file's reader repairs or refuses.
    VD_CHECK(verdamo_types::check_number_format_code(code));
    VD_CHECK(check_cell_count(areas, max_cells, "format"));
    // Both records or neither: found for both (every area) before either changes.
    StagedChanges changes;
    auto same = [code](const std::string*) { return code; };
    VD_CHECK(stage_block(number_formats, key, areas, same, changes));
    VD_CHECK(stage_block(number_format_edits, key, areas, same, changes));
    const verdamo_types::CommitScope finishing;
    changes.make();
    for (const Rect& rect : areas) forget_number_formats_in_history(key, rect);
    return {};
}

std::optional<std::string> Vm::get_cell_number_format(uint32_t row, uint32_t col) const {
    auto it = number_formats.find(active_sheet());
    if (it == number_formats.end()) return std::nullopt;
    auto f = it->second.find(CellPos{row, col});
    if (f == it->second.end()) return std::nullopt;
    return f->second;
}

void Vm::set_row_style_on_sheet(const std::string& key, uint32_t row, const StyleAttrEdit& edit) {
    merge_style_attr_edit(row_style_edits[key][row], edit);
}

void Vm::set_column_style_on_sheet(const std::string& key, uint32_t col, const StyleAttrEdit& edit) {
    merge_style_attr_edit(column_style_edits[key][col], edit);
}

std::optional<double> Vm::row_height_on_sheet(const std::string& key, uint32_t row) const {
    auto it = row_heights.find(key);
    if (it == row_heights.end()) return std::nullopt;
    auto h = it->second.find(row);
    if (h == it->second.end()) return std::nullopt;
    return h->second.height;
}

std::optional<double> Vm::column_width_on_sheet(const std::string& key, uint32_t col) const {
    auto it = column_widths.find(key);
    if (it == column_widths.end()) return std::nullopt;
    for (const auto& [first, last, width] : it->second) {
        if (first <= col && col <= last) return width.width;
    }
    return std::nullopt;
}

std::vector<uint32_t> Vm::hidden_rows_on_sheet(const std::string& key) const {
    auto it = hidden_lines.find(key);
    return it == hidden_lines.end() ? std::vector<uint32_t>{} : expand_runs(it->second.rows);
}

std::vector<uint32_t> Vm::hidden_columns_on_sheet(const std::string& key) const {
    auto it = hidden_lines.find(key);
    return it == hidden_lines.end() ? std::vector<uint32_t>{} : expand_runs(it->second.cols);
}

void Vm::set_row_hidden_on_sheet(const std::string& key, uint32_t row, bool hidden) {
    // Which rows are hidden changes what SUBTOTAL and AGGREGATE give.
    if (hidden) {
        SheetVisibility& v = hidden_lines[key];
        if (line_hidden(v.rows, v.row_index, row)) return;
        hide_line(v.rows, v.row_index, row);
        set_formula_values_stale(true);
    } else if (auto it = hidden_lines.find(key); it != hidden_lines.end()) {
        if (!line_hidden(it->second.rows, it->second.row_index, row)) return;
        show_line(it->second.rows, it->second.row_index, row);
        set_formula_values_stale(true);
    }
}

void Vm::set_column_hidden_on_sheet(const std::string& key, uint32_t col, bool hidden) {
    if (hidden) {
        SheetVisibility& v = hidden_lines[key];
        hide_line(v.cols, v.col_index, col);
    } else if (auto it = hidden_lines.find(key); it != hidden_lines.end()) {
        show_line(it->second.cols, it->second.col_index, col);
    }
}

}  // namespace vm
