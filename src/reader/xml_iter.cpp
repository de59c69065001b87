/*
 * Cuts a document into a flat series of events: each call of next_ev takes one construct off the
 * front of rest_, stepping over comments and processing instructions on the way. Start tags pass
 * their attribute text to the strict attribute parser, and text and attribute values share one
 * unescaping routine, which copies when it meets an ampersand or a CR and otherwise returns a
 * view. Tag balance, duplicate attributes and size limits are left to the caller. Syntax that
 * cannot be read empties rest_ and sets malformed_, so malformed() has to be asked once next_ev
 * returns false.
 */
#include "reader/xml_iter.h"

#include <cstdint>
#include <cstring>

#include "reader/text_util.h"
#include "types/unicode.h"

namespace reader {

namespace {

size_t find_from(std::string_view s, std::string_view needle, size_t from) {
    if (from > s.size()) return std::string_view::npos;
    return s.find(needle, from);
}

// Position of the first '>' outside quotes at or after `from`, or npos.
size_t find_tag_close(std::string_view s, size_t from) {
    // A quoted value is jumped as a whole, so the '>' in b="x>y" does not end the tag. A quote
    // that is not closed gives npos even when a '>' follows it. The caller must keep from within
    // s.
    const char* p = s.data() + from;
    const char* end = s.data() + s.size();
    while (p < end) {
        char c = *p;
        if (c == '>') return static_cast<size_t>(p - s.data());
        if (c == '"' || c == '\'') {
            const void* q = std::memchr(p + 1, c, static_cast<size_t>(end - p - 1));
            if (!q) return std::string_view::npos;
            p = static_cast<const char*>(q) + 1;
            continue;
        }
        ++p;
    }
    return std::string_view::npos;
}

// A character reference body after '#'; false when it is not one.
bool decode_char_ref(std::string_view body, char32_t& out) {
    // The body is decimal, or hexadecimal after an x or X: "x41" gives 4 * 16 + 1 = 65, the letter
    // A. On false, out is left untouched.
    unsigned base = 10;
    if (!body.empty() && (body[0] == 'x' || body[0] == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    if (body.empty()) return false;
    uint64_t v = 0;
    for (char c : body) {
        int d = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return false;
        v = v * base + static_cast<unsigned>(d);
        // Testing after each digit keeps v below 2^32 before the next multiplication, so a long
        // run of digits cannot wrap the 64-bit value back into range.
        if (v > UINT32_MAX) return false;
    }
    // Surrogates and values above U+10FFFF are no characters and have no UTF-8 form to append.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    out = static_cast<char32_t>(v);
    return true;
}

enum class AttrMode { Strict, Lenient };

// Shared by both attribute parsers; false only for a strict refusal.
bool parse_attrs_impl(std::string_view t, std::vector<Attr>& out, AttrMode mode) {
    // Each round takes one name="value" pair off the front of t. At the first thing it cannot
    // read, strict mode returns false and lenient mode returns true, keeping the pairs read so
    // far. In both cases out may already hold earlier pairs, which parse_attrs_strict clears on a
    // refusal.
    const bool strict = mode == AttrMode::Strict;
    for (;;) {
        t = uws_trim_start(t);
        if (t.empty()) return true;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) return !strict;
        std::string_view name = uws_trim(t.substr(0, eq));
        if (name.empty()) return !strict;
        if (strict) {
            // The name is everything before the '=', so an attribute without a value shows up here
            // as white space inside a name: in a b="1" the name would be "a b".
            for (char c : name)
                if (is_ascii_ws(c) || c == '<' || c == '>') return false;
        }
        std::string_view after = uws_trim_start(t.substr(eq + 1));
        if (after.empty() || (after[0] != '"' && after[0] != '\'')) return !strict;
        char quote = after[0];
        size_t close = after.find(quote, 1);
        std::string_view raw;
        if (close == std::string_view::npos) {
            if (strict) return false;
            // Lenient mode takes the whole remainder as the value; emptying t then ends the loop
            // after this pair is stored.
            raw = after.substr(1);
            t = std::string_view();
        } else {
            raw = after.substr(1, close - 1);
            t = after.substr(close + 1);
        }
        // Tested on the raw value, because after decoding an escaped less-than sign, which is
        // allowed, would look the same as a bare one.
        if (strict && raw.find('<') != std::string_view::npos) return false;
        out.push_back(Attr{name, xml_unescape_cow(raw)});
    }
}

}  // namespace

namespace {

// CDATA content decodes nothing but its line ends.
XmlText cdata_text(std::string_view s) {
    // CR LF and a lone CR both become one LF, so the result is never longer than s and the reserve
    // suffices. References stay as written, which is why xml_unescape_cow is not used.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out.push_back(s[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return XmlText(std::move(out));
}

}  // namespace

bool XmlIter::stop() {
    // With rest_ empty, later calls of next_ev return false at once; malformed_ is what tells this
    // from a normal end.
    malformed_ = true;
    rest_ = std::string_view();
    return false;
}

// The loop repeats for constructs that yield no event. Each branch moves rest_ past what it
// consumed before it returns or continues, which is what makes the loop advance.
bool XmlIter::next_ev(Ev& ev) {
    for (;;) {
        std::string_view r = rest_;
        if (r.empty()) return false;
        if (r[0] != '<') {
            size_t lt = r.find('<');
            std::string_view raw = r.substr(0, lt);
            rest_ = lt == std::string_view::npos ? std::string_view() : r.substr(lt);
            XmlText text = xml_unescape_cow(raw);
            if (text.view().empty()) continue;
            ev.kind = EvKind::Text;
            ev.name = std::string_view();
            ev.attrs.clear();
            ev.text = std::move(text);
            return true;
        }
        if (r.size() == 1) return stop();
        char c1 = r[1];
        if (c1 == '/') {
            size_t gt = r.find('>', 2);
            if (gt == std::string_view::npos) return stop();
            std::string_view name = uws_trim(r.substr(2, gt - 2));
            rest_ = r.substr(gt + 1);
            if (name.empty()) return stop();
            ev.kind = EvKind::End;
            ev.name = name;
            ev.attrs.clear();
            ev.text = XmlText();
            return true;
        }
        if (c1 == '!') {
            if (r.size() >= 4 && r.compare(0, 4, "<!--") == 0) {
                size_t end = find_from(r, "-->", 1);
                if (end == std::string_view::npos) return stop();
                rest_ = r.substr(end + 3);
                continue;
            }
            if (r.size() >= 9 && r.compare(0, 9, "<![CDATA[") == 0) {
                size_t end = find_from(r, "]]>", 9);
                if (end == std::string_view::npos) return stop();
                std::string_view content = r.substr(9, end - 9);
                rest_ = r.substr(end + 3);
                if (content.empty()) continue;
                ev.kind = EvKind::Text;
                ev.name = std::string_view();
                ev.attrs.clear();
                // Without a CR the content can stay a view into the document; cdata_text is needed
                // just to rewrite line ends.
                ev.text = content.find('\r') == std::string_view::npos ? XmlText(content) : cdata_text(content);
                return true;
            }
            // Other markup declarations, a DOCTYPE among them, count as malformed.
            return stop();
        }
        if (c1 == '?') {
            size_t end = find_from(r, "?>", 1);
            if (end == std::string_view::npos) return stop();
            rest_ = r.substr(end + 2);
            continue;
        }
        // Quotes must be respected here, since a plain search for '>' would cut a tag inside an
        // attribute value.
        size_t gt = find_tag_close(r, 1);
        if (gt == std::string_view::npos) return stop();
        std::string_view tag = uws_trim_end(r.substr(1, gt - 1));
        bool empty = false;
        // The slash marks an empty element and must go before the name and attributes are split,
        // or it would end up in the name of a tag without attributes.
        if (!tag.empty() && tag.back() == '/') {
            empty = true;
            tag = uws_trim_end(tag.substr(0, tag.size() - 1));
        }
        rest_ = r.substr(gt + 1);
        size_t name_end = 0;
        while (name_end < tag.size() && !is_ascii_ws(tag[name_end])) ++name_end;
        std::string_view name = tag.substr(0, name_end);
        // The parser appends, so attributes of the previous event have to be cleared first; the
        // vector keeps its capacity for reuse.
        ev.attrs.clear();
        if (name.empty() || !parse_attrs_strict(tag.substr(name_end), ev.attrs)) return stop();
        ev.kind = empty ? EvKind::Empty : EvKind::Start;
        ev.name = name;
        ev.text = XmlText();
        return true;
    }
}

bool parse_attrs_strict(std::string_view text, std::vector<Attr>& out) {
    if (parse_attrs_impl(text, out, AttrMode::Strict)) return true;
    // Also drops whatever the caller had in out before the call.
    out.clear();
    return false;
}

std::vector<Attr> parse_attrs(std::string_view text) {
    std::vector<Attr> out;
    parse_attrs_impl(text, out, AttrMode::Lenient);
    return out;
}

XmlText xml_unescape_cow(std::string_view s) {
    // The usual case returns a view, so the result then depends on the memory behind s.
    if (s.find('&') == std::string_view::npos && s.find('\r') == std::string_view::npos) return XmlText(s);
    std::string out;
    out.reserve(s.size());
    // Everything before i has been written to out; amp is the next ampersand or CR at or after i.
    size_t i = 0;
    size_t amp = s.find_first_of("&\r");
    while (amp != std::string_view::npos) {
        out.append(s.data() + i, amp - i);
        if (s[amp] == '\r') {
            // Line ends read as LF, as XML requires: CR LF and a lone CR alike
            // (a CR written as &#13; stays).
            out.push_back('\n');
            i = amp + 1;
            if (i < s.size() && s[i] == '\n') ++i;
            amp = s.find_first_of("&\r", i);
            continue;
        }
        // The body runs to a ';' within the next 12 bytes.
        std::string_view window = s.substr(amp + 1, 12);
        size_t semi = window.find(';');
        bool done = false;
        if (semi != std::string_view::npos) {
            std::string_view body = window.substr(0, semi);
            if (body == "lt") {
                out.push_back('<'), done = true;
            } else if (body == "gt") {
                out.push_back('>'), done = true;
            } else if (body == "amp") {
                out.push_back('&'), done = true;
            } else if (body == "quot") {
                out.push_back('"'), done = true;
            } else if (body == "apos") {
                out.push_back('\''), done = true;
            } else if (!body.empty() && body[0] == '#') {
                char32_t cp;
                if (decode_char_ref(body.substr(1), cp)) {
                    verdamo_types::utf8_append(out, cp);
                    done = true;
                }
            }
            // Steps over the ampersand, the body and the semicolon. For &#x1F600; semi is 7, so i
            // moves 9 bytes, the full length of the reference.
            if (done) i = amp + 1 + semi + 1;
        }
        // An unknown or broken reference stays as literal text. Scanning resumes right behind the
        // ampersand, because a valid reference may begin within the window just looked at, as in
        // &&amp; which gives two ampersands.
        if (!done) {
            out.push_back('&');
            i = amp + 1;
        }
        amp = s.find_first_of("&\r", i);
    }
    out.append(s.data() + i, s.size() - i);
    return XmlText(std::move(out));
}

void append_xml_escaped(std::string& out, std::string_view text) {
    // Runs of ordinary characters are copied whole.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            // This continues the loop, not the switch, so ordinary characters simply lengthen the
            // current run.
            default: continue;
        }
        out.append(text.data() + run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_xml_escaped(out, text);
    return out;
}

const Attr* find_attr(const std::vector<Attr>& attrs, std::string_view name) {
    // The prefix is ignored, so a search for "id" may return r:id if that comes first. The pointer
    // leads into attrs and is valid while the vector is unchanged.
    for (const Attr& a : attrs)
        if (a.name == name || local_name(a.name) == name) return &a;
    return nullptr;
}

bool attr_is_true(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    if (!a) return false;
    std::string_view v = a->value.view();
    return v == "true" || v == "TRUE" || v == "1";
}

}  // namespace reader
