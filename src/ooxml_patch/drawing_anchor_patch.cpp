// The cells of two-cell anchors: the column and row of the start and end
// markers. Offsets, the anchor's attributes and its object stay as they were;
// one-cell and absolute anchors are never changed.
#include <fmt/format.h>

#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/drawing_text.h"

namespace ooxml_patch {

using verdamo_types::failf;

namespace {

constexpr size_t NPOS = std::string_view::npos;

// The text between `<{local}>` and its end tag inside `text`, written exactly
// so (no attributes or blanks). Messages name the element as "<xdr:{local}>".
Result<Span> element_content(std::string_view text, const DrawingNames& n, std::string_view local) {
    const std::string open = "<" + n.x(local) + ">", close = "</" + n.x(local) + ">";
    const size_t at = text.find(open);
    if (at == NPOS) return failf("drawing anchor is missing <xdr:{}>", local);
    const size_t begin = at + open.size();
    const size_t end = text.find(close, begin);
    if (end == NPOS) return failf("drawing anchor <xdr:{}> is unterminated", local);
    return Span{begin, end};
}

// The marker's <xdr:col> or <xdr:row> holding `value`.
Result<std::string> replace_child_text(std::string_view marker, const DrawingNames& n, std::string_view child,
                                       uint32_t value) {
    const Span s = VD_TRY(element_content(marker, n, child));
    return replace_span(marker, s, fmt::format("{}", value));
}

// The anchor's <xdr:from> or <xdr:to> marker on the 0-based cell.
Result<std::string> replace_marker(std::string_view anchor, const DrawingNames& n, std::string_view marker,
                                   uint32_t row, uint32_t col) {
    const Span s = VD_TRY(element_content(anchor, n, marker));
    std::string text = VD_TRY(replace_child_text(anchor.substr(s.begin, s.end - s.begin), n, "col", col));
    text = VD_TRY(replace_child_text(text, n, "row", row));
    return replace_span(anchor, s, text);
}

}  // namespace

Result<std::string> rewrite_drawing_anchors(std::string_view text,
                                            const std::map<size_t, vm::DrawingAnchorEdit>& edits) {
    const DrawingNames n(text);
    return patch_anchors(text, n, AnchorSet::TwoCell, anchor_indices(edits),
                         [&](std::string_view anchor, size_t index) -> Result<std::string> {
                             const vm::DrawingAnchorEdit& e = edits.at(index);
                             std::string out = VD_TRY(replace_marker(anchor, n, "from", e.from_row - 1, e.from_col - 1));
                             return replace_marker(out, n, "to", e.to_row - 1, e.to_col - 1);
                         });
}

}  // namespace ooxml_patch
