// Paste of the clipboard into the active sheet: its values, and its formulas
// moved to the cells they land on.
#include <algorithm>
#include <unordered_map>

#include "formula/rewrite.h"
#include "reader/cell_refs.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

using Merge = std::pair<CellPos, CellPos>;

Rect ordered(const verdamo_types::RangeAddr& a) {
    return Rect{std::min(a.first.row, a.second.row), std::min(a.first.col, a.second.col),
                std::max(a.first.row, a.second.row), std::max(a.first.col, a.second.col)};
}

uint32_t height(const Rect& r) { return r.last_row - r.first_row + 1; }
uint32_t width(const Rect& r) { return r.last_col - r.first_col + 1; }

// An address from a defined name: the sheet prefix and '$' signs dropped.
std::string bare_address(std::string_view text) {
    if (auto bang = text.rfind('!'); bang != std::string_view::npos) text = text.substr(bang + 1);
    std::string out;
    for (char c : text) {
        if (c != '$') out += c;
    }
    return out;
}

std::optional<Rect> parse_one_area(std::string_view text) {
    auto a = verdamo_types::parse_range_addr(text);
    if (!a || a->first.row == 0 || a->first.col == 0 || a->second.row == 0 || a->second.col == 0) return std::nullopt;
    return ordered(*a);
}

std::optional<std::vector<Rect>> parse_areas(std::string_view text) {
    std::vector<Rect> out;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        auto area = parse_one_area(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!area) return std::nullopt;
        out.push_back(*area);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::vector<Rect> relative_layout(const std::vector<Merge>* list, const Rect& within, bool transpose) {
    std::vector<Rect> out;
    if (!list) return out;
    for (const Merge& m : *list) {
        const Rect r = merge_rect(m);
        if (!rect_holds(within, r.first_row, r.first_col) || !rect_holds(within, r.last_row, r.last_col)) continue;
        Rect rel{r.first_row - within.first_row, r.first_col - within.first_col, r.last_row - within.first_row,
                 r.last_col - within.first_col};
        if (transpose) rel = Rect{rel.first_col, rel.first_row, rel.last_col, rel.last_row};
        out.push_back(rel);
    }
    auto less = [](const Rect& a, const Rect& b) {
        return std::tie(a.first_row, a.first_col, a.last_row, a.last_col) <
               std::tie(b.first_row, b.first_col, b.last_row, b.last_col);
    };
    std::sort(out.begin(), out.end(), less);
    return out;
}

}  // namespace

Status Vm::do_paste(std::string_view destination, bool transpose) {
    return do_paste(destination, PasteOptions{transpose, false, false});
}

