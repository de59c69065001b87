// The object of an anchor: the attributes of its non-visual properties, the
// text of its runs, the rotation and flips of its first transform and its
// preset geometry. Start tags are read with their quoted values skipped, so a
// '>' inside a value neither ends a tag nor takes an inserted attribute.
#include <fmt/format.h>

#include "ooxml_patch/drawing_patchers.h"
#include "ooxml_patch/drawing_text.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr size_t NPOS = std::string_view::npos;

// What a patcher calls the failures of finding a start tag.
struct TagMessages {
    // Used when the element does not occur in the anchor; `unterminated` is for a start tag that
    // is found but never closes.
    std::string_view missing;
    std::string_view unterminated;
};

// Takes the first match in document order, by qualified name with the file's own prefix. Only the
// start tag has to be complete; the element's end is not looked for. The tag holds positions in
// `anchor`, so it is of no use once that text has been changed.
Result<reader::OpenTag> first_start_tag(std::string_view anchor, const std::string& qname, const TagMessages& m) {
    auto at = find_tag(anchor, qname);
    if (!at) return fail(std::string(m.missing));
    auto tag = start_tag_at(anchor, *at);
    if (!tag) return fail(std::string(m.unterminated));
    return *tag;
}

// The messages use the customary prefixes even when the drawing declares others, while the search
// itself goes by DrawingNames.
constexpr TagMessages CNVPR = {"drawing anchor is missing <xdr:cNvPr>", "drawing cNvPr element is unterminated"};
constexpr TagMessages XFRM = {"drawing shape is missing <a:xfrm>", "drawing shape transform is unterminated"};
constexpr TagMessages PRST_GEOM = {"drawing shape is missing <a:prstGeom>", "drawing preset geometry is unterminated"};

// The transform's attribute set to `value`, added when absent.
Result<std::string> put_transform_attr(std::string_view anchor, const DrawingNames& n, std::string_view name,
                                       std::string_view value) {
    // The tag is looked up on each call, so a caller can set several attributes in turn by passing
    // on the text the last call returned.
    const reader::OpenTag tag = VD_TRY(first_start_tag(anchor, n.a("xfrm"), XFRM));
    auto out = put_attr(anchor, tag, name, value);
    if (!out) return failf("drawing shape transform {} attribute is malformed", name);
    return std::move(*out);
}

// The anchor's runs (exact "<a:t>" start tags, counted over the whole anchor)
// given their new texts, highest run first.
Result<std::string> set_runs(std::string_view anchor, const DrawingNames& n, const std::map<size_t, std::string>& runs) {
    const std::string open = "<" + n.a("t") + ">", close = "</" + n.a("t") + ">";
    std::string out(anchor);
    // Each round searches the current text from its start, as a replacement may change the length.
    // The new texts are escaped and so cannot bring in a start tag that would upset the count.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        size_t at = out.find(open);
        // The first find is run 0 and each step moves on by one, so index 2 takes two steps. The
        // test for NPOS comes first, so a search never continues from a failed one. An index past
        // the last run fails the whole call, and replacements already made are discarded with
        // `out`.
        for (size_t r = 0; at != NPOS && r < it->first; ++r) at = out.find(open, at + open.size());
        if (at == NPOS) return failf("drawing shape text run index {} is out of range", it->first);
        const size_t begin = at + open.size();
        const size_t end = out.find(close, begin);
        if (end == NPOS) return fail("drawing shape text run is unterminated");
        out = replace_span(out, Span{begin, end}, reader::xml_escape(it->second));
    }
    return out;
}

}  // namespace

