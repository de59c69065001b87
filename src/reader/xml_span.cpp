/*
 * Finds, copies and edits elements directly in XML text by byte position, so that whatever an edit
 * does not touch keeps its exact bytes. Everything rests on find_next_open_tag and find_live,
 * which step over comments, CDATA sections and processing instructions so that markup quoted there
 * is not mistaken for elements. An element found this way runs to the first end tag of its name,
 * which suits elements that do not nest within their own kind. Editing functions return a new
 * string, and offsets found earlier apply only to the text they came from.
 */
#include "reader/xml_span.h"

#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "types/deadline.h"
#include "types/number.h"

namespace reader {

// These lists give the sequence in which children have to stand, by local name; with_ordered_child
// uses them to place a new child.
const std::vector<std::string_view> TABLE_CHILD_ORDER = {"autoFilter", "sortState", "tableColumns", "tableStyleInfo"};
const std::vector<std::string_view> BORDER_CHILD_ORDER = {"left", "right", "top", "bottom", "diagonal"};
const std::vector<std::string_view> XF_CHILD_ORDER = {"alignment", "protection"};

namespace {

struct Range {
    size_t begin = 0;
    size_t end = 0;  // one past the last byte
};

// When a comment, CDATA section or processing instruction starts at `at`, the
// position just after it (npos when it never ends); otherwise `at` itself.
size_t skip_inert(std::string_view s, size_t at) {
    // Callers pass the position of a '<' in s. An unterminated construct gives npos, which they
    // treat as the end of the search, since the text behind it cannot be told from its content.
    std::string_view r = s.substr(at);
    size_t end;
    if (r.starts_with("<!--")) {
        end = s.find("-->", at + 1);
        return end == std::string_view::npos ? end : end + 3;
    }
    if (r.starts_with("<![CDATA[")) {
        end = s.find("]]>", at + 9);
        return end == std::string_view::npos ? end : end + 3;
    }
    if (r.starts_with("<?")) {
        end = s.find("?>", at + 1);
        return end == std::string_view::npos ? end : end + 2;
    }
    return at;
}

// The first live occurrence of needle (which begins with '<') at or after from.
size_t find_live(std::string_view s, std::string_view needle, size_t from) {
    // A worksheet's cells may lie between here and the needle: the search
    // lets the running job look at its deadline and interrupt (a stop shows
    // at the job's next check).
    uint64_t looked = 0;
    while (from < s.size()) {
        // One unit is charged for every 4096 angle brackets looked at, which keeps the cost of the
        // accounting small.
        if ((++looked & 4095) == 0) verdamo_types::work_charge_later(1);
        size_t lt = s.find('<', from);
        if (lt == std::string_view::npos) return lt;
        size_t after = skip_inert(s, lt);
        if (after == std::string_view::npos) return after;
        if (after != lt) {
            from = after;
            continue;
        }
        // Comparing near the end of s is fine: compare shortens the range to what is left, and the
        // shorter text does not match.
        if (s.compare(lt, needle.size(), needle) == 0) return lt;
        from = lt + 1;
    }
    return std::string_view::npos;
}

size_t rfind_live(std::string_view s, std::string_view needle) {
    // Searches forward and keeps the last hit, because whether a '<' lies inside a comment or
    // CDATA section shows only when reading from the start.
    size_t last = std::string_view::npos;
    for (size_t at = find_live(s, needle, 0); at != std::string_view::npos; at = find_live(s, needle, at + 1))
        last = at;
    return last;
}

std::string end_tag(std::string_view qname) {
    std::string t = "</";
    t += qname;
    t += '>';
    return t;
}

// The span of the element whose start tag is `tag`, or nothing without an end tag.
std::optional<Range> element_range(std::string_view text, const OpenTag& tag) {
    // A self-closing tag is the whole element. Otherwise the range includes both tags: for an
    // element b with start 3, close 5 and its four-byte end tag at 7, the range is 3 to 11.
    if (tag.self_closing(text)) return Range{tag.start, tag.close + 1};
    std::string et = end_tag(tag.name);
    size_t at = find_live(text, et, tag.close + 1);
    if (at == std::string_view::npos) return std::nullopt;
    return Range{tag.start, at + et.size()};
}

std::optional<Range> find_element(std::string_view text, std::string_view local, size_t from = 0) {
    // A plain search rules out absent names cheaply before the tags are walked.
    if (text.find(local) == std::string_view::npos) return std::nullopt;
    size_t pos = from;
    while (auto tag = find_next_open_tag(text, pos)) {
        if (local_name(tag->name) == local) return element_range(text, *tag);
        // Moves just past the '<', so the children of an element that does not match are visited
        // too and a match may lie at any depth. The first match decides: if it has no end tag,
        // nothing is returned.
        pos = tag->start + 1;
    }
    return std::nullopt;
}

void collect_elements(std::string_view text, std::string_view local, size_t from, std::vector<std::string>& out) {
    size_t pos = from;
    while (auto tag = find_next_open_tag(text, pos)) {
        if (local_name(tag->name) != local) {
            pos = tag->start + 1;
            continue;
        }
        auto r = element_range(text, *tag);
        // An element without an end tag ends the collection, and those found before it stay in
        // out.
        if (!r) return;
        out.emplace_back(text.substr(r->begin, r->end - r->begin));
        // Continues behind the element, so a match nested inside it is not collected a second
        // time.
        pos = r->end;
    }
}

// The first tag's attribute text with one trailing '/' removed.
std::optional<std::string_view> first_tag_attrs(std::string_view span) {
    auto tag = find_next_open_tag(span, 0);
    if (!tag) return std::nullopt;
    std::string_view a = tag->attr_text(span);
    std::string_view t = uws_trim_end(a);
    // The slash belongs to the tag and not to the attributes, and would confuse the parser.
    // Without one the text is returned untrimmed.
    if (!t.empty() && t.back() == '/') a = t.substr(0, t.size() - 1);
    return a;
}

std::string splice(std::string_view text, Range r, std::string_view with) {
    std::string out;
    // With begin equal to end nothing is removed and the call is a pure insertion.
    out.reserve(text.size() - (r.end - r.begin) + with.size());
    out.append(text.substr(0, r.begin));
    out.append(with);
    out.append(text.substr(r.end));
    return out;
}

}  // namespace

std::string_view OpenTag::attr_text(std::string_view text) const {
    // Skips the '<' and the name. The text must be the one in which the tag was found, as start
    // and close are offsets into it.
    size_t from = start + 1 + name.size();
    return text.substr(from, close - from);
}

bool OpenTag::self_closing(std::string_view text) const {
    std::string_view t = uws_trim_end(attr_text(text));
    // A slash at the end of a quoted value does not count, because the closing quote follows it.
    return !t.empty() && t.back() == '/';
}

std::optional<OpenTag> find_next_open_tag(std::string_view text, size_t from) {
    size_t pos = from;
    while (pos < text.size()) {
        size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos || lt + 1 >= text.size()) return std::nullopt;
        size_t after = skip_inert(text, lt);
        if (after == std::string_view::npos) return std::nullopt;
        if (after != lt) {
            pos = after;
            continue;
        }
        char c = text[lt + 1];
        // End tags and declarations are not opening tags; the search goes on from the next
        // character.
        if (c == '!' || c == '/' || c == '?') {
            pos = lt + 1;
            continue;
        }
        size_t name_end = lt + 1;
        while (name_end < text.size()) {
            char n = text[name_end];
            if (is_ascii_ws(n) || n == '/' || n == '>') break;
            ++name_end;
        }
        size_t i = name_end;
        while (i < text.size()) {
            char q = text[i];
            // Reached only outside quotes, so a '>' within an attribute value does not end the
            // tag.
            if (q == '>') return OpenTag{lt, i, text.substr(lt + 1, name_end - lt - 1)};
            if (q == '"' || q == '\'') {
                size_t e = text.find(q, i + 1);
                if (e == std::string_view::npos) return std::nullopt;
                i = e + 1;
                continue;
            }
            ++i;
        }
        // The text ended inside the tag, so there is no complete opening tag left to report.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::vector<RawChild>> root_children(std::string_view text, std::string_view root_local) {
    std::vector<RawChild> out;
    auto root = find_next_open_tag(text, 0);
    // nullopt means that the text could not be followed or has another root; a root without
    // children gives an empty list instead.
    if (!root || local_name(root->name) != root_local) return std::nullopt;
    if (root->self_closing(text)) return out;
    size_t pos = root->close + 1;
    size_t depth = 0;        // elements open inside the root
    std::string_view child_name;  // of the open direct child
    size_t child_start = 0;
    for (;;) {
        const size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos || lt + 1 >= text.size()) return std::nullopt;
        const size_t after = skip_inert(text, lt);
        if (after == std::string_view::npos) return std::nullopt;
        if (after != lt) {
            pos = after;
            continue;
        }
        if (text[lt + 1] == '/' || text[lt + 1] == '!') {
            const size_t gt = text.find('>', lt);
            if (gt == std::string_view::npos) return std::nullopt;
            pos = gt + 1;
            if (text[lt + 1] == '!') continue;
            // depth counts elements below the root, so an end tag met at 0 closes the root and
            // whatever follows it is not read.
            if (depth == 0) return out;  // the root's own end tag
            // End tags are counted rather than compared by name, which relies on balanced input.
            // When the count returns to 0 the direct child is complete, from its '<' to the '>'
            // just passed.
            if (--depth == 0) out.push_back({std::string(local_name(child_name)), text.substr(child_start, pos - child_start)});
            continue;
        }
        auto tag = find_next_open_tag(text, lt);
        // The tag has to begin at this very '<'; one found further on would mean that something in
        // between was skipped.
        if (!tag || tag->start != lt) return std::nullopt;
        pos = tag->close + 1;
        const bool empty = tag->self_closing(text);
        if (depth > 0) {
            // Deeper elements matter only for the count, and empty ones have no end tag to
            // balance.
            if (!empty) ++depth;
            continue;
        }
        if (empty) {
            out.push_back({std::string(local_name(tag->name)), text.substr(lt, pos - lt)});
            continue;
        }
        // The cells hold no element of their own name: their end is found by search, not by walking them.
        if (local_name(tag->name) == "sheetData") {
            const size_t end = find_live(text, end_tag(tag->name), pos);
            if (end == std::string_view::npos) return std::nullopt;
            // The 3 covers the two characters before the name and the one after it in the end tag.
            pos = end + tag->name.size() + 3;
            out.push_back({"sheetData", text.substr(lt, pos - lt)});
            continue;
        }
        child_name = tag->name;
        child_start = lt;
        depth = 1;
    }
}

