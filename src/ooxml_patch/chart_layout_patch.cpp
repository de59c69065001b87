// The chart-level edits: the chart's own title, the titles of its axes, the
// legend position and overlay, and the style number. A missing title, axis
// title, legend, legend position or style is inserted where the chart schema
// puts it; a missing legend overlay goes into an existing legend only.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// An axis's children from its title up to crossAx, in schema order: a new
// title goes before the first of the others present.
const std::vector<std::string_view> AXIS_TITLE_PLACE = {"title",        "numFmt", "majorTickMark", "minorTickMark",
                                                        "tickLblPos",   "spPr",   "txPr",          "crossAx"};
const std::vector<std::string_view> LEGEND_ORDER = {"legendPos", "legendEntry", "layout", "overlay",
                                                    "spPr",      "txPr",        "extLst"};
// Root children up to the chart: a style goes before the first of the others.
const std::vector<std::string_view> STYLE_PLACE = {"style", "clrMapOvr", "pivotSource", "protection", "chart"};

std::optional<reader::OpenTag> legend_element(std::string_view text, const ChartNames& n) {
    auto chart = chart_element(text, n);
    if (!chart) return std::nullopt;
    return find_direct_child(text, *chart, n.c("legend"));
}

struct Axis {
    size_t start;
    std::string_view kind;
};

bool is_boundary(char c) { return std::string_view("\t\n\f\r >").find(c) != std::string_view::npos; }

// Every axis in document order, whatever its kind.
Result<std::vector<Axis>> list_axes(std::string_view text, const ChartNames& n) {
    std::vector<Axis> axes;
    for (std::string_view kind : {"catAx", "valAx", "dateAx", "serAx"}) {
        const std::string open = n.open(kind), close = "</" + n.c(kind) + ">";
        for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + open.size())) {
            const size_t after = at + open.size();
            if (after >= text.size() || !is_boundary(text[after])) continue;
            if (text.find(close, after) == std::string_view::npos) return failf("chart {} element is unterminated", kind);
            axes.push_back({at, kind});
        }
    }
    std::sort(axes.begin(), axes.end(), [](const Axis& a, const Axis& b) { return a.start < b.start; });
    return axes;
}

// A one-attribute element: "<c:style val="2"/>".
std::string val_element(const ChartNames& n, std::string_view local, std::string_view value) {
    return fmt::format("<{} val=\"{}\"/>", n.c(local), value);
}

}  // namespace

Result<std::string> rewrite_chart_title(std::string_view text, std::string_view title) {
    const ChartNames n(text);
    auto chart = chart_element(text, n);
    if (chart)
        if (auto own = find_direct_child(text, *chart, n.c("title"))) return replace_title_text(text, n, *own, title);
    if (!chart || !find_direct_child(text, *chart, n.c("plotArea")))
        return fail("chart title element is missing and plotArea is unavailable");
    // The title is the chart's first child.
    return replace_span(text, Span{chart->close + 1, chart->close + 1}, rich_title(n, title));
}

Result<std::string> rewrite_chart_axis_titles(std::string_view text, const std::map<size_t, std::string>& titles) {
    const ChartNames n(text);
    const std::vector<Axis> axes = VD_TRY(list_axes(text, n));
    std::string out(text);
    // Highest index first, so the axes before each edit stay where they were.
    for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
        const size_t index = it->first;
        if (index >= axes.size()) return failf("chart axis index {} is out of range", index);
        auto axis = start_tag_at(out, axes[index].start);
        if (!axis) return failf("chart {} element is unterminated", axes[index].kind);
        if (auto own = find_direct_child(out, *axis, n.c("title"))) {
            out = VD_TRY(replace_title_text(out, n, *own, it->second));
            continue;
        }
        if (axis->self_closing(out)) return failf("chart axis index {} is malformed", index);
        auto inserted = insert_child(out, *axis, n.c("title"), rich_title(n, it->second), AXIS_TITLE_PLACE);
        if (!inserted) return failf("chart axis index {} is malformed", index);
        out = std::move(*inserted);
    }
    return out;
}

Result<std::string> rewrite_chart_legend_position(std::string_view text, std::string_view position) {
    const ChartNames n(text);
    auto legend = legend_element(text, n);
    if (!legend) {
        auto chart = chart_element(text, n);
        auto plot = chart ? find_direct_child(text, *chart, n.c("plotArea")) : std::nullopt;
        auto plot_end = plot ? element_end(text, *plot) : std::nullopt;
        if (!plot_end) return fail("chart legend position element is missing and plotArea is unavailable");
        const std::string legend_el = "<" + n.c("legend") + ">" + val_element(n, "legendPos", position) + "<" +
                                      n.c("layout") + "/></" + n.c("legend") + ">";
        return replace_span(text, Span{*plot_end, *plot_end}, legend_el);
    }
    if (auto pos = find_direct_child(text, *legend, n.c("legendPos")))
        return set_attr_value(text, *pos, "val", position,
                              {"chart legend position is missing val attribute",
                               "chart legend position val attribute is malformed"});
    // A legend without a position of its own takes one, rather than a second legend.
    auto out = insert_child(text, *legend, n.c("legendPos"), val_element(n, "legendPos", position), LEGEND_ORDER);
    if (!out) return fail("chart legend element is unterminated");
    return std::move(*out);
}

Result<std::string> rewrite_chart_style(std::string_view text, uint32_t style) {
    const ChartNames n(text);
    const std::string value = std::to_string(style);
    if (auto at = find_single_element(text, n.open("style"))) {
        auto tag = start_tag_at(text, *at);
        if (!tag) return fail("chart style element is unterminated");
        return set_attr_value(text, *tag, "val", value,
                              {"chart style is missing val attribute", "chart style val attribute is malformed"});
    }
    auto root = root_element(text);
    std::optional<std::string> out;
    if (root && chart_element(text, n))
        out = insert_child(text, *root, n.c("style"), val_element(n, "style", value), STYLE_PLACE);
    if (!out) return fail("chart style element is missing and chart is unavailable");
    return std::move(*out);
}

Result<std::string> rewrite_chart_legend_overlay(std::string_view text, bool overlay) {
    const ChartNames n(text);
    auto legend = legend_element(text, n);
    if (!legend) return fail("chart legend overlay requires an existing legend");
    if (!element_end(text, *legend)) return fail("chart legend element is unterminated");
    const std::string_view value = overlay ? "1" : "0";
    if (auto own = find_direct_child(text, *legend, n.c("overlay")))
        return set_attr_value(text, *own, "val", value,
                              {"chart legend overlay is missing val attribute",
                               "chart legend overlay val attribute is malformed"});
    auto out = insert_child(text, *legend, n.c("overlay"), val_element(n, "overlay", value), LEGEND_ORDER);
    if (!out) return fail("chart legend element is unterminated");
    return std::move(*out);
}

}  // namespace ooxml_patch
