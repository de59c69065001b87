// Row and column edits replayed on references written as text: the line
// rules of structural.h edit by edit, and formulas rewritten as the model
// rewrites its cell formulas. The model follows validation formulas through
// them; the saver the references of what it carries from the source package.
#include "vm/model/line_replay.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/stored_prefixes.h"
#include "reader/cell_refs.h"
#include "types/unicode.h"
#include "vm/model/layout_edits.h"
#include "vm/model/structural.h"

namespace vm {

using formula::rewrite::Rewrite;
using verdamo_types::CellAddr;
using verdamo_types::RangeAddr;
using verdamo_types::Result;

namespace {

StructuralEdit edit_of(const LayoutEdit& e) { return {e.insert, e.at, e.count}; }
Axis axis_of(const LayoutEdit& e) { return e.rows ? Axis::Rows : Axis::Columns; }

std::string format_ref(const RangeAddr& r) {
    if (r.first == r.second) return verdamo_types::cell_a1(r.first.row, r.first.col);
    return reader::format_merge_ref(r);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The references of a range list, split at white space.
std::vector<std::string_view> pieces_of(std::string_view list) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_space(list[i])) ++i;
        size_t j = i;
        while (j < list.size() && !is_space(list[j])) ++j;
        if (j > i) out.push_back(list.substr(i, j - i));
        i = j;
    }
    return out;
}

// Whole columns ("B:D") have no row part, whole rows ("2:4") no column part.
enum class Lines : uint8_t { None, Columns, Rows };

Lines whole_lines_of(std::string_view ref) {
    if (ref.find(':') == std::string_view::npos) return Lines::None;
    const bool digits = ref.find_first_of("0123456789") != std::string_view::npos;
    const bool letters = std::any_of(ref.begin(), ref.end(), [](char c) { return std::isalpha(uint8_t(c)); });
    return !digits ? Lines::Columns : !letters ? Lines::Rows : Lines::None;
}

}  // namespace

std::optional<RangeAddr> list_ref_range(std::string_view ref) {
    auto r = reader::parse_sqref_piece(ref);
    if (!r || r->first.row == 0 || r->first.col == 0 || r->second.row == 0 || r->second.col == 0) return std::nullopt;
    return r;
}

namespace {

// Whether a shift of cells (a Lines edit within a band of the other axis)
// reaches across all of the rectangle: only then does it move with them.
bool across_band(const Rect& r, const LayoutEdit& e) {
    const uint32_t lo = e.rows ? std::min(r.first_col, r.last_col) : std::min(r.first_row, r.last_row);
    const uint32_t hi = e.rows ? std::max(r.first_col, r.last_col) : std::max(r.first_row, r.last_row);
    return lo >= e.across_first && hi <= e.across_last;
}

// Whether a moved block holds the whole rectangle.
bool in_block(const Rect& r, const LayoutEdit& e) {
    return std::min(r.first_row, r.last_row) >= e.block.first_row && std::max(r.first_row, r.last_row) <= e.block.last_row &&
           std::min(r.first_col, r.last_col) >= e.block.first_col && std::max(r.first_col, r.last_col) <= e.block.last_col;
}

Rect moved_by_block(const Rect& r, const LayoutEdit& e) {
    return Rect{uint32_t(r.first_row + e.block_rows), uint32_t(r.first_col + e.block_cols),
                uint32_t(r.last_row + e.block_rows), uint32_t(r.last_col + e.block_cols)};
}

}  // namespace

std::optional<Rect> rect_through(const Rect& r, const LayoutEdit& e, bool list) {
    switch (e.kind) {
    case LayoutEdit::Kind::Shift:
        if (!across_band(r, e)) return r;
        [[fallthrough]];
    case LayoutEdit::Kind::Lines:
        return list ? map_list_rect(r, axis_of(e), edit_of(e)) : map_rect(r, axis_of(e), edit_of(e));
    case LayoutEdit::Kind::Block: return in_block(r, e) ? moved_by_block(r, e) : r;
    default: return r;
    }
}

