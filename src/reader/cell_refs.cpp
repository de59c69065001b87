/*
 * Converts between A1-style text and row and column numbers that count from 1, and collects the
 * cells of comments and the ranges of conditional formats from sheet XML. The parsers differ in
 * what they accept: parse_merge_ref wants two plain cells, parse_sqref_piece also takes whole
 * columns and rows, and validate_range_addr explains each refusal in an error. The local helpers
 * parse_plain_cell and append_cell do the letter and digit work for several of them.
 */
#include "reader/cell_refs.h"

#include <algorithm>

#include "types/deadline.h"

#include "reader/text_util.h"
#include "types/variant.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters then digits and nothing else; both parts must fit 32 bits.
std::optional<CellAddr> parse_plain_cell(std::string_view s) {
    size_t i = 0;
    uint64_t col = 0;
    while (i < s.size() && is_ascii_alpha(s[i])) {
        char c = s[i] >= 'a' ? static_cast<char>(s[i] - 'a' + 'A') : s[i];
        // Letters count in base 26 with A as 1 and no zero: AB is 1 * 26 + 2 = 28, so AB12 is row
        // 12, column 28. The check after each letter keeps the 64-bit value from overflowing on
        // long input.
        col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
        if (col > UINT32_MAX) return std::nullopt;
        ++i;
    }
    // Letters alone or digits alone are no cell. Grid limits are not checked here, so A0 parses as
    // row 0 and callers that care must test for it.
    if (i == 0 || i == s.size()) return std::nullopt;
    uint64_t row = 0;
    for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        row = row * 10 + static_cast<uint64_t>(s[i] - '0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    return CellAddr{static_cast<uint32_t>(row), static_cast<uint32_t>(col)};
}

void append_cell(std::string& out, uint32_t row, uint32_t col) {
    verdamo_types::append_col_letters(out, col);
    out += std::to_string(row);
}

// One side of whole columns ("C" of "C:E", "$C" too) or rows ("3" of "3:5"), within the grid.
std::optional<uint32_t> whole_line(std::string_view side, bool columns) {
    if (!side.empty() && side.front() == '$') side.remove_prefix(1);
    if (side.empty()) return std::nullopt;
    for (char c : side)
        if (columns ? !is_ascii_alpha(c) : !is_digit(c)) return std::nullopt;
    // The missing half is filled in so that parse_plain_cell can do the conversion: C becomes C1
    // and gives column 3, while 3 becomes A3 and gives row 3.
    auto cell = parse_plain_cell(columns ? std::string(side) + "1" : "A" + std::string(side));
    if (!cell) return std::nullopt;
    const uint32_t n = columns ? cell->col : cell->row;
    // Zero can come from a row side such as "0"; it is refused like a line past the edge of the
    // grid.
    if (n == 0 || n > (columns ? verdamo_types::MAX_COLS : verdamo_types::MAX_ROWS)) return std::nullopt;
    return n;
}

}  // namespace

// Needs a colon, so a single cell such as B2 gives nullopt. White space around each corner is
// ignored, dollar signs are not accepted, and the corners are returned in the order written.
std::optional<RangeAddr> parse_merge_ref(std::string_view text) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto a = parse_plain_cell(uws_trim(text.substr(0, colon)));
    auto b = parse_plain_cell(uws_trim(text.substr(colon + 1)));
    if (!a || !b) return std::nullopt;
    return RangeAddr{*a, *b};
}

std::string format_merge_ref(const RangeAddr& r) {
    return merge_rect_to_a1(Rect{r.first.row, r.first.col, r.second.row, r.second.col});
}

std::string col_letters(uint32_t col) { return verdamo_types::xlsx_col_letters(col); }

// Both corners are written even when they are the same cell, giving B2:B2. The short form is left
// to format_sqref.
std::string merge_rect_to_a1(const Rect& r) {
    std::string out;
    append_cell(out, r.first_row, r.first_col);
    out += ':';
    append_cell(out, r.last_row, r.last_col);
    return out;
}

std::optional<RangeAddr> parse_sqref_piece(std::string_view ref) {
    if (const size_t colon = ref.find(':'); colon != std::string_view::npos) {
        // Both sides must be of one kind. Letters and digits exclude each other, so the order of
        // the two tries does not matter, and a mixed or ordinary range falls through to
        // parse_range_addr.
        for (const bool columns : {true, false}) {
            const auto a = whole_line(ref.substr(0, colon), columns), b = whole_line(ref.substr(colon + 1), columns);
            if (!a || !b) continue;
            // Sides may come in either order: E:C and C:E both become columns 3 to 5 over all
            // rows.
            const uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
            if (columns) return RangeAddr{{1, lo}, {verdamo_types::MAX_ROWS, hi}};
            return RangeAddr{{lo, 1}, {hi, verdamo_types::MAX_COLS}};
        }
    }
    return verdamo_types::parse_range_addr(ref);
}

