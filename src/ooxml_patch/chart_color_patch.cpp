// Series fill and line colours: the RGB value of an existing solid fill in
// the series' own shape properties (the fill directly, the line inside its
// <a:ln>). Nothing is inserted, so a theme colour fails rather than change.
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"

namespace ooxml_patch {

using verdamo_types::fail;

namespace {

// Failure texts for one kind of colour edit, so set_color can share a single path for fill and
// line and still say which of the two failed.
struct ColorMessages {
    std::string_view no_solid_fill;
    std::string_view no_rgb;
    AttrMessages val;
};

constexpr ColorMessages FILL = {"chart series fill is missing <a:solidFill>", "chart series fill is missing <a:srgbClr>",
                                {"chart series fill RGB color is missing val",
                                 "chart series fill RGB color val attribute is malformed"}};
constexpr ColorMessages LINE = {"chart series line is missing <a:solidFill>", "chart series line is missing <a:srgbClr>",
                                {"chart series RGB color is missing val", "chart series RGB color val attribute is malformed"}};

// Returns the whole series text with one val replaced. `ser` must begin with the series' own
// opening tag, because the tag at offset 0 is dereferenced unchecked.
Result<std::string> set_color(std::string ser, const ChartNames& n, bool line, std::string_view color) {
    const reader::OpenTag series = *start_tag_at(ser, 0);
    auto sp = find_direct_child(ser, series, n.c("spPr"));
    if (!sp) return fail("chart series is missing <c:spPr>");
    // Tested before looking inside, so an unclosed element is reported as such and not as a
    // missing fill.
    if (!element_end(ser, *sp)) return fail("chart series <c:spPr> is unterminated");
    // Only direct children are searched from here on, so a fill edit cannot pick up the solidFill
    // nested in <a:ln>.
    std::optional<reader::OpenTag> holder = sp;
    if (line) {
        holder = find_direct_child(ser, *sp, n.a("ln"));
        if (!holder) return fail("chart series is missing <a:ln>");
        if (!element_end(ser, *holder)) return fail("chart series <a:ln> is unterminated");
    }
    const ColorMessages& m = line ? LINE : FILL;
    auto solid = find_direct_child(ser, *holder, n.a("solidFill"));
    if (!solid) return fail(std::string(m.no_solid_fill));
    auto rgb = find_direct_child(ser, *solid, n.a("srgbClr"));
    if (!rgb) return fail(std::string(m.no_rgb));
    return set_attr_value(ser, *rgb, "val", color, m.val);
}

// Applies the edits from the highest index down: for {0, 2}, series 2 is changed first, then
// series 0. If series 0 fails, the change to series 2 is dropped too, as only the error is
// returned. An empty map gives the text back unchanged.
Result<std::string> rewrite_colors(std::string_view text, const std::map<size_t, std::string>& colors, bool line) {
    const ChartNames n(text);
    std::string out(text);
    for (auto it = colors.rbegin(); it != colors.rend(); ++it) {
        // Selected afresh from `out` each time, so the span fits the text as already edited.
        SeriesText ser = VD_TRY(select_series(out, n, it->first));
        out = replace_span(out, ser.span, VD_TRY(set_color(std::move(ser.text), n, line, it->second)));
    }
    return out;
}

}  // namespace

Result<std::string> rewrite_chart_series_line_colors(std::string_view text, const std::map<size_t, std::string>& colors) {
    return rewrite_colors(text, colors, true);
}

Result<std::string> rewrite_chart_series_fill_colors(std::string_view text, const std::map<size_t, std::string>& colors) {
    return rewrite_colors(text, colors, false);
}

}  // namespace ooxml_patch