namespace {

// A line through the row (column) edits of its own axis; a deletion of the
// other axis (column 1, say, for a row) takes nothing from it.
std::optional<uint32_t> line_through(uint32_t line, bool rows, const std::vector<const LayoutEdit*>& edits) {
    std::optional<uint32_t> at = line;
    for (const LayoutEdit* e : edits)
        if (at && e->kind == LayoutEdit::Kind::Lines && e->rows == rows) at = map_line(*at, edit_of(*e));
    return at;
}

uint32_t line_or_gap(uint32_t line, bool rows, const std::vector<const LayoutEdit*>& edits) {
    for (const LayoutEdit* e : edits)
        if (e->kind == LayoutEdit::Kind::Lines && e->rows == rows) line = map_line(line, edit_of(*e)).value_or(e->at);
    return line;
}

}  // namespace

std::optional<CellAddr> LineShift::cell(CellAddr at) const {
    Rect p{at.row, at.col, at.row, at.col};
    for (const LayoutEdit* e : edits_) {
        auto m = rect_through(p, *e, false);
        if (!m) return std::nullopt;
        p = *m;
    }
    return CellAddr{p.first_row, p.first_col};
}

std::optional<uint32_t> LineShift::row(uint32_t r) const { return line_through(r, true, edits_); }

uint32_t LineShift::row_or_gap(uint32_t r) const { return line_or_gap(r, true, edits_); }

uint32_t LineShift::col_or_gap(uint32_t c) const { return line_or_gap(c, false, edits_); }

std::optional<uint32_t> LineShift::col(uint32_t c) const { return line_through(c, false, edits_); }

std::optional<RangeAddr> LineShift::range(RangeAddr r) const {
    Rect rect{r.first.row, r.first.col, r.second.row, r.second.col};
    for (const LayoutEdit* e : edits_) {
        auto m = rect_through(rect, *e, false);
        if (!m) return std::nullopt;
        rect = *m;
    }
    return RangeAddr{{rect.first_row, rect.first_col}, {rect.last_row, rect.last_col}};
}

namespace {

// Runs of the lines of one axis a range started with, as edits leave them:
// where each run was at first and is now. The lines still standing are
// followed as runs, so the work grows with the edits, not with the lines.
struct Run {
    uint64_t was, now, count;  // its first line before the edits and now, and how many
};

// The runs after a row or column edit of their axis (or a shift of cells
// across all of them).
std::vector<Run> runs_through(const std::vector<Run>& runs, const LayoutEdit& e) {
    std::vector<Run> next;
    const uint64_t at = e.at, n = e.count;
    for (const Run& r : runs) {
        const uint64_t end = r.now + r.count;  // past its last line
        if (e.insert) {
            // Lines from `at` on move past the new ones: a run across it splits.
            if (r.now < at && end > at) {
                next.push_back({r.was, r.now, at - r.now});
                next.push_back({r.was + (at - r.now), at + n, end - at});
            } else {
                next.push_back({r.was, r.now >= at ? r.now + n : r.now, r.count});
            }
            continue;
        }
        // What lies before the deleted lines stays; what lies after moves back.
        if (r.now < at) next.push_back({r.was, r.now, std::min(end, at) - r.now});
        if (end > at + n) {
            const uint64_t from = std::max(r.now, at + n);
            next.push_back({r.was + (from - r.now), from - n, end - from});
        }
    }
    return next;
}

}  // namespace

std::optional<CellAddr> LineShift::first_kept(RangeAddr r) const {
    // Rows and columns go their own ways under row and column edits; a
    // shift or a moved block takes the range whole or not at all.
    Rect now{std::min(r.first.row, r.second.row), std::min(r.first.col, r.second.col),
             std::max(r.first.row, r.second.row), std::max(r.first.col, r.second.col)};
    std::vector<Run> rows{{now.first_row, now.first_row, uint64_t(now.last_row) - now.first_row + 1}};
    std::vector<Run> cols{{now.first_col, now.first_col, uint64_t(now.last_col) - now.first_col + 1}};
    for (const LayoutEdit* e : edits_) {
        if (e->kind == LayoutEdit::Kind::Lines || (e->kind == LayoutEdit::Kind::Shift && across_band(now, *e))) {
            std::vector<Run>& runs = e->rows ? rows : cols;
            runs = runs_through(runs, *e);
            if (runs.empty()) return std::nullopt;
        } else if (e->kind == LayoutEdit::Kind::Block && in_block(now, *e)) {
            for (Run& run : rows) run.now = uint64_t(int64_t(run.now) + e->block_rows);
            for (Run& run : cols) run.now = uint64_t(int64_t(run.now) + e->block_cols);
        }
        if (auto m = rect_through(now, *e, true)) now = *m;
    }
    return CellAddr{uint32_t(rows.front().was), uint32_t(cols.front().was)};
}

