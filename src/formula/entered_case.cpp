/*
 * Recases an entered formula in two passes over one copy of its text. The first puts letters of
 * references, literals and known function names in capitals in place, so no position moves; the
 * second compares what the formula names with the workbook's spellings and gathers differences as
 * patches, applied together at the end. The parse's spans count code points of the formula body,
 * and two small helpers turn them into bytes of the whole text for both passes. Without spellings,
 * or with nothing named, the second pass is left out.
 */
#include "formula/entered_case.h"

#include <algorithm>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/rewrite.h"
#include "formula/workbook/names.h"
#include "types/unicode.h"

namespace formula {

namespace {

// The formula names a sheet, a defined name or a table somewhere.
bool names_anything(const parser::Parsed& parsed) {
    // Any call counts as a possible name, since whether the called word is a function is looked up
    // later.
    return !parsed.names.empty() || !parsed.tables.empty() || !parsed.plain_names.empty() || !parsed.called.empty() ||
           std::any_of(parsed.refs.begin(), parsed.refs.end(), [](const parser::RefOccurrence& r) { return r.sheet.has_value(); });
}

}  // namespace

std::optional<std::string> entered_case(std::string_view text, const parser::Parsed& parsed,
                                        const Spellings* spellings) {
    // Most texts are typed in capitals already, and name no sheet or name.
    const bool lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool spelled = spellings && names_anything(parsed);
    if (!lower && !spelled) return std::nullopt;
    const std::string_view body = parser::formula_body(text);
    // The subtraction needs the body to be a view into `text` itself, not a copy; `base` is then
    // the number of bytes before it.
    const size_t base = size_t(body.data() - text.data());
    // Spans count code points of the body; a text beyond ASCII maps them.
    const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::vector<size_t> offsets;
    if (!ascii) {
        // A byte that is no UTF-8 continuation byte starts a code point: a body "é+a1" gives
        // offsets 0, 2, 3, 4 and the closing 5, so code point 2, the a, is found at byte 3.
        for (size_t i = 0; i < body.size(); ++i)
            if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80) offsets.push_back(i);
        // Gives a span that ends with the body an end to map to.
        offsets.push_back(body.size());
    }
    auto byte_at = [&](uint32_t cp) { return base + (ascii ? cp : offsets[std::min<size_t>(cp, offsets.size() - 1)]); };
    auto piece = [&](const std::string& from, parser::Span s) {
        return std::string_view(from).substr(byte_at(s.start), byte_at(s.end) - byte_at(s.start));
    };
    std::string out(text);
    bool changed = false;
    auto capitals = [&](parser::Span s) {
        // Bytes beyond ASCII fall outside a to z, so multi-byte characters stay whole.
        for (size_t i = byte_at(s.start), end = byte_at(s.end); i < end; ++i) {
            if (out[i] < 'a' || out[i] > 'z') continue;
            out[i] = char(out[i] - 32);
            changed = true;
        }
    };
    for (const parser::RefOccurrence& r : parsed.refs) {
        capitals(r.start_span);
        if (r.is_range()) capitals(r.end_span);
    }
    for (parser::Span s : parsed.literals) capitals(s);
    // Calls of names that are no function: a defined name's LAMBDA, or a
    // misspelt function.
    std::vector<parser::Span> unknown_calls;
    for (parser::Span s : parsed.called) {
        if (eval::find_function(verdamo_types::ascii_upper(piece(out, s))))
            capitals(s);
        else
            unknown_calls.push_back(s);
    }
    if (!spelled) {
        if (!changed) return std::nullopt;
        return out;
    }

    // The workbook's spellings replace what was typed (a sheet's quotes
    // added or dropped as its name needs them); capitals above moved no
    // position.
    std::vector<rewrite::TextPatch> patches;
    // No spelling, or one equal to the text after the capitals pass, leaves the text alone.
    // Patches keep code point positions, as the spans do.
    auto spell = [&](parser::Span s, const std::optional<std::string>& to) {
        if (to && piece(out, s) != *to) patches.push_back({s.start, s.end, *to});
    };
    auto qualifier = [&](const ast::SheetQualifier& q) {
        if (q.other_book()) return;
        const std::optional<std::string> first = spellings->sheet(q.name);
        if (!q.is_span()) {
            if (first) spell({q.start, q.end}, rewrite::format_sheet_qualifier(*first));
            return;
        }
        // When the workbook knows just one end of a sheet span, the other end keeps its typed
        // name.
        const std::optional<std::string> last = spellings->sheet(q.last);
        if (first || last)
            spell({q.start, q.end}, rewrite::format_sheet_span_qualifier(first.value_or(q.name), last.value_or(q.last)));
    };
    for (const parser::RefOccurrence& r : parsed.refs)
        if (r.sheet) qualifier(*r.sheet);
    for (const parser::NameOccurrence& n : parsed.names) {
        if (n.sheet.other_book()) continue;
        qualifier(n.sheet);
        // The name starts one character after the qualifier's end, past the separator.
        const parser::Span name{n.sheet.end + 1, n.span.end};
        spell(name, spellings->name(piece(out, name), std::string_view(n.sheet.name)));
    }
    for (const parser::TableOccurrence& t : parsed.tables)
        if (t.table.end > t.table.start) spell(t.table, spellings->table(piece(out, t.table)));
    if (!parsed.plain_names.empty())
        for (parser::Span s : workbook::free_names(parsed)) spell(s, spellings->name(piece(out, s), std::nullopt));
    if (!unknown_calls.empty()) {
        // A LET or LAMBDA name called (f(x)) is the formula's own.
        const std::vector<std::string> bound = workbook::bound_names(parsed.expr);
        for (parser::Span s : unknown_calls) {
            const std::string_view name = piece(out, s);
            if (std::find(bound.begin(), bound.end(), verdamo_types::ascii_upper(name)) == bound.end())
                spell(s, spellings->name(name, std::nullopt));
        }
    }
    // Without patches the capitals pass may still have altered the copy.
    if (patches.empty()) {
        if (!changed) return std::nullopt;
        return out;
    }
    // Patch positions count from the body's start, so the text around the body is set aside and
    // joined back unpatched.
    const size_t body_end = base + body.size();
    return out.substr(0, base) + rewrite::apply_patches(std::string_view(out).substr(base, body.size()), std::move(patches)) +
           out.substr(body_end);
}

}  // namespace formula
