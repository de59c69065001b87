/*
 * Splits the style records of a workbook into raw strings, writes edited lists back into the XML,
 * and looks up number formats and named cell styles. Writing back swaps whole containers, so a
 * caller must pass complete lists and keep their order, since cells and xfs refer to records by
 * position. Number formats take a separate path: xlsx_styles gathers format ids and custom codes,
 * resolve_number_format turns an id into a code, and number_format_kind sorts a code into date,
 * time or other. Apart from the constant built-in table, the functions share no state.
 */
#include "reader/style_tables.h"

#include <fmt/core.h>

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"

namespace reader {

const std::vector<BuiltinNumberFormat> BUILTIN_NUMBER_FORMATS = {
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "$#,##0;($#,##0)"},
    {6, "$#,##0;[Red]($#,##0)"},
    {7, "$#,##0.00;($#,##0.00)"},
    {8, "$#,##0.00;[Red]($#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
    {42, "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
    {44, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mm:ss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
};

namespace {

// A missing container and one without records end the same way, with the fallback as the single
// entry, so index 0 exists.
std::vector<std::string> records_or_default(std::string_view xml, std::string_view container,
                                            std::string_view record, std::string_view fallback) {
    std::vector<std::string> out = extract_records(xml, container, record);
    if (out.empty()) out.emplace_back(fallback);
    return out;
}

// Builds the container anew with count taken from the list, so two records give count="2" whatever
// the old element said.
std::string replace_container(std::string_view xml, std::string_view container, std::string_view anchor,
                              const std::vector<std::string>& records) {
    std::string body;
    for (const std::string& r : records) body += r;
    std::string fresh = fmt::format("<{0} count=\"{1}\">{2}</{0}>", container, records.size(), body);
    std::string text(xml);
    // An existing container is replaced where it stands; the anchor matters only when there is
    // none.
    if (auto old = extract_raw_element(text, container)) {
        size_t at = text.find(*old);
        if (at != std::string::npos) text.replace(at, old->size(), fresh);
        return text;
    }
    // The new container goes directly before the first match of the anchor. Without a match the
    // text comes back unchanged.
    size_t at = text.find(anchor);
    if (at == std::string::npos) return text;
    text.insert(at, fresh);
    return text;
}

}  // namespace

StyleTables extract_style_tables(std::string_view xml) {
    StyleTables t;
    t.fonts = records_or_default(xml, "fonts", "font", DEFAULT_FONT_RECORD);
    t.fills = records_or_default(xml, "fills", "fill", DEFAULT_FILL_RECORD);
    t.borders = records_or_default(xml, "borders", "border", DEFAULT_BORDER_RECORD);
    t.cell_xfs = records_or_default(xml, "cellXfs", "xf", DEFAULT_XF_RECORD);
    return t;
}

std::string reserialize_style_tables(std::string_view xml, const std::vector<std::string>& fonts,
                                     const std::vector<std::string>& fills, const std::vector<std::string>& borders,
                                     const std::vector<std::string>& cell_xfs) {
    // Each call works on the text the previous one returned, so the replacements add up.
    std::string text = replace_container(xml, "fonts", "<fills", fonts);
    text = replace_container(text, "fills", "<borders", fills);
    text = replace_container(text, "borders", "<cellStyleXfs", borders);
    return replace_container(text, "cellXfs", "</styleSheet>", cell_xfs);
}

std::string reserialize_cell_xfs(std::string_view xml, const std::vector<std::string>& cell_xfs) {
    return replace_container(xml, "cellXfs", "</styleSheet>", cell_xfs);
}

XlsxStyles xlsx_styles(std::string_view xml) {
    XlsxStyles out;
    bool in_cell_xfs = false;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::End) {
            if (local_name(ev.name) == "cellXfs") in_cell_xfs = false;
            continue;
        }
        if (ev.kind == EvKind::Text) continue;
        std::string_view ln = local_name(ev.name);
        if (ln == "cellXfs") {
            // A self-closing cellXfs has no contents to leave again, so only a start tag may set
            // the flag.
            if (ev.kind == EvKind::Start) in_cell_xfs = true;
        } else if (ln == "xf") {
            // cellStyleXfs holds xf elements too, and counting those would shift the positions
            // that cells refer to.
            if (!in_cell_xfs) continue;
            const Attr* a = find_attr(ev.attrs, "numFmtId");
            // A missing or unreadable id still takes a slot, which keeps later entries at their xf
            // index.
            out.xf_num_fmt_ids.push_back(a ? parse_plain_u32(a->value.view()) : std::nullopt);
        } else if (ln == "numFmt") {
            const Attr* id = find_attr(ev.attrs, "numFmtId");
            const Attr* code = find_attr(ev.attrs, "formatCode");
            if (!id || !code) continue;
            // When an id is defined twice, the later code wins.
            if (auto n = parse_plain_u32(id->value.view()))
                out.custom_num_fmts.insert_or_assign(n.value(), code->value.str());
        }
    }
    return out;
}

std::optional<std::string> resolve_number_format(uint32_t id, const std::map<uint32_t, std::string>& custom) {
    if (auto it = custom.find(id); it != custom.end()) return it->second;
    // Checked after the custom lookup, so a custom code for id 0 is still returned, while the
    // General entry of the table is not.
    if (id == 0) return std::nullopt;
    for (const BuiltinNumberFormat& b : BUILTIN_NUMBER_FORMATS)
        if (b.id == id) return std::string(b.code);
    return std::nullopt;
}

// Names are compared exactly. A match whose xfId is missing or unreadable is passed over, and the
// search goes on to later records.
std::optional<uint32_t> named_style_xf_id(std::string_view xml, std::string_view name) {
    for (const std::string& span : extract_records(xml, "cellStyles", "cellStyle")) {
        auto tag = find_next_open_tag(span, 0);
        if (!tag) continue;
        std::string_view a = uws_trim_end(tag->attr_text(span));
        // The attribute text of a self-closing tag can end in its slash, which is cut off before
        // parsing.
        if (!a.empty() && a.back() == '/') a.remove_suffix(1);
        std::vector<Attr> attrs = parse_attrs(a);
        const Attr* n = find_attr(attrs, "name");
        if (!n || n->value.view() != name) continue;
        const Attr* x = find_attr(attrs, "xfId");
        if (!x) continue;
        if (auto v = parse_plain_u32(x->value.view())) return v;
    }
    return std::nullopt;
}

// Collects three flags in one walk and weighs them at the end, because an m can only be judged
// once the whole section is known.
NumberFormatKind number_format_kind(std::string_view code) {
    bool date = false, time = false, month = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            const size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after a backslash, underscore or asterisk is a literal, a width or a
            // fill, not a format letter.
            ++i;
        } else if (c == '[') {
            const size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos) break;
            const std::string_view inside = code.substr(i + 1, end - i - 1);
            // Setting bit 0x20 folds ASCII letters to lower case; empty brackets give 0, which
            // matches nothing.
            const char first = inside.empty() ? 0 : char(inside[0] | 0x20);
            if (first == 'h' || first == 's' || first == 'm') {
                // Only a run of one letter counts: [hh] is elapsed time, while [Magenta] starts
                // with m but fails at the a.
                bool elapsed = true;
                for (char e : inside) elapsed = elapsed && (e | 0x20) == first;
                if (elapsed) time = true;
            }
            i = end;
        } else {
            switch (c | 0x20) {
            case 'y':
            case 'd':
                date = true;
                break;
            case 'h':
            case 's':
                time = true;
                break;
            case 'm':
                month = true;
                break;
            case 'a':
                // The loop goes on to the M that follows and sets month, which has no effect once
                // time is set.
                if (code.substr(i, 5) == "AM/PM" || code.substr(i, 5) == "am/pm") time = true;
                break;
            default:
                break;
            }
        }
    }
    // With a time present, m alone means minutes: mm:ss gives Time, mmm-yy gives Date, and
    // m/d/yyyy h:mm gives DateTime.
    if (date || (month && !time)) return time ? NumberFormatKind::DateTime : NumberFormatKind::Date;
    return time ? NumberFormatKind::Time : NumberFormatKind::Other;
}

}  // namespace reader
