/*
 * Holds an XML text against structural limits without building anything from it. Creating a
 * validator first scans the whole text for forbidden characters and for DTD or entity
 * declarations; afterwards the events go in one by one, in document order, and update the running
 * counts and the stack of open names. finish must come last, since unclosed elements and a missing
 * root show only at the end. A caller that tokenizes a stretch itself can book it as one balanced
 * run instead. validate_xml_budget runs the whole sequence for a text that nobody else is
 * iterating.
 */
#include "reader/xml_limits.h"

#include <cstring>
#include <optional>

#include "reader/text_util.h"
#include "types/deadline.h"

namespace reader {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// A whole-text scan reads the budget's clock between blocks of this many
// bytes (some tens of microseconds each).
constexpr size_t SCAN_BLOCK = 64 * 1024;

// The first character XML 1.0 does not allow: below U+0020 other than TAB,
// LF and CR, or the noncharacters U+FFFE and U+FFFF (EF BF BE, EF BF BF).
// DEL and the C1 controls are characters XML allows. Lone surrogates never
// get this far: they are no valid UTF-8.
Result<std::optional<char32_t>> forbidden_character(std::string_view s, const ReadBudget* budget) {
    // Two outcomes must be kept apart: a failed Result means the budget stopped the scan, while an
    // empty optional means that nothing forbidden was found.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    constexpr uint64_t ONES = 0x0101010101010101ULL, HIGH = 0x8080808080808080ULL;
    size_t i = 0, next_check = SCAN_BLOCK;
    while (i < n) {
        // i can advance by 32 or 8 bytes and step over the mark, hence the comparison with >= and
        // a next mark counted from i.
        if (budget && i >= next_check) {
            VD_CHECK(budget->check());
            next_check = i + SCAN_BLOCK;
        }
#if defined(__SSE2__)
        // Thirty-two ASCII bytes from U+0020 up at a time: as signed bytes,
        // those below 0x20 and those from 0x80 up both compare less than 0x20.
        if (n - i >= 32) {
            const __m128i space = _mm_set1_epi8(0x20);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            const __m128i odd = _mm_or_si128(_mm_cmplt_epi8(a, space), _mm_cmplt_epi8(b, space));
            if (_mm_movemask_epi8(odd) == 0) {
                i += 32;
                continue;
            }
        }
#endif
        // Eight at a time; any word that might hold something else (high
        // bit, or below 0x20) takes the byte loop.
        if (n - i >= 8) {
            uint64_t w;
            // memcpy reads the word at an address that need not be aligned.
            std::memcpy(&w, p + i, 8);
            // Subtracting 0x20 from each byte sets the high bit of one below it: 0x1F gives 0xFF,
            // while 0x41 gives 0x21. A borrow can disturb the bytes above, but it starts at a byte
            // that is itself below 0x20, so the word is sent to the byte loop in any case.
            if (((w | (w - 0x20 * ONES)) & HIGH) == 0) {
                i += 8;
                continue;
            }
        }
        // One byte is consumed, then the loop tries the wide steps again. Bytes from 0x80 up pass
        // here, except 0xEF, which may begin one of the two noncharacters.
        unsigned char c = p[i++];
        if (c >= 0x20 && c != 0xEF) continue;
        if (c < 0x20) {
            if (c == '\t' || c == '\n' || c == '\r') continue;
            return std::optional<char32_t>(c);
        }
        // i already stands behind the 0xEF, so the two bytes looked at are the rest of the
        // sequence. A text that ends sooner has no match.
        if (n - i >= 2 && p[i] == 0xBF && (p[i + 1] == 0xBE || p[i + 1] == 0xBF))
            return std::optional<char32_t>(p[i + 1] == 0xBE ? 0xFFFE : 0xFFFF);
    }
    return std::optional<char32_t>();
}

bool starts_with_ci(std::string_view s, size_t at, std::string_view lower) {
    // at must not exceed s.size(), or the subtraction wraps. lower has to be given in lower case,
    // as only the letters of s are folded.
    if (s.size() - at < lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
        char c = s[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool has_declaration(std::string_view s) {
    // The search does not know about comments or CDATA, so a declaration written inside one is
    // refused as well.
    for (size_t at = find_text(s, "<!"); at != std::string_view::npos; at = find_text(s, "<!", at + 2))
        if (starts_with_ci(s, at, "<!doctype") || starts_with_ci(s, at, "<!entity")) return true;
    return false;
}

}  // namespace

Result<XmlBudgetValidator> XmlBudgetValidator::create(std::string_view part_name, std::string_view text,
                                                      const ReadBudget* budget, XmlCountLimits counts) {
    // The scans run before any event is read, so a refused text is not tokenized at all.
    if (std::optional<char32_t> c = VD_TRY(forbidden_character(text, budget))) {
        if (*c < 0x20) return failf("XML document contains a forbidden control character: {}", part_name);
        return failf("XML document contains a forbidden character U+{:04X}: {}", static_cast<uint32_t>(*c), part_name);
    }
    if (has_declaration(text)) return failf("XML document uses a forbidden DTD or entity declaration: {}", part_name);
    return XmlBudgetValidator(part_name, counts);
}

Status XmlBudgetValidator::observe_element(std::string_view name, const std::vector<Attr>& attrs, bool is_start) {
    // Depth 0 means this element stands at the top level; an empty element there counts as the
    // root too.
    if (depth_ == 0) {
        if (root_seen_) return failf("XML document has multiple root elements: {}", part_name_);
        root_seen_ = true;
    }
    // Tested before counting, so a document with exactly the permitted number of elements passes
    // and the next one fails.
    if (element_count_ >= counts_.elements) return failf(limits::XML_ELEMENTS.message, part_name_, counts_.elements);
    ++element_count_;
    if (is_start) {
        ++depth_;
        if (depth_ > XML_MAX_DEPTH)
            return failf(limits::XML_DEPTH.message, part_name_, XML_MAX_DEPTH);
        // Pushed together with the depth, so depth_ equals the size of open_elements_ between
        // calls. Empty elements touch neither.
        open_elements_.push_back(name);
    }
    // Up to 8 names are compared pairwise, at most 28 comparisons; beyond that the quadratic cost
    // would grow, so a set takes over. It is a member reused between elements and must be cleared,
    // or names of an earlier tag would count as duplicates.
    const bool use_set = attrs.size() > 8;
    if (use_set) attribute_names_.clear();
    for (size_t i = 0; i < attrs.size(); ++i) {
        const Attr& a = attrs[i];
        bool dup = false;
        if (use_set) {
            // A tag may hold hundreds of thousands, and a name whose bucket
            // others crowd costs as much as they: the read's deadline and
            // Ctrl-C are read at each.
            VD_CHECK(verdamo_types::work_tick());
            dup = !attribute_names_.insert(a.name).second;
        } else {
            for (size_t j = 0; j < i && !dup; ++j) dup = attrs[j].name == a.name;
        }
        if (dup) return failf("XML element has a duplicate attribute: {} ({})", part_name_, name);
        ++attribute_count_;
        if (attribute_count_ > counts_.attributes)
            return failf(limits::XML_ATTRIBUTES.message, part_name_, counts_.attributes);
        if (a.value.view().size() > XML_MAX_ATTR_VALUE_BYTES)
            return failf(limits::XML_ATTR_VALUE_BYTES.message, part_name_,
                         XML_MAX_ATTR_VALUE_BYTES);
    }
    return {};
}

Status XmlBudgetValidator::observe(const Ev& ev) {
    switch (ev.kind) {
        case EvKind::Start: return observe_element(ev.name, ev.attrs, true);
        case EvKind::Empty: return observe_element(ev.name, ev.attrs, false);
        case EvKind::End: {
            // Also keeps back() from being called on an empty vector.
            if (depth_ == 0) return failf("XML document has an unmatched closing tag: {}", part_name_);
            --depth_;
            std::string_view open = open_elements_.back();
            open_elements_.pop_back();
            if (open != ev.name)
                return failf("XML document has mismatched closing tag: {} (expected </{}>, got </{}>)", part_name_,
                             open, ev.name);
            return {};
        }
        case EvKind::Text: {
            std::string_view t = ev.text.view();
            if (t.size() > XML_MAX_TEXT_BYTES)
                return failf(limits::XML_TEXT_BYTES.message, part_name_, XML_MAX_TEXT_BYTES);
            // White space before and after the root is legal, and the tokenizer reports it as
            // ordinary text.
            if (depth_ == 0 && !uws_trim_start(t).empty())
                return failf("XML document has non-whitespace text outside the root element: {}", part_name_);
            return {};
        }
    }
    return {};
}

bool XmlBudgetValidator::take_balanced_run(uint64_t elements, uint64_t depth, uint64_t attributes,
                                           size_t longest_value, size_t longest_text) {
    // A run that lands exactly on a limit still fits: with 98 of 100 elements counted, 2 more are
    // taken and 3 are not. Depth is tested but not stored, since a balanced run ends at the depth
    // where it began.
    if (depth_ == 0 || element_count_ + elements > counts_.elements || depth_ + depth > XML_MAX_DEPTH ||
        attribute_count_ + attributes > counts_.attributes || longest_value > XML_MAX_ATTR_VALUE_BYTES ||
        longest_text > XML_MAX_TEXT_BYTES)
        return false;
    element_count_ += elements;
    attribute_count_ += attributes;
    return true;
}

Status XmlBudgetValidator::finish(bool malformed) {
    // Malformed comes first, because a tokenizer that stopped midway usually leaves elements open,
    // and the message would then name the consequence instead of the cause.
    if (malformed) return failf("XML document has malformed syntax: {}", part_name_);
    if (depth_ != 0) return failf("XML document has unclosed elements: {}", part_name_);
    if (!root_seen_) return failf("XML document has no root element: {}", part_name_);
    return {};
}

Status validate_xml_budget(std::string_view part_name, std::string_view text, const ReadBudget* budget,
                           XmlCountLimits counts) {
    XmlBudgetValidator v = VD_TRY(XmlBudgetValidator::create(part_name, text, budget, counts));
    XmlIter it(text);
    Ev ev;
    while (it.next_ev(ev)) {
        // Ticked before the event is examined, so a long document can be stopped between events.
        if (budget) VD_CHECK(budget->tick());
        VD_CHECK(v.observe(ev));
    }
    return v.finish(it.malformed());
}

}  // namespace reader
