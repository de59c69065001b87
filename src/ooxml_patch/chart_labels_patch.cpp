// Data labels: the first <c:dLbls> of the part. The show flags, the position
// and the number format are its own child elements with a val or formatCode
// attribute, the separator is the text of its own <c:separator>; a missing
// child is inserted in its schema place. Children of its per-point <c:dLbl>
// elements are never touched. A chart without data labels gets them, for the
// chart type of its first series, all shown parts off until an edit sets them;
// labels written as deleted are given those settings instead.
#include <algorithm>

#include <fmt/format.h>

#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// The settings of a data-labels element, in schema order.
const std::vector<std::string_view> LABELS_ORDER = {
    "numFmt",  "spPr",        "txPr",        "dLblPos",     "showLegendKey",   "showVal",     "showCatName",
    "showSerName", "showPercent", "showBubbleSize", "separator", "showLeaderLines", "leaderLines", "extLst"};

// A chart type's children in schema order, as far as the data labels' place
// among them goes.
const std::vector<std::string_view> GROUP_ORDER = {
    "barDir", "ofPieType", "scatterStyle", "radarStyle", "wireframe", "grouping", "varyColors", "ser", "dLbls",
    "gapWidth", "overlap", "serLines", "dropLines", "hiLowLines", "upDownBars", "marker", "smooth", "firstSliceAng",
    "holeSize", "gapDepth", "shape", "bubble3D", "bubbleScale", "showNegBubbles", "sizeRepresents", "splitType",
    "splitPos", "custSplit", "secondPieSize", "bandFmts", "axId", "extLst"};

// The show flags a data-labels element holds, all off.
std::string label_settings(const ChartNames& n) {
    std::string out;
    for (std::string_view flag : {"showLegendKey", "showVal", "showCatName", "showSerName", "showPercent", "showBubbleSize"})
        out += "<" + n.c(flag) + " val=\"0\"/>";
    return out;
}

std::optional<size_t> labels_at(std::string_view text, const ChartNames& n) {
    const std::string OPEN = n.open("dLbls");
    const size_t at = text.find(OPEN);
    const size_t after = at == std::string_view::npos ? at : at + OPEN.size();
    if (after == std::string_view::npos || after >= text.size() ||
        std::string_view("\t\n\f\r >/").find(text[after]) == std::string_view::npos)
        return std::nullopt;
    return at;
}

// The text with data labels an edit can set: those of the part, or new ones
// in the chart type of its first series.
Result<std::string> with_labels(std::string_view text, const ChartNames& n) {
    if (auto at = labels_at(text, n)) {
        auto tag = start_tag_at(text, *at);
        if (!tag) return fail("chart data-labels element is unterminated");
        auto deleted = find_direct_child(text, *tag, n.c("delete"));
        if (!deleted) return std::string(text);
        auto span = element_span(text, *deleted);
        auto kids = direct_children(text, *tag);
        if (!span || !kids) return fail("chart data-labels element is malformed");
        // Settings it holds beside the delete stay; without any it takes them all off.
        const bool settings = std::any_of(kids->begin(), kids->end(), [&](const reader::OpenTag& k) {
            return reader::local_name(k.name).starts_with("show");
        });
        return replace_span(text, *span, settings ? std::string() : label_settings(n));
    }
    auto first = nth_series(text, 0, n.c("ser"));
    const Span* ser = std::get_if<Span>(&first);
    auto group = ser ? series_group(text, ser->begin) : std::nullopt;
    if (!group) return fail("chart data-labels element is missing and the chart has no series to label");
    if (reader::local_name(group->name).starts_with("surface"))
        return failf("chart data-labels element is missing and a {} has none", reader::local_name(group->name));
    const std::string labels = "<" + n.c("dLbls") + ">" + label_settings(n) + "</" + n.c("dLbls") + ">";
    auto out = insert_child(text, *group, n.c("dLbls"), labels, GROUP_ORDER);
    if (!out) return fail("chart data-labels element is malformed");
    return std::move(*out);
}

Result<reader::OpenTag> find_labels(std::string_view text, const ChartNames& n) {
    auto at = labels_at(text, n);
    if (!at) return fail("chart data-labels element is missing");
    auto tag = start_tag_at(text, *at);
    if (!tag) return fail("chart data-labels element is unterminated");
    if (!element_end(text, *tag)) return fail("chart data-labels element is malformed");
    if (find_direct_child(text, *tag, n.c("delete")))
        return fail("chart data-labels element holds <c:delete> and cannot take label settings");
    return *tag;
}

