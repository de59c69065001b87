/*
 * Reads the workbook part and the shared strings into plain records and checks them against the
 * rules and limits of the reader. The readers are walks over XML events that mostly skip what they
 * cannot use, while the validators turn the same cases into errors, so a caller that wants bad
 * input refused has to run both. For sheets that means the element check on the XML, then the
 * declarations, then the check of those declarations. Shared strings keep their order because
 * cells refer to them by position.
 */
#include "reader/workbook_part.h"

#include <set>
#include <unordered_set>

#include "formula/stored_prefixes.h"
#include "reader/ooxml_text.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

// Takes decimal digits with at most one leading plus sign. Empty text, a lone plus, a minus sign,
// spaces and any other character give nothing; leading zeros are accepted.
std::optional<uint64_t> parse_plain_u64(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying, since an unsigned value would wrap silently. With
        // v at 1844674407370955161 a next digit of 5 still fits and gives the largest value, while
        // a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<uint32_t> parse_plain_u32(std::string_view t) {
    auto v = parse_plain_u64(t);
    // The largest accepted value is 4294967295; one more gives nothing instead of being cut to 32
    // bits.
    if (!v || *v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// An absent attribute and a malformed one both give nothing. A caller that must tell them apart
// has to look the attribute up itself, as the defined-name reader does for localSheetId.
std::optional<uint32_t> u32_attr(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? parse_plain_u32(a->value.view()) : std::nullopt;
}

// Reports the sheet elements that xlsx_workbook_sheets would pass over without a word: those with
// a separate end tag and those lacking a name or id.
Status validate_workbook_sheet_elements(std::string_view xml) {
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != EvKind::Start && ev.kind != EvKind::Empty) continue;
        if (local_name(ev.name) != "sheet") continue;
        if (ev.kind == EvKind::Start) return fail("worksheet element must be self-closing");
        if (!find_attr(ev.attrs, "name")) return fail("worksheet is missing its name attribute");
        if (!find_attr(ev.attrs, "id")) return fail("worksheet is missing its relationship id");
    }
    return {};
}

std::vector<SheetDecl> xlsx_workbook_sheets(std::string_view xml) {
    std::vector<SheetDecl> out;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind != EvKind::Empty || local_name(ev.name) != "sheet") continue;
        const Attr* name = find_attr(ev.attrs, "name");
        const Attr* rid = find_attr(ev.attrs, "id");
        if (!name || !rid) continue;
        // The sheet id and state are kept as the text found. Whether they are valid is decided in
        // validate_workbook_sheets.
        SheetDecl d{name->value.str(), rid->value.str(), std::nullopt, std::nullopt};
        if (const Attr* a = find_attr(ev.attrs, "sheetId")) d.sheet_id = a->value.str();
        if (const Attr* a = find_attr(ev.attrs, "state")) d.state = a->value.str();
        out.push_back(std::move(d));
    }
    return out;
}

Status validate_workbook_sheets(const std::vector<SheetDecl>& sheets) {
    verdamo_types::TextSet names, rids, ids;
    for (const SheetDecl& d : sheets) {
        if (uws_trim(d.name).empty()) return fail("worksheet name must not be empty");
        VD_CHECK(check_sheet_name_rules(d.name));
        // Names are compared in lower case, so "Data" and "DATA" count as duplicates, while the
        // message shows the name as written.
        if (!names.insert(verdamo_types::to_lower(d.name)).second)
            return failf("duplicate worksheet name is not allowed: {}", d.name);
        // An empty id is a legacy sheet the file keeps no part for; any number may.
        if (!d.relationship_id.empty() && !rids.insert(d.relationship_id).second)
            return failf("duplicate worksheet relationship reference is not allowed: {}", d.relationship_id);
        if (d.sheet_id) {
            auto v = parse_plain_u32(*d.sheet_id);
            // Zero is refused along with text that is no 32-bit number. A sheet without an id
            // passes, as the attribute is optional here.
            if (!v || *v == 0) return failf("invalid worksheet sheetId is not allowed: {}", *d.sheet_id);
            if (!ids.insert(*d.sheet_id).second)
                return failf("duplicate worksheet sheetId is not allowed: {}", *d.sheet_id);
        }
        // An absent state is accepted; one that is present must match one of the three words
        // exactly, including case.
        if (d.state && *d.state != "visible" && *d.state != "hidden" && *d.state != "veryHidden")
            return failf("invalid worksheet state is not allowed: {}", *d.state);
    }
    return {};
}

