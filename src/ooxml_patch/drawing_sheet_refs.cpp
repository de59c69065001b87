// Sheet renames in a drawing part and in the parts of form controls, which
// name cells of sheets: the text of a shape linked to a cell
// (textlink="Data!$A$1", on the shapes of a sheet's drawing and of a chart's
// own shapes); the cell a control sets, the list it shows and the cell its
// text shows, in its properties part (fmlaLink, fmlaRange, fmlaTxbx) and in
// the legacy drawing the same control is drawn by (<x:FmlaLink>,
// <x:FmlaRange>, <x:FmlaTxbx>). A reader takes the link from either.
#include <algorithm>
#include <array>

#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/sheet_refs.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::failf;
using verdamo_types::Status;

namespace {

constexpr std::array<std::string_view, 3> CONTROL_LINKS = {"FmlaLink", "FmlaRange", "FmlaTxbx"};
constexpr std::array<std::string_view, 3> CONTROL_LINK_ATTRS = {"fmlaLink", "fmlaRange", "fmlaTxbx"};

// The span's text (as written, entities and all) renamed; an edit of it
// when it changed.
Status rename_span(std::string_view text, Span span, const std::map<std::string, std::string>& renames,
                   std::string_view what, std::vector<reader::SpanEdit>& edits) {
    if (span.begin == span.end) return {};
    const std::string link = reader::xml_unescape_cow(text.substr(span.begin, span.end - span.begin)).str();
    std::optional<std::string> to = VD_TRY(renamed_sheet_reference(link, renames, what));
    if (to && *to != link) edits.push_back({span.begin, span.end, reader::xml_escape(*to)});
    return {};
}

}  // namespace

Result<std::string> rewrite_drawing_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    std::vector<reader::SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(text, pos)) {
        pos = tag->close + 1;
        auto value = attr_value(text, *tag, "textlink");
        if (const Span* span = std::get_if<Span>(&value)) VD_CHECK(rename_span(text, *span, renames, "drawing text link", edits));
        for (std::string_view attr : CONTROL_LINK_ATTRS) {
            auto link = attr_value(text, *tag, attr);
            if (const Span* span = std::get_if<Span>(&link)) VD_CHECK(rename_span(text, *span, renames, "form control link", edits));
        }
        const std::string_view local = reader::local_name(tag->name);
        if (std::find(CONTROL_LINKS.begin(), CONTROL_LINKS.end(), local) == CONTROL_LINKS.end() ||
            tag->self_closing(text))
            continue;
        // What the element holds is text: it ends at the first end tag of its name.
        const size_t end = text.find("</" + std::string(tag->name) + ">", pos);
        if (end == std::string_view::npos) return failf("form control {} element is unterminated", local);
        VD_CHECK(rename_span(text, Span{pos, end}, renames, "form control link", edits));
        pos = end;
    }
    return reader::apply_span_edits(text, edits);
}

}  // namespace ooxml_patch