std::string format_sqref(const std::vector<RangeAddr>& rects) {
    std::string out;
    for (const RangeAddr& r : rects) {
        if (!out.empty()) out += ' ';
        // A one-cell range is written as B2, not B2:B2. Whole columns come out as two corners
        // reaching down to MAX_ROWS, not in the C:E form.
        if (r.first == r.second)
            append_cell(out, r.first.row, r.first.col);
        else
            out += format_merge_ref(r);
    }
    return out;
}

verdamo_types::Result<Rect> validate_range_addr(std::string_view text) {
    if (text.find(',') != std::string_view::npos) return failf("multi-area address not supported: {}", verdamo_types::debug_quoted(text));
    std::string plain;
    plain.reserve(text.size());
    // Dollar signs are dropped wherever they stand, so $A$1:$B$2 reads as A1:B2. The messages
    // quote the caller's text, not this copy.
    for (char c : text)
        if (c != '$') plain.push_back(c);
    auto r = verdamo_types::parse_range_addr(plain);
    if (!r) return failf("invalid range address: {}", verdamo_types::debug_quoted(text));
    if (r->first.row == 0 || r->first.col == 0 || r->second.row == 0 || r->second.col == 0)
        return failf("invalid range address (row/column must be >= 1): {}", verdamo_types::debug_quoted(text));
    // Corners reversed on either axis are an error here and are not swapped, so a returned Rect
    // has first no greater than last.
    if (r->second.row < r->first.row || r->second.col < r->first.col)
        return failf("reversed range address: {}", verdamo_types::debug_quoted(text));
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

std::vector<CellAddr> xlsx_comment_cells(std::string_view xml) {
    std::vector<CellAddr> cells;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if ((ev.kind != EvKind::Start && ev.kind != EvKind::Empty) || local_name(ev.name) != "comment") continue;
        const Attr* ref = find_attr(ev.attrs, "ref");
        if (!ref) continue;
        // A comment whose ref is missing or is not a plain cell is passed over.
        if (auto c = parse_plain_cell(uws_trim(ref->value.view()))) cells.push_back(*c);
    }
    // The sort by row and then column brings equal cells together, which unique needs, as it
    // removes neighbours only.
    std::sort(cells.begin(), cells.end(),
              [](const CellAddr& a, const CellAddr& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
}

// Gives one list per conditionalFormatting element that has a readable range. Elements without one
// add nothing, so an index in the result need not match the element's place in the sheet.
std::vector<std::vector<RangeAddr>> xlsx_conditional_format_ranges(std::string_view worksheet_xml) {
    std::vector<std::vector<RangeAddr>> out;
    for (const std::string& span : extract_all_raw_elements(worksheet_xml, "conditionalFormatting")) {
        XmlIter it(span);
        Ev ev;
        while (it.next_ev(ev)) {
            if ((ev.kind != EvKind::Start && ev.kind != EvKind::Empty) ||
                local_name(ev.name) != "conditionalFormatting")
                continue;
            std::vector<RangeAddr> rects;
            if (const Attr* sq = find_attr(ev.attrs, "sqref")) {
                std::string_view rest = sq->value.view();
                // Weighed as a validation's list (parse_sqref).
                for (uint64_t n = 0; verdamo_types::work_tick_at(n).ok(); ++n) {
                    rest = uws_trim_start(rest);
                    if (rest.empty()) break;
                    // A piece runs to the next white space.
                    size_t end = 0;
                    // White space is detected by whether uws_trim_start would shorten the tail, so
                    // splitting and trimming agree on what counts as white space. The piece is at
                    // least one character long because rest was just trimmed and is not empty, so
                    // each round makes progress.
                    while (end < rest.size()) {
                        std::string_view tail = rest.substr(end);
                        if (uws_trim_start(tail).size() != tail.size()) break;
                        ++end;
                    }
                    // An unreadable piece is dropped and the rest of the list is still read.
                    if (auto r = verdamo_types::parse_range_addr(rest.substr(0, end))) rects.push_back(*r);
                    rest = rest.substr(end);
                }
            }
            if (!rects.empty()) out.push_back(std::move(rects));
            // The ranges are on the element's own tag, so its children need not be walked.
            break;
        }
    }
    return out;
}

}  // namespace reader
