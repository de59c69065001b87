// A worksheet's conditional formats after row, column and sheet edits. A
// rule's formula is written for the first cell of the element's first range
// and read, relative references moved, at every other cell; when that cell
// goes, the formula is first carried to the cell that now starts the ranges
// (validations' formulas are written alike: formula_carry serves both).
#include <algorithm>

#include "formula/rewrite.h"
#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::Result;

namespace {

// Splits a list at runs of blanks, so doubled, leading or trailing blanks give no empty pieces:
// "A1:B2  C3" gives two and a blank list gives none. The pieces are views into `list`, whose text
// must outlive them.
std::vector<std::string_view> pieces_of(std::string_view list) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (i < list.size()) {
        while (i < list.size() && blank(list[i])) ++i;
        size_t j = i;
        while (j < list.size() && !blank(list[j])) ++j;
        if (j > i) out.push_back(list.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

// Measures the carry in two legs. The first runs from the old top-left cell of the first range to
// the first kept cell, in coordinates before the edits; the second runs from where that cell
// landed to the start of the new list. For "A1:A10" with row 1 deleted and A2 the first kept cell,
// `rows` is 2 - 1 = 1; A2 lands on A1, where the new list starts, so `rows_after` is 0.
std::optional<FormulaCarry> formula_carry(std::string_view sqref, const LineShift& shift) {
    // Without line edits the list is not even parsed, so an unreadable one is no reason to fail
    // here.
    if (shift.empty()) return FormulaCarry{};
    std::vector<verdamo_types::RangeAddr> ranges;
    for (std::string_view piece : pieces_of(sqref)) {
        auto r = list_ref_range(piece);
        if (!r) return std::nullopt;
        ranges.push_back(*r);
    }
    auto moved = shift.sqref_text(sqref);
    // An empty moved list has to stop here, because front() below needs at least one piece.
    if (ranges.empty() || !moved.ok() || moved->empty()) return std::nullopt;
    // The corners may be written in any order: "B5:A1" still starts at row 1, column 1.
    const verdamo_types::CellAddr was{std::min(ranges[0].first.row, ranges[0].second.row),
                                      std::min(ranges[0].first.col, ranges[0].second.col)};
    // Ranges are tried in written order, so a later one supplies the cell only when those before
    // it have no cell left.
    std::optional<verdamo_types::CellAddr> from;
    for (const auto& r : ranges)
        if ((from = shift.first_kept(r))) break;
    if (!from) return std::nullopt;
    auto to = list_ref_range(pieces_of(*moved).front());
    auto landed = shift.cell(*from);
    if (!to || !landed) return std::nullopt;
    // Widening to int64_t before subtracting lets an offset be negative: if C5 goes and A1 stays
    // in "C5 A1", the first leg is -4 rows and -2 columns.
    return FormulaCarry{int64_t(from->row) - was.row, int64_t(from->col) - was.col,
                        int64_t(std::min(to->first.row, to->second.row)) - landed->row,
                        int64_t(std::min(to->first.col, to->second.col)) - landed->col};
}

// The order of the steps matters: the first copy works in coordinates before the edits, the replay
// crosses over, and the last copy works in those after. With row 1 deleted and `rows` 1, "A1>5"
// becomes "A2>5" and the replay brings it back to "A1>5"; replayed directly, its reference would
// point at a deleted cell.
std::optional<std::string> carried_formula(std::string_view text, const FormulaCarry& carry,
                                           const vm::LayoutEdits& journal, std::string_view sheet_key) {
    const std::string there = carry.rows || carry.cols ? formula::rewrite::copied_formula(text, carry.rows, carry.cols)
                                                       : std::string(text);
    auto shifted = replay_formula(there, journal, sheet_key);
    if (shifted && (carry.rows_after || carry.cols_after))
        shifted = formula::rewrite::copied_formula(*shifted, carry.rows_after, carry.cols_after);
    return shifted;
}

// There are three outcomes: an error when something cannot be read or moved, an empty optional
// when the whole element is to be dropped, and otherwise the new text.
Result<std::optional<std::string>> shift_conditional_formatting(std::string_view xml, const LineShift& shift,
                                                                const vm::LayoutEdits& journal,
                                                                std::string_view sheet_key, std::string_view part) {
    using Out = std::optional<std::string>;
    auto refuse = [&] { return verdamo_types::failf("conditional format cannot be shifted safely: {}", part); };
    auto root = reader::find_next_open_tag(xml, 0);
    if (!root) return refuse();
    auto sq = attr_value(xml, *root, "sqref");
    if (!std::holds_alternative<Span>(sq)) return refuse();
    const Span at = std::get<Span>(sq);
    const std::string_view sqref = xml.substr(at.begin, at.end - at.begin);
    std::vector<SpanEdit> edits;
    if (!shift.empty()) {
        auto moved = shift.sqref_text(sqref);
        if (!moved.ok()) return refuse();
        if (moved->empty()) return Out();  // every range went, and the rules with them
        if (*moved != sqref) edits.push_back({at.begin, at.end, *moved});
    }
    // The case of no ranges left must have returned by now, since formula_carry answers nullopt
    // for it and a removal would become a refusal. With no line edits the carry is the default
    // one, yet the formulas below still go through the journal.
    const auto carry = formula_carry(sqref, shift);
    if (!carry) return refuse();
    for (size_t pos = root->close + 1; auto tag = reader::find_next_open_tag(xml, pos);) {
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "formula" || tag->self_closing(xml)) continue;
        auto whole = element_span(xml, *tag);
        if (!whole) return refuse();
        // `whole->end` is one past the final '>', so the last '<' before it opens the end tag. In
        // "<formula>A1</formula>" the end is 21, the '<' is at 11 and the content is [9, 11).
        const size_t end_tag = xml.rfind('<', whole->end - 1);
        const Span content{tag->close + 1, end_tag};
        const std::string text = reader::xml_unescape_cow(xml.substr(content.begin, content.end - content.begin)).str();
        auto shifted = carried_formula(text, *carry, journal, sheet_key);
        if (!shifted) return refuse();
        // The comparison is between unescaped texts, so a formula that did not change keeps its
        // own way of escaping.
        if (*shifted != text) {
            std::string escaped;
            append_element_text(escaped, *shifted);
            edits.push_back({content.begin, content.end, std::move(escaped)});
        }
        pos = whole->end;
    }
    std::sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.begin < b.begin; });
    return Out(apply_span_edits(xml, edits));
}

}  // namespace ooxml_patch
