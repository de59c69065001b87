// Series formulas, markers and flags. Each edit reaches only the series' own
// elements: its direct children (tx, cat, val, smooth, invertIfNegative,
// delete) and its own marker; nothing of its data points, data labels,
// trendlines or error bars. Nothing is inserted: every element an edit needs
// must exist.
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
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

// The val of the series' own element at `path` (a direct child, or a child of
// one) set to `value`. Only a double-quoted val is replaced.
Status replace_value(std::string& ser, const ChartNames& n, std::initializer_list<std::string_view> path,
                     std::string_view value, std::string_view missing_val) {
    std::optional<reader::OpenTag> at = start_tag_at(ser, 0);
    for (std::string_view local : path) {
        at = find_direct_child(ser, *at, n.c(local));
        if (!at) return fail("chart series marker is missing");
    }
    auto v = attr_value(ser, *at, "val");
    const Span* span = std::get_if<Span>(&v);
    if (!span || ser[span->begin - 1] != '"') return fail(std::string(missing_val));
    ser = replace_span(ser, *span, value);
    return {};
}

std::string_view flag_text(bool v) { return v ? "1" : "0"; }

Status apply_series_edit(std::string& ser, const ChartNames& n, const vm::ChartSeriesEdit& e) {
    if (e.name_formula) VD_CHECK(replace_reference(ser, n, "tx", *e.name_formula));
    if (e.categories_formula) VD_CHECK(replace_reference(ser, n, "cat", *e.categories_formula));
    if (e.values_formula) VD_CHECK(replace_reference(ser, n, "val", *e.values_formula));
    if (e.marker_symbol)
        VD_CHECK(replace_value(ser, n, {"marker", "symbol"}, *e.marker_symbol, "chart marker symbol is missing val"));
    if (e.marker_size)
        VD_CHECK(replace_value(ser, n, {"marker", "size"}, std::to_string(*e.marker_size),
                               "chart marker size is missing val"));
    if (e.smooth)
        VD_CHECK(replace_value(ser, n, {"smooth"}, flag_text(*e.smooth), "chart series smooth is missing val"));
    if (e.invert_if_negative)
        VD_CHECK(replace_value(ser, n, {"invertIfNegative"}, flag_text(*e.invert_if_negative),
                               "chart series invert-if-negative is missing val"));
    if (e.deleted)
        VD_CHECK(replace_value(ser, n, {"delete"}, flag_text(*e.deleted), "chart series delete is missing val"));
    return {};
}

}  // namespace

Result<std::string> rewrite_chart_series_formulas(std::string_view text,
                                                  const std::map<size_t, vm::ChartSeriesEdit>& edits) {
    const ChartNames n(text);
    std::string out(text);
    for (const auto& [index, edit] : edits) {
        SeriesText ser = VD_TRY(select_series(out, n, index));
        VD_CHECK(apply_series_edit(ser.text, n, edit));
        out = replace_span(out, ser.span, ser.text);
    }
    return out;
}

}  // namespace ooxml_patch
