// Sheet renames in the references of a chart part. Formulas are decoded from
// the element text, renamed in one pass over the qualifiers as written (so a
// swap of two names renames both), and written back escaped only when they
// changed. A pivot chart's source names its pivot table by sheet too.
#include "ooxml_patch/chart_patchers.h"
#include "ooxml_patch/chart_text.h"
#include "ooxml_patch/sheet_refs.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"
#include "vm/model/line_replay.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr size_t NPOS = std::string_view::npos;

// The elements whose text is a reference, under whatever prefix the part
// binds: <c:f> of series, titles and labels; <c15:f> and <c15:sqref> of the
// filtered series and label ranges newer files keep in extensions; <cx:f
// dir="row"> of the newer chart kinds.
bool holds_reference(std::string_view local) { return local == "f" || local == "sqref"; }

// The text of the element whose start tag is `tag`: up to the first end tag
// of its name, since what it holds is text.
std::optional<Span> element_text(std::string_view text, const reader::OpenTag& tag) {
    const std::string close = "</" + std::string(tag.name) + ">";
    const size_t end = text.find(close, tag.close + 1);
    if (end == NPOS) return std::nullopt;
    return Span{tag.close + 1, end};
}

// The text with each element text `at` chooses replaced through `follow`,
// which answers its new (decoded) text, none when it stays; an untouched text
// keeps its bytes, entities included. `at` answers the span of the element
// text for a start tag, none to pass the element by, or the failure.
template <typename At, typename F>
Result<std::string> each_element_text(std::string_view text, At at, F follow) {
    std::string out;
    size_t copied = 0;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(text, pos)) {
        pos = tag->close + 1;
        std::optional<Span> span = VD_TRY(at(*tag));
        if (!span) continue;
        const std::string_view raw = text.substr(span->begin, span->end - span->begin);
        const reader::XmlText decoded = reader::xml_unescape_cow(raw);
        std::optional<std::string> to = VD_TRY(follow(decoded.view()));
        pos = span->end;
        // A sheet renamed back to its name leaves the text as it was.
        if (!to || *to == decoded.view()) continue;
        out.append(text.substr(copied, span->begin - copied));
        append_element_text(out, *to);
        copied = span->end;
    }
    if (copied == 0) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

// Every reference of the part through `follow`.
template <typename F>
Result<std::string> each_chart_formula(std::string_view text, F follow) {
    return each_element_text(
        text,
        [&](const reader::OpenTag& tag) -> Result<std::optional<Span>> {
            if (!holds_reference(reader::local_name(tag.name)) || tag.self_closing(text)) return std::optional<Span>();
            auto span = element_text(text, tag);
            if (!span) return fail("chart formula element is unterminated");
            return span;
        },
        follow);
}

// The pivot table a pivot chart draws, "[Book1.xlsx]Sheet 1!PivotTable3" as
// the common application writes it, or quoted, "'[Book1.xlsx]It''s'!P1",
// with its sheet renamed in the same form; none when it names no renamed
// sheet. Sheet names may hold '!', so an unquoted one ends at whichever '!'
// leaves a renamed sheet's name before it.
std::optional<std::string> renamed_pivot_source(std::string_view source,
                                                const std::map<std::string, std::string>& renames) {
    // The bracketed file name before the sheet, kept.
    auto book_end = [](std::string_view s) -> size_t {
        if (!s.starts_with('[')) return 0;
        const size_t close = s.find(']');
        return close == NPOS ? 0 : close + 1;
    };
    if (source.starts_with('\'')) {
        std::string inner;
        size_t i = 1;
        for (; i < source.size(); ++i) {
            if (source[i] != '\'') {
                inner += source[i];
                continue;
            }
            if (i + 1 < source.size() && source[i + 1] == '\'') {
                inner += '\'';
                ++i;
                continue;
            }
            break;
        }
        if (i + 1 >= source.size() || source[i + 1] != '!') return std::nullopt;
        const size_t book = book_end(inner);
        auto it = renames.find(verdamo_types::sheet_key(std::string_view(inner).substr(book)));
        if (it == renames.end()) return std::nullopt;
        std::string out = "'";
        for (char c : inner.substr(0, book) + it->second) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out.append(source.substr(i));
    }
    const size_t book = book_end(source);
    for (size_t bang = source.find('!', book); bang != NPOS; bang = source.find('!', bang + 1)) {
        auto it = renames.find(verdamo_types::sheet_key(source.substr(book, bang - book)));
        if (it != renames.end()) return std::string(source.substr(0, book)) + it->second + std::string(source.substr(bang));
    }
    return std::nullopt;
}

// The <c:name> of the part's <c:pivotSource>, renamed.
Result<std::string> rewrite_pivot_source(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    std::optional<size_t> source_end;  // inside a pivotSource, up to here
    return each_element_text(
        text,
        [&](const reader::OpenTag& tag) -> Result<std::optional<Span>> {
            const std::string_view local = reader::local_name(tag.name);
            if (local == "pivotSource" && !tag.self_closing(text)) {
                source_end = element_end(text, tag);
                if (!source_end) return fail("chart pivotSource element is unterminated");
                return std::optional<Span>();
            }
            if (local != "name" || !source_end || tag.start >= *source_end || tag.self_closing(text))
                return std::optional<Span>();
            auto span = element_text(text, tag);
            if (!span) return fail("chart pivotSource name element is unterminated");
            return span;
        },
        [&](std::string_view source) -> Result<std::optional<std::string>> {
            return renamed_pivot_source(source, renames);
        });
}

}  // namespace

Result<std::string> rewrite_chart_sheet_refs(std::string_view text, const std::map<std::string, std::string>& renames) {
    if (renames.empty()) return std::string(text);
    std::string formulas = VD_TRY(each_chart_formula(text, [&](std::string_view formula) {
        return renamed_sheet_reference(formula, renames, "chart formula");
    }));
    return rewrite_pivot_source(formulas, renames);
}

Result<std::string> follow_chart_references(std::string_view text, const vm::LayoutEdits& journal,
                                            const std::map<std::string, std::string>& renames) {
    std::string formulas = VD_TRY(each_chart_formula(text, [&](std::string_view formula) -> Result<std::optional<std::string>> {
        auto to = vm::replay_formula(formula, journal, "");
        if (!to) return failf("chart formula cannot follow the edits of its cells: {}", formula);
        return std::optional<std::string>(std::move(*to));
    }));
    return rewrite_pivot_source(formulas, renames);
}

}  // namespace ooxml_patch
