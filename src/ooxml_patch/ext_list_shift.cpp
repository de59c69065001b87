// A worksheet's extension list (list validations drawing from other sheets,
// data bars and other newer conditional formats, sparklines) after row,
// column and sheet edits. Its references are <xm:sqref> range lists and
// <xm:f> formulas; the formulas are replayed through the same rewrites the
// model applied to cell formulas, in the order the edits were made.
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

std::optional<std::string> replay_layout_edits(std::string_view text, const vm::LayoutEdits& journal,
                                               std::string_view sheet_key) {
    if (journal.incomplete) return std::nullopt;
    return replay(std::string(text), journal, own_keys(journal, sheet_key));
}

Result<std::string> shift_ext_list(std::string_view xml, const LineShift& shift, const vm::LayoutEdits& journal,
                                   std::string_view sheet_key, std::string_view part) {
    auto refuse = [&] { return verdamo_types::failf("extension list cannot be shifted safely: {}", part); };
    if (journal.incomplete) return refuse();
    // Range attributes of extension elements are a form this does not follow.
    if (!shift.empty())
        for (std::string_view attr : {" ref=", " sqref=", "\tref=", "\nref="})
            if (xml.find(attr) != std::string_view::npos) return refuse();
    const std::vector<std::string> own = own_keys(journal, sheet_key);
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
            if (!r.ok() || r->empty()) return refuse();
            shifted = std::move(*r);
        } else {
            // Edited without the prefixes files store, which the parser does not read.
            auto plain = formula::strip_stored_prefixes(text);
            auto r = replay(plain ? *plain : text, journal, own);
            if (!r) return refuse();
            shifted = std::move(*r);
            if (plain && shifted == *plain) shifted = text;
            else if (auto stored = formula::add_stored_prefixes(shifted)) shifted = std::move(*stored);
        }
        if (shifted != text) {
            std::string escaped;
            append_element_text(escaped, shifted);
            edits.push_back({content.begin, content.end, std::move(escaped)});
        }
        pos = whole->end;
    }
    return apply_span_edits(xml, edits);
}

}  // namespace ooxml_patch
