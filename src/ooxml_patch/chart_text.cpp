/*
 * Edits chart XML as plain text: start tags are found as offsets, and an edit splices a span and
 * returns a new string, leaving the input untouched. ChartNames comes first, since the lookups and
 * the inserted elements take their prefixes from it. Offsets and tags hold only for the text they
 * were read from, so after a splice they must be looked up again. For titles, replace_title_text
 * decides how much of the existing element survives and hands the first paragraph to one_paragraph
 * when there is one.
 */
#include "ooxml_patch/chart_text.h"

#include <vector>

#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;

// Without a root, or with one whose local name is not chartSpace, the defaults "c:" and "a:" stay
// and no declaration is set. A root "c:chartSpace" gives the prefix "c:", colon included, and a
// plain "chartSpace" gives an empty one.
ChartNames::ChartNames(std::string_view text) {
    auto root = root_element(text);
    if (!root) return;
    const std::string_view name = root->name;
    const size_t colon = name.find(':');
    if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != "chartSpace") return;
    c_ = colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
    // The prefix is joined directly to local names by a(), so it must carry its colon. An empty
    // one counts as undeclared: inserted text then uses "a:" and brings its own declaration.
    if (auto prefix = declared_prefix(text, *root, DRAWINGML_NS); prefix && !prefix->empty()) {
        a_ = *prefix;
        return;
    }
    // Bound where inserted, under the usual prefix.
    a_declaration_ = " xmlns:a=\"" + std::string(DRAWINGML_NS) + "\"";
}

Result<SeriesText> select_series(std::string_view text, const ChartNames& n, size_t index) {
    auto found = nth_series(text, index, n.c("ser"));
    if (auto* fault = std::get_if<SeriesFault>(&found)) {
        if (*fault == SeriesFault::OutOfRange) return failf("chart series index {} is out of range", index);
        return fail("chart series element is unterminated");
    }
    const Span s = std::get<Span>(found);
    // The series' own children are read through its start tag.
    if (!start_tag_at(text, s.begin)) return fail("chart series element is unterminated");
    // The copy begins at the series' start tag, so callers read that tag at offset 0 without
    // testing for it; the check above is what permits this. The span fits only this text and goes
    // stale once the text is changed before it.
    return SeriesText{s, std::string(text.substr(s.begin, s.end - s.begin))};
}

std::optional<reader::OpenTag> series_group(std::string_view text, size_t at) {
    // The series of one chart-type element are its direct children, after
    // settings without "Chart" in their names.
    for (size_t lt = text.rfind('<', at == 0 ? 0 : at - 1); lt != std::string_view::npos && at > 0;
         lt = lt == 0 ? std::string_view::npos : text.rfind('<', lt - 1)) {
        auto tag = start_tag_at(text, lt);
        // End tags are passed over, so the "</c:barChart>" of an earlier group is not taken for
        // the group of a series in a following lineChart.
        if (!tag || text[lt + 1] == '/') continue;
        // The match is case-sensitive, so the enclosing "c:chart" does not count as a chart type.
        if (reader::local_name(tag->name).ends_with("Chart")) return tag;
    }
    return std::nullopt;
}

std::optional<reader::OpenTag> root_element(std::string_view text) { return reader::find_next_open_tag(text, 0); }

std::optional<reader::OpenTag> chart_element(std::string_view text, const ChartNames& n) {
    auto root = root_element(text);
    if (!root || root->name != n.c("chartSpace")) return std::nullopt;
    return find_direct_child(text, *root, n.c("chart"));
}

Result<std::string> set_attr_value(std::string_view text, const reader::OpenTag& tag, std::string_view name,
                                   std::string_view value, const AttrMessages& messages) {
    auto v = attr_value(text, tag, name);
    // Any fault other than a missing attribute is reported with the malformed message.
    if (auto* fault = std::get_if<AttrFault>(&v))
        return fail(std::string(*fault == AttrFault::Missing ? messages.missing : messages.malformed));
    return replace_span(text, std::get<Span>(v), value);
}

std::string rich_text(const ChartNames& n, std::string_view title) {
    // The declaration sits on the rich element, so it covers all the DrawingML children written
    // inside it.
    std::string out = "<" + n.c("tx") + "><" + n.c("rich") + n.a_declaration() + "><" + n.a("bodyPr") + "/><" +
                      n.a("p") + "><" + n.a("pPr") + "><" + n.a("defRPr") + "/></" + n.a("pPr") + "><" + n.a("r") +
                      "><" + n.a("t") + ">";
    reader::append_xml_escaped(out, title);
    out += "</" + n.a("t") + "></" + n.a("r") + "></" + n.a("p") + "></" + n.c("rich") + "></" + n.c("tx") + ">";
    return out;
}

std::string rich_title(const ChartNames& n, std::string_view title) {
    return "<" + n.c("title") + ">" + rich_text(n, title) + "</" + n.c("title") + ">";
}

