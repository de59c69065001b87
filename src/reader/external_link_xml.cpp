/*
 * Turns the XML that caches other workbooks into plain data: one function lists the relationship
 * ids in the workbook part, the other builds the sheets, cells and names of one link part. Both
 * walk a flat stream of tokenizer events once, so the second keeps its place in local flags, a
 * sheet index and the cell being read. Sheet names have to come before the cell data, because cell
 * data finds its sheet by position in the list built so far. Neither function reports errors: what
 * cannot be read is left out or stored empty.
 */
#include "reader/external_link_xml.h"

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "types/address.h"
#include "types/variant.h"

namespace reader {

namespace {

using verdamo_types::CellContent;
using verdamo_types::Variant;

// A cached cell's value by its type ("n" when none is given); nothing for a
// value that type cannot hold.
std::optional<Variant> cached_value(std::string_view type, std::string_view text,
                                    const std::vector<std::string>& shared) {
    if (type.empty() || type == "n") {
        auto c = number_cell(uws_trim(text));
        if (!c) return std::nullopt;
        if (const auto* i = std::get_if<int64_t>(&c->value)) return Variant(*i);
        return Variant(std::get<double>(c->value));
    }
    // Exactly "1" after trimming is true; other text is false, not a missing value.
    if (type == "b") return Variant(uws_trim(text) == "1");
    if (type == "e") {
        // An error literal the model does not know is kept as text, so the cell still holds
        // something.
        if (auto e = verdamo_types::error_from_str(uws_trim(text))) return Variant::error(*e);
        return Variant(std::string(text));
    }
    if (type == "s") {
        auto i = parse_plain_u64(uws_trim(text));
        // With three shared strings, indexes 0 to 2 resolve and "3" yields nothing.
        if (!i || *i >= shared.size()) return std::nullopt;
        return Variant(shared[*i]);
    }
    // Any other type keeps its text untrimmed, since spaces may belong to the string.
    return Variant(std::string(text));
}

}  // namespace

std::vector<std::string> external_reference_ids(std::string_view workbook_xml) {
    std::vector<std::string> out;
    // A cheap search that spares the walk when there are no links. It also matches the enclosing
    // externalReferences element, so the exact name is compared below.
    if (workbook_xml.find("externalReference") == std::string_view::npos) return out;
    XmlIter it(workbook_xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if ((ev.kind != EvKind::Start && ev.kind != EvKind::Empty) || local_name(ev.name) != "externalReference")
            continue;
        const Attr* id = find_attr(ev.attrs, "id");
        // An element without an id still takes its place; dropping it would shift each later [N]
        // by one.
        out.push_back(id ? id->value.str() : std::string());
    }
    return out;
}

formula::ExternalBook parse_external_link_xml(std::string_view xml, const std::vector<std::string>& shared) {
    formula::ExternalBook out;
    bool in_book = false;
    // The sheet whose cached data is being read, and the cell being read.
    // (An index with a sentinel: the optional's read confused the compiler's
    // uninitialised-value check.)
    constexpr size_t NO_SHEET = SIZE_MAX;
    size_t sheet = NO_SHEET;
    std::optional<verdamo_types::CellAddr> cell;
    std::string type, text;
    bool in_v = false, has_v = false;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) {
            // Appended, not assigned, so a value that arrives in several text events is joined.
            if (in_v) text += ev.text.view();
            continue;
        }
        const std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if (ln == "externalBook") in_book = false;
            if (ln == "sheetData") sheet = NO_SHEET;
            if (ln == "v") in_v = false;
            // The cell is stored only at its end tag, when type and text are complete. A cell that
            // had no v element stores nothing.
            if (ln == "cell" && cell && has_v && sheet != NO_SHEET && out.sheets[sheet].cells) {
                if (auto v = cached_value(type, text, shared))
                    out.sheets[sheet].cells->set(cell->row, cell->col, CellContent{std::move(*v), std::nullopt});
            }
            if (ln == "cell") cell.reset();
            continue;
        }
        const bool empty = ev.kind == EvKind::Empty;
        if (ln == "externalBook") {
            // An empty element brings no end event to clear the flag, so it must not set it.
            in_book = !empty;
            continue;
        }
        if (!in_book) continue;
        if (ln == "sheetName") {
            const Attr* val = find_attr(ev.attrs, "val");
            // A sheet without a name is still added, because sheetId counts positions in this
            // list.
            out.sheets.push_back(formula::ExternalSheet{val ? val->value.str() : std::string(), std::nullopt});
        } else if (ln == "definedName") {
            const Attr* name = find_attr(ev.attrs, "name");
            const Attr* refers = find_attr(ev.attrs, "refersTo");
            if (!name || !refers) continue;
            std::string_view f = uws_trim(refers->value.view());
            while (f.starts_with('=')) f.remove_prefix(1);
            out.names.push_back(formula::ExternalName{name->value.str(), u32_attr(ev.attrs, "sheetId"), std::string(f)});
        } else if (ln == "sheetData") {
            const auto id = u32_attr(ev.attrs, "sheetId");
            // Cleared before the checks, so that cells under a skipped sheetData cannot land in
            // the previous sheet.
            sheet = NO_SHEET;
            if (!id || *id >= out.sheets.size()) continue;
            formula::ExternalSheet& s = out.sheets[*id];
            // A sheet the link could not refresh holds nothing it can vouch for.
            if (attr_is_true(ev.attrs, "refreshError")) {
                s.cells.reset();
                continue;
            }
            // An empty map marks a sheet that had cell data, unlike one without any map. A second
            // sheetData for the same sheet adds to the first.
            if (!s.cells) s.cells.emplace();
            if (!empty) sheet = *id;
        } else if (ln == "cell" && sheet != NO_SHEET) {
            const Attr* r = find_attr(ev.attrs, "r");
            const Attr* t = find_attr(ev.attrs, "t");
            cell = r ? verdamo_types::parse_cell_addr(uws_trim(r->value.view())) : std::nullopt;
            // Rows and columns count from 1. An address outside the grid drops the cell, and its v
            // is then ignored.
            if (cell && (cell->row == 0 || cell->row > verdamo_types::MAX_ROWS || cell->col == 0 ||
                         cell->col > verdamo_types::MAX_COLS))
                cell.reset();
            type = t ? t->value.str() : std::string();
            text.clear();
            in_v = has_v = false;
            if (empty) cell.reset();
        } else if (ln == "v" && cell) {
            // An empty v counts as a value: with type "str" it stores the empty string.
            in_v = !empty;
            has_v = true;
        }
    }
    return out;
}

}  // namespace reader