std::optional<std::string> extract_raw_element(std::string_view text, std::string_view local) {
    auto r = find_element(text, local);
    if (!r) return std::nullopt;
    return std::string(text.substr(r->begin, r->end - r->begin));
}

std::vector<std::string> extract_all_raw_elements(std::string_view text, std::string_view local) {
    std::vector<std::string> out;
    // Spares the walk over the tags when the name does not occur in the text.
    if (text.find(local) == std::string_view::npos) return out;
    collect_elements(text, local, 0, out);
    return out;
}

std::vector<std::string> extract_records(std::string_view text, std::string_view container, std::string_view record) {
    std::vector<std::string> out;
    // Confines the search to the first element named container, so records of the same name
    // elsewhere stay out, for instance the xf records of cellStyleXfs when those of cellXfs are
    // wanted.
    auto c = find_element(text, container);
    if (!c) return out;
    collect_elements(text.substr(c->begin, c->end - c->begin), record, 0, out);
    return out;
}

std::optional<std::string> extract_root_attrs(std::string_view text, std::string_view local) {
    auto tag = find_next_open_tag(text, 0);
    // Only the first opening tag is considered. A different name and a tag without attributes both
    // give nullopt, so the caller cannot tell them apart.
    if (!tag || local_name(tag->name) != local) return std::nullopt;
    std::string_view a = uws_trim(tag->attr_text(text));
    if (!a.empty() && a.back() == '/') a = uws_trim_end(a.substr(0, a.size() - 1));
    if (a.empty()) return std::nullopt;
    return std::string(a);
}