Status validate_workbook_model_count(size_t count) {
    // A count equal to the limit passes.
    if (count > MAX_WORKBOOK_SHEETS)
        return failf(limits::WORKBOOK_SHEETS.message, count, MAX_WORKBOOK_SHEETS);
    return {};
}

// The first workbookPr element decides and ends the walk. Without one the answer is false, which
// means the 1900 date system.
bool xlsx_workbook_date1904(std::string_view xml) {
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if ((ev.kind == EvKind::Start || ev.kind == EvKind::Empty) && local_name(ev.name) == "workbookPr")
            return attr_is_true(ev.attrs, "date1904");
    }
    return false;
}

namespace {

// Elements of an item that make it more than its text.
bool is_run_element(std::string_view local) { return local == "r" || local == "rPh" || local == "phoneticPr"; }

// One walk over the items; with `table`, the runs of the items that have them
// are kept too.
std::vector<std::string> read_shared_strings(std::string_view xml, SharedStringTable* table) {
    std::vector<std::string> out;
    std::string cur;
    bool in_item = false, in_text = false;
    // A phonetic reading (rPh) is no part of the text it annotates.
    bool in_phonetic = false;
    // The current item's inner text starts here; it has runs; one of its
    // elements has a prefix.
    const char* inner = nullptr;
    // Both flags gather over all elements of the current item and are cleared when the next one
    // starts. The si element itself is not examined, because in_item is set only after the test.
    bool runs = false, prefixed = false;
    XmlIter it(xml);
    Ev ev;
    for (;;) {
        // Taken before the event is read, so at an item's end tag it marks where the inner text
        // stops.
        const char* at = it.rest().data();  // where this event starts
        if (!it.next_ev(ev)) break;
        switch (ev.kind) {
        case EvKind::Start:
        case EvKind::Empty: {
            std::string_view ln = local_name(ev.name);
            if (in_item) {
                runs = runs || is_run_element(ln);
                prefixed = prefixed || names_namespace_prefix(ev);
            }
            if (ln == "si") {
                if (ev.kind == EvKind::Empty) {
                    // An empty item still takes its place in the list. Leaving it out would shift
                    // the index of each string after it.
                    out.emplace_back();
                } else {
                    cur.clear();
                    in_item = true;
                    inner = it.rest().data();
                    runs = prefixed = false;
                }
            } else if (ln == "t") {
                // An empty <t/> has no text and no end tag to clear the flag.
                in_text = ev.kind == EvKind::Start;
            } else if (ln == "rPh") {
                // A self-closing rPh must not set the flag, as no end tag would clear it and the
                // text that follows would be lost.
                in_phonetic = ev.kind == EvKind::Start;
            }
            break;
        }
        case EvKind::End: {
            std::string_view ln = local_name(ev.name);
            if (ln == "t") {
                in_text = false;
            } else if (ln == "rPh") {
                in_phonetic = false;
            } else if (ln == "si") {
                // An escape such as _x000D_ contains "_x", so texts without that pair skip the
                // decoding. It runs on the joined text of the item, after all its runs have been
                // added.
                if (cur.find("_x") != std::string::npos) {
                    out.push_back(ooxml_unescape(cur));
                } else {
                    out.push_back(cur);
                }
                // The inner text is copied out of its document, where a namespace prefix could
                // lose its declaration, so items with prefixes are kept as plain text only. The
                // pointer comparison keeps the length from going below zero.
                if (table && in_item && runs && !prefixed && inner && at >= inner) {
                    table->rich_of.resize(out.size(), 0);
                    table->rich.push_back({out.back(), std::string(inner, size_t(at - inner))});
                    // Stores the position in rich plus one, leaving 0 to mean an item without
                    // runs. If the third item is the first with runs, rich_of becomes 0, 0, 1.
                    table->rich_of.back() = uint32_t(table->rich.size());
                }
                in_item = false;
            }
            break;
        }
        case EvKind::Text:
            // Takes text only from inside a t element of an item, so white space between the
            // elements is not added to the string.
            if (in_item && in_text && !in_phonetic) cur.append(ev.text.view());
            break;
        }
    }
    // Pads for the plain items after the last one with runs. Afterwards rich_of is either empty or
    // exactly as long as the list of texts.
    if (table && !table->rich_of.empty()) table->rich_of.resize(out.size(), 0);
    return out;
}

}  // namespace

