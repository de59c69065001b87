// Sheet renames in the formulas of a chart part. Formulas are decoded from
// the element text, renamed in one pass over the qualifiers as written (so a
// swap of two names renames both), and written back escaped only when they
// changed.
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

Result<std::string> rewrite_chart_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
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
        formula::rewrite::Rewrite r = formula::rewrite::rewrite_defined_name_for_renames(formula.view(), renames);
        switch (r.status) {
        case formula::rewrite::Rewrite::Status::Rewritten:
            // A sheet renamed back to its name leaves the formula as it was.
            if (r.text == formula.view())
                out.append(raw);
            else
                append_element_text(out, r.text);
            break;
        case formula::rewrite::Rewrite::Status::CannotRewrite: {
            auto parsed = formula::parser::parse_with_refs(formula.view());
            if (!parsed) return fail(parsed.error());
            return failf("chart formula cannot be rewritten for the sheet rename: {}", formula.view());
        }
        default: out.append(raw); break;
        }
        out.append(CLOSE);
        pos = end + CLOSE.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace ooxml_patch
