// Row and column insertion and deletion: the line rules and the edit itself,
// which moves the cells and every record keyed by a line, a cell or a range.
#include "vm/model/structural.h"

#include <algorithm>

#include <fmt/format.h>

#include "formula/stored_tables.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "types/limits.h"
#include "types/unicode.h"
#include "vm/model/data_tables.h"
#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/staged_changes.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::starts_with_equals;

using formula::rewrite::Rewrite;
using verdamo_types::failf;
using verdamo_types::Status;

// ---- Line rules ----

std::string edited_lines(Axis axis, const StructuralEdit& edit) {
    const uint64_t last = uint64_t(edit.at) + edit.count - 1;
    if (axis == Axis::Rows) return fmt::format("rows {}:{}", edit.at, last);
    auto letters = [](uint64_t c) { return reader::col_letters(uint32_t(std::min<uint64_t>(c, UINT32_MAX))); };
    return fmt::format("columns {}:{}", letters(edit.at), letters(last));
}

std::optional<uint32_t> map_line(uint32_t p, const StructuralEdit& edit) {
    const uint64_t at = edit.at, count = edit.count, v = p;
    if (v < at) return p;
    if (edit.insert) return static_cast<uint32_t>(v + count);
    if (v < at + count) return std::nullopt;
    return static_cast<uint32_t>(v - count);
}

std::optional<std::pair<uint32_t, uint32_t>> map_span(uint32_t s, uint32_t e, const StructuralEdit& edit) {
    const int64_t at = edit.at, count = edit.count;
    int64_t ns = s, ne = e;
    if (edit.insert) {
        if (ns >= at) ns += count;
        if (ne >= at) ne += count;
    } else {
        ns = ns < at ? ns : (ns < at + count ? at : ns - count);
        ne = ne < at ? ne : (ne < at + count ? at - 1 : ne - count);
        if (ne < ns) return std::nullopt;
    }
    return std::make_pair(static_cast<uint32_t>(ns), static_cast<uint32_t>(ne));
}

std::optional<Rect> map_rect(const Rect& r, Axis axis, const StructuralEdit& edit) {
    const bool rows = axis == Axis::Rows;
    const uint32_t a = rows ? r.first_row : r.first_col;
    const uint32_t b = rows ? r.last_row : r.last_col;
    auto span = map_span(std::min(a, b), std::max(a, b), edit);
    if (!span) return std::nullopt;
    const uint32_t na = a <= b ? span->first : span->second;
    const uint32_t nb = a <= b ? span->second : span->first;
    Rect out = r;
    (rows ? out.first_row : out.first_col) = na;
    (rows ? out.last_row : out.last_col) = nb;
    return out;
}

std::optional<Rect> map_list_rect(const Rect& r, Axis axis, const StructuralEdit& edit) {
    const bool rows = axis == Axis::Rows;
    const uint32_t limit = rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS;
    const uint32_t lo = std::min(rows ? r.first_row : r.first_col, rows ? r.last_row : r.last_col);
    const uint32_t hi = std::max(rows ? r.first_row : r.first_col, rows ? r.last_row : r.last_col);
    if (lo == 1 && hi == limit) return r;
    auto out = map_rect(r, axis, edit);
    if (out && edit.insert && hi == limit) {
        // Its end went past the edge with the lines after it: back to the edge.
        uint32_t& a = rows ? out->first_row : out->first_col;
        uint32_t& b = rows ? out->last_row : out->last_col;
        (a <= b ? b : a) = limit;
    }
    return out;
}

std::optional<CellPos> map_cell(CellPos p, Axis axis, const StructuralEdit& edit) {
    const bool rows = axis == Axis::Rows;
    auto line = map_line(rows ? p.first : p.second, edit);
    if (!line) return std::nullopt;
    return rows ? CellPos{*line, p.second} : CellPos{p.first, *line};
}