Result<std::string> insert_setting(std::string_view text, const reader::OpenTag& labels, std::string_view qname,
                                   std::string_view fragment) {
    auto out = insert_child(text, labels, qname, fragment, LABELS_ORDER);
    if (!out) return fail("chart data-labels element is malformed");
    return std::move(*out);
}

}  // namespace

Result<std::string> rewrite_chart_data_labels_flag(std::string_view source, std::string_view flag, bool value) {
    const ChartNames n(source);
    const std::string text = VD_TRY(with_labels(source, n));
    const reader::OpenTag labels = VD_TRY(find_labels(text, n));
    const std::string qname = n.c(flag);
    const std::string_view v = value ? "1" : "0";
    auto own = find_direct_child(text, labels, qname);
    if (!own) return insert_setting(text, labels, qname, fmt::format("<{} val=\"{}\"/>", qname, v));
    auto span = attr_value(text, *own, "val");
    if (const Span* s = std::get_if<Span>(&span)) return replace_span(text, *s, v);
    if (std::get<AttrFault>(span) == AttrFault::Malformed)
        return failf("chart data-labels {} attribute is malformed", flag);
    // A flag written without val ("<c:showVal/>") is given one.
    size_t at = own->close;
    if (own->self_closing(text))
        while (text[at] != '/') --at;
    return replace_span(text, Span{at, at}, fmt::format(" val=\"{}\"", v));
}

Result<std::string> rewrite_chart_data_labels_position(std::string_view source, std::string_view position) {
    const ChartNames n(source);
    const std::string text = VD_TRY(with_labels(source, n));
    const reader::OpenTag labels = VD_TRY(find_labels(text, n));
    const std::string qname = n.c("dLblPos");
    if (auto own = find_direct_child(text, labels, qname))
        return set_attr_value(text, *own, "val", position,
                              {"chart data-label position val attribute is missing",
                               "chart data-label position val attribute is malformed"});
    return insert_setting(text, labels, qname, fmt::format("<{} val=\"{}\"/>", qname, position));
}

Result<std::string> rewrite_chart_data_labels_number_format(std::string_view source, std::string_view format_code) {
    const ChartNames n(source);
    const std::string text = VD_TRY(with_labels(source, n));
    const reader::OpenTag labels = VD_TRY(find_labels(text, n));
    const std::string qname = n.c("numFmt");
    const std::string code = reader::xml_escape(format_code);
    if (auto own = find_direct_child(text, labels, qname))
        return set_attr_value(text, *own, "formatCode", code,
                              {"chart data-label number format attribute is missing",
                               "chart data-label number format attribute is malformed"});
    return insert_setting(text, labels, qname,
                          fmt::format("<{} formatCode=\"{}\" sourceLinked=\"0\"/>", qname, code));
}

Result<std::string> rewrite_chart_data_labels_separator(std::string_view source, std::string_view separator) {
    const ChartNames n(source);
    const std::string text = VD_TRY(with_labels(source, n));
    const reader::OpenTag labels = VD_TRY(find_labels(text, n));
    const std::string qname = n.c("separator");
    const std::string element = fmt::format("<{}>{}</{}>", qname, reader::xml_escape(separator), qname);
    if (auto own = find_direct_child(text, labels, qname)) {
        auto span = element_span(text, *own);
        if (!span) return fail("chart data-label separator is unterminated");
        return replace_span(text, *span, element);
    }
    return insert_setting(text, labels, qname, element);
}

Result<std::string> rewrite_chart_data_labels(std::string_view text, const vm::ChartDataLabelsEdit& edit) {
    const std::pair<const std::optional<bool>&, std::string_view> flags[] = {
        {edit.show_value, "showVal"},           {edit.show_category, "showCatName"},
        {edit.show_series_name, "showSerName"}, {edit.show_percent, "showPercent"},
        {edit.show_leader_lines, "showLeaderLines"}, {edit.show_bubble_size, "showBubbleSize"},
        {edit.show_legend_key, "showLegendKey"}};
    std::string out(text);
    for (const auto& [flag, name] : flags)
        if (flag) out = VD_TRY(rewrite_chart_data_labels_flag(out, name, *flag));
    if (edit.position) out = VD_TRY(rewrite_chart_data_labels_position(out, *edit.position));
    if (edit.number_format) out = VD_TRY(rewrite_chart_data_labels_number_format(out, *edit.number_format));
    if (edit.separator) out = VD_TRY(rewrite_chart_data_labels_separator(out, *edit.separator));
    return out;
}

}  // namespace ooxml_patch
