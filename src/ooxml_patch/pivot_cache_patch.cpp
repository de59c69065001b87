/*
 * Edits the XML text of a pivot cache part: the sheet and range of its source, its refresh flag
 * and its field captions. Elements are found by text search under the root's prefix, then the span
 * of one attribute value is located and replaced, which leaves the surrounding text as it was.
 * Positions belong to the text they were found in, so after a replacement the tag is read again
 * before its next attribute is touched. Two of the functions walk the worksheetSource and rangeSet
 * elements, the others go to one place in the part. Failures come back as messages, and the
 * caller's text is not changed.
 */
#include <optional>
#include <variant>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "ooxml_patch/pivot_patchers.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"
#include "vm/model/line_replay.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;

namespace {

constexpr size_t NPOS = std::string_view::npos;

// "<name" and "</name>" under the prefix of the part's root element.
struct PivotNames {
    // Holds the colon as well ("x:"), or is empty when the root has no prefix, so it can be put
    // before a local name as it is.
    std::string prefix;
    // Passes over the XML declaration, comments and a doctype, which begin with "?" or "!" after
    // the bracket, and reads the first real tag. A root named x:pivotCacheDefinition gives "x:";
    // text without a tag leaves the prefix empty.
    explicit PivotNames(std::string_view text) {
        size_t at = 0;
        while ((at = text.find('<', at)) != NPOS) {
            if (at + 1 < text.size() && text[at + 1] != '?' && text[at + 1] != '!') break;
            ++at;
        }
        if (at == NPOS) return;
        const size_t end = text.find_first_of(" \t\r\n/>", at + 1);
        const std::string_view name = text.substr(at + 1, end == NPOS ? NPOS : end - at - 1);
        if (const size_t colon = name.find(':'); colon != NPOS) prefix = std::string(name.substr(0, colon + 1));
    }
    // Has no delimiter after the name, so a search for cacheField also hits cacheFields; a caller
    // that needs the exact element checks what follows. close() ends in the bracket and matches
    // just its own name.
    std::string open(std::string_view local) const { return "<" + prefix + std::string(local); }
    std::string close(std::string_view local) const { return "</" + prefix + std::string(local) + ">"; }
};

// The characters between the quotes of the attribute, or the fault's kind.
enum class AttrState : uint8_t { Missing, Malformed };
// Folds the faults of attr_value into two: whatever is not Missing counts as Malformed.
std::variant<Span, AttrState> find_attr(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    auto v = attr_value(text, tag, name);
    if (auto* s = std::get_if<Span>(&v)) return *s;
    return std::get<AttrFault>(v) == AttrFault::Missing ? AttrState::Missing : AttrState::Malformed;
}

// Text whose start tag at `at` got the attribute value replaced.
std::string with_value(std::string_view text, Span span, std::string_view value) {
    // Escaping happens here, so callers pass the plain value; one escaped beforehand would be
    // escaped twice.
    return replace_span(text, span, reader::xml_escape(value));
}

// Changes an attribute that is there and does not add one. The result is a new string, complete
// before it is returned, so a caller may assign it to the very string that `text` views.
Result<std::string> replace_attr(std::string_view text, const reader::OpenTag& tag, std::string_view name,
                                 std::string_view value) {
    auto v = find_attr(text, tag, name);
    if (auto* s = std::get_if<Span>(&v)) return with_value(text, *s, value);
    if (std::get<AttrState>(v) == AttrState::Missing) return failf("Pivot worksheetSource is missing {} attribute", name);
    return failf("Pivot worksheetSource {} attribute is malformed", name);
}

}  // namespace