Result<std::string> rewrite_drawing_shape_attribute(std::string_view text, const std::map<size_t, std::string>& values,
                                                    std::string_view attr) {
    return rewrite_each_anchor(
        text, values, [&](std::string_view anchor, const DrawingNames& n, const std::string& value) -> Result<std::string> {
            const reader::OpenTag tag = VD_TRY(first_start_tag(anchor, n.x("cNvPr"), CNVPR));
            // Every object has a name: a missing one is not made up.
            auto v = attr_value(anchor, tag, attr);
            // Only a missing name stops here. A malformed attribute goes on to put_attr, which
            // reports it, and a missing "descr", "title" or "hidden" is added there.
            auto* fault = std::get_if<AttrFault>(&v);
            if (attr == "name" && fault && *fault == AttrFault::Missing)
                return failf("drawing cNvPr is missing {} attribute", attr);
            auto out = put_attr(anchor, tag, attr, reader::xml_escape(value));
            if (!out) return failf("drawing cNvPr {} attribute is malformed", attr);
            return std::move(*out);
        });
}

Result<std::string> rewrite_drawing_shape_text_runs(std::string_view text,
                                                    const std::map<size_t, std::map<size_t, std::string>>& runs) {
    return rewrite_each_anchor(text, runs, set_runs);
}

// Each text becomes run 0 of its anchor, so {3: "Hi"} turns into {3: {0: "Hi"}}. Further runs of
// the object keep their text, and an object without any run fails as index 0 out of range.
Result<std::string> rewrite_drawing_shape_text(std::string_view text, const std::map<size_t, std::string>& texts) {
    std::map<size_t, std::map<size_t, std::string>> runs;
    for (const auto& [anchor, t] : texts) runs[anchor][0] = t;
    return rewrite_drawing_shape_text_runs(text, runs);
}

// 90 degrees is written as 5400000 and -90 as -5400000; the angle is not brought into one turn.
// The product is taken in 64 bits because 32 would overflow from 35792 degrees on.
Result<std::string> rewrite_drawing_shape_rotation(std::string_view text, const std::map<size_t, int32_t>& degrees) {
    return rewrite_each_anchor(text, degrees, [](std::string_view anchor, const DrawingNames& n, int32_t deg) {
        return put_transform_attr(anchor, n, "rot", fmt::format("{}", int64_t(deg) * 60000));
    });
}

// An unset half leaves its attribute as it was, while false writes "0" instead of removing it.
Result<std::string> rewrite_drawing_shape_flip(
    std::string_view text, const std::map<size_t, std::pair<std::optional<bool>, std::optional<bool>>>& flips) {
    return rewrite_each_anchor(
        text, flips,
        [](std::string_view anchor, const DrawingNames& n,
           const std::pair<std::optional<bool>, std::optional<bool>>& flip) -> Result<std::string> {
            std::string out(anchor);
            if (flip.first) out = VD_TRY(put_transform_attr(out, n, "flipH", *flip.first ? "1" : "0"));
            // This works on `out`, not `anchor`: it must keep the flipH just written, which may
            // also have moved what follows.
            if (flip.second) out = VD_TRY(put_transform_attr(out, n, "flipV", *flip.second ? "1" : "0"));
            return out;
        });
}

// Only the value between the quotes changes, so the element's children, such as its adjust values,
// stay. A missing prst fails and is not added. The preset goes in without escaping, so it must
// already be valid attribute text.
Result<std::string> rewrite_drawing_shape_geometry(std::string_view text, const std::map<size_t, std::string>& presets) {
    return rewrite_each_anchor(
        text, presets, [](std::string_view anchor, const DrawingNames& n, const std::string& preset) -> Result<std::string> {
            const reader::OpenTag tag = VD_TRY(first_start_tag(anchor, n.a("prstGeom"), PRST_GEOM));
            auto v = attr_value(anchor, tag, "prst");
            // The fault has to be ruled out first, since std::get<Span> throws when the variant
            // holds an AttrFault.
            if (auto* fault = std::get_if<AttrFault>(&v))
                return fail(*fault == AttrFault::Missing ? "drawing preset geometry is missing prst"
                                                         : "drawing preset geometry prst attribute is malformed");
            return replace_span(anchor, std::get<Span>(v), preset);
        });
}

}  // namespace ooxml_patch
