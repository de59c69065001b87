// Replaying one sheet's row and column edits on the references of its carried
// parts: the line rules are the model's own (vm/model/structural.h).
#include "ooxml_patch/line_shift.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "vm/model/address_helpers.h"
#include "vm/model/layout_edits.h"
#include "vm/model/structural.h"

namespace ooxml_patch {

using verdamo_types::CellAddr;
using verdamo_types::RangeAddr;
using verdamo_types::Result;

namespace {

vm::StructuralEdit edit_of(const vm::LayoutEdit& e) { return {e.insert, e.at, e.count}; }
vm::Axis axis_of(const vm::LayoutEdit& e) { return e.rows ? vm::Axis::Rows : vm::Axis::Columns; }

// A range whose two corners are equal is written as one cell, so B2:B2 comes out as B2.
std::string format_ref(const RangeAddr& r) {
    if (r.first == r.second) return verdamo_types::cell_a1(r.first.row, r.first.col);
    return reader::format_merge_ref(r);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whole columns ("B:D") have no row part, whole rows ("2:4") no column part.
enum class Lines : uint8_t { None, Columns, Rows };

// Goes by the characters alone: "B:D" has no digit and gives Columns, "2:4" no letter and gives
// Rows, "B2:D4" has both and gives None. Without a colon the answer is None too, so "B2" takes the
// cell path in the callers.
Lines whole_lines_of(std::string_view ref) {
    if (ref.find(':') == std::string_view::npos) return Lines::None;
    const bool digits = ref.find_first_of("0123456789") != std::string_view::npos;
    // The cast matters: std::isalpha is undefined for a negative char, which a byte above 127 can
    // be.
    const bool letters = std::any_of(ref.begin(), ref.end(), [](char c) { return std::isalpha(uint8_t(c)); });
    return !digits ? Lines::Columns : !letters ? Lines::Rows : Lines::None;
}

}  // namespace

// Whole lines and cell ranges go through different parsers but end in the same pair of corners. A
// cell range with row 0 or column 0 in either corner is turned down, as rows and columns count
// from 1.
std::optional<RangeAddr> list_ref_range(std::string_view ref) {
    if (whole_lines_of(ref) != Lines::None) {
        auto r = vm::parse_area_addr(ref);
        if (!r) return std::nullopt;
        return RangeAddr{{r->first_row, r->first_col}, {r->last_row, r->last_col}};
    }
    auto r = verdamo_types::parse_range_addr(ref);
    if (!r || r->first.row == 0 || r->first.col == 0 || r->second.row == 0 || r->second.col == 0) return std::nullopt;
    return r;
}

// Each edit maps the position the edit before it left, so the order of edits_ matters; the first
// edit that deletes the cell ends the replay.
std::optional<CellAddr> LineShift::cell(CellAddr at) const {
    vm::CellPos p{at.row, at.col};
    for (const vm::LayoutEdit* e : edits_) {
        auto m = vm::map_cell(p, axis_of(*e), edit_of(*e));
        if (!m) return std::nullopt;
        p = *m;
    }
    return CellAddr{p.first, p.second};
}

namespace {

// A line through the edits of its own axis; a deletion of the other axis
// (column 1, say, for a row) takes nothing from it.
std::optional<uint32_t> line_through(uint32_t line, bool rows, const std::vector<const vm::LayoutEdit*>& edits) {
    std::optional<uint32_t> at = line;
    // Once a deletion has taken the line, the remaining edits are passed over; a later insertion
    // does not bring it back.
    for (const vm::LayoutEdit* e : edits)
        if (at && e->rows == rows) at = vm::map_line(*at, edit_of(*e));
    return at;
}

}  // namespace

std::optional<uint32_t> LineShift::row(uint32_t r) const { return line_through(r, true, edits_); }

std::optional<uint32_t> LineShift::col(uint32_t c) const { return line_through(c, false, edits_); }

// Maps the rectangle as a whole rather than its corners as cells, so that losing a corner cell
// need not lose the range.
std::optional<RangeAddr> LineShift::range(RangeAddr r) const {
    vm::Rect rect{r.first.row, r.first.col, r.second.row, r.second.col};
    for (const vm::LayoutEdit* e : edits_) {
        auto m = vm::map_rect(rect, axis_of(*e), edit_of(*e));
        if (!m) return std::nullopt;
        rect = *m;
    }
    return RangeAddr{{rect.first_row, rect.first_col}, {rect.last_row, rect.last_col}};
}

// The answer is in the coordinates from before the edits, not the moved ones. With row 2 and
// column B deleted, B2:D4 gives C3, the old address of the first cell that stays.
std::optional<CellAddr> LineShift::first_kept(RangeAddr r) const {
    if (!range(r)) return std::nullopt;
    // Rows and columns move independently: the first of each that stays.
    std::optional<uint32_t> row, col;
    // The counter is 64 bits wide so that a range ending at the largest uint32_t still ends the
    // loop instead of wrapping to 0. min and max let the corners come in either order.
    for (uint64_t x = std::min(r.first.row, r.second.row); !row && x <= std::max(r.first.row, r.second.row); ++x)
        if (this->row(uint32_t(x))) row = uint32_t(x);
    for (uint64_t x = std::min(r.first.col, r.second.col); !col && x <= std::max(r.first.col, r.second.col); ++x)
        if (this->col(uint32_t(x))) col = uint32_t(x);
    // Tested apart from range(), which looks at the rectangle and not at its original lines:
    // without an original row and an original column left there is no cell to name.
    if (!row || !col) return std::nullopt;
    return CellAddr{*row, *col};
}

// Has three outcomes: an error when the text is no reference, an empty optional when everything it
// named was deleted, and otherwise the new text.
Result<std::optional<std::string>> LineShift::ref_text(std::string_view ref) const {
    using Out = std::optional<std::string>;
    auto r = list_ref_range(ref);
    if (!r) return verdamo_types::failf("reference cannot be shifted: {}", ref);
    const Lines lines = whole_lines_of(ref);
    if (lines == Lines::None) {
        auto moved = range(*r);
        if (!moved) return Out();
        return Out(format_ref(*moved));
    }
    // Whole lines keep every cell across them: only the edits of their own
    // axis move them, and they keep their form.
    const bool rows = lines == Lines::Rows;
    vm::Rect rect{r->first.row, r->first.col, r->second.row, r->second.col};
    for (const vm::LayoutEdit* e : edits_) {
        if (e->rows != rows) continue;
        auto m = vm::map_rect(rect, axis_of(*e), edit_of(*e));
        if (!m) return Out();
        rect = *m;
    }
    // Written here and not by format_ref, as a single whole line must keep both ends: "3:3" stays
    // a row and does not become a cell.
    if (rows) return Out(fmt::format("{}:{}", rect.first_row, rect.last_row));
    return Out(reader::col_letters(rect.first_col) + ":" + reader::col_letters(rect.last_col));
}

// Pieces whose cells all went are dropped and the rest joined by single spaces, so after deleting
// row 1 "A1 B2:C3" becomes "B1:C2". An empty result means nothing is left; one unreadable piece
// fails the whole list.
Result<std::string> LineShift::sqref_text(std::string_view sqref) const {
    std::string out;
    size_t i = 0;
    while (i < sqref.size()) {
        while (i < sqref.size() && is_space(sqref[i])) ++i;
        size_t j = i;
        while (j < sqref.size() && !is_space(sqref[j])) ++j;
        // White space at the end of the list leaves an empty piece, which ref_text would refuse.
        if (j > i) {
            auto piece = VD_TRY(ref_text(sqref.substr(i, j - i)));
            if (piece) {
                if (!out.empty()) out.push_back(' ');
                out += *piece;
            }
        }
        i = j;
    }
    return out;
}

std::optional<int64_t> read_whole_int(std::string_view s) {
    s = reader::uws_trim(s);
    int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer check refuses trailing text: "12.5" stops at the dot. Empty text and values
    // beyond int64_t come back as an error code.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}


std::string comments_refusal(std::string_view part) {
    return fmt::format("comments part cannot be shifted safely: {}", part);
}

}  // namespace ooxml_patch