namespace {

// With a band, a cell outside it stays where it is (Band).
std::optional<CellPos> map_cell_in(CellPos p, Axis axis, const StructuralEdit& edit, const formula::rewrite::Band* band) {
    if (band) {
        const bool rows = axis == Axis::Rows;
        const uint32_t across = rows ? p.second : p.first, along = rows ? p.first : p.second;
        if (across < band->first || across > band->last || along > band->stop) return p;
    }
    return map_cell(p, axis, edit);
}

// The keyed records of a map under the edit, into `out`: a unit of the
// running job's work every 1,024 records. Keys keep their order under a
// whole-line edit, so each lands at the end.
template <typename V>
Status shift_cell_keyed(const std::map<CellPos, V>& m, Axis axis, const StructuralEdit& edit,
                        const formula::rewrite::Band* band, std::map<CellPos, V>& out) {
    uint64_t i = 0;
    for (const auto& [pos, v] : m) {
        VD_CHECK(verdamo_types::work_tick_at(i++));
        if (auto np = map_cell_in(pos, axis, edit, band)) out.emplace_hint(out.end(), *np, v);
    }
    return {};
}

template <typename V>
Status shift_line_keyed(const std::map<uint32_t, V>& m, const StructuralEdit& edit, std::map<uint32_t, V>& out) {
    uint64_t i = 0;
    for (const auto& [line, v] : m) {
        VD_CHECK(verdamo_types::work_tick_at(i++));
        if (auto nl = map_line(line, edit)) out.emplace_hint(out.end(), *nl, v);
    }
    return {};
}

// Stages `m` of `per_sheet[key]`, when there is one, shifted by `shift`
// (which fills a new container from the old).
template <typename PS, typename F>
Status stage_shifted(PS& per_sheet, const std::string& key, StagedChanges& changes, F&& shift) {
    auto it = per_sheet.find(key);
    if (it == per_sheet.end()) return {};
    typename PS::mapped_type out;
    VD_CHECK(shift(std::as_const(it->second), out));
    changes.replace(it->second, std::move(out));
    return {};
}

// Runs of columns (first, last, value). A run reaching the grid's last line
// means "to the end", so an insertion keeps it there instead of pushing it off.
template <typename V>
void shift_runs(std::vector<std::tuple<uint32_t, uint32_t, V>>& runs, uint32_t limit, const StructuralEdit& edit) {
    std::vector<std::tuple<uint32_t, uint32_t, V>> out;
    out.reserve(runs.size());
    for (auto& [first, last, v] : runs) {
        auto span = map_span(first, last, edit);
        if (!span) continue;
        if (edit.insert && last == limit) span->second = std::max(span->first, limit);
        out.emplace_back(span->first, span->second, v);
    }
    runs = std::move(out);
}

void shift_intervals(std::vector<Interval>& list, uint32_t limit, const StructuralEdit& edit) {
    std::vector<Interval> out;
    out.reserve(list.size());
    for (const Interval& iv : list) {
        auto span = map_span(std::min(iv.start, iv.end), std::max(iv.start, iv.end), edit);
        if (!span) continue;
        if (edit.insert && std::max(iv.start, iv.end) == limit) span->second = std::max(span->first, limit);
        out.push_back(Interval{span->first, span->second});
    }
    list = std::move(out);
}

template <typename M>
M* find_in(PerSheet<M>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

uint32_t axis_limit(Axis axis) { return axis == Axis::Rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS; }

}  // namespace

std::map<CellPos, std::string> shift_keyed_cell_map(const std::map<CellPos, std::string>& m, Axis axis,
                                                    const StructuralEdit& edit) {
    std::map<CellPos, std::string> out;
    for (const auto& [pos, v] : m) {
        if (auto np = map_cell(pos, axis, edit)) out.emplace_hint(out.end(), *np, v);
    }
    return out;
}

std::map<CellPos, std::string> translate_keyed_cell_map(const std::map<CellPos, std::string>& m, const Rect& source,
                                                        int64_t row_offset, int64_t col_offset) {
    std::map<CellPos, std::string> out;
    std::vector<std::pair<CellPos, std::string>> moved;
    for (const auto& [pos, v] : m) {
        const bool inside = pos.first >= source.first_row && pos.first <= source.last_row &&
                            pos.second >= source.first_col && pos.second <= source.last_col;
        if (!inside) {
            out.emplace(pos, v);
            continue;
        }
        const uint32_t r = static_cast<uint32_t>(static_cast<uint64_t>(pos.first) + static_cast<uint64_t>(row_offset));
        const uint32_t c =
            static_cast<uint32_t>(static_cast<uint64_t>(pos.second) + static_cast<uint64_t>(col_offset));
        moved.emplace_back(CellPos{r, c}, v);
    }
    for (auto& [pos, v] : moved) out[pos] = std::move(v);
    return out;
}

// ---- The edit ----

Status Vm::insert_rows(uint32_t at, uint32_t count) { return insert_rows_on_sheet(active_sheet(), at, count); }
Status Vm::insert_cols(uint32_t at, uint32_t count) { return insert_cols_on_sheet(active_sheet(), at, count); }
Status Vm::delete_rows(uint32_t at, uint32_t count) { return delete_rows_on_sheet(active_sheet(), at, count); }
Status Vm::delete_cols(uint32_t at, uint32_t count) { return delete_cols_on_sheet(active_sheet(), at, count); }

Status Vm::insert_rows_on_sheet(std::string_view sheet, uint32_t at, uint32_t count) {
    return apply_structural_edit(verdamo_types::sheet_key(sheet), Axis::Rows, StructuralEdit{true, at, count});
}
Status Vm::insert_cols_on_sheet(std::string_view sheet, uint32_t at, uint32_t count) {
    return apply_structural_edit(verdamo_types::sheet_key(sheet), Axis::Columns, StructuralEdit{true, at, count});
}
Status Vm::delete_rows_on_sheet(std::string_view sheet, uint32_t at, uint32_t count) {
    return apply_structural_edit(verdamo_types::sheet_key(sheet), Axis::Rows, StructuralEdit{false, at, count});
}
Status Vm::delete_cols_on_sheet(std::string_view sheet, uint32_t at, uint32_t count) {
    return apply_structural_edit(verdamo_types::sheet_key(sheet), Axis::Columns, StructuralEdit{false, at, count});
}

Status Vm::check_insert_fits(const std::string& key, Axis axis, const StructuralEdit& edit) const {
    const bool rows = axis == Axis::Rows;
    const uint32_t limit = axis_limit(axis);
    uint64_t furthest = 0;  // the furthest line at or after `at` that moves
    // Each record a unit of the running job's work, 1,024 a tick; once it
    // stops, the rest is passed over.
    Status stopped;
    uint64_t seen = 0;
    auto line = [&](uint64_t l) {
        if (l >= edit.at) furthest = std::max(furthest, l);
        if ((++seen & (verdamo_types::WORK_UNIT_ELEMENTS - 1)) == 0 && stopped.ok()) stopped = verdamo_types::work_tick();
    };
    auto pos = [&](CellPos p) { line(rows ? p.first : p.second); };
    auto rect = [&](const Rect& r) {
        line(rows ? r.first_row : r.first_col);
        line(rows ? r.last_row : r.last_col);
    };
    // Runs that reach the last line are kept there; only their start moves.
    auto run = [&](uint32_t first, uint32_t last) {
        line(first);
        if (last != limit) line(last);
    };
    if (const CellMap* m = cells_by_key(key)) {
        // No cell lies beyond the map's bound: none to look at when even it fits.
        if (uint64_t(rows ? m->max_row() : m->max_col()) + edit.count > limit) {
            for (const CellEntry& e : *m) {
                line(rows ? e.row() : e.col());
                if (!stopped.ok()) return stopped;
            }
        }
    }
    auto each = [&](const auto& per_sheet, auto&& f) {
        if (auto it = per_sheet.find(key); it != per_sheet.end()) f(it->second);
    };
    each(merges, [&](const auto& list) {
        for (const auto& [a, b] : list) {
            pos(a);
            pos(b);
        }
    });
    each(array_formulas, [&](const auto& m) {
        for (const auto& [anchor, r] : m) {
            pos(anchor);
            rect(r);
        }
    });
    each(data_tables, [&](const auto& m) {
        for (const auto& [anchor, t] : m) {
            pos(anchor);
            rect(t.ref);
        }
    });
    each(tables, [&](const auto& list) {
        for (const reader::TableDef& t : list) {
            rect(t.ref);
            if (t.auto_filter_ref) rect(*t.auto_filter_ref);
        }
    });
    each(data_validations, [&](const auto& list) {
        for (const auto& rule : list) {
            for (const Rect& r : rule.sqref) {
                // Whole lines across the edit stay; one reaching the edge keeps there.
                const uint32_t lo = rows ? std::min(r.first_row, r.last_row) : std::min(r.first_col, r.last_col);
                const uint32_t hi = rows ? std::max(r.first_row, r.last_row) : std::max(r.first_col, r.last_col);
                if (lo != 1 || hi != limit) run(lo, hi);
            }
        }
    });
    each(autofilters, [&](const reader::AutoFilterDef& af) { rect(af.ref); });
    each(conditional_format_ranges, [&](const auto& blocks) {
        for (const auto& block : blocks) {
            for (const Rect& r : block) rect(r);
        }
    });
    each(comment_cells, [&](const auto& set) {
        for (CellPos p : set) pos(p);
    });
    each(hidden_lines, [&](const SheetVisibility& v) {
        for (const Interval& iv : rows ? v.rows : v.cols) run(std::min(iv.start, iv.end), std::max(iv.start, iv.end));
    });
    auto keyed = [&](const auto& per_sheet) {
        each(per_sheet, [&](const auto& m) {
            for (const auto& entry : m) pos(entry.first);
        });
    };
    keyed(cell_style_ids);
    keyed(number_formats);
    keyed(number_format_edits);
    keyed(cell_style_edits);
    each(style_copies, [&](const auto& m) {
        for (const auto& [dst, src] : m) {
            pos(dst);
            pos(src);
        }
    });
    auto lines = [&](const auto& per_sheet) {
        each(per_sheet, [&](const auto& m) {
            for (const auto& entry : m) line(entry.first);
        });
    };
    auto runs = [&](const auto& per_sheet) {
        each(per_sheet, [&](const auto& list) {
            for (const auto& r : list) run(std::get<0>(r), std::get<1>(r));
        });
    };
    if (rows) {
        lines(row_heights);
        lines(row_outlines);
        lines(row_style_ids);
        lines(row_style_edits);
    } else {
        runs(column_widths);
        runs(column_outlines);
        runs(column_style_ids);
        lines(column_style_edits);
    }
    if (const SpillMap* sm = spills(key)) {
        for (const auto& [anchor, r] : *sm) {
            const uint64_t first = rows ? r.top : r.left;
            const uint64_t n = rows ? r.rows : r.cols;
            line(first + (n ? n - 1 : 0));
        }
    }
    VD_CHECK(stopped);
    if (furthest && furthest + edit.count > limit) {
        return failf("cannot insert: content would move past {} {}", rows ? "row" : "column", limit);
    }
    return {};
}

Status Vm::stage_references_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                                const formula::rewrite::Band* band, StagedChanges& changes) {
    VD_CHECK(stage_name_rewrites_for_structural_edit(key, axis, edit, band, changes));
    VD_CHECK(stage_formula_rewrites_for_structural_edit(key, axis, edit, band, changes));
    return stage_validation_formulas_for_edit(*this, key, axis, edit, band, changes);
}

