// A worksheet's conditional formats after row, column and sheet edits. A
// rule's formula is written for the first cell of the element's first range
// and read, relative references moved, at every other cell; when that cell
// goes, the formula is first carried to the cell that now starts the ranges.
#include <algorithm>

#include "formula/rewrite.h"
#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::Result;

namespace {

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
    std::vector<verdamo_types::RangeAddr> ranges;
    for (std::string_view piece : pieces_of(sqref)) {
        auto r = list_ref_range(piece);
        if (!r) return refuse();
        ranges.push_back(*r);
    }
    if (ranges.empty()) return refuse();
    auto moved = shift.sqref_text(sqref);
    if (!moved.ok()) return refuse();
    if (moved->empty()) return Out();  // every range went, and the rules with them
    std::vector<SpanEdit> edits;
    if (*moved != sqref) edits.push_back({at.begin, at.end, *moved});
    // Where the formulas are written from, before the edits and after them.
    const verdamo_types::CellAddr was{std::min(ranges[0].first.row, ranges[0].second.row),
                                      std::min(ranges[0].first.col, ranges[0].second.col)};
    std::optional<verdamo_types::CellAddr> from;
    for (const auto& r : ranges)
        if ((from = shift.first_kept(r))) break;
    if (!from) return refuse();
    const int64_t dr = int64_t(from->row) - was.row, dc = int64_t(from->col) - was.col;
    // That cell after the edits starts the ranges, but for whole columns
    // (rows), which start at row (column) 1 whatever lines went in above.
    auto to = list_ref_range(pieces_of(*moved).front());
    auto landed = shift.cell(*from);
    if (!to || !landed) return refuse();
    const int64_t after_r = int64_t(std::min(to->first.row, to->second.row)) - landed->row;
    const int64_t after_c = int64_t(std::min(to->first.col, to->second.col)) - landed->col;
    for (size_t pos = root->close + 1; auto tag = reader::find_next_open_tag(xml, pos);) {
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "formula" || tag->self_closing(xml)) continue;
        auto whole = element_span(xml, *tag);
        if (!whole) return refuse();
        const size_t end_tag = xml.rfind('<', whole->end - 1);
        const Span content{tag->close + 1, end_tag};
        const std::string text = reader::xml_unescape_cow(xml.substr(content.begin, content.end - content.begin)).str();
        const std::string carried = dr || dc ? formula::rewrite::copied_formula(text, dr, dc) : text;
        auto shifted = replay_formula(carried, journal, sheet_key);
        if (!shifted) return refuse();
        if (after_r || after_c) shifted = formula::rewrite::copied_formula(*shifted, after_r, after_c);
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
