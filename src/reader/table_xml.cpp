/*
 * Reads the XML of a worksheet table into a TableDef, renders a new table part from one, and edits
 * an existing part as text. Reading takes one pass over the events for the table, its columns and
 * their formulas, then returns to the raw autoFilter element for the filter columns. Editing does
 * not go through TableDef: each operation rewrites the XML string that the previous one left,
 * replacing an attribute or a whole child element. Column edits therefore split the columns into
 * raw records, change the list and write it back with a fresh count.
 */
#include "reader/table_xml.h"

#include <fmt/core.h>

#include "reader/autofilter_xml.h"
#include "reader/cell_refs.h"
#include "reader/ooxml_text.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"

namespace reader {

namespace {

// Flattens the two corners into the order first row, first column, last row, last column, which
// the brace initialisation of Rect depends on.
std::optional<Rect> rect_of(std::string_view text) {
    auto r = parse_merge_ref(text);
    if (!r) return std::nullopt;
    return Rect{r->first.row, r->first.col, r->second.row, r->second.col};
}

// Keeps an absent attribute apart from an empty one: the first gives nullopt, the second an empty
// string.
std::optional<std::string> opt_attr(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? std::optional<std::string>(a->value.str()) : std::nullopt;
}

// Takes what the tag itself carries; the two formulas are child elements and are filled in later
// by parse_table_xml. The name is unescaped here, the reverse of the ooxml_escape applied when
// columns are written.
TableColumn column_from(const std::vector<Attr>& attrs) {
    TableColumn c;
    c.id = opt_attr(attrs, "id");
    c.name = ooxml_unescape(opt_attr(attrs, "name").value_or(""));
    c.totals_row_function = opt_attr(attrs, "totalsRowFunction");
    c.totals_row_label = opt_attr(attrs, "totalsRowLabel");
    return c;
}

// Replaces the whole tableColumns element, so the list must hold every column that is to remain,
// in its final order.
std::string rewrite_columns(std::string_view xml, const std::vector<std::string>& records) {
    std::string body;
    for (const std::string& r : records) body += r;
    std::string fresh = fmt::format("<tableColumns count=\"{}\">{}</tableColumns>", records.size(), body);
    return with_ordered_child(xml, "tableColumns", TABLE_CHILD_ORDER, fresh);
}

// The filterColumn records of the table's autoFilter other than the one at offset.
std::string edit_filter_column(std::string_view xml, uint32_t offset, const FilterCriteria* criteria) {
    auto af = extract_raw_element(xml, "autoFilter");
    // With no autoFilter there is no range to attach a filter to, so the XML comes back as it was,
    // even when criteria are given.
    if (!af) return std::string(xml);
    std::string ref = span_attr_str(*af, "ref").value_or("");
    std::string cols;
    for (const std::string& rec : extract_records(*af, "autoFilter", "filterColumn")) {
        auto id = span_attr_str(rec, "colId");
        auto n = id ? parse_plain_u32(*id) : std::nullopt;
        // Only a record whose colId reads as this offset is dropped; one with a missing or
        // unreadable colId is kept.
        if (n && *n == offset) continue;
        cols += rec;
    }
    // Null criteria only clear the column. Otherwise the new record goes last: setting offset 1
    // where 0, 1 and 2 exist leaves the order 0, 2, 1.
    if (criteria) {
        FilterColumn fc;
        fc.col_id = offset;
        fc.criteria = *criteria;
        fc.show_button = true;
        cols += build_filter_column_xml(fc);
    }
    return with_ordered_child(xml, "autoFilter", TABLE_CHILD_ORDER, rebuild_autofilter_container(*af, ref, cols));
}

}  // namespace

// The ids keep document order, and a sheet without a tableParts element gives an empty list.
std::vector<std::string> xlsx_table_part_rids(std::string_view xml) {
    std::vector<std::string> out;
    auto span = extract_raw_element(xml, "tableParts");
    if (!span) return out;
    XmlIter it(*span);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != EvKind::Empty || local_name(ev.name) != "tablePart") continue;
        if (const Attr* a = find_attr(ev.attrs, "id")) out.push_back(a->value.str());
    }
    return out;
}