void Vm::follow_references_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                               const formula::rewrite::Band* band) {
    const verdamo_types::CommitScope finishing;
    StagedChanges changes;
    static_cast<void>(stage_references_for_structural_edit(key, axis, edit, band, changes));
    changes.make();
}

Status Vm::stage_formula_rewrites_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                                      const formula::rewrite::Band* band, StagedChanges& changes) {
    using Updates = std::vector<std::pair<size_t, std::string>>;
    for (auto& [sheet, cells] : st_.cells) {
        const bool own = sheet == key;
        const CellMap& map = cells;
        Updates updates;
        std::string scratch;
        for (size_t i = 0; i < map.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            const CellEntry& e = map.entry(i);
            if (!e.cell.formula) continue;
            // Another sheet's formula can reach the edited one only by name.
            if (!own && e.cell.formula.view(scratch).find('!') == std::string::npos) continue;
            // A parse and a rewrite: a unit of work of its own.
            VD_CHECK(verdamo_types::work_tick());
            auto r = formula::rewrite::shift_references(*e.cell.formula, sheet, key, axis, edit, band);
            if (!r.ok() || r->status != Rewrite::Status::Rewritten) continue;
            updates.emplace_back(i, starts_with_equals(*e.cell.formula) ? "=" + r->text : std::move(r->text));
        }
        if (updates.empty()) continue;
        // Entry numbers hold until the cells move, which comes after.
        changes.then([&cells, held = std::make_shared<Updates>(std::move(updates))] {
            for (auto& [i, text] : *held) cells.entry(i).cell.formula = std::move(text);
        });
    }
    return {};
}

