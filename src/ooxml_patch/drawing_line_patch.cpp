// The shape's own properties (<xdr:spPr>): its one fill, and the colour,
// width and preset dash of its own line. Only the direct children count, so a
// line, text or style colour is never taken for the shape's, and a width
// never lands on a line reference.
#include <algorithm>
#include <fmt/format.h>

#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/drawing_text.h"
#include "reader/xml_span.h"

namespace ooxml_patch {

using verdamo_types::fail;

namespace {

// The children of spPr in schema order: a new fill goes before the line and
// what follows it.
const std::vector<std::string_view> SHAPE_PROPERTIES_ORDER = {
    "xfrm",     "custGeom", "prstGeom", "noFill", "solidFill", "gradFill",  "blipFill", "pattFill",
    "grpFill",  "ln",       "effectLst", "effectDag", "scene3d", "sp3d", "extLst"};
// The fills a solid fill replaces: the schema allows one per shape.
constexpr std::string_view OTHER_FILLS[] = {"noFill", "gradFill", "blipFill", "pattFill", "grpFill"};

// The last six characters of a stored colour: its alpha is never written.
std::string_view rgb_of(std::string_view argb) { return argb.substr(argb.size() - 6); }

// The object's first <xdr:spPr>, closed; nothing when the object has none.
Result<std::optional<reader::OpenTag>> shape_properties(std::string_view anchor, const DrawingNames& n) {
    auto at = find_tag(anchor, n.x("spPr"));
    if (!at) return std::optional<reader::OpenTag>();
    auto tag = start_tag_at(anchor, *at);
    if (!tag || !element_end(anchor, *tag)) return fail("drawing shape properties are unterminated");
    return tag;
}

// The shape's own <a:ln>.
Result<reader::OpenTag> own_line(std::string_view anchor, const DrawingNames& n) {
    auto sp = VD_TRY(shape_properties(anchor, n));
    std::optional<reader::OpenTag> ln;
    if (sp) ln = find_direct_child(anchor, *sp, n.a("ln"));
    if (!ln) return fail("drawing shape is missing <a:ln>");
    if (!element_end(anchor, *ln)) return fail("drawing shape line is unterminated");
    return *ln;
}

struct ValMessages {
    std::string_view missing;
    std::string_view malformed;
};

// The val of the start tag, between its own quotes.
Result<std::string> set_val(std::string_view anchor, const reader::OpenTag& tag, std::string_view value,
                            const ValMessages& m) {
    auto v = attr_value(anchor, tag, "val");
    if (auto* fault = std::get_if<AttrFault>(&v))
        return fail(std::string(*fault == AttrFault::Missing ? m.missing : m.malformed));
    return replace_span(anchor, std::get<Span>(v), value);
}

// The RGB colour of a solid fill among the element's direct children.
std::optional<reader::OpenTag> solid_rgb(std::string_view anchor, const DrawingNames& n, const reader::OpenTag& in) {
    auto solid = find_direct_child(anchor, in, n.a("solidFill"));
    if (!solid) return std::nullopt;
    return find_direct_child(anchor, *solid, n.a("srgbClr"));
}

Result<std::string> set_fill(std::string_view anchor, const DrawingNames& n, std::string_view argb) {
    auto sp = VD_TRY(shape_properties(anchor, n));
    if (!sp) return fail("drawing shape is missing <xdr:spPr>");
    if (find_direct_child(anchor, *sp, n.a("solidFill"))) {
        auto rgb = solid_rgb(anchor, n, *sp);
        if (!rgb) return fail("drawing solid fill is missing <a:srgbClr>");
        return set_val(anchor, *rgb, rgb_of(argb),
                       {"drawing RGB color is missing val", "drawing RGB color val attribute is malformed"});
    }
    const std::string fill = fmt::format("<{0}{1}><{2} val=\"{3}\"/></{0}>", n.a("solidFill"), n.a_declaration(),
                                         n.a("srgbClr"), rgb_of(argb));
    for (std::string_view other : OTHER_FILLS)
        if (auto old = find_direct_child(anchor, *sp, n.a(other))) {
            auto span = element_span(anchor, *old);
            if (!span) return fail("drawing shape properties are unterminated");
            return replace_span(anchor, *span, fill);
        }
    auto out = insert_child(anchor, *sp, n.a("solidFill"), fill, SHAPE_PROPERTIES_ORDER);
    if (!out) return fail("drawing shape properties are unterminated");
    return std::move(*out);
}

Result<std::string> set_line_color(std::string_view anchor, const DrawingNames& n, std::string_view argb) {
    const reader::OpenTag ln = VD_TRY(own_line(anchor, n));
    auto rgb = solid_rgb(anchor, n, ln);
    if (!rgb) return fail("drawing shape line is missing <a:srgbClr>");
    return set_val(anchor, *rgb, rgb_of(argb),
                   {"drawing line RGB color is missing val", "drawing line RGB color val attribute is malformed"});
}

Result<std::string> set_line_width(std::string_view anchor, const DrawingNames& n, uint32_t emu) {
    const reader::OpenTag ln = VD_TRY(own_line(anchor, n));
    auto out = put_attr(anchor, ln, "w", fmt::format("{}", emu));
    if (!out) return fail("drawing line width w attribute is malformed");
    return std::move(*out);
}

Result<std::string> set_line_dash(std::string_view anchor, const DrawingNames& n, std::string_view dash) {
    const reader::OpenTag ln = VD_TRY(own_line(anchor, n));
    auto preset = find_direct_child(anchor, ln, n.a("prstDash"));
    if (!preset) return fail("drawing shape line is missing <a:prstDash>");
    return set_val(anchor, *preset, dash,
                   {"drawing preset dash is missing val", "drawing preset dash val attribute is malformed"});
}

}  // namespace

Result<std::string> rewrite_drawing_shape_fill(std::string_view text, const std::map<size_t, std::string>& colors) {
    return rewrite_each_anchor(text, colors, set_fill);
}

Result<std::string> rewrite_drawing_shape_line_color(std::string_view text, const std::map<size_t, std::string>& colors) {
    return rewrite_each_anchor(text, colors, set_line_color);
}

Result<std::string> rewrite_drawing_shape_line_width(std::string_view text, const std::map<size_t, uint32_t>& widths) {
    return rewrite_each_anchor(text, widths, set_line_width);
}

Result<std::string> rewrite_drawing_shape_line_dash(std::string_view text, const std::map<size_t, std::string>& dashes) {
    return rewrite_each_anchor(text, dashes, set_line_dash);
}

}  // namespace ooxml_patch