// Gives nullopt unless a table element with a readable ref is found.
std::optional<TableDef> parse_table_xml(std::string_view xml) {
    std::optional<TableDef> t;
    // Holds a column between its start and end tags, so that formulas met in between can be added
    // before it joins the list.
    std::optional<TableColumn> pending;
    // The column formula being read: calculated or totals row.
    std::optional<std::string>* collecting = nullptr;
    // The text of one formula can arrive in several events, so it is gathered here and stored at
    // the end tag.
    std::string buf;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) {
            if (collecting) buf.append(ev.text.view());
            continue;
        }
        std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            // A formula element opened and closed without text is stored as an empty string, not
            // as nullopt.
            if ((ln == "calculatedColumnFormula" || ln == "totalsRowFormula") && collecting) {
                *collecting = buf;
                collecting = nullptr;
            } else if (ln == "tableColumn" && pending) {
                // The pointer aims into pending, so it must be cleared before the column is moved
                // out and reset.
                collecting = nullptr;
                if (t) t->columns.push_back(std::move(*pending));
                pending.reset();
            }
            continue;
        }
        const auto& a = ev.attrs;
        if (ln == "table") {
            const Attr* ref = find_attr(a, "ref");
            auto r = ref ? rect_of(ref->value.view()) : std::nullopt;
            // A table without a usable range is skipped, and t stays as it was.
            if (!r) continue;
            TableDef d;
            d.name = opt_attr(a, "name").value_or("");
            d.display_name = opt_attr(a, "displayName").value_or(d.name);
            d.ref = *r;
            const Attr* h = find_attr(a, "headerRowCount");
            // An absent or unreadable count falls back to one header row and, below, to no totals
            // row.
            d.header_row_count = h ? parse_plain_u32(h->value.view()).value_or(1) : 1;
            const Attr* tc = find_attr(a, "totalsRowCount");
            d.totals_row_count = tc ? parse_plain_u32(tc->value.view()).value_or(0) : 0;
            // The attribute counts as true when absent, so its presence is tested before its
            // value.
            d.totals_row_shown = find_attr(a, "totalsRowShown") ? attr_is_true(a, "totalsRowShown") : true;
            if (const Attr* id = find_attr(a, "id")) d.id = parse_plain_u32(id->value.view());
            t = std::move(d);
            continue;
        }
        // Nothing below can be stored until a table has been accepted.
        if (!t) continue;
        if (ln == "autoFilter") {
            const Attr* ref = find_attr(a, "ref");
            t->auto_filter_ref = ref ? rect_of(ref->value.view()) : std::nullopt;
        } else if (ln == "tableStyleInfo") {
            t->style_name = opt_attr(a, "name");
        } else if (ln == "tableColumn") {
            if (ev.kind == EvKind::Empty) {
                // A self-closing column gets no end event, so it is added at once; the other
                // branch waits for the end tag.
                t->columns.push_back(column_from(a));
            } else {
                pending = column_from(a);
            }
        } else if (pending && ev.kind == EvKind::Start &&
                   (ln == "calculatedColumnFormula" || ln == "totalsRowFormula")) {
            // Text events go to the chosen field from here until the end tag. A self-closing
            // formula element does not get this far, so its field stays nullopt.
            collecting = ln == "calculatedColumnFormula" ? &pending->calculated_column_formula
                                                         : &pending->totals_row_formula;
            buf.clear();
        }
    }
    // The filter parser takes raw records and not events, hence the second look at the XML. It
    // runs only when the filter range was readable, and records that do not parse are left out.
    if (t && t->auto_filter_ref) {
        if (auto af = extract_raw_element(xml, "autoFilter")) {
            for (const std::string& rec : extract_records(*af, "autoFilter", "filterColumn"))
                if (auto fc = parse_filter_column_xml(rec)) t->autofilter_columns.push_back(std::move(*fc));
        }
    }
    return t;
}

namespace {

// One column of a new table's part; its formulas as files hold them.
std::string render_table_column(const TableColumn& c, size_t id) {
    // The name is escaped twice, and the order matters: ooxml_escape works on the name itself,
    // then xml_escape makes that result fit for an attribute. The id comes from the caller, not
    // from c.id.
    std::string out = fmt::format("<tableColumn id=\"{}\" name=\"{}\"", id, xml_escape(ooxml_escape(c.name)));
    if (c.totals_row_function) out += fmt::format(" totalsRowFunction=\"{}\"", xml_escape(*c.totals_row_function));
    if (c.totals_row_label) out += fmt::format(" totalsRowLabel=\"{}\"", xml_escape(*c.totals_row_label));
    if (!c.calculated_column_formula && !c.totals_row_formula) return out + "/>";
    out += ">";
    // The schema wants the calculated formula before the totals row formula.
    if (c.calculated_column_formula)
        out += fmt::format("<calculatedColumnFormula>{}</calculatedColumnFormula>",
                           xml_escape(*c.calculated_column_formula));
    if (c.totals_row_formula)
        out += fmt::format("<totalsRowFormula>{}</totalsRowFormula>", xml_escape(*c.totals_row_formula));
    return out + "</tableColumn>";
}

}  // namespace