Status Vm::stage_cells_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                           StagedChanges& changes) {
    auto it = st_.cells.find(key);
    if (it != st_.cells.end()) {
        const CellMap& old = it->second;
        std::vector<CellKey> to;
        to.reserve(old.size());
        for (size_t i = 0; i < old.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            const CellEntry& e = old.entry(i);
            const auto p = map_cell({e.row(), e.col()}, axis, edit);
            to.push_back(p ? cell_key(p->first, p->second) : CellMap::NO_KEY);
        }
        CellMap& map = it->second;
        changes.then([&map, held = std::make_shared<std::vector<CellKey>>(std::move(to))] { map.rekey(*held); });
    }
    changes.then([this, key] {
        // The parse cache and the changed set are keyed by position.
        st_.formulas.erase(key);
        st_.changed_cells.erase(key);
    });
    auto sit = st_.spills.find(key);
    if (sit == st_.spills.end()) return {};
    const bool rows = axis == Axis::Rows;
    SpillMap kept;
    // The spilled cells of anchors the edit deletes, where the edit leaves them.
    std::vector<CellKey> emptied;
    // The anchors of the spills the edit cuts through, where it puts them.
    std::vector<CellKey> cut;
    const CellMap* after = it != st_.cells.end() ? &it->second : nullptr;
    uint64_t n = 0;
    for (const auto& [anchor, r] : std::as_const(sit->second)) {
        VD_CHECK(verdamo_types::work_tick_at(n++));
        const uint64_t first = rows ? r.top : r.left;
        const uint64_t count = rows ? r.rows : r.cols;
        const uint64_t last = first + (count ? count - 1 : 0);
        const uint64_t at = edit.at, end = uint64_t(edit.at) + edit.count;
        int64_t delta = 0;
        if (last < at) {
            delta = 0;
        } else if (edit.insert && first >= at) {
            delta = edit.count;
        } else if (!edit.insert && first >= end) {
            delta = -int64_t(edit.count);
        } else {
            // The edit cuts through the rectangle: a surviving anchor
            // keeps the rectangle as the edit reshapes it and spills
            // again once the edit is done; a deleted anchor takes its
            // spilled cells with it.
            const Rect whole{r.top, r.left, uint32_t(std::min<uint64_t>(r.top + (r.rows ? r.rows - 1 : 0), verdamo_types::MAX_ROWS)),
                             uint32_t(std::min<uint64_t>(r.left + (r.cols ? r.cols - 1 : 0), verdamo_types::MAX_COLS))};
            const auto na = map_cell({key_row(anchor), key_col(anchor)}, axis, edit);
            const auto mapped = r.rows && r.cols ? map_rect(whole, axis, edit) : std::nullopt;
            if (na) {
                const CellKey at = cell_key(na->first, na->second);
                kept.emplace(at, mapped ? SpillRect{mapped->first_row, mapped->first_col,
                                                    uint64_t(mapped->last_row) - mapped->first_row + 1,
                                                    uint64_t(mapped->last_col) - mapped->first_col + 1}
                                        : SpillRect{na->first, na->second, 0, 0});
                cut.push_back(at);
            } else if (mapped && after) {
                // The cells are found where they stand now, and taken
                // from where the edit puts them.
                for (uint64_t rr = r.top; rr <= whole.last_row; ++rr)
                    for (uint64_t cc = r.left; cc <= whole.last_col; ++cc) {
                        const CellContent* c = after->find(uint32_t(rr), uint32_t(cc));
                        if (!c || c->formula) continue;
                        if (auto np = map_cell({uint32_t(rr), uint32_t(cc)}, axis, edit))
                            emptied.push_back(cell_key(np->first, np->second));
                    }
            }
            continue;
        }
        SpillRect nr = r;
        uint32_t ar = key_row(anchor), ac = key_col(anchor);
        if (rows) {
            nr.top = static_cast<uint32_t>(int64_t(nr.top) + delta);
            ar = static_cast<uint32_t>(int64_t(ar) + delta);
        } else {
            nr.left = static_cast<uint32_t>(int64_t(nr.left) + delta);
            ac = static_cast<uint32_t>(int64_t(ac) + delta);
        }
        kept.emplace(cell_key(ar, ac), nr);
    }
    SpillMap& spills = sit->second;
    CellMap* map = it != st_.cells.end() ? &it->second : nullptr;
    struct Held {
        SpillMap kept;
        std::vector<CellKey> emptied, cut;
    };
    changes.then([this, &spills, map, key,
                  held = std::make_shared<Held>(Held{std::move(kept), std::move(emptied), std::move(cut)})] {
        spills = std::move(held->kept);
        if (map)
            for (CellKey k : held->emptied) map->take_key(k);
        for (CellKey a : held->cut) queue_spill(key, a);
        // Anchors moved: what the recalculation gathered from the records
        // and the index of rectangles by row describe the old places.
        ++spill_generation_;
    });
    return {};
}