Result<std::optional<std::string>> LineShift::ref_text(std::string_view ref) const {
    using Out = std::optional<std::string>;
    auto r = list_ref_range(ref);
    if (!r) return verdamo_types::failf("reference cannot be shifted: {}", ref);
    // Whole lines keep every cell across them, however written: only the
    // edits of their own axis move them (map_list_rect).
    Rect rect{r->first.row, r->first.col, r->second.row, r->second.col};
    for (const LayoutEdit* e : edits_) {
        auto m = rect_through(rect, *e, true);
        if (!m) return Out();
        rect = *m;
    }
    // Each keeps its form.
    switch (whole_lines_of(ref)) {
    case Lines::Rows: return Out(fmt::format("{}:{}", rect.first_row, rect.last_row));
    case Lines::Columns: return Out(reader::col_letters(rect.first_col) + ":" + reader::col_letters(rect.last_col));
    case Lines::None: break;
    }
    return Out(format_ref({{rect.first_row, rect.first_col}, {rect.last_row, rect.last_col}}));
}

Result<std::string> LineShift::sqref_text(std::string_view sqref) const {
    std::string out;
    for (std::string_view ref : pieces_of(sqref)) {
        auto piece = VD_TRY(ref_text(ref));
        if (piece) {
            if (!out.empty()) out.push_back(' ');
            out += *piece;
        }
    }
    return out;
}

namespace {

// The sheet's own key at the time of each edit, walking back through its renames.
std::vector<std::string> own_keys(const LayoutEdits& journal, std::string_view now) {
    std::vector<std::string> out(journal.list.size());
    std::string cur(now);
    for (size_t i = journal.list.size(); i-- > 0;) {
        const LayoutEdit& e = journal.list[i];
        out[i] = cur;
        if ((e.kind == LayoutEdit::Kind::Rename || e.kind == LayoutEdit::Kind::Copy) &&
            verdamo_types::sheet_key(e.new_name) == cur)
            cur = e.sheet;
    }
    return out;
}

// A span of sheets (Jan:Mar!B2) that starts or ends on the sheet; one that
// does not parse counts as one.
bool spans_sheet(std::string_view text, std::string_view key) {
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed.ok()) return true;
    for (const auto& occ : parsed->refs)
        if (occ.sheet && occ.sheet->is_span() &&
            (verdamo_types::sheet_key(occ.sheet->name) == key || verdamo_types::sheet_key(occ.sheet->last) == key))
            return true;
    return false;
}

