// GETPIVOTDATA: one value read out of a pivot layout standing in the sheet as
// plain cells, found by its data field header and (field, item) pairs within
// a 256-row by 64-column window from the anchor.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "formula/eval/dispatch.h"
#include "formula/eval/reference.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/arrays.h"
#include "formula/pivot_layout.h"
#include "types/address.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using formula::PivotLayout;
using formula::PivotLine;

namespace {

constexpr uint64_t WINDOW_ROWS = 256, WINDOW_COLS = 64;
constexpr uint64_t LAST_ROW = verdamo_types::MAX_ROWS - 1, LAST_COL = verdamo_types::MAX_COLS - 1;

struct Window {
    uint32_t r0, c0, r1, c1;  // inclusive bounds, stopping at the largest row or column
};

const Variant* cell_at(const CellMap& cells, uint32_t r, uint32_t c) {
    const auto* content = cells.find(r, c);
    return content ? &content->value : nullptr;
}

// The cell's text, when it holds one.
const std::string* text_at(const CellMap& cells, uint32_t r, uint32_t c) {
    const Variant* v = cell_at(cells, r, c);
    return v && v->is_str() ? &v->as_str() : nullptr;
}

// A cell equals an item as variant_eq compares them (a missing cell reads as
// Empty).
bool item_matches(const CellMap& cells, uint32_t r, uint32_t c, const Variant& item) {
    const Variant* v = cell_at(cells, r, c);
    static const Variant empty;
    return variant_eq(v ? *v : empty, item);
}

// A header naming the data field (`field` folded by fold_key): the field
// alone or after "sum of " and the like, ignoring surrounding white space
// and letter case as "=" does.
bool names_data_field(std::string_view header, std::string_view field) {
    static constexpr std::array<std::string_view, 6> PREFIXES = {"sum of ",     "count of ",   "min of ",
                                                                 "max of ",     "average of ", "product of "};
    const std::string h = verdamo_types::fold_key(verdamo_types::trim_ws(header));
    if (h == field) return true;
    for (auto p : PREFIXES)
        if (h.size() == p.size() + field.size() && h.starts_with(p) && h.ends_with(field)) return true;
    return false;
}

// A cell's text, so it is "Grand Total" as = decides, whatever its letter case.
bool is_grand_total(const std::string* s) { return s && verdamo_types::same_text(*s, "Grand Total"); }

// The trimmed text of a name argument; nothing (#VALUE!) when it is no text
// or blank.
Result<std::optional<std::string>> name_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    if (!v.is_str()) return std::optional<std::string>();
    const std::string_view t = verdamo_types::trim_ws(v.as_str());
    if (t.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(t));
}

// One axis (the rows or the columns) of a loaded pivot table's body: each
// line with the items it stands for, read from the labels in the sheet, so
// a compact layout, whose one label column is headed "Row Labels", is read
// by its fields all the same.
struct AxisLine {
    PivotLine::Kind kind;
    uint32_t depth;       // how many fields, outermost first, the line names
    uint32_t data_field;  // among several data fields, the one it shows
    uint32_t at;          // its row (column)
    std::vector<const Variant*> path;  // a label per field named; null where none is shown
};

std::vector<AxisLine> axis_lines(const CellMap& cells, const PivotLayout& p, bool rows) {
    const std::vector<PivotLine>& lines = rows ? p.row_lines : p.col_lines;
    const size_t n = (rows ? p.row_fields : p.col_fields).size();
    const verdamo_types::Rect& loc = p.location;
    // The label columns of the rows: one in a compact layout, one per field
    // in the others.
    const uint32_t label_cols = std::max<uint32_t>(p.first_data_col, 1);
    std::vector<AxisLine> out;
    std::vector<const Variant*> cur(n, nullptr);
    for (size_t i = 0; i < lines.size(); ++i) {
        const PivotLine& l = lines[i];
        const uint64_t at = rows ? uint64_t(loc.first_row) + p.first_data_row + i
                                 : uint64_t(loc.first_col) + p.first_data_col + i;
        if (at > (rows ? loc.last_row : loc.last_col)) break;
        const uint32_t repeated = uint32_t(std::min<uint64_t>(l.repeated, n));
        uint32_t depth = uint32_t(std::min<uint64_t>(uint64_t(l.repeated) + l.items, n));
        if (l.kind == PivotLine::Kind::Subtotal) {
            // Its label reads "Item Total": the item is the one its group began with.
            depth = std::min<uint32_t>(repeated + 1, uint32_t(n));
        } else if (l.kind == PivotLine::Kind::Data) {
            for (uint32_t j = repeated; j < depth; ++j) {
                const uint64_t r = rows ? at : uint64_t(loc.first_row) + p.first_header_row + j;
                const uint64_t c = rows ? uint64_t(loc.first_col) + std::min(j, label_cols - 1) : at;
                // Several fields named in one label column: only the last one shows.
                const bool shown = !rows || label_cols > 1 || j + 1 == depth;
                cur[j] = shown && r <= LAST_ROW && c <= LAST_COL ? cell_at(cells, uint32_t(r), uint32_t(c)) : nullptr;
                static const Variant EMPTY;
                if (shown && !cur[j]) cur[j] = &EMPTY;
            }
        }
        out.push_back({l.kind, depth, l.data_field, uint32_t(at), std::vector<const Variant*>(cur.begin(), cur.begin() + depth)});
    }
    return out;
}

