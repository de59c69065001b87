// Series formulas, markers and flags. Each edit reaches only the series' own
// elements: its direct children (tx, cat, val, smooth, invertIfNegative,
// delete) and its own marker; nothing of its data points, data labels,
// trendlines or error bars. A marker, smoothing or invert-if-negative setting
// the series lacks is inserted in its schema place where its chart type has
// one; a reference or a delete flag must exist.
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include <vector>

#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

namespace {

// The text between the <c:f> tags of the series' own container `local`
// replaced with `formula`.
Status replace_reference(std::string& ser, const ChartNames& n, std::string_view local, std::string_view formula) {
    const std::string shown = "<c:" + std::string(local) + ">";
    const reader::OpenTag series = *start_tag_at(ser, 0);
    auto container = find_direct_child(ser, series, n.c(local));
    if (!container) return failf("chart series is missing {} reference", shown);
    auto end = element_end(ser, *container);
    if (!end) return failf("chart series {} reference is unterminated", shown);
    const std::string open = "<" + n.c("f") + ">", close = "</" + n.c("f") + ">";
    const size_t f = ser.find(open, container->close + 1);
    if (f == std::string::npos || f >= *end) return failf("chart series {} reference is missing <c:f>", shown);
    const size_t f_end = ser.find(close, f + open.size());
    if (f_end == std::string::npos) return fail("chart series formula element is unterminated");
    ser = replace_span(ser, Span{f + open.size(), f_end}, reader::xml_escape(formula));
    return {};
}

// The series' children in schema order, by the chart type they belong to, and
// the settings that type's series take.
struct SeriesSchema {
    std::vector<std::string_view> order;
    bool marker = false, smooth = false, invert = false;
};

const SeriesSchema* series_schema(std::string_view group) {
    static const SeriesSchema LINE{{"idx", "order", "tx", "spPr", "marker", "dPt", "dLbls", "trendline", "errBars",
                                    "cat", "val", "smooth", "extLst"},
                                   true, true, false};
    static const SeriesSchema SCATTER{{"idx", "order", "tx", "spPr", "marker", "dPt", "dLbls", "trendline", "errBars",
                                       "xVal", "yVal", "smooth", "extLst"},
                                      true, true, false};
    static const SeriesSchema RADAR{{"idx", "order", "tx", "spPr", "marker", "dPt", "dLbls", "cat", "val", "extLst"},
                                    true, false, false};
    static const SeriesSchema BAR{{"idx", "order", "tx", "spPr", "invertIfNegative", "pictureOptions", "dPt", "dLbls",
                                   "trendline", "errBars", "cat", "val", "shape", "extLst"},
                                  false, false, true};
    static const SeriesSchema BUBBLE{{"idx", "order", "tx", "spPr", "invertIfNegative", "dPt", "dLbls", "trendline",
                                      "errBars", "xVal", "yVal", "bubbleSize", "bubble3D", "extLst"},
                                     false, false, true};
    if (group == "lineChart" || group == "line3DChart") return &LINE;
    if (group == "scatterChart") return &SCATTER;
    if (group == "radarChart") return &RADAR;
    if (group == "barChart" || group == "bar3DChart") return &BAR;
    if (group == "bubbleChart") return &BUBBLE;
    return nullptr;
}

const std::vector<std::string_view> MARKER_ORDER = {"symbol", "size", "spPr", "extLst"};

// The val of the series' own element `local` (a direct child, or with
// `in_marker` a child of its marker) set to `value`; only a double-quoted val
// is replaced. A missing one is inserted where the chart type allows it.
Status replace_value(std::string& ser, const ChartNames& n, std::string_view group, std::string_view local,
                     bool in_marker, std::string_view value, std::string_view missing_val) {
    const reader::OpenTag series = *start_tag_at(ser, 0);
    const SeriesSchema* schema = series_schema(group);
    const std::string element = "<" + n.c(local) + " val=\"" + std::string(value) + "\"/>";
    auto refused = [&](std::string_view what) {
        if (group.empty()) return failf("chart series has no <c:{}>", what);
        return failf("a {} series has no <c:{}>", group, what);
    };
    std::optional<reader::OpenTag> owner = series;
    std::vector<std::string_view> order = schema ? schema->order : std::vector<std::string_view>{};
    if (in_marker) {
        owner = find_direct_child(ser, series, n.c("marker"));
        if (!owner) {
            if (!schema || !schema->marker) return refused("marker");
            auto with = insert_child(ser, series, n.c("marker"), "<" + n.c("marker") + ">" + element + "</" + n.c("marker") + ">",
                                     schema->order);
            if (!with) return fail("chart series element is unterminated");
            ser = std::move(*with);
            return {};
        }
        order = MARKER_ORDER;
    }
    auto at = find_direct_child(ser, *owner, n.c(local));
    if (!at) {
        const bool allowed = in_marker || (schema && ((local == "smooth" && schema->smooth) ||
                                                      (local == "invertIfNegative" && schema->invert)));
        if (!allowed) return refused(local);
        auto with = insert_child(ser, *owner, n.c(local), element, order);
        if (!with) return fail("chart series element is unterminated");
        ser = std::move(*with);
        return {};
    }
    auto v = attr_value(ser, *at, "val");
    const Span* span = std::get_if<Span>(&v);
    if (!span || ser[span->begin - 1] != '"') return fail(std::string(missing_val));
    ser = replace_span(ser, *span, value);
    return {};
}

std::string_view flag_text(bool v) { return v ? "1" : "0"; }

Status apply_series_edit(std::string& ser, const ChartNames& n, std::string_view group, const vm::ChartSeriesEdit& e) {
    if (e.name_formula) VD_CHECK(replace_reference(ser, n, "tx", *e.name_formula));
    if (e.categories_formula) VD_CHECK(replace_reference(ser, n, "cat", *e.categories_formula));
    if (e.values_formula) VD_CHECK(replace_reference(ser, n, "val", *e.values_formula));
    if (e.marker_symbol)
        VD_CHECK(replace_value(ser, n, group, "symbol", true, *e.marker_symbol, "chart marker symbol is missing val"));
    if (e.marker_size)
        VD_CHECK(replace_value(ser, n, group, "size", true, std::to_string(*e.marker_size),
                               "chart marker size is missing val"));
    if (e.smooth)
        VD_CHECK(replace_value(ser, n, group, "smooth", false, flag_text(*e.smooth), "chart series smooth is missing val"));
    if (e.invert_if_negative)
        VD_CHECK(replace_value(ser, n, group, "invertIfNegative", false, flag_text(*e.invert_if_negative),
                               "chart series invert-if-negative is missing val"));
    // Series have no delete of their own in any chart type: only one written there is set.
    if (e.deleted)
        VD_CHECK(replace_value(ser, n, {}, "delete", false, flag_text(*e.deleted), "chart series delete is missing val"));
    return {};
}

}  // namespace

Result<std::string> rewrite_chart_series_formulas(std::string_view text,
                                                  const std::map<size_t, vm::ChartSeriesEdit>& edits) {
    const ChartNames n(text);
    std::string out(text);
    for (const auto& [index, edit] : edits) {
        SeriesText ser = VD_TRY(select_series(out, n, index));
        auto group = series_group(out, ser.span.begin);
        VD_CHECK(apply_series_edit(ser.text, n, group ? reader::local_name(group->name) : std::string_view(), edit));
        out = replace_span(out, ser.span, ser.text);
    }
    return out;
}

}  // namespace ooxml_patch