Status Vm::stage_cell_formats_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                                  const formula::rewrite::Band* band, StagedChanges& changes) {
    auto keyed = [&](auto& per_sheet) {
        return stage_shifted(per_sheet, key, changes, [&](const auto& m, auto& out) {
            return shift_cell_keyed(m, axis, edit, band, out);
        });
    };
    VD_CHECK(keyed(cell_style_ids));
    VD_CHECK(keyed(number_formats));
    VD_CHECK(keyed(number_format_edits));
    VD_CHECK(keyed(cell_style_edits));
    // The formulas a loaded OpenDocument file keeps as its text go with
    // their cells (an edit they refer to was refused before).
    VD_CHECK(keyed(odf_formulas));
    VD_CHECK(keyed(odf_absolute_sheets));
    return stage_shifted(style_copies, key, changes, [&](const auto& m, auto& out) -> Status {
        uint64_t i = 0;
        for (const auto& [dst, src] : m) {
            VD_CHECK(verdamo_types::work_tick_at(i++));
            auto nd = map_cell_in(dst, axis, edit, band);
            auto ns = map_cell_in(src, axis, edit, band);
            if (nd && ns) out.emplace_hint(out.end(), *nd, *ns);
        }
        return {};
    });
}

void Vm::shift_cell_formats_for_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit,
                                                const formula::rewrite::Band* band) {
    const verdamo_types::CommitScope finishing;
    StagedChanges changes;
    static_cast<void>(stage_cell_formats_for_structural_edit(key, axis, edit, band, changes));
    changes.make();
}