// A colon in the element's name or in an attribute's name counts, which includes a declaration
// such as xmlns:x. The xml prefix is exempt because XML itself binds it, so xml:space needs no
// declaration.
bool names_namespace_prefix(const Ev& ev) {
    if (ev.name.find(':') != std::string_view::npos) return true;
    for (const Attr& a : ev.attrs)
        if (a.name.find(':') != std::string_view::npos && !a.name.starts_with("xml:")) return true;
    return false;
}

std::vector<std::string> xlsx_shared_strings(std::string_view xml) { return read_shared_strings(xml, nullptr); }

SharedStringTable xlsx_shared_string_table(std::string_view xml) {
    SharedStringTable t;
    t.texts = read_shared_strings(xml, &t);
    return t;
}

Status validate_shared_strings(const std::vector<std::string>& strings) {
    // The count is tested before the loop, so an oversized list is refused without adding up its
    // sizes.
    if (strings.size() > MAX_SHARED_STRINGS)
        return failf(limits::SHARED_STRINGS.message, strings.size(), MAX_SHARED_STRINGS);
    uint64_t sum = 0;
    for (const std::string& s : strings) {
        // Written as a subtraction because sum + s.size() could wrap around and pass the test.
        if (s.size() > UINT64_MAX - sum) return fail("shared strings size overflows usize");
        sum += s.size();
    }
    return validate_shared_string_sizes(strings.size(), sum);
}

// Works on totals alone, so it can be asked without holding the strings. Values equal to the
// limits pass.
Status validate_shared_string_sizes(uint64_t count, uint64_t bytes) {
    if (count > MAX_SHARED_STRINGS) return failf(limits::SHARED_STRINGS.message, count, MAX_SHARED_STRINGS);
    if (bytes > MAX_SHARED_STRING_BYTES)
        return failf(limits::SHARED_STRING_BYTES.message, bytes, MAX_SHARED_STRING_BYTES);
    return {};
}

