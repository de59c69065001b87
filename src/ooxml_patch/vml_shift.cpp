// The legacy drawing (VML) of a sheet's notes after row and column edits: each
// note shape's <x:Row>, <x:Column> and <x:Anchor> move with its cell, and the
// shape of a note whose cell was deleted is removed. Shapes of other kinds
// (form controls, pictures) are refused rather than left on other cells, the
// refusal naming what they are.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "types/address.h"

namespace ooxml_patch {

using verdamo_types::Result;

namespace {

// The content of a closed element: after its start tag, before its end tag.
std::optional<Span> content_of(std::string_view text, const reader::OpenTag& tag) {
    if (tag.self_closing(text)) return std::nullopt;
    auto whole = element_span(text, tag);
    if (!whole) return std::nullopt;
    size_t end_tag = text.rfind('<', whole->end - 1);
    if (end_tag == std::string_view::npos || end_tag <= tag.close) return std::nullopt;
    return Span{tag.close + 1, end_tag};
}

// The elements that draw something of their own in a legacy drawing.
bool is_vml_shape(std::string_view local) {
    for (std::string_view k : {"shape", "rect", "roundrect", "oval", "line", "polyline", "arc", "curve", "image"})
        if (local == k) return true;
    return false;
}

// What a shape that is no note is, as a refusal names it: its control kind,
// or a picture.
std::string vml_shape_kind(std::optional<std::string_view> object_type, bool image) {
    static constexpr std::pair<std::string_view, std::string_view> KINDS[] = {
        {"Button", "button control"},     {"Checkbox", "checkbox control"},   {"Radio", "option button control"},
        {"Drop", "drop-down control"},    {"List", "list box control"},       {"Spin", "spinner control"},
        {"Scroll", "scroll bar control"}, {"GBox", "group box control"},      {"Label", "label control"},
        {"Edit", "edit box control"},     {"Dialog", "dialog frame control"}, {"Pict", "picture"},
        {"Movie", "movie"}};
    if (object_type) {
        for (const auto& [type, kind] : KINDS)
            if (*object_type == type) return std::string(kind);
        if (!object_type->empty()) return fmt::format("{} shape", *object_type);
    }
    return image ? "picture" : "shape";
}

}  // namespace

Result<std::string> shift_vml_notes(std::string_view vml, const LineShift& shift, std::string_view part) {
    auto refuse = [&] { return verdamo_types::fail(comments_refusal(part)); };
    std::vector<SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(vml, pos)) {
        pos = tag->close + 1;
        if (!is_vml_shape(reader::local_name(tag->name))) continue;
        auto whole = element_span(vml, *tag);
        if (!whole) return refuse();
        pos = whole->end;
        // The client data of the shape: its kind, cell and anchor.
        std::optional<Span> row, col, anchor;
        std::optional<std::string_view> object_type;
        bool client = false, image = reader::local_name(tag->name) == "image";
        for (size_t p = tag->close + 1; auto t = reader::find_next_open_tag(vml, p);) {
            if (t->start >= whole->end) break;
            p = t->close + 1;
            std::string_view local = reader::local_name(t->name);
            if (local == "ClientData") {
                client = true;
                auto kind = attr_value(vml, *t, "ObjectType");
                if (std::holds_alternative<Span>(kind))
                    object_type = vml.substr(std::get<Span>(kind).begin,
                                             std::get<Span>(kind).end - std::get<Span>(kind).begin);
            } else if (local == "imagedata") {
                image = true;
            } else if (local == "Row" && !row) {
                row = content_of(vml, *t);
            } else if (local == "Column" && !col) {
                col = content_of(vml, *t);
            } else if (local == "Anchor" && !anchor) {
                anchor = content_of(vml, *t);
            }
        }
        if (!client || object_type != "Note")
            return verdamo_types::failf("{} in a legacy drawing cannot be shifted safely: {}",
                                        vml_shape_kind(object_type, image), part);
        if (!row || !col) return refuse();
        auto r0 = read_whole_int(vml.substr(row->begin, row->end - row->begin));
        auto c0 = read_whole_int(vml.substr(col->begin, col->end - col->begin));
        if (!r0 || !c0 || *r0 < 0 || *c0 < 0 || *r0 >= verdamo_types::MAX_ROWS || *c0 >= verdamo_types::MAX_COLS)
            return refuse();
        auto moved = shift.cell({uint32_t(*r0 + 1), uint32_t(*c0 + 1)});
        if (!moved) {
            edits.push_back({whole->begin, whole->end, {}});
            continue;
        }
        const int64_t dr = int64_t(moved->row) - 1 - *r0, dc = int64_t(moved->col) - 1 - *c0;
        if (dr == 0 && dc == 0) continue;  // a note that stays keeps its bytes
        std::vector<SpanEdit> inner = {{row->begin, row->end, fmt::format("{}", moved->row - 1)},
                                       {col->begin, col->end, fmt::format("{}", moved->col - 1)}};
        if (anchor) {
            // Left column, offset, top row, offset, right column, offset, bottom row, offset.
            std::string_view text = vml.substr(anchor->begin, anchor->end - anchor->begin);
            std::vector<int64_t> v;
            for (size_t a = 0; a <= text.size();) {
                size_t comma = text.find(',', a);
                if (comma == std::string_view::npos) comma = text.size();
                auto n = read_whole_int(text.substr(a, comma - a));
                if (!n) return refuse();
                v.push_back(*n);
                a = comma + 1;
            }
            if (v.size() != 8) return refuse();
            for (size_t k = 0; k < 8; k += 2) {
                const int64_t limit = (k % 4 == 0 ? verdamo_types::MAX_COLS : verdamo_types::MAX_ROWS) - 1;
                v[k] = std::clamp<int64_t>(v[k] + (k % 4 == 0 ? dc : dr), 0, limit);
            }
            inner.push_back({anchor->begin, anchor->end,
                             fmt::format("{}, {}, {}, {}, {}, {}, {}, {}", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                                         v[7])});
        }
        std::sort(inner.begin(), inner.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.begin < b.begin; });
        for (SpanEdit& e : inner) edits.push_back(std::move(e));
    }
    return apply_span_edits(vml, edits);
}

}  // namespace ooxml_patch
