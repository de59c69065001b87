// Sheet renames in a drawing part: the text of a shape linked to a cell
// (textlink="Data!$A$1", on the shapes of a sheet's drawing and of a chart's
// own shapes) names that cell's sheet.
#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/sheet_refs.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

Result<std::string> rewrite_drawing_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    std::vector<reader::SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(text, pos)) {
        pos = tag->close + 1;
        auto value = attr_value(text, *tag, "textlink");
        const Span* span = std::get_if<Span>(&value);
        if (!span || span->begin == span->end) continue;
        const std::string link = reader::xml_unescape_cow(text.substr(span->begin, span->end - span->begin)).str();
        std::optional<std::string> to = VD_TRY(renamed_sheet_reference(link, renames, "drawing text link"));
        if (to && *to != link) edits.push_back({span->begin, span->end, reader::xml_escape(*to)});
    }
    return reader::apply_span_edits(text, edits);
}

}  // namespace ooxml_patch