std::optional<std::string> span_attr_str(std::string_view span, std::string_view name) {
    auto a = first_tag_attrs(span);
    if (!a) return std::nullopt;
    // The lenient parser is used, so a flaw late in the tag does not hide the attributes before
    // it. The value is returned decoded.
    std::vector<Attr> attrs = parse_attrs(*a);
    const Attr* found = find_attr(attrs, name);
    if (!found) return std::nullopt;
    return found->value.str();
}

uint32_t span_attr_u32(std::string_view span, std::string_view name) {
    auto v = span_attr_str(span, name);
    // A missing attribute, text that is no number and a value above 32 bits all give 0, the same
    // as a written 0.
    if (!v) return 0;
    auto n = verdamo_types::parse_uint64(*v);
    if (!n || *n > UINT32_MAX) return 0;
    return static_cast<uint32_t>(*n);
}

bool root_tag_has_rid(std::string_view span) {
    auto a = first_tag_attrs(span);
    if (!a) return false;
    for (const Attr& at : parse_attrs(*a))
        if (at.name == "id" || local_name(at.name) == "id") return true;
    return false;
}

std::string with_attr(std::string_view span, std::string_view name, std::string_view value) {
    // Rebuilds the opening tag with the attribute placed last: setting x to 3 on x="1" y="2" gives
    // y="2" x="3". The span should begin with the tag, since text ahead of it is not copied.
    auto tag = find_next_open_tag(span, 0);
    if (!tag) return std::string(span);
    std::string_view a = tag->attr_text(span);
    bool self_closing = tag->self_closing(span);
    if (self_closing) {
        std::string_view t = uws_trim_end(a);
        a = t.substr(0, t.size() - 1);
    }
    std::string out = "<";
    out += tag->name;
    for (const Attr& at : parse_attrs(a)) {
        // Every attribute with this local name is dropped, whatever its prefix.
        if (local_name(at.name) == name) continue;
        out += ' ';
        out += at.name;
        out += "=\"";
        // The parser decoded the value, so it has to be escaped again. All values come out in
        // double quotes, which the escaping allows for.
        append_xml_escaped(out, at.value.view());
        out += '"';
    }
    out += ' ';
    out += name;
    out += "=\"";
    append_xml_escaped(out, value);
    out += '"';
    if (self_closing) {
        out += "/>";
    } else {
        // The copy starts at the '>' itself, so the tag is closed and the content follows
        // unchanged.
        out.append(span.substr(tag->close));
    }
    return out;
}

