#include "ooxml_patch/text_patch.h"

#include <algorithm>
#include <vector>

#include "reader/xml_iter.h"

namespace ooxml_patch {

namespace {

constexpr size_t NPOS = std::string_view::npos;

bool is_boundary(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '>'; }
bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

struct ChildWalk {
    bool closed = false;
    size_t end = 0;  // just past the parent's end tag
    std::optional<reader::OpenTag> found;
};

// Walks the content of `parent` one level deep, stopping at the first direct
// child named `qname` (none when empty) or at the parent's end tag. Comments,
// CDATA sections and processing instructions are passed over.
ChildWalk walk_children(std::string_view text, const reader::OpenTag& parent, std::string_view qname) {
    ChildWalk out;
    if (parent.self_closing(text)) {
        out.closed = true;
        out.end = parent.close + 1;
        return out;
    }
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
        if (depth == 0 && !qname.empty() && tag->name == qname) {
            out.found = tag;
            return out;
        }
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
    if (!tag || tag->start != at) return std::nullopt;
    return tag;
}

std::variant<Span, AttrFault> attr_value(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    std::string_view attrs = tag.attr_text(text);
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
        return Span{begin, text.find(quote, begin)};
    }
    return AttrFault::Missing;
}

std::string replace_span(std::string_view text, Span span, std::string_view with) {
    std::string out;
    out.reserve(text.size() - (span.end - span.begin) + with.size());
    out.append(text.substr(0, span.begin));
    out.append(with);
    out.append(text.substr(span.end));
    return out;
}

std::variant<Span, SeriesFault> nth_series(std::string_view text, size_t index) {
    constexpr std::string_view CLOSE = "</c:ser>";
    size_t pos = 0;
    size_t plain = text.find("<c:ser>");
    size_t spaced = text.find("<c:ser ");
    for (size_t n = 0;; ++n) {
        // Each start search resumes only once the walk has passed its last hit.
        if (plain != NPOS && plain < pos) plain = text.find("<c:ser>", pos);
        if (spaced != NPOS && spaced < pos) spaced = text.find("<c:ser ", pos);
        const size_t start = std::min(plain, spaced);
        if (start == NPOS) return SeriesFault::OutOfRange;
        const size_t close = text.find(CLOSE, start);
        if (close == NPOS) return SeriesFault::Unterminated;
        pos = close + CLOSE.size();
        if (n == index) return Span{start, pos};
    }
}

std::optional<size_t> element_end(std::string_view text, const reader::OpenTag& tag) {
    ChildWalk w = walk_children(text, tag, {});
    if (!w.closed) return std::nullopt;
    return w.end;
}

std::optional<reader::OpenTag> find_direct_child(std::string_view text, const reader::OpenTag& parent,
                                                 std::string_view qname) {
    return walk_children(text, parent, qname).found;
}

}  // namespace ooxml_patch