// The formula after every edit; none when it cannot follow them.
std::optional<std::string> replay(std::string text, const LayoutEdits& journal, const std::vector<std::string>& own,
                                  const formula::rewrite::Band* band) {
    for (size_t i = 0; i < journal.list.size(); ++i) {
        const LayoutEdit& e = journal.list[i];
        Result<Rewrite> r = Rewrite{};
        switch (e.kind) {
        case LayoutEdit::Kind::Lines:
            r = formula::rewrite::shift_references(text, own[i], e.sheet,
                                                   e.rows ? formula::rewrite::Axis::Rows : formula::rewrite::Axis::Columns,
                                                   {e.insert, e.at, e.count}, band);
            break;
        case LayoutEdit::Kind::Rename: r = formula::rewrite::rename_sheet_references(text, e.sheet, e.new_name); break;
        case LayoutEdit::Kind::Delete:
            // A reference to the deleted sheet alone becomes #REF!, as in cell
            // formulas; where a span of sheets ends without the tab order of
            // that moment, the edit cannot be followed.
            if (spans_sheet(text, e.sheet)) return std::nullopt;
            r = formula::rewrite::remove_sheet_references(text, e.sheet, {});
            break;
        case LayoutEdit::Kind::Shift: {
            const formula::rewrite::Band across{e.across_first, e.across_last,
                                                e.rows ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS};
            r = formula::rewrite::shift_references(text, own[i], e.sheet,
                                                   e.rows ? formula::rewrite::Axis::Rows : formula::rewrite::Axis::Columns,
                                                   {e.insert, e.at, e.count}, &across);
            break;
        }
        case LayoutEdit::Kind::Block: {
            const formula::rewrite::Block block{e.block.first_row, e.block.first_col, e.block.last_row,
                                                e.block.last_col};
            r = formula::rewrite::translate_references_for_move(text, e.sheet, block, int32_t(e.block_rows),
                                                                int32_t(e.block_cols), own[i]);
            // A range with one corner in the block: what the model holds
            // refuses such a move; what a file carries keeps it as written.
            if (r.ok() && r->status == Rewrite::Status::Straddling) r = Rewrite{};
            break;
        }
        case LayoutEdit::Kind::Move:
        case LayoutEdit::Kind::Copy: break;
        }
        if (!r.ok()) return std::nullopt;
        if (r->status == Rewrite::Status::Rewritten) text = std::move(r->text);
        else if (r->status != Rewrite::Status::Unchanged) return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<std::string> replay_formula(std::string_view text, const LayoutEdits& journal,
                                          std::string_view sheet_key, const formula::rewrite::Band* band) {
    if (journal.incomplete) return std::nullopt;
    // Edited without the prefixes files store, which the parser does not read.
    auto plain = formula::strip_stored_prefixes(text);
    auto r = replay(plain ? *plain : std::string(text), journal, own_keys(journal, sheet_key), band);
    if (!r) return std::nullopt;
    if (plain && *r == *plain) return std::string(text);
    if (auto stored = formula::add_stored_prefixes(*r)) return std::move(*stored);
    return r;
}

std::optional<FormulaCarry> formula_carry(std::string_view sqref, const LineShift& shift) {
    if (shift.empty()) return FormulaCarry{};
    std::vector<verdamo_types::RangeAddr> ranges;
    for (std::string_view piece : pieces_of(sqref)) {
        auto r = list_ref_range(piece);
        if (!r) return std::nullopt;
        ranges.push_back(*r);
    }
    auto moved = shift.sqref_text(sqref);
    if (ranges.empty() || !moved.ok() || moved->empty()) return std::nullopt;
    const verdamo_types::CellAddr was{std::min(ranges[0].first.row, ranges[0].second.row),
                                      std::min(ranges[0].first.col, ranges[0].second.col)};
    std::optional<verdamo_types::CellAddr> from;
    for (const auto& r : ranges)
        if ((from = shift.first_kept(r))) break;
    if (!from) return std::nullopt;
    auto to = list_ref_range(pieces_of(*moved).front());
    auto landed = shift.cell(*from);
    if (!to || !landed) return std::nullopt;
    return FormulaCarry{int64_t(from->row) - was.row, int64_t(from->col) - was.col,
                        int64_t(std::min(to->first.row, to->second.row)) - landed->row,
                        int64_t(std::min(to->first.col, to->second.col)) - landed->col};
}

std::optional<std::string> carried_formula(std::string_view text, const FormulaCarry& carry,
                                           const LayoutEdits& journal, std::string_view sheet_key,
                                           const formula::rewrite::Band* band) {
    const std::string there = carry.rows || carry.cols ? formula::rewrite::copied_formula(text, carry.rows, carry.cols)
                                                       : std::string(text);
    auto shifted = replay_formula(there, journal, sheet_key, band);
    if (shifted && (carry.rows_after || carry.cols_after))
        shifted = formula::rewrite::copied_formula(*shifted, carry.rows_after, carry.cols_after);
    return shifted;
}

}  // namespace vm