// What a GETPIVOTDATA call asks of one field of an axis: an item, or the
// data field itself where the data fields form a field of their own.
struct Ask {
    enum class Kind : uint8_t { None, Item, Data } kind = Kind::None;
    Variant item;
};

// The line showing the asked items, outermost first (a subtotal line before
// an item's own where both name them); the grand total line (of the data
// field asked, where there are several) when no item is asked; none when the
// asked fields leave an outer one out.
std::optional<uint32_t> find_line(const std::vector<AxisLine>& lines, const std::vector<Ask>& asked,
                                  std::string_view field_key, std::optional<size_t> data_index, size_t data_count) {
    const bool items = std::any_of(asked.begin(), asked.end(), [](const Ask& a) { return a.kind == Ask::Kind::Item; });
    if (!items)
        for (const AxisLine& l : lines)
            if (l.kind == PivotLine::Kind::Grand && (data_count <= 1 || !data_index || l.data_field == *data_index))
                return l.at;
    size_t m = asked.size();
    while (m > 0 && asked[m - 1].kind == Ask::Kind::None) --m;
    if (m == 0) return std::nullopt;
    for (size_t j = 0; j < m; ++j)
        if (asked[j].kind == Ask::Kind::None) return std::nullopt;
    auto holds = [&](const Variant* label, const Ask& a) {
        if (!label) return false;
        if (a.kind == Ask::Kind::Data) return label->is_str() && names_data_field(label->as_str(), field_key);
        return variant_eq(*label, a.item);
    };
    std::optional<uint32_t> data_line;
    for (const AxisLine& l : lines) {
        if (l.depth != m || (l.kind != PivotLine::Kind::Data && l.kind != PivotLine::Kind::Subtotal)) continue;
        bool all = true;
        for (size_t j = 0; j < m && all; ++j) all = holds(l.path[j], asked[j]);
        if (!all) continue;
        if (l.kind == PivotLine::Kind::Subtotal) return l.at;
        if (!data_line) data_line = l.at;
    }
    return data_line;
}

// The position of a field among an axis's fields, by name ignoring case as
// "=" does.
std::optional<size_t> field_level(const std::vector<std::optional<std::string>>& fields, std::string_view name) {
    for (size_t j = 0; j < fields.size(); ++j)
        if (fields[j] && verdamo_types::same_text(*fields[j], name)) return j;
    return std::nullopt;
}

