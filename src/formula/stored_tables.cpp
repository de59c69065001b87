#include "formula/stored_tables.h"

#include <vector>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/stored_prefixes.h"
#include "types/unicode.h"

namespace formula {

std::optional<std::string> stored_table_references(std::string_view text, std::string_view own_table) {
    // No bracket, no structured reference: most formulas stop here unparsed.
    if (text.find('[') == std::string_view::npos) return std::nullopt;
    auto parsed = parser::parse_with_refs(text);
    if (!parsed.ok()) return std::nullopt;
    const std::string_view body = parser::formula_body(text);
    auto written = [&](parser::Span s) { return verdamo_types::cp_substr(body, s.start, s.end - s.start); };
    std::vector<rewrite::TextPatch> patches;
    for (const parser::TableOccurrence& occ : parsed.value().tables) {
        const bool named = occ.table.end > occ.table.start;
        const std::string_view table = named ? written(occ.table) : own_table;
        // "@" stands right after the reference's own "[".
        const bool this_row = verdamo_types::cp_substr(body, occ.table.end, 2) == "[@";
        if (table.empty() || (named && !this_row)) continue;
        if (!this_row) {
            patches.push_back({occ.span.start, occ.span.start, std::string(table)});
            continue;
        }
        std::string out(table);
        if (occ.columns.empty()) {
            out += "[#This Row]";
        } else {
            out += "[[#This Row],[";
            out += written(occ.columns.front());
            if (occ.columns.size() > 1) {
                out += "]:[";
                out += written(occ.columns.back());
            }
            out += "]]";
        }
        patches.push_back({occ.span.start, occ.span.end, std::move(out)});
    }
    if (patches.empty()) return std::nullopt;
    return rewrite::apply_patches(body, std::move(patches));
}

std::optional<std::string> stored_formula_text(std::string_view text, std::string_view own_table) {
    std::optional<std::string> tables = stored_table_references(text, own_table);
    std::optional<std::string> prefixed = add_stored_prefixes(tables ? std::string_view(*tables) : text);
    return prefixed ? std::move(prefixed) : std::move(tables);
}

}  // namespace formula
