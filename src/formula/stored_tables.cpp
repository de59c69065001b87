/*
 * Rewrites a formula's structured references between the form typed and shown and the form files
 * store. Both directions parse the text, turn each reference that changes into a patch over its
 * span, and apply the patches together, so the rest of the body keeps its writing. Two outer
 * functions chain this with the prefix rewriting: storing handles references first and prefixes
 * second, showing goes in the reverse order. A step that gives nullopt leaves the text before it
 * in force.
 */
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
    // Spans count from the start of the body, not of the text, so both the cuts and the patches
    // below must work on the body.
    const std::string_view body = parser::formula_body(text);
    auto written = [&](parser::Span s) { return verdamo_types::cp_substr(body, s.start, s.end - s.start); };
    std::vector<rewrite::TextPatch> patches;
    for (const parser::TableOccurrence& occ : parsed.value().tables) {
        const bool named = occ.table.end > occ.table.start;
        const std::string_view table = named ? written(occ.table) : own_table;
        // "@" stands right after the reference's own "[".
        const bool this_row = verdamo_types::cp_substr(body, occ.table.end, 2) == "[@";
        // Outside any table, a this-row reference keeps the file's long form
        // all the same, without a table name to give it.
        if ((table.empty() && !this_row) || (named && !this_row)) continue;
        if (!this_row) {
            // An unnamed reference inside a table lacks only the name: a patch of zero width
            // inserts it, so "[Units]" in Sales becomes "Sales[Units]" with its brackets
            // untouched.
            patches.push_back({occ.span.start, occ.span.start, std::string(table)});
            continue;
        }
        std::string out(table);
        if (occ.columns.empty()) {
            out += "[#This Row]";
        } else {
            // Column spans leave out their brackets, so they are written here: "[@[Jan]:[Mar]]" in
            // Sales gives "Sales", "[[#This Row],[", "Jan", "]:[", "Mar" and "]]". A single column
            // skips the middle part.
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

namespace {

// A column name after "@" goes bare unless it holds one of these (escapes
// included, so "'" counts), as the application writes it.
bool needs_brackets(std::string_view written) {
    return written.empty() || written.find_first_of(" \t\n\r,:.[]#'\"{}$^&*+=-<>/") != std::string_view::npos;
}

bool mentions_this_row(std::string_view text) {
    constexpr std::string_view item = "#this row";
    for (size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
        // A later "#" has even less room after it, so the search can end here.
        if (text.size() - at < item.size()) return false;
        if (verdamo_types::ascii_iequals(text.substr(at, item.size()), item)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> shown_table_references(std::string_view text) {
    // Only a this-row item has a shorter form: other formulas stop here unparsed.
    if (!mentions_this_row(text)) return std::nullopt;
    auto parsed = parser::parse_with_refs(text);
    if (!parsed.ok()) return std::nullopt;
    const std::string_view body = parser::formula_body(text);
    auto written = [&](parser::Span s) { return verdamo_types::cp_substr(body, s.start, s.end - s.start); };
    std::vector<rewrite::TextPatch> patches;
    for (const parser::TableOccurrence& occ : parsed.value().tables) {
        // Skipping references already written with "@" keeps them as typed and lets a formula with
        // nothing to shorten give nullopt.
        if (occ.rows != ast::TableThisRow || verdamo_types::cp_substr(body, occ.table.end, 2) == "[@") continue;
        std::string out(written(occ.table));
        out += "[@";
        if (occ.columns.size() == 1) {
            const std::string_view col = written(occ.columns.front());
            if (needs_brackets(col)) {
                out += '[';
                out += col;
                out += ']';
            } else {
                out += col;
            }
        } else if (occ.columns.size() > 1) {
            out += '[';
            out += written(occ.columns.front());
            out += "]:[";
            out += written(occ.columns.back());
            out += ']';
        }
        out += ']';
        patches.push_back({occ.span.start, occ.span.end, std::move(out)});
    }
    if (patches.empty()) return std::nullopt;
    // What stands around the body (a leading "=", blanks) stays.
    const size_t lead = size_t(body.data() - text.data());
    // The body is a view into `text`, so the pointer difference is its offset: in "=Sales[[#This
    // Row],[Units]]" it is 1, and the "=" goes back in front of "Sales[@Units]".
    std::string out(text.substr(0, lead));
    out += rewrite::apply_patches(body, std::move(patches));
    out += text.substr(lead + body.size());
    return out;
}

std::optional<std::string> stored_formula_text(std::string_view text, std::string_view own_table) {
    std::optional<std::string> tables = stored_table_references(text, own_table);
    // Prefixes go onto the rewritten text where there is one, so a result here holds both changes;
    // without a result, that of the tables stands, nullopt included.
    std::optional<std::string> prefixed = add_stored_prefixes(tables ? std::string_view(*tables) : text);
    return prefixed ? std::move(prefixed) : std::move(tables);
}

std::optional<std::string> shown_formula_text(std::string_view stored) {
    std::optional<std::string> plain = strip_stored_prefixes(stored);
    std::optional<std::string> shown = shown_table_references(plain ? std::string_view(*plain) : stored);
    return shown ? std::move(shown) : std::move(plain);
}

}  // namespace formula