Status Vm::stage_special_cells_metadata_for_structural_edit(const std::string& key, Axis axis,
                                                            const StructuralEdit& edit, StagedChanges& changes) {
    VD_CHECK(stage_shifted(conditional_format_ranges, key, changes, [&](const auto& blocks, auto& out) -> Status {
        uint64_t n = 0;
        for (const auto& block : blocks) {
            std::vector<Rect> kept;
            for (const Rect& r : block) {
                VD_CHECK(verdamo_types::work_tick_at(n++));
                if (auto m = map_rect(r, axis, edit)) kept.push_back(*m);
            }
            if (!kept.empty()) out.push_back(std::move(kept));
        }
        return {};
    }));
    return stage_shifted(comment_cells, key, changes, [&](const auto& set, auto& out) -> Status {
        uint64_t n = 0;
        for (CellPos p : set) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (auto np = map_cell(p, axis, edit)) out.insert(out.end(), *np);
        }
        return {};
    });
}

Status Vm::apply_structural_edit(const std::string& key, Axis axis, const StructuralEdit& edit) {
    const bool rows = axis == Axis::Rows;
    const uint32_t limit = axis_limit(axis);
    if (edit.at == 0 || edit.at > limit) {
        return failf("idx and amount must be between 1 and {}", rows ? "1_048_576" : "16_384");
    }
    if (!st_.cells.count(key)) return failf("Sheet '{}' not found", key);
    if (edit.insert) VD_CHECK(check_insert_fits(key, axis, edit));
    VD_CHECK(check_array_formulas_kept_whole(key, axis, edit));
    VD_CHECK(check_kept_odf_formulas({LayoutEdit::Kind::Lines, key, rows, edit.insert, edit.at, edit.count, {}},
                                     fmt::format("{} {} on sheet '{}'", edit.insert ? "insert" : "delete",
                                                 edited_lines(axis, edit), sheet_display_name(key))));
    const std::vector<CalculatedFill> fills = VD_TRY(calculated_column_fills(key, axis, edit));
    SpillPlacingHold holding(*this);
    // A table's totals row moved to keep a data row: from there on the edit
    // finishes, deadline or not.
    std::optional<verdamo_types::CommitScope> finishing;
    if (rows && !edit.insert) VD_CHECK(make_room_for_a_data_row(key, edit, finishing));

    // Everything the edit changes is found first: the running job's deadline
    // may stop it here, and the workbook stays as it was.
    StagedChanges changes;
    VD_CHECK(stage_references_for_structural_edit(key, axis, edit, nullptr, changes));
    VD_CHECK(stage_shifted(merges, key, changes, [&](const auto& list, auto& out) -> Status {
        for (size_t i = 0; i < list.size(); ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            const auto& [a, b] = list[i];
            auto r = map_rect(Rect{a.first, a.second, b.first, b.second}, axis, edit);
            if (!r || (r->first_row == r->last_row && r->first_col == r->last_col)) continue;
            out.emplace_back(CellPos{r->first_row, r->first_col}, CellPos{r->last_row, r->last_col});
        }
        return {};
    }));
    // An array formula whose anchor or whole range went is dropped.
    VD_CHECK(stage_shifted(array_formulas, key, changes, [&](const auto& m, auto& out) -> Status {
        uint64_t i = 0;
        for (const auto& [anchor, r] : m) {
            VD_CHECK(verdamo_types::work_tick_at(i++));
            auto na = map_cell(anchor, axis, edit);
            auto nr = map_rect(r, axis, edit);
            if (na && nr) out.emplace(*na, *nr);
        }
        return {};
    }));
    if (auto it = data_tables.find(key); it != data_tables.end())
        changes.replace(it->second, shift_data_tables(it->second, axis, edit));
    VD_CHECK(stage_special_cells_metadata_for_structural_edit(key, axis, edit, changes));
    VD_CHECK(stage_cell_formats_for_structural_edit(key, axis, edit, nullptr, changes));
    auto lines = [&](auto& per_sheet) {
        return stage_shifted(per_sheet, key, changes,
                             [&](const auto& m, auto& out) { return shift_line_keyed(m, edit, out); });
    };
    if (rows) {
        VD_CHECK(lines(row_heights));
        VD_CHECK(lines(row_outlines));
        VD_CHECK(lines(row_style_ids));
        VD_CHECK(lines(row_style_edits));
    } else {
        VD_CHECK(lines(column_style_edits));
    }
    VD_CHECK(stage_cells_for_structural_edit(key, axis, edit, changes));

    // From here on the edit finishes: making the changes only moves them
    // into place, and the small records shift as they are. The job is asked
    // once more, now.
    if (!finishing) VD_CHECK(verdamo_types::work_check());
    if (!finishing) finishing.emplace();
    VD_CHECK(drop_sheet_tiles(key));
    clear_edit_history_for_layout_edit();
    set_structural_edit_marker(true);
    sheet_rename_marker = false;
    layout_edits.add({LayoutEdit::Kind::Lines, key, rows, edit.insert, edit.at, edit.count, {}});
    changes.make();

    TableShiftOutcome table_outcome;
    if (auto* list = find_in(tables, key)) shift_tables(*list, axis, edit, table_outcome);
    if (auto* list = find_in(data_validations, key)) {
        if (shift_validations(*list, axis, edit)) edited_validation_sheets.insert(key);
    }
    if (auto* af = find_in(autofilters, key)) {
        bool edited = false;
        if (!shift_sheet_autofilter(*af, axis, edit, edited)) autofilters.erase(key);
        if (edited) edited_autofilter_sheets.insert(key);
    }
    if (auto* list = find_in(pivot_layouts, key)) {
        // A pivot table's lines count from its corner: one beside the edit
        // moves along, one the edit goes through no longer matches its cells.
        std::erase_if(*list, [&](formula::PivotLayout& p) {
            const Rect& was = p.location;
            const auto r = map_rect(was, axis, edit);
            if (!r || r->last_row - r->first_row != was.last_row - was.first_row ||
                r->last_col - r->first_col != was.last_col - was.first_col)
                return true;
            p.location = *r;
            return false;
        });
    }
    if (auto* vis = find_in(hidden_lines, key)) {
        shift_intervals(rows ? vis->rows : vis->cols, limit, edit);
        vis->invalidate_index();  // the runs changed in place
    }
    if (!rows) {
        if (auto* runs = find_in(column_widths, key)) shift_runs(*runs, limit, edit);
        if (auto* runs = find_in(column_outlines, key)) shift_runs(*runs, limit, edit);
        if (auto* runs = find_in(column_style_ids, key)) shift_runs(*runs, limit, edit);
    }

    shift_object_refs(key, axis, edit, nullptr);
    st_.append_rows.erase(key);
    cell_index_dirty = true;
    // Columns a table gained show their names in its header.
    for (const TableShiftOutcome::Header& h : table_outcome.headers) VD_CHECK(put_header_name(key, h.row, h.col, h.name));
    // Rows a table takes in carry its calculated columns' formulas, as a row
    // added to the table does: each as its neighbour holds it, moved to its row.
    if (!fills.empty()) {
        if (auto cm = VD_TRY(sheet_cells_mut(key))) {
            for (const CalculatedFill& f : fills) {
                std::string from = f.formula;
                int64_t from_row = f.anchor_row;
                if (f.neighbour)
                    if (const CellContent* c = cm->find(*f.neighbour, f.col); c && c->formula) {
                        from = std::string(*c->formula);
                        from_row = *f.neighbour;
                    }
                for (uint64_t row = edit.at; row < uint64_t(edit.at) + edit.count; ++row) {
                    const std::string text = formula::rewrite::copied_formula(from, int64_t(row) - from_row, 0);
                    cm->set(uint32_t(row), f.col, CellContent{Variant(), verdamo_types::FormulaText(text)});
                    set_formula_entry(key, cell_key(uint32_t(row), f.col), std::nullopt);
                }
            }
        }
    }
    VD_CHECK(rewrite_lost_table_references(*this, key, table_outcome.losses));
    removed_table_parts.insert(table_outcome.removed_parts.begin(), table_outcome.removed_parts.end());
    drop_formula_plans_for_moved_cells(*this);
    // A table that grew or a spill that moved may now meet.
    VD_CHECK(keep_spills_out_of_tables(key));
    // The edit is done; the spills it cut through, and those waiting for room
    // (moved, or whose blockers moved), are evaluated again, watching the
    // deadline.
    finishing.reset();
    holding.release();
    queue_waiting_spills(key);
    return place_waiting_spills();
}