// The ids held in t are not used: the table takes table_id, and the columns are numbered from 1 by
// position.
std::string render_table_xml(const TableDef& t, uint32_t table_id) {
    const std::string ref = merge_rect_to_a1(t.ref);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    out += fmt::format("<table xmlns=\"{}\" id=\"{}\" name=\"{}\" displayName=\"{}\" ref=\"{}\" headerRowCount=\"{}\"",
                       SPREADSHEETML_NS, table_id, xml_escape(t.name), xml_escape(t.display_name), ref,
                       t.header_row_count);
    // Left out when zero, which parse_table_xml reads back as zero.
    if (t.totals_row_count) out += fmt::format(" totalsRowCount=\"{}\"", t.totals_row_count);
    out += " totalsRowShown=\"0\">";
    // The filter covers the header and data rows; a table without a header
    // row has none.
    if (t.header_row_count) {
        Rect af = t.ref;
        // Totals rows sit at the bottom and must not be filtered: rows 0 to 10 with one totals row
        // give a filter over 0 to 9. The check keeps the last row from moving above the first, so
        // a table of a single row is left alone.
        if (t.totals_row_count && af.last_row >= af.first_row + t.totals_row_count) af.last_row -= t.totals_row_count;
        const std::string af_ref = merge_rect_to_a1(af);
        if (t.autofilter_columns.empty()) {
            out += fmt::format("<autoFilter ref=\"{}\"/>", af_ref);
        } else {
            std::string cols;
            for (const FilterColumn& c : t.autofilter_columns) cols += build_filter_column_xml(c);
            out += fmt::format("<autoFilter ref=\"{}\">{}</autoFilter>", af_ref, cols);
        }
    }
    out += fmt::format("<tableColumns count=\"{}\">", t.columns.size());
    for (size_t k = 0; k < t.columns.size(); ++k) out += render_table_column(t.columns[k], k + 1);
    out += "</tableColumns>";
    // Without a style name the element is left out, which reads back as no style.
    if (t.style_name)
        out += fmt::format(
            "<tableStyleInfo name=\"{}\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
            "showColumnStripes=\"0\"/>",
            xml_escape(*t.style_name));
    out += "</table>\n";
    return out;
}