namespace {

// The text after `edit` took each element `local` of the part in turn: it
// gets the text and the element's start tag, and may change the tag's
// attributes.
template <typename F>
Result<std::string> each_source_element(std::string_view text, std::string_view local, F edit) {
    // The prefix is read once, from the text as it came in; the edits change attribute values and
    // not element names.
    const PivotNames n(text);
    const std::string open = n.open(local);
    std::string out(text);
    size_t pos = 0;
    for (;;) {
        const size_t at = out.find(open, pos);
        if (at == NPOS) break;
        auto tag = start_tag_at(out, at);
        if (!tag) return failf("pivot {} element is unterminated", local);
        // Set before the name is compared, so that the search moves on past a tag with a longer
        // name too.
        pos = tag->close + 1;
        if (tag->name != std::string_view(open).substr(1)) continue;  // a longer name
        // The callback may replace `out` entirely, after which the offsets in `tag` past the
        // changed value no longer hold.
        VD_CHECK(edit(out, *tag));
        // The tag may have grown or shrunk: go on after it as it is now.
        auto now = start_tag_at(out, at);
        if (!now) return failf("pivot {} element is unterminated", local);
        pos = now->close + 1;
    }
    return out;
}

// The same over every element of the part that names a sheet of the cache's
// source: the worksheetSource of a cache of one range, and each rangeSet of
// a cache consolidating several.
// One with a relationship id (r:id) names a sheet of another workbook,
// which no edit here reaches, and is passed by.
template <typename F>
Result<std::string> each_worksheet_source(std::string_view text, F edit) {
    auto own = [&](std::string& out, const reader::OpenTag& tag) -> verdamo_types::Status {
        // The prefix before the colon is left open, so rel:id= counts just as r:id= does.
        if (tag.attr_text(out).find(":id=") != NPOS) return {};
        return edit(out, tag);
    };
    // The second walk works on the result of the first. An element the part does not have is no
    // error: that walk returns its text unchanged.
    std::string out = VD_TRY(each_source_element(text, "worksheetSource", own));
    return each_source_element(out, "rangeSet", own);
}

// An attribute's value, unescaped; none when the element has none.
Result<std::optional<std::string>> attr_text(std::string_view text, const reader::OpenTag& tag, std::string_view name) {
    auto v = find_attr(text, tag, name);
    if (auto* state = std::get_if<AttrState>(&v)) {
        // Absent and malformed are kept apart: callers treat an absent attribute as a normal case,
        // while a malformed one ends the rewrite.
        if (*state == AttrState::Missing) return std::optional<std::string>();
        return failf("pivot {} {} attribute is malformed", reader::local_name(tag.name), name);
    }
    const Span span = std::get<Span>(v);
    return std::optional<std::string>(reader::xml_unescape_cow(text.substr(span.begin, span.end - span.begin)).str());
}

}  // namespace

// The keys of `renames` have to be in the form sheet_key gives, as the lookup uses it. Each
// element is looked up once, by the name it came with, so two sheets that swap names (A to B, B to
// A) come out right instead of chaining.
Result<std::string> rewrite_pivot_cache_sheet_refs(std::string_view text,
                                                   const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    return each_worksheet_source(text, [&](std::string& out, const reader::OpenTag& tag) -> verdamo_types::Status {
        auto sheet = VD_TRY(attr_text(out, tag, "sheet"));
        if (!sheet) return {};
        auto it = renames.find(verdamo_types::sheet_key(*sheet));
        if (it == renames.end()) return {};
        out = VD_TRY(replace_attr(out, tag, "sheet", it->second));
        return {};
    });
}

// Puts sheet and ref together as a formula reference, replays the journal on it and takes the
// result apart again: sheet Data with ref A1:C5 travels as Data!A1:C5.
Result<std::string> follow_pivot_cache_references(std::string_view text, const vm::LayoutEdits& journal) {
    return each_worksheet_source(text, [&](std::string& out, const reader::OpenTag& tag) -> verdamo_types::Status {
        auto sheet = VD_TRY(attr_text(out, tag, "sheet"));
        auto ref = VD_TRY(attr_text(out, tag, "ref"));
        if (!sheet) return {};  // a source by name: its name follows
        // The source as a reference, followed as formulas follow.
        const std::string was = formula::rewrite::format_sheet_qualifier(*sheet) + "!" + ref.value_or("A1");
        // When the element has no ref, A1 stands in so that the sheet name has a reference to
        // travel in; just the name is taken from the result then.
        auto now = vm::replay_formula(was, journal, "");
        if (!now) return failf("pivot cache source cannot follow the edits of its cells: {}", was);
        if (*now == was) return {};
        // The result has to be a single reference that names its sheet, as the two attributes can
        // hold nothing else. A source that became #REF! is refused here rather than written into
        // the part.
        auto parsed = formula::parser::parse_with_refs(*now);
        if (!parsed.ok() || parsed->refs.size() != 1 || !parsed->refs[0].sheet)
            return failf("pivot cache source cannot follow the edits of its cells: {}", was);
        const auto& occ = parsed->refs[0];
        out = VD_TRY(replace_attr(out, tag, "sheet", occ.sheet->name));
        if (!ref) return {};
        // The new sheet name may differ in length, so the place of ref is read again. tag.start
        // lies before the change and still points at the element.
        auto again = start_tag_at(out, tag.start);
        if (!again) return failf("pivot {} element is unterminated", reader::local_name(tag.name));
        const std::string_view body = formula::parser::formula_body(*now);
        // The last "!" is the separator, since a quoted sheet name may hold one itself:
        // 'a!b'!A1:B2 gives A1:B2.
        out = VD_TRY(replace_attr(out, *again, "ref", body.substr(body.rfind('!') + 1)));
        return {};
    });
}