Result<std::vector<CalculatedFill>> Vm::calculated_column_fills(const std::string& key, Axis axis,
                                                                 const StructuralEdit& edit) const {
    std::vector<CalculatedFill> out;
    auto it = tables.find(key);
    if (axis != Axis::Rows || !edit.insert || it == tables.end()) return out;
    for (const reader::TableDef& t : it->second) {
        // Rows inserted below a table's first row and up to its last are its own.
        if (!(t.ref.first_row < edit.at && edit.at <= t.ref.last_row) || !table_columns_fit(t)) continue;
        // The data row above the new ones, else the one they push down.
        const TableRows rows = table_rows(t);
        std::optional<uint32_t> neighbour;
        if (edit.at > rows.data_first && edit.at - 1 <= rows.data_last)
            neighbour = edit.at - 1;
        else if (rows.data_first <= rows.data_last && edit.at <= rows.data_last)
            neighbour = uint32_t(uint64_t(edit.at) + edit.count);
        for (size_t k = 0; k < t.columns.size(); ++k) {
            const std::optional<std::string>& text = t.columns[k].calculated_column_formula;
            if (!text || verdamo_types::trim_ws(*text).empty()) continue;
            // The part holds it as files do, for the first data row; the
            // cells, as formulas are shown.
            const std::optional<std::string> shown = formula::shown_formula_text(*text);
            out.push_back({uint32_t(t.ref.first_col + k), neighbour, "=" + (shown ? *shown : *text),
                           uint32_t(rows.data_first)});
        }
    }
    const uint64_t cells = uint64_t(out.size()) * edit.count;
    if (cells > limits::SHEET_CELLS.value)
        return failf("inserting {} rows would fill {} cells of tables' calculated columns; maximum is {}", edit.count,
                     cells, limits::SHEET_CELLS.value);
    return out;
}

