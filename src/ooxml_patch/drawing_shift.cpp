// A sheet's drawing (pictures and shapes) after row and column edits, each
// anchor as its kind says. One that moves and sizes with its cells (a
// two-cell anchor) has its corners follow the rows and columns they sit on,
// by the span rule of ranges, and goes when its rows or columns all went.
// One that moves but keeps its size (a one-cell anchor, or a two-cell one
// marked editAs="oneCell") follows its top-left cell, to where the deletion
// closed up when that cell went, its far corner the same rows and columns
// from it. One placed on the page (an absolute anchor, or editAs="absolute")
// stays. Charts, which their own patchers own, and text linked to a cell
// are refused.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_limits.h"
#include "types/address.h"

namespace ooxml_patch {

using verdamo_types::Result;

namespace {

// One corner (<xdr:from> or <xdr:to>): the content spans of its four children.
struct Corner {
    Span col, col_off, row, row_off;
    int64_t c = 0, r = 0;  // 0-based, as written
};

std::optional<Corner> read_corner(std::string_view xml, const reader::OpenTag& tag) {
    auto kids = direct_children(xml, tag);
    if (!kids) return std::nullopt;
    Corner out;
    int seen = 0;
    for (const reader::OpenTag& k : *kids) {
        auto whole = element_span(xml, k);
        if (!whole || k.self_closing(xml)) return std::nullopt;
        size_t end_tag = xml.rfind('<', whole->end - 1);
        Span content{k.close + 1, end_tag};
        std::string_view local = reader::local_name(k.name);
        if (local == "col") out.col = content, seen |= 1;
        else if (local == "colOff") out.col_off = content, seen |= 2;
        else if (local == "row") out.row = content, seen |= 4;
        else if (local == "rowOff") out.row_off = content, seen |= 8;
    }
    if (seen != 15) return std::nullopt;
    auto c = read_whole_int(xml.substr(out.col.begin, out.col.end - out.col.begin));
    auto r = read_whole_int(xml.substr(out.row.begin, out.row.end - out.row.begin));
    if (!c || !r || *c < 0 || *r < 0 || *c >= verdamo_types::MAX_COLS || *r >= verdamo_types::MAX_ROWS)
        return std::nullopt;
    out.c = *c;
    out.r = *r;
    return out;
}

void move_corner(std::vector<SpanEdit>& edits, const Corner& k, int64_t r, int64_t c, bool reset_row, bool reset_col) {
    std::vector<SpanEdit> mine = {{k.col.begin, k.col.end, fmt::format("{}", c)},
                                  {k.row.begin, k.row.end, fmt::format("{}", r)}};
    if (reset_col) mine.push_back({k.col_off.begin, k.col_off.end, "0"});
    if (reset_row) mine.push_back({k.row_off.begin, k.row_off.end, "0"});
    for (SpanEdit& e : mine) edits.push_back(std::move(e));
}

// A 0-based line `from` + `by`, kept on the grid.
int64_t line_on_grid(int64_t from, int64_t by, uint32_t limit) {
    return std::clamp<int64_t>(from + by, 0, int64_t(limit) - 1);
}

}  // namespace

Result<std::string> shift_drawing_anchors(std::string_view xml, const LineShift& shift, std::string_view part) {
    auto refuse = [&] { return verdamo_types::failf("drawing part cannot be shifted safely: {}", part); };
    if (!reader::validate_xml_budget(part, xml).ok()) return refuse();
    auto root = reader::find_next_open_tag(xml, 0);
    if (!root) return refuse();
    auto anchors = direct_children(xml, *root);
    if (!anchors) return refuse();
    std::vector<SpanEdit> edits;
    for (const reader::OpenTag& a : *anchors) {
        std::string_view local = reader::local_name(a.name);
        if (local == "absoluteAnchor") continue;  // placed on the page, not on cells
        if (local != "twoCellAnchor" && local != "oneCellAnchor") return refuse();
        auto whole = element_span(xml, a);
        if (!whole) return refuse();
        std::string_view body = xml.substr(whole->begin, whole->end - whole->begin);
        if (body.find("drawingml/2006/chart") != std::string_view::npos) return refuse();
        for (size_t at = body.find("textlink="); at != std::string_view::npos; at = body.find("textlink=", at + 9))
            if (at + 10 < body.size() && body[at + 10] != body[at + 9]) return refuse();  // a cell-linked text
        auto kids = direct_children(xml, a);
        if (!kids) return refuse();
        std::optional<Corner> from, to;
        for (const reader::OpenTag& k : *kids) {
            std::string_view kl = reader::local_name(k.name);
            if (kl == "from" && !from) {
                from = read_corner(xml, k);
                if (!from) return refuse();
            } else if (kl == "to" && !to) {
                to = read_corner(xml, k);
                if (!to) return refuse();
            }
        }
        if (!from || (local == "twoCellAnchor" && !to)) return refuse();
        const std::optional<std::string> edit_as = local == "twoCellAnchor" ? reader::span_attr_str(body, "editAs")
                                                                            : std::nullopt;
        if (edit_as == "absolute") continue;
        if (!to || edit_as == "oneCell") {
            const int64_t r = line_on_grid(shift.row_or_gap(uint32_t(from->r + 1)) - 1, 0, verdamo_types::MAX_ROWS);
            const int64_t c = line_on_grid(shift.col_or_gap(uint32_t(from->c + 1)) - 1, 0, verdamo_types::MAX_COLS);
            move_corner(edits, *from, r, c, false, false);
            if (to)
                move_corner(edits, *to, line_on_grid(r, to->r - from->r, verdamo_types::MAX_ROWS),
                            line_on_grid(c, to->c - from->c, verdamo_types::MAX_COLS), false, false);
            continue;
        }
        verdamo_types::RangeAddr area{{uint32_t(from->r + 1), uint32_t(from->c + 1)},
                                      {uint32_t(std::max(to->r, from->r) + 1), uint32_t(std::max(to->c, from->c) + 1)}};
        auto moved = shift.range(area);
        if (!moved) {
            edits.push_back({whole->begin, whole->end, {}});
            continue;
        }
        // A corner whose own line went sits on the edge of what is left.
        const bool from_row_gone = !shift.row(area.first.row), from_col_gone = !shift.col(area.first.col);
        const bool to_row_gone = !shift.row(area.second.row), to_col_gone = !shift.col(area.second.col);
        move_corner(edits, *from, moved->first.row - 1, moved->first.col - 1, from_row_gone, from_col_gone);
        move_corner(edits, *to, to_row_gone ? moved->second.row : moved->second.row - 1,
                    to_col_gone ? moved->second.col : moved->second.col - 1, to_row_gone, to_col_gone);
    }
    std::sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.begin < b.begin; });
    return apply_span_edits(xml, edits);
}

}  // namespace ooxml_patch
