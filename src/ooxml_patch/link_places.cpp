// Links of shapes to places in the workbook: a drawing's relationship part
// holds them as hyperlink targets "#Sheet!A1". After sheet, row and column
// edits each place follows as the sheet's own hyperlink locations do; every
// other byte of the part stays.
#include <fmt/format.h>

#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"

namespace ooxml_patch {

namespace {

std::optional<std::string> attr_text(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    auto v = attr_value(text, tag, name);
    if (!std::holds_alternative<Span>(v)) return std::nullopt;
    const Span s = std::get<Span>(v);
    return reader::xml_unescape_cow(text.substr(s.begin, s.end - s.begin)).str();
}

}  // namespace

std::string follow_place_links(std::string_view rels, const vm::LayoutEdits& journal, std::string_view sheet_key) {
    std::vector<SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(rels, pos)) {
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "Relationship") continue;
        auto type = attr_text(rels, *tag, "Type");
        auto target = attr_value(rels, *tag, "Target");
        if (!type || !type->ends_with("/hyperlink") || !std::holds_alternative<Span>(target)) continue;
        if (auto mode = attr_text(rels, *tag, "TargetMode"); mode && verdamo_types::ascii_iequals(*mode, "External"))
            continue;
        const Span at = std::get<Span>(target);
        const std::string was = reader::xml_unescape_cow(rels.substr(at.begin, at.end - at.begin)).str();
        if (!was.starts_with('#')) continue;
        const std::string place = was.substr(1);
        auto moved = replay_formula(place, journal, sheet_key);
        if (!moved || *moved == place) continue;
        // The '#' of "#REF!" is written escaped, as a fragment holds none; one
        // in a quoted sheet name stays, as readers take the place as written.
        std::string fragment = "#";
        bool quoted = false;
        for (char ch : *moved) {
            if (ch == '\'') quoted = !quoted;
            fragment += ch == '#' && !quoted ? std::string_view("%23") : std::string_view(&ch, 1);
        }
        edits.push_back({at.begin, at.end, reader::xml_escape(fragment)});
    }
    if (edits.empty()) return std::string(rels);
    return apply_span_edits(rels, edits);
}

}  // namespace ooxml_patch