Status Vm::make_room_for_a_data_row(const std::string& key, const StructuralEdit& edit,
                                    std::optional<verdamo_types::CommitScope>& finishing) {
    auto it = tables.find(key);
    if (it == tables.end()) return {};
    const uint64_t band_last = uint64_t(edit.at) + edit.count - 1;
    auto in_band = [&](uint64_t row) { return row >= edit.at && row <= band_last; };
    for (size_t i = 0; i < it->second.size(); ++i) {
        const reader::TableDef& t = it->second[i];
        const Rect a = table_area(t);
        const uint64_t height = uint64_t(a.last_row) - a.first_row + 1;
        if (!t.header_row_count || height < uint64_t(t.header_row_count) + t.totals_row_count + 1) continue;
        const TableRows rows = table_rows(t);
        const uint32_t data_first = uint32_t(rows.data_first), data_last = uint32_t(rows.data_last);
        // Every data row goes, while the header row (and totals row) stays.
        if (in_band(a.first_row) || !in_band(data_first) || !in_band(data_last)) continue;
        const std::string name = table_formula_name(t);
        if (!t.totals_row_count || in_band(a.last_row)) {
            // The row the deletion brings under the header becomes the data
            // row: not when another table holds it.
            const Rect under{uint32_t(std::min<uint64_t>(band_last + 1, verdamo_types::MAX_ROWS)), a.first_col,
                             uint32_t(std::min<uint64_t>(band_last + 1, verdamo_types::MAX_ROWS)), a.last_col};
            for (const reader::TableDef& other : it->second)
                if (&other != &t && rects_intersect(table_area(other), under))
                    return failf("cannot delete rows {}:{}: table '{}' keeps one data row, and table '{}' lies under it",
                                 edit.at, band_last, name, table_formula_name(other));
            continue;
        }
        const uint32_t totals_first = data_last + 1;
        auto refuse = [&](std::string_view why) {
            return failf("cannot delete rows {}:{}: table '{}' keeps one data row above its totals row, and {}",
                         edit.at, band_last, name, why);
        };
        // The totals rows move one row down, as a move of those cells would
        // take them; the row they leave is the table's data row.
        if (a.last_row >= verdamo_types::MAX_ROWS) return refuse("its totals row is the last row of the sheet");
        const Rect under{a.last_row + 1, a.first_col, a.last_row + 1, a.last_col};
        const CellMap* map = cells_by_key(key);
        for (uint32_t c = under.first_col; map && c <= under.last_col; ++c) {
            if (const CellContent* cell = map->find(under.first_row, c); cell && (!cell->value.is_empty() || cell->formula))
                return refuse(fmt::format("the cells under its totals row are not empty ({}{})",
                                          verdamo_types::xlsx_col_letters(c), under.first_row));
        }
        for (const reader::TableDef& other : it->second)
            if (&other != &t && rects_intersect(table_area(other), under))
                return refuse(fmt::format("table '{}' lies under its totals row", table_formula_name(other)));
        // The move changes the workbook: the rest of the edit must finish.
        if (!finishing) finishing.emplace();
        // The move takes every formula and name that reads the totals row along.
        const Rect totals{totals_first, a.first_col, a.last_row, a.last_col};
        if (auto st = move_range_on_sheet(key, totals, totals_first + 1, a.first_col, true); !st)
            return refuse(st.error());
        reader::TableDef& grown = it->second[i];
        grown.ref = Rect{a.first_row, a.first_col, a.last_row + 1, a.last_col};
        if (grown.auto_filter_ref) grown.auto_filter_ref->last_row = std::max(grown.auto_filter_ref->last_row, totals_first);
    }
    return {};
}

}  // namespace vm