// The sheet and the reference are optional on their own; one that is not set keeps its text. The
// checks come first, so that a part with no worksheet source is refused before a copy is made.
Result<std::string> rewrite_pivot_worksheet_source(std::string_view text, const vm::PivotWorksheetSourceEdit& edit) {
    const PivotNames n(text);
    const size_t source = text.find(n.open("cacheSource"));
    if (source == NPOS) return fail("Pivot cache is missing <cacheSource>");
    const size_t source_end = text.find(n.close("cacheSource"), source);
    if (source_end == NPOS) return fail("Pivot cacheSource element is unterminated");
    const size_t ws = text.find(n.open("worksheetSource"), source);
    if (ws == NPOS) return fail("Pivot cache is missing <worksheetSource>");
    // A worksheetSource found after the end of cacheSource is not the cache's source, so it must
    // not be edited.
    if (ws >= source_end) return fail("Pivot cache is missing worksheet-backed source");
    std::string out(text);
    if (edit.sheet) {
        auto tag = start_tag_at(out, ws);
        if (!tag) return fail("Pivot worksheetSource element is unterminated");
        out = VD_TRY(replace_attr(out, *tag, "sheet", *edit.sheet));
    }
    if (edit.reference) {
        // `ws` still holds, as the sheet edit changed text behind it, but the attributes may have
        // moved and the tag is read again.
        auto tag = start_tag_at(out, ws);
        if (!tag) return fail("Pivot worksheetSource element is unterminated");
        out = VD_TRY(replace_attr(out, *tag, "ref", *edit.reference));
    }
    return out;
}

// Replaces the value of refreshOnLoad when the attribute is there and adds the attribute when it
// is missing; a malformed one is refused, since adding a second would leave the element with two.
Result<std::string> rewrite_pivot_cache_refresh_on_load(std::string_view text, bool enabled) {
    const PivotNames n(text);
    const size_t at = text.find(n.open("pivotCacheDefinition"));
    if (at == NPOS) return fail("Pivot cache is missing <pivotCacheDefinition>");
    auto tag = start_tag_at(text, at);
    if (!tag) return fail("Pivot cache definition element is unterminated");
    const std::string_view value = enabled ? "1" : "0";
    auto v = find_attr(text, *tag, "refreshOnLoad");
    if (auto* s = std::get_if<Span>(&v)) return replace_span(text, *s, value);
    if (std::get<AttrState>(v) == AttrState::Malformed) return fail("Pivot refreshOnLoad attribute is malformed");
    // Added before the tag's end, also before the '/' of an empty element.
    size_t insert = tag->close;
    if (tag->self_closing(text)) insert = text.rfind('/', tag->close);
    std::string out(text);
    // The leading space parts the new attribute from the name or attribute before it.
    out.insert(insert, std::string(" refreshOnLoad=\"") + std::string(value) + "\"");
    return out;
}

// The keys count cacheField elements from 0 in the order they stand in the part. One index out of
// range fails the whole call, and captions already replaced in the copy are dropped with it.
Result<std::string> rewrite_pivot_cache_field_captions(std::string_view text,
                                                       const std::map<size_t, std::string>& captions) {
    const PivotNames n(text);
    const std::string fields_open = n.open("cacheFields"), fields_close = n.close("cacheFields");
    const std::string field_open = n.open("cacheField");
    const size_t fields = text.find(fields_open);
    if (fields == NPOS) return fail("Pivot cache is missing <cacheFields>");
    if (text.find(fields_close, fields) == NPOS) return fail("Pivot cacheFields element is unterminated");
    std::string out(text);
    for (const auto& [index, caption] : captions) {
        // The end moves with every earlier replacement, so it is found again.
        const size_t end = out.find(fields_close, fields);
        // Starts behind the name of cacheFields itself, which the search for cacheField would
        // otherwise hit first.
        size_t pos = fields + fields_open.size();
        std::optional<reader::OpenTag> field;
        // Walks from the first field for each caption: index 2 goes through three start tags and
        // keeps the last in `field`. Starting over means no position has to survive the previous
        // replacement.
        for (size_t k = 0; k <= index; ++k) {
            size_t at = pos;
            for (;;) {
                at = out.find(field_open, at);
                if (at == NPOS || at >= end) break;
                // The character after the name tells the exact element from a longer name; at the
                // end of the text a NUL stands in and matches nothing.
                const char next = at + field_open.size() < out.size() ? out[at + field_open.size()] : '\0';
                if (next == '>' || next == ' ' || next == '/') break;
                at += field_open.size();  // a longer name
            }
            if (at == NPOS || at >= end) return failf("Pivot cache field index {} is out of range", index);
            field = start_tag_at(out, at);
            // A start tag that closes beyond the end of cacheFields has run into other markup, so
            // it counts as unterminated.
            if (!field || field->close >= end) return fail("Pivot cacheField element is unterminated");
            pos = field->close + 1;
        }
        auto v = find_attr(out, *field, "name");
        if (auto* state = std::get_if<AttrState>(&v)) {
            if (*state == AttrState::Missing) return fail("Pivot cacheField is missing name attribute");
            return fail("Pivot cacheField name attribute is malformed");
        }
        out = with_value(out, std::get<Span>(v), caption);
    }
    return out;
}

}  // namespace ooxml_patch
