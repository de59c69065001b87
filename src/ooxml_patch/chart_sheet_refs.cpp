// Sheet renames in the formulas of a chart part. Formulas are decoded from
// the element text, renamed in one pass over the qualifiers as written (so a
// swap of two names renames both), and written back escaped only when they
// changed.
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include "reader/xml_iter.h"
#include "vm/model/line_replay.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Every <c:f> of the part through `follow`, which answers a formula's new
// text (none: it stays); an untouched formula keeps its bytes.
template <typename F>
Result<std::string> each_chart_formula(std::string_view text, F follow) {
    const ChartNames n(text);
    const std::string OPEN = "<" + n.c("f") + ">", CLOSE = "</" + n.c("f") + ">";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t f = text.find(OPEN, pos);
        if (f == std::string_view::npos) break;
        const size_t begin = f + OPEN.size();
        out.append(text.substr(pos, begin - pos));
        const size_t end = text.find(CLOSE, begin);
        if (end == std::string_view::npos) return fail("chart formula element is unterminated");
        const std::string_view raw = text.substr(begin, end - begin);
        const reader::XmlText formula = reader::xml_unescape_cow(raw);
        std::optional<std::string> to = VD_TRY(follow(formula.view()));
        // A sheet renamed back to its name leaves the formula as it was.
        if (to && *to != formula.view())
            append_element_text(out, *to);
        else
            out.append(raw);
        out.append(CLOSE);
        pos = end + CLOSE.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

Result<std::string> rewrite_chart_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    return each_chart_formula(text, [&](std::string_view formula) -> Result<std::optional<std::string>> {
        formula::rewrite::Rewrite r = formula::rewrite::rewrite_defined_name_for_renames(formula, renames);
        if (r.status == formula::rewrite::Rewrite::Status::Rewritten) return std::optional<std::string>(std::move(r.text));
        if (r.status == formula::rewrite::Rewrite::Status::CannotRewrite) {
            auto parsed = formula::parser::parse_with_refs(formula);
            if (!parsed) return fail(parsed.error());
            return failf("chart formula cannot be rewritten for the sheet rename: {}", formula);
        }
        return std::optional<std::string>();
    });
}

Result<std::string> follow_chart_references(std::string_view text, const vm::LayoutEdits& journal) {
    return each_chart_formula(text, [&](std::string_view formula) -> Result<std::optional<std::string>> {
        auto to = vm::replay_formula(formula, journal, "");
        if (!to) return failf("chart formula cannot follow the edits of its cells: {}", formula);
        return std::optional<std::string>(std::move(*to));
    });
}

}  // namespace ooxml_patch