// Edits run in list order, and column indexes refer to the state at that moment: after the first
// column is removed, the former index 2 is index 1.
std::string apply_table_edits(std::string_view source, const std::vector<TableEditOp>& edits) {
    std::string xml(source);
    for (const TableEditOp& e : edits) {
        const auto& op = e.op;
        if (const auto* d = std::get_if<TableEditOp::SetDisplayName>(&op)) {
            xml = with_attr(xml, "displayName", d->name);
        } else if (const auto* r = std::get_if<TableEditOp::SetRef>(&op)) {
            // Changes the range of the table only; the filter range has its own operation and must
            // be moved separately.
            xml = with_attr(xml, "ref", merge_rect_to_a1(r->ref));
        } else if (const auto* ar = std::get_if<TableEditOp::SetAutoFilterRef>(&op)) {
            if (auto af = extract_raw_element(xml, "autoFilter"))
                xml = with_ordered_child(xml, "autoFilter", TABLE_CHILD_ORDER,
                                         with_attr(*af, "ref", merge_rect_to_a1(ar->ref)));
        } else if (const auto* s = std::get_if<TableEditOp::SetStyle>(&op)) {
            auto info = extract_raw_element(xml, "tableStyleInfo");
            // No style means the whole element goes, not just its name.
            if (!s->style) {
                if (info) xml = with_child(xml, "tableStyleInfo", std::nullopt);
            } else if (info) {
                // Starts from the existing element and sets only its name, whereas a newly made
                // element below holds nothing but the name.
                xml = with_ordered_child(xml, "tableStyleInfo", TABLE_CHILD_ORDER, with_attr(*info, "name", *s->style));
            } else {
                xml = with_ordered_child(xml, "tableStyleInfo", TABLE_CHILD_ORDER,
                                         fmt::format("<tableStyleInfo name=\"{}\"/>", xml_escape(*s->style)));
            }
        } else if (const auto* ts = std::get_if<TableEditOp::SetTotalsRowShown>(&op)) {
            xml = with_attr(xml, "totalsRowShown", ts->shown ? "1" : "0");
        } else if (const auto* add = std::get_if<TableEditOp::AddColumn>(&op)) {
            std::vector<std::string> recs = extract_records(xml, "tableColumns", "tableColumn");
            uint32_t max_id = 0;
            bool any = false;
            for (const std::string& rec : recs) {
                auto id = span_attr_str(rec, "id");
                // Records with a missing or unreadable id do not count towards the maximum.
                if (auto n = id ? parse_plain_u32(*id) : std::nullopt) {
                    max_id = any ? std::max(max_id, *n) : *n;
                    any = true;
                }
            }
            // One above the highest id, so gaps are not filled: 1, 2 and 5 give 6. With no
            // readable id it starts at 1, and the check keeps the sum from wrapping to 0.
            uint32_t next = any ? (max_id == UINT32_MAX ? max_id : max_id + 1) : 1;
            // A position past the end is cut back to the end, so 9 among four columns inserts at
            // 4; no position appends.
            const size_t at = add->at ? std::min<size_t>(*add->at, recs.size()) : recs.size();
            recs.insert(recs.begin() + ptrdiff_t(at),
                        fmt::format("<tableColumn id=\"{}\" name=\"{}\"/>", next, xml_escape(ooxml_escape(add->name))));
            xml = rewrite_columns(xml, recs);
        } else if (const auto* rm = std::get_if<TableEditOp::RemoveColumn>(&op)) {
            std::vector<std::string> recs;
            // Names are compared in unescaped form, and every column with that name is removed.
            for (std::string& rec : extract_records(xml, "tableColumns", "tableColumn"))
                if (ooxml_unescape(span_attr_str(rec, "name").value_or("")) != rm->name) recs.push_back(std::move(rec));
            xml = rewrite_columns(xml, recs);
        } else if (const auto* cn = std::get_if<TableEditOp::SetColumnName>(&op)) {
            std::vector<std::string> recs = extract_records(xml, "tableColumns", "tableColumn");
            // An index outside the list leaves the XML untouched.
            if (cn->index < recs.size()) {
                recs[cn->index] = with_attr(recs[cn->index], "name", ooxml_escape(cn->name));
                xml = rewrite_columns(xml, recs);
            }
        } else if (const auto* cf = std::get_if<TableEditOp::SetColumnFormula>(&op)) {
            // Only a column that already has a calculated formula is changed; otherwise el is
            // empty and the edit does nothing.
            std::vector<std::string> recs = extract_records(xml, "tableColumns", "tableColumn");
            auto el = cf->index < recs.size() ? extract_raw_element(recs[cf->index], "calculatedColumnFormula")
                                              : std::nullopt;
            const size_t open = el ? el->find('>') : std::string::npos;
            const size_t close = el ? el->rfind("</") : std::string::npos;
            // Keeps both tags, with any attributes on the first, and swaps the text between them.
            // With a plain start tag of 25 characters and the formula A1, open is 24 and close is
            // 27. A self-closing element has no closing tag and is skipped.
            if (open != std::string::npos && close != std::string::npos && close > open) {
                recs[cf->index] = with_child(recs[cf->index], "calculatedColumnFormula",
                                             el->substr(0, open + 1) + xml_escape(cf->text) + el->substr(close));
                xml = rewrite_columns(xml, recs);
            }
        } else if (const auto* hc = std::get_if<TableEditOp::SetHeaderRowCount>(&op)) {
            // Raising the count from 0 again does not restore a removed autoFilter, and filter
            // edits after the removal change nothing.
            xml = with_attr(xml, "headerRowCount", std::to_string(hc->count));
            // A table without a header row has nothing to filter by.
            if (hc->count == 0 && extract_raw_element(xml, "autoFilter")) xml = with_child(xml, "autoFilter", std::nullopt);
        } else if (const auto* id = std::get_if<TableEditOp::SetId>(&op)) {
            xml = with_attr(xml, "id", std::to_string(id->id));
        } else if (const auto* tc = std::get_if<TableEditOp::SetTotalsRowCount>(&op)) {
            // Sets the attribute alone; the table and filter ranges need their own edits to match
            // the new count.
            xml = with_attr(xml, "totalsRowCount", std::to_string(tc->count));
        } else if (const auto* sf = std::get_if<TableEditOp::SetFilterColumn>(&op)) {
            // The offset is matched against colId, which counts from the left edge of the filter
            // range, starting at 0.
            xml = edit_filter_column(xml, sf->offset, &sf->criteria);
        } else if (const auto* cf = std::get_if<TableEditOp::ClearFilterColumn>(&op)) {
            xml = edit_filter_column(xml, cf->offset, nullptr);
        }
    }
    return xml;
}

}  // namespace reader
