#pragma once
// A pull tokenizer over a complete XML text in memory, with the escaping and
// unescaping routines every reader and writer shares. No namespace
// processing, no DTD, no document tree: names keep their prefixes as written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

// A decoded text: a view into the document when decoding changed nothing,
// otherwise an owned copy.
class XmlText {
public:
    XmlText() = default;
    explicit XmlText(std::string_view v) : view_(v) {}
    explicit XmlText(std::string s) : owned_(std::move(s)), is_owned_(true) {}

    std::string_view view() const { return is_owned_ ? std::string_view(owned_) : view_; }
    bool is_owned() const { return is_owned_; }
    std::string str() const { return std::string(view()); }
    bool operator==(std::string_view other) const { return view() == other; }

private:
    std::string_view view_;
    std::string owned_;
    bool is_owned_ = false;
};

struct Attr {
    std::string_view name;  // qualified, as written
    XmlText value;          // entity and character references decoded
};

enum class EvKind : uint8_t { Start, End, Empty, Text };

// One event. Names and undecoded texts are views into the document, which
// must outlive the event.
struct Ev {
    EvKind kind = EvKind::Text;
    std::string_view name;    // Start, End, Empty
    std::vector<Attr> attrs;  // Start, Empty
    XmlText text;             // Text
};

// The text after a UTF-8 byte-order mark that starts it: the mark is the
// encoding's signature, which XML allows before the declaration, not text.
inline std::string_view without_utf8_bom(std::string_view doc) {
    return doc.starts_with("\xEF\xBB\xBF") ? doc.substr(3) : doc;
}

class XmlIter {
public:
    explicit XmlIter(std::string_view doc) : rest_(without_utf8_bom(doc)) {}

    // Fills ev with the next event (reusing its attribute list) and returns
    // true; false at the end of the document or after malformed syntax.
    bool next_ev(Ev& ev);
    bool malformed() const { return malformed_; }
    // The text not yet tokenized, for a caller that reads a shape it knows
    // itself and then steps over it.
    std::string_view rest() const { return rest_; }
    void skip(size_t n) { rest_.remove_prefix(n); }

private:
    bool stop();

    std::string_view rest_;
    bool malformed_ = false;
};

// Appends the attributes of a tag's attribute text to out; on a refusal the
// list is emptied and false returned.
bool parse_attrs_strict(std::string_view text, std::vector<Attr>& out);
// Reads what it can and never fails.
std::vector<Attr> parse_attrs(std::string_view text);

XmlText xml_unescape_cow(std::string_view text);
std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);

// The first attribute whose qualified or local name equals name.
const Attr* find_attr(const std::vector<Attr>& attrs, std::string_view name);
// True for "true", "TRUE" or "1" on the first attribute found by find_attr.
bool attr_is_true(const std::vector<Attr>& attrs, std::string_view name);

}  // namespace reader