Result<Variant> func_getpivotdata(const CallContext& ctx) {
    const size_t n = ctx.argc();
    if (n % 2 != 0 || n < 2 || n > 254) return fail("GETPIVOTDATA requires 2 to 254 arguments with field/item pairs");
    const auto data_field = VD_TRY(name_arg(ctx, 0));
    if (!data_field) return Variant::error(ExcelError::Value);
    const std::string field_key = verdamo_types::fold_key(*data_field);

    // The anchor: a reference's first cell, on its sheet; any cell of a
    // loaded pivot table stands for that table's corner.
    const AreaArg anchor = VD_TRY(area_arg(ctx.arg(1), ctx.cells));
    if (!anchor.is_area()) return Variant::error(ExcelError::Ref);
    uint32_t r0 = anchor.area->top, c0 = anchor.area->left;
    const WorkbookView* book = eval_env().book;
    const PivotLayout* pivot = book ? book->pivot_at(anchor.area->sheet, r0, c0) : nullptr;
    if (pivot) r0 = pivot->location.first_row, c0 = pivot->location.first_col;
    const Window w{r0, c0, uint32_t(std::min<uint64_t>(uint64_t(r0) + WINDOW_ROWS - 1, LAST_ROW)),
                   uint32_t(std::min<uint64_t>(uint64_t(c0) + WINDOW_COLS - 1, LAST_COL))};
    const CellMap& cells = *anchor.area->cells;

    // Where the data fields are a field of an axis ("Values"), that field
    // is asked for the data field named.
    std::vector<Ask> row_ask, col_ask;
    std::optional<size_t> data_index;
    bool data_level = false;
    if (pivot) {
        row_ask.resize(pivot->row_fields.size());
        col_ask.resize(pivot->col_fields.size());
        for (size_t j = 0; j < pivot->row_fields.size(); ++j)
            if (!pivot->row_fields[j]) row_ask[j].kind = Ask::Kind::Data, data_level = true;
        for (size_t j = 0; j < pivot->col_fields.size(); ++j)
            if (!pivot->col_fields[j]) col_ask[j].kind = Ask::Kind::Data, data_level = true;
        for (size_t i = 0; i < pivot->data_fields.size() && !data_index; ++i)
            if (names_data_field(pivot->data_fields[i], field_key)) data_index = i;
    }

    std::optional<uint32_t> dc;
    for (uint64_t c = w.c0; c <= w.c1 && !dc; ++c)
        if (const auto* t = text_at(cells, w.r0, uint32_t(c)); t && names_data_field(*t, field_key)) dc = uint32_t(c);
    if (!dc && !(data_level && data_index)) return Variant::error(ExcelError::Ref);

    std::optional<uint32_t> row, col;
    bool row_asked = false, col_asked = false;
    for (size_t p = 2; p < n; p += 2) {
        const auto field = VD_TRY(name_arg(ctx, p));
        if (!field) return Variant::error(ExcelError::Value);
        const Variant item = VD_TRY(ctx.eval(p + 1));

        std::optional<std::pair<uint32_t, uint32_t>> header;
        for (uint64_t r = w.r0; r <= w.r1 && !header; ++r)
            for (uint64_t c = w.c0; c <= w.c1 && !header; ++c)
                if (const auto* t = text_at(cells, uint32_t(r), uint32_t(c));
                    t && verdamo_types::same_text(*t, *field))
                    header = std::make_pair(uint32_t(r), uint32_t(c));
        if (!header && pivot) {
            // A field whose header the layout does not show ("Row Labels"):
            // the pivot table's own fields say which axis it is on.
            if (auto j = field_level(pivot->row_fields, *field)) {
                row_ask[*j] = {Ask::Kind::Item, item};
                row_asked = true;
                continue;
            }
            if (auto j = field_level(pivot->col_fields, *field)) {
                col_ask[*j] = {Ask::Kind::Item, item};
                col_asked = true;
                continue;
            }
        }
        if (!header) return Variant::error(ExcelError::Ref);
        const auto [fr, fc] = *header;

        std::optional<uint32_t> below, right;
        for (uint64_t r = uint64_t(fr) + 1; r <= w.r1 && !below; ++r)
            if (item_matches(cells, uint32_t(r), fc, item)) below = uint32_t(r);
        for (uint64_t c = uint64_t(fc) + 1; c <= w.c1 && !right; ++c)
            if (item_matches(cells, fr, uint32_t(c), item)) right = uint32_t(c);
        if (!below && !right) return Variant::error(ExcelError::Ref);
        if (below) {
            if (row && *row != *below) return Variant::error(ExcelError::Ref);
            row = below;
        }
        if (right) {
            if (col && *col != *right) return Variant::error(ExcelError::Ref);
            if (*right != dc) col = right;
        }
    }

    // The pivot table's lines settle an axis it has fields on: the line of
    // the items asked, or its grand total.
    const bool by_cells_row = row.has_value();
    if (pivot) {
        auto settle = [&](bool rows, const std::vector<Ask>& asked, bool any_asked, std::optional<uint32_t>& at) {
            if (asked.empty() || (!any_asked && at)) return true;
            const auto found = find_line(axis_lines(cells, *pivot, rows), asked, field_key, data_index,
                                         pivot->data_fields.size());
            if (!found) return !any_asked;  // no grand total line: as the cells show it
            if (at && *at != *found) return false;
            at = found;
            return true;
        };
        if (!settle(true, row_ask, row_asked, row) || !settle(false, col_ask, col_asked, col))
            return Variant::error(ExcelError::Ref);
    }

    uint32_t result_row;
    if (row) {
        result_row = *row;
    } else {
        std::optional<uint32_t> gr;
        for (uint64_t r = uint64_t(w.r0) + 1; r <= w.r1 && !gr; ++r)
            if (is_grand_total(text_at(cells, uint32_t(r), w.c0))) gr = uint32_t(r);
        if (!gr) return fail("GETPIVOTDATA: Grand Total is not visible");
        result_row = *gr;
    }
    std::optional<uint32_t> result_col = col;
    if (!result_col && !by_cells_row && !(pivot && row)) {
        for (uint64_t c = w.c0; c <= w.c1 && !result_col; ++c)
            if (is_grand_total(text_at(cells, w.r0, uint32_t(c)))) result_col = uint32_t(c);
    }
    if (!result_col) result_col = dc;
    if (!result_col) return Variant::error(ExcelError::Ref);
    const Variant* v = cell_at(cells, result_row, *result_col);
    return v ? *v : Variant();
}

}  // namespace

void register_arrays_pivotdata_functions(Registry& r) { r.add(Op::Getpivotdata, func_getpivotdata); }

}  // namespace formula::eval