namespace {

// Handed to insert_child so that a new tx lands ahead of a layout or overlay the title already
// has.
const std::vector<std::string_view> TITLE_ORDER = {"tx", "layout", "overlay", "spPr", "txPr", "extLst"};

// The element's text from its start tag through its end.
std::optional<std::string> whole(std::string_view text, const reader::OpenTag& tag) {
    auto span = element_span(text, tag);
    if (!span) return std::nullopt;
    return std::string(text.substr(span->begin, span->end - span->begin));
}

// The paragraph holding only `title`: its properties, its first run with that
// run's formatting (a run of the title's own when it has none) and its end
// properties; other runs, breaks and fields go.
Result<std::string> one_paragraph(std::string_view text, const ChartNames& n, const reader::OpenTag& p,
                                  std::string_view title) {
    auto kids = direct_children(text, p);
    if (!kids) return fail("chart title element is unterminated");
    std::string props, run, end_props;
    for (const reader::OpenTag& k : *kids) {
        auto piece = whole(text, k);
        if (!piece) return fail("chart title element is unterminated");
        // Only the first of each kind is kept.
        if (k.name == n.a("pPr") && props.empty()) props = *piece;
        if (k.name == n.a("endParaRPr") && end_props.empty()) end_props = *piece;
        if (k.name != n.a("r") || !run.empty()) continue;
        // The run's formatting kept, its text replaced.
        std::string t = "<" + n.a("t") + ">" + reader::xml_escape(title) + "</" + n.a("t") + ">";
        if (auto own = find_direct_child(text, k, n.a("t"))) {
            auto span = element_span(text, *own);
            if (!span) return fail("chart title text element is unterminated");
            // The span counts from the start of the part but the piece starts at the run, so the
            // run's start is subtracted: with a run at 200 and its text element at 230 to 245, the
            // piece is replaced from 30 to 45.
            run = replace_span(*piece, Span{span->begin - k.start, span->end - k.start}, t);
        } else {
            // The new text element must follow the run's formatting. The start tag is read again
            // from the piece because the offsets in k belong to the whole text.
            auto with = insert_child(*piece, *start_tag_at(*piece, 0), n.a("t"), t, {"rPr", "t"});
            if (!with) return fail("chart title element is unterminated");
            run = std::move(*with);
        }
    }
    if (run.empty()) run = "<" + n.a("r") + "><" + n.a("t") + ">" + reader::xml_escape(title) + "</" + n.a("t") + "></" + n.a("r") + ">";
    const std::string open(text.substr(p.start, p.close + 1 - p.start));
    // A self-closing start tag cannot be reused as an opening one, so a fresh pair is written.
    // Otherwise the original start tag is kept with its attributes.
    if (p.self_closing(text)) return "<" + n.a("p") + ">" + run + "</" + n.a("p") + ">";
    return open + props + run + end_props + "</" + std::string(p.name) + ">";
}

}  // namespace

Result<std::string> replace_title_text(std::string_view text, const ChartNames& n, const reader::OpenTag& tag,
                                       std::string_view title) {
    auto end = element_end(text, tag);
    if (!end) return fail("chart title element is unterminated");
    // A self-closing title has no children to search and takes the same path as a title without
    // tx.
    auto tx = tag.self_closing(text) ? std::nullopt : find_direct_child(text, tag, n.c("tx"));
    // A title the application makes itself: one of the title's own goes first.
    if (!tx) {
        auto with = insert_child(text, tag, n.c("tx"), rich_text(n, title), TITLE_ORDER);
        if (!with) return fail("chart title element is unterminated");
        return std::move(*with);
    }
    auto rich = find_direct_child(text, *tx, n.c("rich"));
    // A title taken from a cell becomes the text given.
    if (!rich) {
        auto span = element_span(text, *tx);
        if (!span) return fail("chart title element is unterminated");
        return replace_span(text, *span, rich_text(n, title));
    }
    auto kids = direct_children(text, *rich);
    if (!kids) return fail("chart title element is unterminated");
    std::optional<Span> paragraphs;
    std::optional<reader::OpenTag> first;
    for (const reader::OpenTag& k : *kids) {
        if (k.name != n.a("p")) continue;
        auto span = element_span(text, k);
        if (!span) return fail("chart title element is unterminated");
        if (!first) {
            first = k;
            paragraphs = *span;
        }
        // The span grows to the end of the latest paragraph, so paragraphs at 100 to 180 and 180
        // to 260 are replaced as 100 to 260. Whatever precedes the first one, such as bodyPr,
        // stays.
        paragraphs->end = span->end;
    }
    // Every paragraph gives way to one holding the title.
    if (!first) {
        const std::string p = "<" + n.a("p") + "><" + n.a("r") + "><" + n.a("t") + ">" + reader::xml_escape(title) +
                              "</" + n.a("t") + "></" + n.a("r") + "></" + n.a("p") + ">";
        // Inserted rather than replacing the rich element, so its body properties and list style
        // survive.
        auto with = insert_child(text, *rich, n.a("p"), p, {"bodyPr", "lstStyle", "p"});
        if (!with) return fail("chart title element is unterminated");
        return std::move(*with);
    }
    const std::string p = VD_TRY(one_paragraph(text, n, *first, title));
    return replace_span(text, *paragraphs, p);
}

}  // namespace ooxml_patch