std::string insert_before_close(std::string_view span, std::string_view insert) {
    auto tag = find_next_open_tag(span, 0);
    if (!tag) return std::string(span);
    // A self-closing element has no end tag to insert before, so it is opened: the slash goes, and
    // the inserted text and a new end tag follow.
    if (tag->self_closing(span)) {
        std::string_view t = uws_trim_end(tag->attr_text(span));
        std::string out = "<";
        out += tag->name;
        out += t.substr(0, t.size() - 1);
        out += '>';
        out += insert;
        out += end_tag(tag->name);
        return out;
    }
    // The last end tag is the element's own, even if an inner element carries the same name.
    size_t at = rfind_live(span, end_tag(tag->name));
    // Without an end tag the span comes back unchanged and the insertion is lost without notice.
    if (at == std::string_view::npos) return std::string(span);
    return splice(span, Range{at, at}, insert);
}

std::string with_child(std::string_view parent, std::string_view child, const std::optional<std::string>& new_child) {
    // Replaces, appends or removes the child, depending on whether it exists and whether new_child
    // is given; removing an absent one changes nothing. The search includes the parent's own tag
    // and every depth, so child should be a name that neither the parent nor a deeper element
    // ahead of it uses.
    auto r = find_element(parent, child);
    if (new_child) {
        if (r) return splice(parent, *r, *new_child);
        return insert_before_close(parent, *new_child);
    }
    if (r) return splice(parent, *r, "");
    return std::string(parent);
}

std::string with_ordered_child(std::string_view parent, std::string_view child,
                               const std::vector<std::string_view>& order,
                               const std::optional<std::string>& new_child) {
    // Replacement and removal need no ordering, as the old child already marks the place.
    if (!new_child || find_element(parent, child)) return with_child(parent, child, new_child);
    size_t i = 0;
    while (i < order.size() && order[i] != child) ++i;
    if (i == order.size()) return insert_before_close(parent, *new_child);
    // The new child goes before the first later sibling present. Adding top to a border that has
    // left and bottom finds top at index 2, then bottom at index 3, and inserts before it. This
    // assumes that the existing children already follow the order.
    for (size_t j = i + 1; j < order.size(); ++j) {
        if (auto r = find_element(parent, order[j])) return splice(parent, Range{r->begin, r->begin}, *new_child);
    }
    return insert_before_close(parent, *new_child);
}

std::optional<std::string> ensure_r_prefix_bound(std::string_view root_attrs) {
    for (const Attr& a : parse_attrs(root_attrs)) {
        if (a.name != "xmlns:r") continue;
        if (a.value.view() == RELATIONSHIPS_NS) return std::string(root_attrs);
        // The prefix is taken by another namespace. Rebinding it would change the meaning of names
        // that use it, so the caller gets nullopt and must decide.
        return std::nullopt;
    }
    std::string out(root_attrs);
    // The leading space separates the declaration from the attributes before it; root_attrs must
    // not end in the slash of a self-closing tag.
    out += " xmlns:r=\"";
    out += RELATIONSHIPS_NS;
    out += '"';
    return out;
}

std::string apply_span_edits(std::string_view text, const std::vector<SpanEdit>& edits) {
    std::string out;
    out.reserve(text.size());
    // Edits must be sorted by begin and must not overlap, or begin - at wraps. Their offsets refer
    // to the original text, so earlier edits do not shift later ones: in abcdef, replacing 1 to 2
    // with X and inserting Y at 4 gives aXcdYef.
    size_t at = 0;
    for (const SpanEdit& e : edits) {
        out.append(text.substr(at, e.begin - at));
        out += e.with;
        at = e.end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace reader
