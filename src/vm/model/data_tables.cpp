/*
 * Carries data tables through edits that move cells, and tells beforehand whether a block move
 * would cut a table or land one on another. The two functions that move tables copy each
 * definition, adjust the copy and return a new map, so the map passed in stays as it was. Both
 * hand follow_inputs a rule for where one cell goes, and it rewrites or flags the input cells by
 * that rule. The move itself tests for neither a cut nor an overlap; the two queries at the end
 * answer for those.
 */
#include "vm/model/data_tables.h"

#include <string>
#include <string_view>
#include <utility>

#include "reader/text_util.h"
#include "types/address.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/structural.h"

namespace vm {

namespace {

// The input cells' attributes, each with its deletion flag.
constexpr std::pair<std::string_view, std::string_view> INPUTS[] = {{"r1", "del1"}, {"r2", "del2"}};

// The pointer leads into d.attributes, so it must not be used once an attribute has been added.
std::string* attribute(reader::DataTableDef& d, std::string_view name) {
    for (auto& [n, v] : d.attributes)
        if (n == name) return &v;
    return nullptr;
}

// Each input cell goes where `where` sends it; one with nowhere to go is
// marked deleted and keeps its text. One that is no cell address stays.
template <typename F>
void follow_inputs(reader::DataTableDef& d, F&& where) {
    for (const auto& [cell, deleted] : INPUTS) {
        std::string* v = attribute(d, cell);
        if (!v) continue;
        auto a = verdamo_types::parse_cell_addr(reader::uws_trim(*v));
        if (!a || a->row == 0 || a->col == 0) continue;
        std::optional<CellPos> to = where(CellPos{a->row, a->col});
        // A target beyond the last row or column counts as nowhere to go, so the input is flagged
        // as deleted rather than given an address off the sheet.
        if (to && (to->first > verdamo_types::MAX_ROWS || to->second > verdamo_types::MAX_COLS)) to.reset();
        if (to) {
            // The text is rewritten only when the cell really moved; otherwise it stays exactly as
            // it was written.
            if (*to != CellPos{a->row, a->col}) *v = verdamo_types::cell_a1(to->first, to->second);
        } else if (std::string* flag = attribute(d, deleted)) {
            *flag = "1";
        } else {
            d.attributes.emplace_back(std::string(deleted), "1");
        }
    }
}

// Sums are taken in 64 bits so that a negative shift works: row 5 with dr -3 gives 2. The result
// goes back to unsigned, so the shift must keep every corner on the sheet.
Rect shifted_rect(const Rect& r, int64_t dr, int64_t dc) {
    return Rect{uint32_t(int64_t(r.first_row) + dr), uint32_t(int64_t(r.first_col) + dc),
                uint32_t(int64_t(r.last_row) + dr), uint32_t(int64_t(r.last_col) + dc)};
}

}  // namespace

DataTables shift_data_tables(const DataTables& tables, formula::rewrite::Axis axis,
                             const formula::rewrite::StructuralEdit& edit, const Rect* reach) {
    // Cells outside the reach stay put; without a reach the edit applies to every cell.
    auto cell = [&](CellPos p) -> std::optional<CellPos> {
        if (reach && !rect_holds(*reach, p.first, p.second)) return p;
        return map_cell(p, axis, edit);
    };
    DataTables out;
    for (const auto& [anchor, def] : tables) {
        reader::DataTableDef d = def;
        if (!reach || rects_intersect(d.ref, *reach)) {
            std::optional<Rect> ref = map_rect(d.ref, axis, edit);
            if (!ref) continue;
            d.ref = *ref;
        }
        follow_inputs(d, cell);
        const std::optional<CellPos> at = cell(anchor);
        // d.ref has been mapped by now, so the fallback anchor is the range's first cell after the
        // edit, not before it.
        out.insert_or_assign(at ? *at : CellPos{d.ref.first_row, d.ref.first_col}, std::move(d));
    }
    return out;
}

DataTables move_data_tables(const DataTables& tables, const Rect& source, int64_t dr, int64_t dc) {
    auto moved = [&](CellPos p) { return CellPos{uint32_t(int64_t(p.first) + dr), uint32_t(int64_t(p.second) + dc)}; };
    const Rect landing{uint32_t(int64_t(source.first_row) + dr), uint32_t(int64_t(source.first_col) + dc),
                       uint32_t(int64_t(source.last_row) + dr), uint32_t(int64_t(source.last_col) + dc)};
    DataTables staying, going;
    for (const auto& [anchor, def] : tables) {
        reader::DataTableDef d = def;
        // Inputs follow for tables that stay as well: with B2 inside the source and a move by (3,
        // 1), the input becomes C5 wherever its table is.
        follow_inputs(d, [&](CellPos p) -> std::optional<CellPos> {
            return rect_holds(source, p.first, p.second) ? moved(p) : p;
        });
        // A table travels only if both its range and its anchor lie inside the source;
        // data_table_overlap_after_move repeats this test and the landing test below, so the three
        // must agree.
        if (rect_within(d.ref, source) && rect_holds(source, anchor.first, anchor.second)) {
            d.ref = Rect{moved({d.ref.first_row, d.ref.first_col}).first, moved({d.ref.first_row, d.ref.first_col}).second,
                         moved({d.ref.last_row, d.ref.last_col}).first, moved({d.ref.last_row, d.ref.last_col}).second};
            going.insert_or_assign(moved(anchor), std::move(d));
        } else if (!rect_holds(landing, anchor.first, anchor.second)) {
            staying.insert_or_assign(anchor, std::move(d));
        }
    }
    // No entry is overwritten here: carried anchors fall inside the landing area, and tables that
    // stay have theirs outside it.
    for (auto& [anchor, d] : going) staying.insert_or_assign(anchor, std::move(d));
    return staying;
}

// Staying tables anchored in the landing area are passed over, since the move drops them. For
// B2:C3 moved by (0, 3) the range lands on E2:F3, so a table at D1:E2 anchored at D1 is reported
// for sharing E2. The first range returned is the one before the move.
std::optional<std::pair<Rect, Rect>> data_table_overlap_after_move(const DataTables& tables, const Rect& source,
                                                                   int64_t dr, int64_t dc) {
    const Rect landing = shifted_rect(source, dr, dc);
    auto going = [&](const CellPos& anchor, const reader::DataTableDef& d) {
        return rect_within(d.ref, source) && rect_holds(source, anchor.first, anchor.second);
    };
    for (const auto& [anchor, moved] : tables) {
        if (!going(anchor, moved)) continue;
        const Rect to = shifted_rect(moved.ref, dr, dc);
        for (const auto& [other_anchor, other] : tables)
            if (!going(other_anchor, other) && !rect_holds(landing, other_anchor.first, other_anchor.second) &&
                rects_intersect(to, other.ref))
                return std::pair{moved.ref, other.ref};
    }
    return std::nullopt;
}

// With source A1:C5, a table at B4:C8 is cut, while one wholly inside or wholly outside is not.
// The result points into `tables`.
const reader::DataTableDef* data_table_cut_by(const DataTables& tables, const Rect& source) {
    for (const auto& [anchor, d] : tables)
        if (rects_intersect(d.ref, source) && !rect_within(d.ref, source)) return &d;
    return nullptr;
}

}  // namespace vm
