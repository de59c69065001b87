// Worksheet children that hold cell references in plain attributes, after the
// sheet's row and column edits.
#include <fmt/format.h>

#include "ooxml_patch/line_shift.h"
#include "ooxml_patch/text_patch.h"
#include "reader/text_util.h"
#include "types/number.h"

namespace ooxml_patch {

using verdamo_types::Result;

namespace {

// Selects how an attribute value is parsed and moved: a list of ranges, one reference, or the
// number of a single row or column.
enum class RefKind : uint8_t { Ranges, Cell, Row, Col };

struct RecordRule {
    std::string_view container, record, attr;
    RefKind kind;
};

// Maps each supported container to its only accepted child record and to the attribute that holds
// the position. A container without a row here is refused, except sortState, which has its own
// path.
constexpr RecordRule RULES[] = {
    {"protectedRanges", "protectedRange", "sqref", RefKind::Ranges},
    {"ignoredErrors", "ignoredError", "sqref", RefKind::Ranges},
    {"cellWatches", "cellWatch", "r", RefKind::Cell},
    // A break's id is the 0-based line a new page starts at.
    {"rowBreaks", "brk", "id", RefKind::Row},
    {"colBreaks", "brk", "id", RefKind::Col},
};

std::string_view text_of(std::string_view xml, Span s) { return xml.substr(s.begin, s.end - s.begin); }

bool is_true(std::string_view v) { return v == "1" || v == "true" || v == "TRUE"; }

// The attribute's new text; none when its cells all went.
Result<std::optional<std::string>> shifted_ref(std::string_view value, RefKind kind, const LineShift& shift) {
    using Out = std::optional<std::string>;
    switch (kind) {
    case RefKind::Ranges: {
        // An empty list means that no range survived the edits, so the caller drops the whole
        // record instead of writing an empty attribute.
        std::string list = VD_TRY(shift.sqref_text(value));
        return list.empty() ? Out() : Out(std::move(list));
    }
    case RefKind::Cell: return shift.ref_text(value);
    case RefKind::Row:
    case RefKind::Col: {
        auto id = verdamo_types::parse_uint64(value);
        // The bound keeps id + 1 within the sheet's line limit before it is narrowed to 32 bits.
        // The short message never reaches the user, because the caller replaces it with its own
        // refusal.
        if (!id || *id >= (kind == RefKind::Row ? verdamo_types::MAX_ROWS : verdamo_types::MAX_COLS))
            return verdamo_types::fail("page break");
        // Ids are 0-based while the shift counts lines from 1. For example, id 4 is looked up as
        // row 5; if that row is now 7, the new id is 6.
        auto line = kind == RefKind::Row ? shift.row(uint32_t(*id + 1)) : shift.col(uint32_t(*id + 1));
        return line ? Out(fmt::format("{}", *line - 1)) : Out();
    }
    }
    return Out();
}

}  // namespace

// Has three outcomes: the element's new text, none when nothing in it survives, or a failure
// naming the element and the part.
Result<std::optional<std::string>> shift_sheet_child(std::string_view xml, std::string_view local,
                                                     const LineShift& shift, std::string_view part) {
    using Out = std::optional<std::string>;
    auto refuse = [&] { return verdamo_types::failf("{} cannot be shifted safely: {}", local, part); };
    auto root = reader::find_next_open_tag(xml, 0);
    if (!root) return refuse();
    if (local == "sortState") {
        // A remembered sort: it follows its range, or goes with it.
        std::vector<SpanEdit> edits;
        // Visits the root and every nested tag, so inner references move along with the outer one.
        // A tag without ref is skipped, but a single reference that disappears drops the whole
        // element.
        for (size_t pos = 0; auto tag = reader::find_next_open_tag(xml, pos);) {
            pos = tag->close + 1;
            auto ref = attr_value(xml, *tag, "ref");
            if (std::holds_alternative<AttrFault>(ref)) {
                if (std::get<AttrFault>(ref) == AttrFault::Malformed) return refuse();
                continue;
            }
            auto moved = shift.ref_text(text_of(xml, std::get<Span>(ref)));
            if (!moved.ok()) return refuse();
            if (!*moved) return Out();
            edits.push_back({std::get<Span>(ref).begin, std::get<Span>(ref).end, **moved});
        }
        return Out(apply_span_edits(xml, edits));
    }
    const RecordRule* rule = nullptr;
    for (const RecordRule& r : RULES)
        if (r.container == local) rule = &r;
    if (!rule) return refuse();
    auto kids = direct_children(xml, *root);
    if (!kids) return refuse();
    std::vector<SpanEdit> edits;
    size_t kept = 0, manual = 0;
    for (const reader::OpenTag& k : *kids) {
        // One unexpected child refuses the whole container, since its references would otherwise
        // stay at their old positions.
        if (reader::local_name(k.name) != rule->record) return refuse();
        auto value = attr_value(xml, k, rule->attr);
        if (!std::holds_alternative<Span>(value)) return refuse();
        const Span at = std::get<Span>(value);
        auto moved = shifted_ref(text_of(xml, at), rule->kind, shift);
        if (!moved.ok()) return refuse();
        if (!*moved) {
            // The record is cut from its '<' through its end, including any content.
            auto whole = element_span(xml, k);
            if (!whole) return refuse();
            edits.push_back({whole->begin, whole->end, {}});
            continue;
        }
        // Counts every survivor, moved or not, because the totals below describe the final list.
        ++kept;
        auto man = attr_value(xml, k, "man");
        if (std::holds_alternative<Span>(man) && is_true(text_of(xml, std::get<Span>(man)))) ++manual;
        if (**moved != text_of(xml, at)) edits.push_back({at.begin, at.end, **moved});
    }
    // Also reached when the container held no records to begin with.
    if (kept == 0) return Out();
    std::string out = apply_span_edits(xml, edits);
    // Totals are updated after the edits, because the collected spans are offsets into the
    // original xml. With three manual breaks and one removed, both become 2; an absent attribute
    // is not added.
    if (rule->kind == RefKind::Row || rule->kind == RefKind::Col) {
        // The counts say how many breaks there are.
        if (reader::span_attr_str(out, "count")) out = reader::with_attr(out, "count", fmt::format("{}", kept));
        if (reader::span_attr_str(out, "manualBreakCount"))
            out = reader::with_attr(out, "manualBreakCount", fmt::format("{}", manual));
    }
    return Out(std::move(out));
}

}  // namespace ooxml_patch