Status Vm::do_paste(std::string_view destination, const PasteOptions& options) {
    const bool transpose = options.transpose;
    const std::string key = active_sheet();
    VD_CHECK(check_sheet_not_protected(key, key));
    if (!clipboard) {
        resolution_failure = resolution::PasteWithoutCopy{std::string(destination)};
        return fail("Paste error: Clipboard is empty");
    }
    const ClipboardState& cb = *clipboard;

    // A name resolves to the address it stands for.
    auto resolve_areas = [&](std::string_view text) -> std::optional<std::vector<Rect>> {
        if (auto areas = parse_areas(text)) return areas;
        auto it = named_ranges.find(verdamo_types::to_lower(text));
        if (it != named_ranges.end()) return parse_areas(bare_address(it->second));
        return std::nullopt;
    };
    auto resolve_range = [&](std::string_view text) -> std::optional<Rect> {
        if (auto r = parse_one_area(text)) return r;
        auto it = named_ranges.find(verdamo_types::to_lower(text));
        if (it != named_ranges.end()) return parse_one_area(bare_address(it->second));
        return std::nullopt;
    };

    const size_t S = cb.areas.size();
    const std::optional<std::vector<Rect>> D = resolve_areas(destination);
    const std::vector<Merge>* dest_merges = nullptr;
    if (auto it = merges.find(key); it != merges.end()) dest_merges = &it->second;

    // Each destination rectangle takes the cells of one copied area: the one
    // cell everywhere, or cell (i, j), or (j, i) when transposed.
    struct Part {
        Rect dest;
        size_t area = 0;
        bool single = false, transpose = false;
    };
    // The copied formulas by their cell in their area.
    std::unordered_map<uint64_t, const CopiedFormula*> formula_at;
    auto place = [](size_t area, uint32_t r, uint32_t c) { return (uint64_t(area) << 42) | (uint64_t(r) << 21) | c; };
    if (!options.values_only) {
        for (const CopiedFormula& f : cb.formulas) formula_at.emplace(place(f.area, f.row, f.col), &f);
    }
    static const Variant EMPTY;
    // The source cell of destination cell (i, j) of a part.
    auto source = [&](const Part& p, uint32_t i, uint32_t j) {
        return p.single ? std::pair<uint32_t, uint32_t>{0, 0}
                        : p.transpose ? std::pair<uint32_t, uint32_t>{j, i} : std::pair<uint32_t, uint32_t>{i, j};
    };
    auto value_of = [&](const Part& p, uint32_t r, uint32_t c) -> const Variant& {
        const ValueGrid* g = p.area < cb.area_values.size() ? &cb.area_values[p.area] : nullptr;
        return g && r < g->size() && c < (*g)[r].size() ? (*g)[r][c] : EMPTY;
    };
    auto formula_of = [&](const Part& p, uint32_t r, uint32_t c) -> const CopiedFormula* {
        if (formula_at.empty()) return nullptr;
        auto it = formula_at.find(place(p.area, r, c));
        return it == formula_at.end() ? nullptr : it->second;
    };
    // A cell a copied formula spilled into, when the formula comes along: it
    // is left empty for the formula to spill into again.
    auto spilled = [&](const Part& p, uint32_t r, uint32_t c) {
        if (formula_at.empty() || p.area >= cb.area_spilled.size()) return false;
        const std::vector<bool>& marks = cb.area_spilled[p.area];
        const Rect& a = cb.areas[p.area];
        const uint64_t at = uint64_t(r) * (uint64_t(a.last_col) - a.first_col + 1) + c;
        return at < marks.size() && marks[size_t(at)];
    };

    // A merge of the destination takes a value only in its top-left cell:
    // the paste may not start inside one nor cut one.
    auto check_merges_cut = [&](const Rect& dest) -> Status {
        if (!dest_merges) return {};
        for (const Merge& m : *dest_merges) {
            const Rect mr = merge_rect(m);
            if (rect_holds(mr, dest.first_row, dest.first_col) &&
                !(mr.first_row == dest.first_row && mr.first_col == dest.first_col)) {
                resolution_failure =
                    resolution::PasteIntoNonAnchorMergedCell{std::string(destination), key, mr, cb.copy_span};
                return fail("Paste error: destination cell is inside a merged range but isn't its top-left cell");
            }
        }
        if (height(dest) > 1 || width(dest) > 1) {
            std::vector<Merge> conflicts;
            for (const Merge& m : *dest_merges) {
                const Rect mr = merge_rect(m);
                if (rects_intersect(mr, dest) && !rect_within(mr, dest)) conflicts.push_back(m);
            }
            if (!conflicts.empty()) {
                resolution_failure = resolution::PastePartialMergedRange{std::string(destination), key,
                                                                         std::move(conflicts), cb.copy_span};
                return fail("Paste error: destination partially overlaps a merged range");
            }
        }
        return {};
    };
    // Nor may a value (or formula) land in a cell a merge the paste holds
    // whole covers, unless the copy brings a merge of its own to that place
    // (a copy of merged cells pasted onto ones merged alike).
    auto check_covered_cells = [&](const Part& p) -> Status {
        if (!dest_merges) return {};
        std::vector<Rect> brought;
        if (!p.single && p.area < cb.areas.size()) {
            const std::vector<Merge>* src_merges = nullptr;
            if (auto it = merges.find(cb.source_sheet); it != merges.end()) src_merges = &it->second;
            brought = relative_layout(src_merges, cb.areas[p.area], false);
        }
        uint64_t n = 0;
        for (const Merge& m : *dest_merges) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            const Rect mr = merge_rect(m);
            if (!rect_within(mr, p.dest)) continue;
            if (!brought.empty()) {
                const std::vector<Merge> one{m};
                const std::vector<Rect> rel = relative_layout(&one, p.dest, p.transpose);
                if (std::find(brought.begin(), brought.end(), rel.front()) != brought.end()) continue;
            }
            // One value fills every cell: the first covered one answers for all.
            const uint64_t last_row = p.single ? mr.first_row + (mr.first_col == mr.last_col ? 1 : 0) : mr.last_row;
            for (uint64_t r = mr.first_row; r <= last_row; ++r) {
                for (uint64_t c = mr.first_col; c <= mr.last_col; ++c) {
                    VD_CHECK(verdamo_types::work_tick_at(n++));
                    if (r == mr.first_row && c == mr.first_col) continue;
                    const auto [sr, sc] = source(p, uint32_t(r - p.dest.first_row), uint32_t(c - p.dest.first_col));
                    if (value_of(p, sr, sc).is_empty() && !formula_of(p, sr, sc)) continue;
                    resolution_failure =
                        resolution::PasteIntoNonAnchorMergedCell{std::string(destination), key, mr, cb.copy_span};
                    return failf("Paste error: destination cell {} is inside the merged range {} but isn't its "
                                 "top-left cell",
                                 verdamo_types::cell_a1(uint32_t(r), uint32_t(c)), reader::merge_rect_to_a1(mr));
                }
            }
        }
        return {};
    };

    // Everything is checked before the first write; the writes then clear
    // covering spills and formulas of the cells they replace.
    auto write_cells_now = [&](const std::vector<Part>& parts) -> Status {
        uint64_t total = 0;
        for (const Part& p : parts) {
            const Rect& r = p.dest;
            if (r.last_row > MAX_ROWS || r.last_col > MAX_COLS) {
                return failf("range exceeds sheet bounds (max row {}, max col {}), got row {}, col {}", MAX_ROWS,
                             MAX_COLS, r.last_row, r.last_col);
            }
            total += rect_cells(r);
        }
        const uint64_t limit = max_cells.value_or(MAX_READ_CELLS);
        if (total > limit) return failf(limits::VBA_CELLS.message, total, limit);
        if (options.transpose && !formula_at.empty() && !(parts.size() == 1 && parts.front().single)) {
            return fail("Paste error: transposing copied formulas is not supported");
        }
        // The source's number format, General where it has none: a paste
        // takes it whatever the values (it gives none as an entry does).
        auto paste_format = [&](const Part& p, uint32_t r, uint32_t c, CellPos at) {
            const std::string* given = nullptr;
            if (p.area < cb.area_formats.size())
                if (auto it = cb.area_formats[p.area].find({r, c}); it != cb.area_formats[p.area].end())
                    given = &it->second;
            const std::string* now = cell_entry(number_formats, key, at);
            const std::string* edit = cell_entry(number_format_edits, key, at);
            if (given) {
                if (!now || !edit || *now != *given || *edit != *given) put_cell_number_format(key, at, *given, *given);
            } else if (now || edit) {
                put_cell_number_format(key, at, std::nullopt, std::string("General"));
            }
        };
        // The cells it adds, asked for before any is written.
        std::vector<Rect> dests;
        for (const Part& p : parts) dests.push_back(p.dest);
        VD_CHECK(admit_block(key, dests));
        std::vector<CellPos> cleared;
        for (const Part& p : parts) VD_CHECK(touch_spills(key, p.dest, cleared));
        // Empty cells pasted may be the room a waiting spill wants.
        for (const Part& p : parts) queue_spills_freed_by(key, p.dest);
        bool had_formula = false;
        // Formulas are entered after every value is in place, so each reads
        // the pasted cells around it.
        struct Entered {
            CellPos at;
            std::string text;
            bool dynamic;
        };
        std::vector<Entered> formulas;
        Status stopped;
        uint64_t n = 0;
        {
            auto cm = VD_TRY(cells_mut());
            for (const Part& p : parts) {
                const Rect& r = p.dest;
                drop_array_formulas_in(key, r);
                for (uint32_t i = 0; stopped.ok() && i <= r.last_row - r.first_row; ++i) {
                    for (uint32_t j = 0; j <= r.last_col - r.first_col; ++j) {
                        stopped = verdamo_types::work_tick_slow_at(n++);
                        if (!stopped.ok()) break;
                        const uint32_t row = r.first_row + i, col = r.first_col + j;
                        const auto [sr, sc] = source(p, i, j);
                        const bool spill_room = spilled(p, sr, sc);
                        const Variant& v = spill_room ? EMPTY : value_of(p, sr, sc);
                        const CopiedFormula* f = formula_of(p, sr, sc);
                        if (options.skip_blanks && !f && !spill_room && v.is_empty()) continue;
                        if (const CellContent* c = cm.find(row, col); c && c->formula) had_formula = true;
                        if (options.number_formats) paste_format(p, sr, sc, CellPos{row, col});
                        cm.set(row, col, CellContent{v, std::nullopt});
                        set_formula_entry(key, cell_key(row, col), std::nullopt);
                        if (f) {
                            const Rect& a = cb.areas[p.area];
                            formulas.push_back({{row, col},
                                                formula::rewrite::copied_formula(f->text, int64_t(row) - (a.first_row + sr),
                                                                                 int64_t(col) - (a.first_col + sc)),
                                                f->dynamic});
                        }
                    }
                }
            }
        }
        if (had_formula || !cleared.empty()) {
            drop_formula_plan(key);
            set_formulas_changed(true);
        }
        // Headers name their columns from the pasted values first, so a
        // formula entered below reads the names the table now has.
        for (const Part& p : parts) VD_CHECK(follow_table_headers(key, p.dest));
        VD_CHECK(stopped);
        // A spill the pasted cells landed in shows #SPILL! at once (one they
        // emptied a cell of spills again), once the formulas are in too.
        if (formulas.empty()) return place_waiting_spills();
        // One by one, each with its meaning, no change event each, and in the
        // step the pasted values joined: undo takes the whole paste back. A
        // pasted formula is not entered: its cell keeps the format pasted.
        ++change_event_suppression;
        ++joined_writes_;
        ++entry_formats_off;
        Status st;
        {
            SpillPlacingHold holding(*this);
            for (const Entered& f : formulas) {
                st = set_cell_formula(f.at.first, f.at.second, f.text, f.dynamic);
                if (!st.ok()) break;
            }
        }
        --entry_formats_off;
        --joined_writes_;
        --change_event_suppression;
        VD_CHECK(st);
        return place_waiting_spills();
    };
    // A running macro's deadline may stop the paste between two cells or
    // while its formulas are entered: what it wrote goes back.
    auto write_cells = [&](const std::vector<Part>& parts) -> Status {
        for (const Part& p : parts) VD_CHECK(check_covered_cells(p));
        return attempt_edit([&] {
            // A paste records no step of its own, but a joined edit (a macro
            // statement) that pastes is a step: undo takes back the paste.
            if (joined_edit_.open) record_edit_history();
            return write_cells_now(parts);
        });
    };

    if (S < 2 && !(D && D->size() > 1)) {
        const auto [rows, cols] = cb.first_area_size;
        const uint32_t h = transpose ? cols : rows, w = transpose ? rows : cols;
        const bool single = rows == 1 && cols == 1;
        Rect dest;
        if (destination.find(':') == std::string_view::npos) {
            auto cell = verdamo_types::parse_cell_addr(destination);
            if (!cell || cell->row == 0 || cell->col == 0 || h == 0 || w == 0) {
                return failf("Paste error: invalid destination address '{}'", destination);
            }
            dest = Rect{cell->row, cell->col, uint32_t(std::min<uint64_t>(uint64_t(cell->row) + h - 1, UINT32_MAX)),
                        uint32_t(std::min<uint64_t>(uint64_t(cell->col) + w - 1, UINT32_MAX))};
        } else {
            auto range = resolve_range(destination);
            if (!range) return failf("Paste error: invalid destination range '{}'", destination);
            dest = *range;
            if (!single && (height(dest) != h || width(dest) != w)) {
                resolution_failure = resolution::PasteShapeMismatch{cb.source_address,
                                                                    std::string(destination),
                                                                    cb.copy_span,
                                                                    rows,
                                                                    cols,
                                                                    height(dest),
                                                                    width(dest),
                                                                    dest.first_row,
                                                                    dest.first_col,
                                                                    transpose};
                return failf("Paste error: shape mismatch (source {}x{}, destination {}x{})", h, w, height(dest),
                             width(dest));
            }
        }
        VD_CHECK(check_merges_cut(dest));
        if (!single) {
            if (auto src = resolve_range(cb.source_address)) {
                const std::vector<Merge>* src_merges = nullptr;
                if (auto it = merges.find(cb.source_sheet); it != merges.end()) src_merges = &it->second;
                if (relative_layout(src_merges, *src, false) != relative_layout(dest_merges, dest, transpose)) {
                    std::vector<Merge> inside;
                    if (dest_merges) {
                        for (const Merge& m : *dest_merges) {
                            const Rect mr = merge_rect(m);
                            if (rect_holds(dest, mr.first_row, mr.first_col) && rect_holds(dest, mr.last_row, mr.last_col))
                                inside.push_back(m);
                        }
                    }
                    resolution_failure = resolution::PasteMergeLayoutMismatch{
                        cb.source_address, cb.source_sheet, std::string(destination), key, std::move(inside),
                        cb.copy_span};
                    return fail("Paste error: source and destination merge layouts differ");
                }
            }
        }
        return write_cells({Part{dest, 0, single, transpose}});
    }

    if (!D) return failf("Paste error: invalid destination range '{}'", destination);
    const std::vector<Rect>& dst = *D;
    if (!transpose && S >= 2 && dst.size() == S) {
        bool same = true;
        for (size_t k = 0; k < S && same; ++k) {
            const Rect& s = cb.areas[k];
            same = height(s) == height(dst[k]) && width(s) == width(dst[k]);
        }
        if (same) {
            std::vector<Part> parts;
            for (size_t k = 0; k < S; ++k) {
                VD_CHECK(check_merges_cut(dst[k]));
                parts.push_back(Part{dst[k], k, false, false});
            }
            return write_cells(parts);
        }
    }
    auto unsupported = [&]() {
        resolution_failure = resolution::MultiAreaPasteUnsupported{cb.areas, dst};
        return fail("Paste error: multi-area paste is not yet supported by verdamo (diagnosed, not executed)");
    };
    if (S == 1) return unsupported();
    if (dst.size() == 1) {
        resolution_failure = resolution::MultiAreaToSingleAreaPaste{cb.areas, dst};
        return failf("Paste error: source has {} disjoint areas but the destination is a single area", S);
    }
    if (dst.size() == S) {
        for (size_t k = 0; k < S; ++k) {
            const Rect& s = cb.areas[k];
            if (height(s) != height(dst[k]) || width(s) != width(dst[k])) {
                resolution_failure = resolution::MultiAreaShapeMismatch{s, dst[k], k + 1};
                return failf("Paste error: area {} shape mismatch (source {}x{}, destination {}x{})", k + 1,
                             height(s), width(s), height(dst[k]), width(dst[k]));
            }
        }
        return unsupported();
    }
    resolution_failure = resolution::MultiAreaCountMismatch{cb.areas, dst};
    return failf("Paste error: source has {} areas but destination has {} areas", S, dst.size());
}

}  // namespace vm
