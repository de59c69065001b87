/*
 * Finds and edits pieces of XML by character offset, without building a tree. Lookups return
 * offsets or tags that refer to the text they were given, and edits return a new string, so
 * positions found earlier must be looked up again after an edit. The element functions share one
 * walker that tracks nesting depth, while the series search relies on plain text matching.
 */
#include "ooxml_patch/text_patch.h"

#include <algorithm>
#include <vector>

#include "reader/text_util.h"
#include "reader/xml_iter.h"

namespace ooxml_patch {

namespace {

constexpr size_t NPOS = std::string_view::npos;

// '/' is not included, so find_tag tests for it separately to accept self-closing tags.
bool is_boundary(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>'; }
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// closed stays false both when the visitor stops the walk and when the markup is cut short, so a
// caller whose visitor can stop must check its own result first.
struct ChildWalk {
    bool closed = false;
    size_t end = 0;  // just past the parent's end tag
};

// Walks the content of `parent` one level deep, handing each direct child's
// start tag to `visit` until it answers true, or on to the parent's end tag.
// Comments, CDATA sections and processing instructions are passed over.
template <typename Visit>
ChildWalk walk_children(std::string_view text, const reader::OpenTag& parent, Visit&& visit) {
    ChildWalk out;
    if (parent.self_closing(text)) {
        out.closed = true;
        out.end = parent.close + 1;
        return out;
    }
    // Number of elements open below the parent; at 0 the next start tag is a direct child and the
    // next end tag is the parent's own.
    size_t depth = 0;
    size_t pos = parent.close + 1;
    for (;;) {
        const size_t lt = text.find('<', pos);
        if (lt == NPOS || lt + 1 >= text.size()) return out;
        const std::string_view rest = text.substr(lt);
        std::string_view closer;
        if (rest.starts_with("<!--"))
            closer = "-->";
        else if (rest.starts_with("<![CDATA["))
            closer = "]]>";
        else if (rest.starts_with("<?"))
            closer = "?>";
        else if (rest.starts_with("<!") || rest.starts_with("</"))
            closer = ">";
        // Skipped constructs are jumped over whole, so tags written inside a comment or CDATA
        // section never change the depth. End tags take this route too and are told apart by their
        // slash. Their names are not compared, only counted.
        if (!closer.empty()) {
            const size_t e = text.find(closer, lt + 2);
            if (e == NPOS) return out;
            pos = e + closer.size();
            if (rest[1] == '/') {
                if (depth == 0) {
                    out.closed = true;
                    out.end = pos;
                    return out;
                }
                --depth;
            }
            continue;
        }
        auto tag = start_tag_at(text, lt);
        if (!tag) return out;
        if (depth == 0 && visit(*tag)) return out;
        // A self-closing element has no end tag to bring the depth back down, so it must not raise
        // it.
        if (!tag->self_closing(text)) ++depth;
        pos = tag->close + 1;
    }
}

}  // namespace

std::optional<size_t> find_single_element(std::string_view text, std::string_view tag, size_t from) {
    const size_t at = text.find(tag, from);
    if (at == NPOS) return std::nullopt;
    const size_t after = at + tag.size();
    if (after >= text.size() || !is_boundary(text[after])) return std::nullopt;
    return at;
}

std::optional<reader::OpenTag> start_tag_at(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '<') return std::nullopt;
    auto tag = reader::find_next_open_tag(text, at);
    // The search may run on to a later tag when `at` holds an end tag or a comment, so a hit
    // elsewhere is rejected.
    if (!tag || tag->start != at) return std::nullopt;
    return tag;
}

std::variant<Span, AttrFault> attr_value(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    std::string_view attrs = tag.attr_text(text);
    // Drops the closing slash and any blanks after it, so that the strict parser sees only name
    // and value pairs.
    if (tag.self_closing(text)) {
        while (!attrs.empty() && is_space(attrs.back())) attrs.remove_suffix(1);
        attrs.remove_suffix(1);
    }
    std::vector<reader::Attr> list;
    if (!reader::parse_attrs_strict(attrs, list)) return AttrFault::Malformed;
    for (const reader::Attr& a : list) {
        if (a.name != name) continue;
        // The parser checked the shape: name, '=', then a quoted value.
        size_t i = size_t(a.name.data() - text.data()) + a.name.size();
        while (text[i] != '=') ++i;
        ++i;
        while (is_space(text[i])) ++i;
        const char quote = text[i];
        const size_t begin = i + 1;
        // The name is a view into `text`, which is what turns its address into an offset. In `<a
        // ref="A1">` at offset 0, the name ends at 6, the quote is at 7, and the span is [8, 10).
        return Span{begin, text.find(quote, begin)};
    }
    return AttrFault::Missing;
}

std::optional<size_t> find_tag(std::string_view text, std::string_view qname, size_t from) {
    const std::string open = "<" + std::string(qname);
    for (size_t at = text.find(open, from); at != NPOS; at = text.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after < text.size() && (is_boundary(text[after]) || text[after] == '/')) return at;
    }
    return std::nullopt;
}

std::optional<std::string> put_attr(std::string_view text, const reader::OpenTag& tag, std::string_view name,
                                    std::string_view value) {
    auto v = attr_value(text, tag, name);
    // The existing quotes are kept, so the value must be escaped for whichever quote character the
    // tag uses.
    if (auto* span = std::get_if<Span>(&v)) return replace_span(text, *span, value);
    if (std::get<AttrFault>(v) == AttrFault::Malformed) return std::nullopt;
    // After the last attribute: blanks before the tag's "/>" or '>' stay where they were.
    size_t at = tag.close;
    // In `<x a="1" />` the position moves back from '>' to '/', then over the blank, so adding b
    // gives `<x a="1" b="2" />`.
    if (tag.self_closing(text))
        while (text[at] != '/') --at;
    while (is_space(text[at - 1])) --at;
    std::string with = " " + std::string(name) + "=\"";
    with += value;
    with += '"';
    return replace_span(text, Span{at, at}, with);
}

