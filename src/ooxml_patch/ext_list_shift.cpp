// A worksheet's extension list (list validations drawing from other sheets,
// data bars and other newer conditional formats, sparklines) after row,
// column and sheet edits. Its references are <xm:sqref> range lists and
// <xm:f> formulas; the formulas are replayed through the same rewrites the
// model applied to cell formulas, in the order the edits were made.
#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/stored_prefixes.h"
#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"
#include "vm/model/layout_edits.h"

namespace ooxml_patch {

using formula::rewrite::Rewrite;
using verdamo_types::Result;

namespace {

// The sheet's own key at the time of each edit, walking back through its renames.
std::vector<std::string> own_keys(const vm::LayoutEdits& journal, std::string_view now) {
    std::vector<std::string> out(journal.list.size());
    std::string cur(now);
    for (size_t i = journal.list.size(); i-- > 0;) {
        const vm::LayoutEdit& e = journal.list[i];
        out[i] = cur;
        if ((e.kind == vm::LayoutEdit::Kind::Rename || e.kind == vm::LayoutEdit::Kind::Copy) &&
            verdamo_types::sheet_key(e.new_name) == cur)
            cur = e.sheet;
    }
    return out;
}

// A span of sheets (Jan:Mar!B2) that starts or ends on the sheet; one that
// does not parse counts as one.
bool spans_sheet(std::string_view text, std::string_view key) {
    auto parsed = formula::parser::parse_with_refs(text);
    if (!parsed.ok()) return true;
    for (const auto& occ : parsed->refs)
        if (occ.sheet && occ.sheet->is_span() &&
            (verdamo_types::sheet_key(occ.sheet->name) == key || verdamo_types::sheet_key(occ.sheet->last) == key))
            return true;
    return false;
}

// The formula after every edit; none when it cannot follow them.
std::optional<std::string> replay(std::string text, const vm::LayoutEdits& journal,
                                  const std::vector<std::string>& own) {
    for (size_t i = 0; i < journal.list.size(); ++i) {
        const vm::LayoutEdit& e = journal.list[i];
        Result<Rewrite> r = Rewrite{};
        switch (e.kind) {
        case vm::LayoutEdit::Kind::Lines:
            r = formula::rewrite::shift_references(text, own[i], e.sheet,
                                                   e.rows ? formula::rewrite::Axis::Rows : formula::rewrite::Axis::Columns,
                                                   {e.insert, e.at, e.count});
            break;
        case vm::LayoutEdit::Kind::Rename: r = formula::rewrite::rename_sheet_references(text, e.sheet, e.new_name); break;
        case vm::LayoutEdit::Kind::Delete:
            // A reference to the deleted sheet alone becomes #REF!, as in cell
            // formulas; where a span of sheets ends without the tab order of
            // that moment, the edit cannot be followed.
            if (spans_sheet(text, e.sheet)) return std::nullopt;
            r = formula::rewrite::remove_sheet_references(text, e.sheet, {});
            break;
        case vm::LayoutEdit::Kind::Move:
        case vm::LayoutEdit::Kind::Copy: break;
        }
        if (!r.ok()) return std::nullopt;
        if (r->status == Rewrite::Status::Rewritten) text = std::move(r->text);
        else if (r->status != Rewrite::Status::Unchanged) return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<std::string> replay_formula(std::string_view text, const vm::LayoutEdits& journal,
                                          std::string_view sheet_key) {
    if (journal.incomplete) return std::nullopt;
    // Edited without the prefixes files store, which the parser does not read.
    auto plain = formula::strip_stored_prefixes(text);
    auto r = replay(plain ? *plain : std::string(text), journal, own_keys(journal, sheet_key));
    if (!r) return std::nullopt;
    if (plain && *r == *plain) return std::string(text);
    if (auto stored = formula::add_stored_prefixes(*r)) return std::move(*stored);
    return r;
}

namespace {

// Elements that hold one range list each: one whose cells all went goes
// with them, as a comment or a hyperlink does.
constexpr std::string_view RECORDS[] = {"conditionalFormatting", "dataValidation", "sparkline"};
// Elements that only hold others: one left with none of the records it
// held goes too, up to its whole <ext>.
constexpr std::string_view HOLDERS[] = {"conditionalFormattings", "dataValidations", "sparklines",
                                        "sparklineGroup",          "sparklineGroups", "ext"};

bool one_of(std::string_view local, std::span<const std::string_view> names) {
    return std::find(names.begin(), names.end(), local) != names.end();
}

bool within(const Span& inner, const Span& outer) { return inner.begin >= outer.begin && inner.end <= outer.end; }

struct Element {
    std::string_view local;
    reader::OpenTag tag;
    Span span;
    bool record = false, gone = false;
    // A conditional format's or validation's formulas are written from the
    // first cell of its range list; a sparkline's name cells only.
    std::optional<FormulaCarry> carry;
};

// The text of the first <sqref> inside `span`; none without one.
std::optional<std::string> sqref_within(std::string_view xml, const Span& span) {
    for (size_t pos = span.begin; auto tag = reader::find_next_open_tag(xml, pos);) {
        if (tag->start >= span.end) break;
        pos = tag->close + 1;
        if (reader::local_name(tag->name) != "sqref" || tag->self_closing(xml)) continue;
        auto whole = element_span(xml, *tag);
        if (!whole) return std::nullopt;
        const size_t end_tag = xml.rfind('<', whole->end - 1);
        return reader::xml_unescape_cow(xml.substr(tag->close + 1, end_tag - tag->close - 1)).str();
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> shift_ext_list(std::string_view xml, const LineShift& shift, const vm::LayoutEdits& journal,
                                   std::string_view sheet_key, std::string_view part) {
    auto refuse = [&] { return verdamo_types::failf("extension list cannot be shifted safely: {}", part); };
    if (journal.incomplete) return refuse();
    // Range attributes of extension elements are a form this does not follow.
    if (!shift.empty())
        for (std::string_view attr : {" ref=", " sqref=", "\tref=", "\nref="})
            if (xml.find(attr) != std::string_view::npos) return refuse();
    std::vector<Element> elements;
    for (size_t pos = 0; auto tag = reader::find_next_open_tag(xml, pos);) {
        pos = tag->close + 1;
        const std::string_view local = reader::local_name(tag->name);
        const bool record = one_of(local, RECORDS);
        if (!record && !one_of(local, HOLDERS)) continue;
        auto whole = element_span(xml, *tag);
        if (!whole) return refuse();
        elements.push_back({local, *tag, *whole, record, false, std::nullopt});
        if (record && local != "sparkline" && !shift.empty()) {
            // One whose cells all went has no formula left to carry.
            auto sqref = sqref_within(xml, *whole);
            if (!sqref) return refuse();
            auto moved = shift.sqref_text(*sqref);
            if (!moved.ok()) return refuse();
            if (moved->empty()) continue;
            elements.back().carry = formula_carry(*sqref, shift);
            if (!elements.back().carry) return refuse();
        }
    }
    std::vector<SpanEdit> edits;
    size_t pos = 0;
    while (auto tag = reader::find_next_open_tag(xml, pos)) {
        pos = tag->close + 1;
        std::string_view local = reader::local_name(tag->name);
        if (local != "sqref" && local != "f") continue;
        if (local == "sqref" && shift.empty()) continue;  // this sheet's rows and columns stayed
        if (tag->self_closing(xml)) continue;
        auto whole = element_span(xml, *tag);
        if (!whole) return refuse();
        const size_t end_tag = xml.rfind('<', whole->end - 1);
        const Span content{tag->close + 1, end_tag};
        const std::string raw(xml.substr(content.begin, content.end - content.begin));
        const std::string text = reader::xml_unescape_cow(raw).str();
        std::string shifted;
        if (local == "sqref") {
            auto r = shift.sqref_text(text);
            if (!r.ok()) return refuse();
            if (r->empty()) {
                // Every cell went: so does the innermost record holding them.
                Element* holder = nullptr;
                for (Element& e : elements)
                    if (e.record && within(*whole, e.span) && (!holder || within(e.span, holder->span))) holder = &e;
                if (!holder) return refuse();
                holder->gone = true;
                pos = whole->end;
                continue;
            }
            shifted = std::move(*r);
        } else {
            const Element* holder = nullptr;
            for (const Element& e : elements)
                if (e.record && within(*whole, e.span) && (!holder || within(e.span, holder->span))) holder = &e;
            auto r = holder && holder->carry ? carried_formula(text, *holder->carry, journal, sheet_key)
                                             : replay_formula(text, journal, sheet_key);
            if (!r) return refuse();
            shifted = std::move(*r);
        }
        if (shifted != text) {
            std::string escaped;
            append_element_text(escaped, shifted);
            edits.push_back({content.begin, content.end, std::move(escaped)});
        }
        pos = whole->end;
    }
    // A holder goes when every record it held went; one that keeps some
    // counts them anew where it counts them.
    bool any_kept_ext = false, any_ext = false;
    for (Element& h : elements) {
        if (h.record) continue;
        size_t held = 0, kept = 0;
        for (const Element& r : elements)
            if (r.record && within(r.span, h.span)) {
                ++held;
                kept += !r.gone;
            }
        h.gone = held && !kept;
        if (h.local == "ext") {
            any_ext = true;
            any_kept_ext |= !h.gone;
        }
        if (!h.gone && h.local == "dataValidations" && held != kept) {
            auto count = attr_value(xml, h.tag, "count");
            if (std::holds_alternative<Span>(count)) {
                const Span at = std::get<Span>(count);
                edits.push_back({at.begin, at.end, fmt::format("{}", kept)});
            }
        }
    }
    if (any_ext && !any_kept_ext) return std::string();
    // The outermost elements that went, and no edit inside them.
    std::vector<Span> gone;
    for (const Element& e : elements) {
        if (!e.gone) continue;
        if (std::any_of(elements.begin(), elements.end(),
                        [&](const Element& o) { return o.gone && &o != &e && within(e.span, o.span); }))
            continue;
        gone.push_back(e.span);
    }
    std::erase_if(edits, [&](const SpanEdit& ed) {
        return std::any_of(gone.begin(), gone.end(), [&](const Span& g) { return within(Span{ed.begin, ed.end}, g); });
    });
    for (const Span& g : gone) edits.push_back({g.begin, g.end, {}});
    std::sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.begin < b.begin; });
    return apply_span_edits(xml, edits);
}

}  // namespace ooxml_patch
