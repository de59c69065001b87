/*
 * Renames sheets inside one reference formula and separates three results: the rewritten text,
 * none when no rewrite applies, and a failure.
 */
#include "ooxml_patch/sheet_refs.h"

#include "formula/parser.h"
#include "formula/rewrite.h"

namespace ooxml_patch {

verdamo_types::Result<std::optional<std::string>> renamed_sheet_reference(
    std::string_view formula, const std::map<std::string, std::string>& renames, std::string_view what) {
    using formula::rewrite::Rewrite;
    Rewrite r = formula::rewrite::rewrite_defined_name_for_renames(formula, renames);
    if (r.status == Rewrite::Status::Rewritten) return std::optional<std::string>(std::move(r.text));
    if (r.status == Rewrite::Status::CannotRewrite) {
        // Parsing again only picks the message: a formula that does not parse reports the parser's
        // own error, any other the general one.
        auto parsed = formula::parser::parse_with_refs(formula);
        if (!parsed) return verdamo_types::fail(parsed.error());
        return verdamo_types::failf("{} cannot be rewritten for the sheet rename: {}", what, formula);
    }
    return std::optional<std::string>();
}

}  // namespace ooxml_patch