std::optional<std::string> declared_prefix(std::string_view text, const reader::OpenTag& tag, std::string_view ns) {
    for (const reader::Attr& at : reader::parse_attrs(tag.attr_text(text))) {
        if (at.value.view() != ns) continue;
        // An empty prefix means the default namespace, which differs from finding no declaration.
        // Otherwise "xmlns:a" yields "a:", ready to be put before a local name.
        if (at.name == "xmlns") return std::string();
        if (at.name.starts_with("xmlns:")) return std::string(at.name.substr(6)) + ":";
    }
    return std::nullopt;
}

// The span is half-open, so an empty one with begin equal to end inserts without removing
// anything.
std::string replace_span(std::string_view text, Span span, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (span.end - span.begin) + with.size());
    out.append(text.substr(0, span.begin));
    out.append(with);
    out.append(text.substr(span.end));
    return out;
}

std::variant<Span, SeriesFault> nth_series(std::string_view text, size_t index, std::string_view qname) {
    const std::string plain_tag = "<" + std::string(qname) + ">";
    const std::string spaced_tag = "<" + std::string(qname) + " ";
    const std::string close_tag = "</" + std::string(qname) + ">";
    size_t pos = 0;
    size_t plain = text.find(plain_tag);
    size_t spaced = text.find(spaced_tag);
    for (size_t n = 0;; ++n) {
        // Each start search resumes only once the walk has passed its last hit.
        if (plain != NPOS && plain < pos) plain = text.find(plain_tag, pos);
        if (spaced != NPOS && spaced < pos) spaced = text.find(spaced_tag, pos);
        // NPOS is the largest size_t, so the minimum picks whichever form was found and is NPOS
        // only when both searches are exhausted.
        const size_t start = std::min(plain, spaced);
        if (start == NPOS) return SeriesFault::OutOfRange;
        const size_t close = text.find(close_tag, start);
        // An unclosed series ends the search even when it comes before the requested index.
        if (close == NPOS) return SeriesFault::Unterminated;
        pos = close + close_tag.size();
        if (n == index) return Span{start, pos};
    }
}

std::optional<size_t> element_end(std::string_view text, const reader::OpenTag& tag) {
    // The visitor never stops the walk, so it runs until the parent's end tag or the end of the
    // text.
    ChildWalk w = walk_children(text, tag, [](const reader::OpenTag&) { return false; });
    if (!w.closed) return std::nullopt;
    return w.end;
}

std::optional<reader::OpenTag> find_direct_child(std::string_view text, const reader::OpenTag& parent,
                                                 std::string_view qname) {
    std::optional<reader::OpenTag> found;
    walk_children(text, parent, [&](const reader::OpenTag& t) {
        if (t.name == qname) found = t;
        return found.has_value();
    });
    return found;
}

std::optional<std::vector<reader::OpenTag>> direct_children(std::string_view text, const reader::OpenTag& parent) {
    std::vector<reader::OpenTag> out;
    // Children already collected are discarded when the parent turns out not to be closed.
    if (!walk_children(text, parent, [&](const reader::OpenTag& t) {
             out.push_back(t);
             return false;
         }).closed)
        return std::nullopt;
    return out;
}

std::optional<Span> element_span(std::string_view text, const reader::OpenTag& tag) {
    auto end = element_end(text, tag);
    if (!end) return std::nullopt;
    return Span{tag.start, *end};
}

std::optional<std::string> insert_child(std::string_view text, const reader::OpenTag& parent, std::string_view qname,
                                        std::string_view fragment, const std::vector<std::string_view>& order) {
    // A name missing from `order` ranks as order.size(). Such a child is passed over, and a
    // fragment with such a name always goes last.
    auto rank = [&](std::string_view name) -> size_t {
        return size_t(std::find(order.begin(), order.end(), reader::local_name(name)) - order.begin());
    };
    const size_t own = rank(qname);
    std::optional<size_t> before;
    const ChildWalk w = walk_children(text, parent, [&](const reader::OpenTag& t) {
        const size_t r = rank(t.name);
        if (r < order.size() && r > own) before = t.start;
        return before.has_value();
    });
    // Tested before closed, because stopping at the found child leaves closed false. With order a,
    // b, c and children a and c, a new b goes in front of c.
    if (before) return replace_span(text, Span{*before, *before}, fragment);
    if (!w.closed) return std::nullopt;
    if (!parent.self_closing(text)) {
        // w.end - 1 is the '>' of the parent's end tag, so searching backwards lands on that tag's
        // '<'.
        const size_t close = text.rfind('<', w.end - 1);
        return replace_span(text, Span{close, close}, fragment);
    }
    // Opened: "<x a='1'/>" becomes "<x a='1'>fragment</x>".
    size_t slash = parent.close;
    while (text[slash] != '/') --slash;
    std::string with(">");
    with += fragment;
    with += "</";
    // The name is reused as written, prefix included, so the new end tag matches the start tag.
    with += parent.name;
    with += '>';
    return replace_span(text, Span{slash, parent.close + 1}, with);
}

// Expects unescaped text, since an existing "&amp;" would become "&amp;amp;".
void append_element_text(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
}

}  // namespace ooxml_patch
