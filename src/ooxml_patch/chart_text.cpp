#include "ooxml_patch/chart_text.h"

#include <vector>

#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;

ChartNames::ChartNames(std::string_view text) {
    auto root = root_element(text);
    if (!root) return;
    const std::string_view name = root->name;
    const size_t colon = name.find(':');
    if (name.substr(colon == std::string_view::npos ? 0 : colon + 1) != "chartSpace") return;
    c_ = colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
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
    return SeriesText{s, std::string(text.substr(s.begin, s.end - s.begin))};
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
    if (auto* fault = std::get_if<AttrFault>(&v))
        return fail(std::string(*fault == AttrFault::Missing ? messages.missing : messages.malformed));
    return replace_span(text, std::get<Span>(v), value);
}

std::string rich_title(const ChartNames& n, std::string_view title) {
    std::string out = "<" + n.c("title") + "><" + n.c("tx") + "><" + n.c("rich") + n.a_declaration() + "><" +
                      n.a("bodyPr") + "/><" + n.a("p") + "><" + n.a("pPr") + "><" + n.a("defRPr") + "/></" +
                      n.a("pPr") + "><" + n.a("r") + "><" + n.a("t") + ">";
    reader::append_xml_escaped(out, title);
    out += "</" + n.a("t") + "></" + n.a("r") + "></" + n.a("p") + "></" + n.c("rich") + "></" + n.c("tx") + "></" +
           n.c("title") + ">";
    return out;
}

Result<std::string> replace_title_text(std::string_view text, const ChartNames& n, const reader::OpenTag& tag,
                                       std::string_view title) {
    auto end = element_end(text, tag);
    if (!end) return fail("chart title element is unterminated");
    // A self-closing title has no text to replace.
    if (tag.self_closing(text)) return fail("chart title text element is missing");
    const std::string open = "<" + n.a("t") + ">", close_tag = "</" + n.a("t") + ">";
    const size_t close = text.rfind('<', *end - 1);
    const size_t t = text.find(open, tag.close + 1);
    if (t == std::string_view::npos || t >= close) return fail("chart title text element is missing");
    const size_t t_end = text.find(close_tag, t + open.size());
    if (t_end == std::string_view::npos || t_end > close) return fail("chart title text element is unterminated");
    return replace_span(text, Span{t + open.size(), t_end}, reader::xml_escape(title));
}

}  // namespace ooxml_patch