Result<std::vector<XlsxDefinedName>> xlsx_defined_name_decls(std::string_view xml) {
    std::vector<XlsxDefinedName> out;
    std::optional<XlsxDefinedName> cur;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        // Only a start tag opens a name: a self-closing definedName has no formula and is left out
        // of the result.
        if (ev.kind == EvKind::Start && local_name(ev.name) == "definedName") {
            cur.reset();
            const Attr* name = find_attr(ev.attrs, "name");
            std::optional<uint64_t> local;
            if (const Attr* a = find_attr(ev.attrs, "localSheetId")) {
                local = parse_plain_u64(a->value.view());
                // A malformed scope fails the whole read. Treating it as absent would turn a name
                // meant for one sheet into one for the entire workbook.
                if (!local) return fail("invalid defined-name localSheetId");
            }
            // Without a name attribute cur stays empty, so the element's text and end tag are
            // ignored and the read goes on.
            if (name) cur = XlsxDefinedName{name->value.str(), local, {}};
        } else if (ev.kind == EvKind::Text && cur) {
            // Tested before appending, so the collected formula never grows past the limit, even
            // when it arrives in many text events.
            if (cur->formula.size() + ev.text.view().size() > MAX_DEFINED_NAME_FORMULA_BYTES)
                return failf(limits::DEFINED_NAME_FORMULA_BYTES.message,
                             MAX_DEFINED_NAME_FORMULA_BYTES, MAX_DEFINED_NAME_FORMULA_BYTES);
            cur->formula.append(ev.text.view());
        } else if (ev.kind == EvKind::End && cur && local_name(ev.name) == "definedName") {
            if (out.size() >= MAX_DEFINED_NAMES)
                return failf(limits::DEFINED_NAMES.message, MAX_DEFINED_NAMES,
                             MAX_DEFINED_NAMES);
            // Done at the end tag because a prefix could be split between two text events. When
            // the call returns nothing, the formula stays as collected.
            if (auto plain = formula::strip_stored_prefixes(cur->formula)) cur->formula = std::move(*plain);
            out.push_back(std::move(*cur));
            cur.reset();
        }
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> xlsx_defined_names(std::string_view xml) {
    std::vector<XlsxDefinedName> decls = VD_TRY(xlsx_defined_name_decls(xml));
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(decls.size());
    // The sheet scope is dropped here, so the same name declared for two sheets appears twice with
    // nothing to tell the entries apart.
    for (XlsxDefinedName& d : decls) out.emplace_back(std::move(d.name), std::move(d.formula));
    return out;
}

std::vector<RawDefinedName> extract_defined_name_elements(std::string_view xml) {
    std::vector<RawDefinedName> out;
    std::optional<std::string> container = extract_raw_element(xml, "definedNames");
    if (!container) return out;
    // A view into the local container string, which is why the elements are copied into the
    // result.
    std::string_view text = *container;
    size_t pos = 0;
    while (auto tag = find_next_open_tag(text, pos)) {
        // Moves past each tag, wanted or not. The first one found is the definedNames container
        // itself; skipping just its tag leads into its children.
        pos = tag->close + 1;
        if (local_name(tag->name) != "definedName") continue;
        if (tag->self_closing(text)) {
            size_t len = tag->close + 1 - tag->start;
            // Both offsets equal the element's length, which marks an empty content range at its
            // end.
            out.push_back({std::string(text.substr(tag->start, len)), len, len});
            continue;
        }
        // Built from the name as written, prefix included, so that a prefixed element finds its
        // own end tag.
        std::string end_tag = "</" + std::string(tag->name) + ">";
        size_t end = text.find(end_tag, tag->close + 1);
        // A missing end tag stops the search; the elements found up to then are still returned.
        if (end == std::string_view::npos) break;
        size_t total = end + end_tag.size() - tag->start;
        // The two numbers bound the content, counted from the element's start. For a definedName
        // with the single attribute name="A" and the content B1 they are 22 and 24, in a text of
        // 38 characters.
        out.push_back({std::string(text.substr(tag->start, total)), tag->close + 1 - tag->start, end - tag->start});
        pos = end + end_tag.size();
    }
    return out;
}

Status validate_shared_string_refs_for_stream(std::string_view xml) {
    std::optional<std::string> cell_type;
    bool in_v = false;
    std::string collected;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        switch (ev.kind) {
        case EvKind::Start:
        case EvKind::Empty: {
            std::string_view ln = local_name(ev.name);
            // Only a start tag sets the type: a self-closing cell has no value to check and no end
            // tag that would reset it.
            if (ln == "c" && ev.kind == EvKind::Start) {
                const Attr* t = find_attr(ev.attrs, "t");
                cell_type = t ? std::optional<std::string>(t->value.str()) : std::nullopt;
            } else if (ln == "v") {
                if (ev.kind == EvKind::Empty) {
                    // An empty value has no end event, so the check made there would miss it and
                    // the error is raised here.
                    if (cell_type && *cell_type == "s") return fail("shared string cell has an invalid index");
                } else {
                    in_v = true;
                    collected.clear();
                }
            }
            break;
        }
        case EvKind::Text:
            if (in_v) collected.append(ev.text.view());
            break;
        case EvKind::End: {
            std::string_view ln = local_name(ev.name);
            if (ln == "v") {
                in_v = false;
                if (cell_type && *cell_type == "s") {
                    // Checks the form of the index, not whether the table has such an entry. White
                    // space around the digits is allowed; empty text, "-1" and "1.5" fail.
                    if (!parse_plain_u64(uws_trim(collected))) return fail("shared string cell refers to an invalid index");
                }
            } else if (ln == "c") {
                // Forgets the type so that a value outside this cell is not judged by it.
                cell_type.reset();
            }
            break;
        }
        }
    }
    return {};
}

}  // namespace reader
