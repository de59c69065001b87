// The comments part (and the threaded comments part) after row and column
// edits: each comment's ref follows its cell, and a comment whose cell was
// deleted is removed.
#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_limits.h"

namespace ooxml_patch {

using verdamo_types::Result;

Result<std::string> shift_comments_part(std::string_view xml, const LineShift& shift, std::string_view part) {
    auto refuse = [&] { return verdamo_types::fail(comments_refusal(part)); };
    if (!reader::validate_xml_budget(part, xml).ok()) return refuse();
    std::vector<SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(xml, pos)) {
        pos = tag->close + 1;
        // Notes, and threaded comments (each reply names its cell too).
        const std::string_view local = reader::local_name(tag->name);
        if (local != "comment" && local != "threadedComment") continue;
        auto ref = attr_value(xml, *tag, "ref");
        if (!std::holds_alternative<Span>(ref)) return refuse();
        const Span at = std::get<Span>(ref);
        auto cell = verdamo_types::parse_cell_addr(xml.substr(at.begin, at.end - at.begin));
        if (!cell || cell->row == 0 || cell->col == 0) return refuse();  // a comment names one cell
        auto moved = shift.cell(*cell);
        if (!moved) {
            auto whole = element_span(xml, *tag);
            if (!whole) return refuse();
            edits.push_back({whole->begin, whole->end, {}});
            pos = whole->end;
            continue;
        }
        edits.push_back({at.begin, at.end, verdamo_types::cell_a1(moved->row, moved->col)});
    }
    return apply_span_edits(xml, edits);
}

}  // namespace ooxml_patch
