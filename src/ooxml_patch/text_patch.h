#pragma once
// Text-level routines the part patchers share. A part is never parsed into a
// tree: a patcher finds literal tags with their prefixes as written, replaces
// the characters of one attribute value or element text, or inserts a fixed
// fragment, and every other byte stays as it was. Free text goes in through
// reader::xml_escape.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reader/xml_span.h"

namespace ooxml_patch {

// The DrawingML namespace, which chart and drawing parts both use.
inline constexpr std::string_view DRAWINGML_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// A run of characters [begin, end) of a part's text.
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// The first occurrence of `tag` ("<c:title") at or after `from`, which is the
// element only when tab, line feed, form feed, carriage return, space or '>'
// follows it; later occurrences are not examined.
std::optional<size_t> find_single_element(std::string_view text, std::string_view tag, size_t from = 0);

// The start tag whose '<' is at `at`: it ends at the first '>' outside quoted
// values. Nothing when no such '>' exists (the element is unterminated).
std::optional<reader::OpenTag> start_tag_at(std::string_view text, size_t at);

enum class AttrFault : uint8_t { Missing, Malformed };
// The characters between the quotes of the start tag's attribute, matched by
// its whole name as written outside values ("val" is not "xval" nor "c:val").
// Malformed: the tag's attributes are not name="value" or name='value' pairs.
std::variant<Span, AttrFault> attr_value(std::string_view text, const reader::OpenTag& tag, std::string_view name);

// The first start tag "<qname" at or after `from` whose name ends there: a
// blank, '>' or '/' follows ("<a:ln" does not find "<a:lnRef").
std::optional<size_t> find_tag(std::string_view text, std::string_view qname, size_t from = 0);

// The start tag's attribute `name` given `value` (already escaped): between
// its own quotes when present, else appended as ` name="value"` after the
// last attribute, before the tag's "/>" or '>'. Nothing when the tag's
// attributes are malformed.
std::optional<std::string> put_attr(std::string_view text, const reader::OpenTag& tag, std::string_view name,
                                    std::string_view value);

// The prefix ("a:", or "" for the default namespace) the start tag binds to
// the namespace URI; nothing when it declares none.
std::optional<std::string> declared_prefix(std::string_view text, const reader::OpenTag& tag, std::string_view ns);

// The text with the span replaced; the caller escapes what it inserts.
std::string replace_span(std::string_view text, Span span, std::string_view with);

// The index-th chart series (0-based) in document order: from "<c:ser>" or
// "<c:ser " (the earlier) through the next "</c:ser>"; the search for the next
// one resumes after that closing tag. `qname` is the series' name as the part
// writes it.
enum class SeriesFault : uint8_t { OutOfRange, Unterminated };
std::variant<Span, SeriesFault> nth_series(std::string_view text, size_t index, std::string_view qname = "c:ser");

// The position just past the end tag of the element whose start tag is `tag`,
// counting nested elements so an inner one of the same name does not end it;
// nothing when the element is not closed.
std::optional<size_t> element_end(std::string_view text, const reader::OpenTag& tag);

// The first direct child of the element named `qname` as written; elements
// nested deeper are skipped.
std::optional<reader::OpenTag> find_direct_child(std::string_view text, const reader::OpenTag& parent,
                                                 std::string_view qname);

// The start tags of the element's direct children in document order; nothing
// when the element is not closed.
std::optional<std::vector<reader::OpenTag>> direct_children(std::string_view text, const reader::OpenTag& parent);

// From the start tag's '<' to just past the element's end; nothing when the
// element is not closed.
std::optional<Span> element_span(std::string_view text, const reader::OpenTag& tag);

// The text with `fragment`, a child named `qname`, inserted where the schema
// puts it: before the parent's first direct child that `order` (local names)
// lists after `qname`, else before the parent's end tag. Children the order
// does not list are passed over. A self-closing parent is opened.
// Nothing when the parent is not closed.
std::optional<std::string> insert_child(std::string_view text, const reader::OpenTag& parent, std::string_view qname,
                                        std::string_view fragment, const std::vector<std::string_view>& order);

// Element content escaped for '&', '<' and '>' only: quotes and apostrophes
// stay as they are, as in formulas written by other producers.
void append_element_text(std::string& out, std::string_view text);

}  // namespace ooxml_patch
