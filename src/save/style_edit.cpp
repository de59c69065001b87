/*
 * Turns one pending style edit on a cell format into the index of a format record that carries it.
 * StyleEditApplier::apply looks up the pair of source format and edit in its memo and, on a miss,
 * builds the record text from the source format, the named style and the edited font, fill and
 * border. Each record built is found or appended in its RecordList, and the index that comes back
 * goes into the cell format, which is looked up last. The applier works on lists owned by its
 * caller, so the caller writes them out once its edits are applied.
 */
#include "save/style_edit.h"

#include <fmt/format.h>

#include <cstring>

#include "reader/style_tables.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/number.h"

namespace save {

using verdamo_types::failf;

// Equal records keep the index of the first: for A, B, A the index maps A to 0 and B to 1, while
// the third stays in the list because formats may still refer to position 2.
RecordList::RecordList(std::vector<std::string> records) : records_(std::move(records)) {
    first_index_.reserve(records_.size());
    for (size_t i = 0; i < records_.size(); ++i) first_index_.try_emplace(records_[i], static_cast<uint32_t>(i));
}

std::string_view RecordList::at_or(uint32_t index, std::string_view fallback) const {
    return index < records_.size() ? std::string_view(records_[index]) : fallback;
}

// The size is read before the append, so it is the index the new record will get. The lookup takes
// the record as an lvalue, which leaves it whole for the move into the list.
uint32_t RecordList::find_or_append(std::string record) {
    auto [it, added] = first_index_.try_emplace(record, static_cast<uint32_t>(records_.size()));
    if (added) records_.push_back(std::move(record));
    return it->second;
}

namespace {

const char* bit(bool b) { return b ? "1" : "0"; }

std::string escaped(std::string_view s) { return reader::xml_escape(s); }

}  // namespace

// Only fields set in the edit are written, and each one works on the result of the one before.
// Setting a flag to false writes an explicit off value, or none for underline, instead of removing
// the child.
std::string with_font_edit(std::string_view font, const vm::FontEdit& e) {
    std::string out(font);
    auto put = [&](std::string_view child, std::string text) { out = reader::with_child(out, child, std::move(text)); };
    if (e.bold) put("b", fmt::format("<b val=\"{}\"/>", bit(*e.bold)));
    if (e.italic) put("i", fmt::format("<i val=\"{}\"/>", bit(*e.italic)));
    if (e.underline) put("u", *e.underline ? "<u val=\"single\"/>" : "<u val=\"none\"/>");
    if (e.strike) put("strike", fmt::format("<strike val=\"{}\"/>", bit(*e.strike)));
    if (e.size) put("sz", fmt::format("<sz val=\"{}\"/>", verdamo_types::format_number(*e.size)));
    if (e.color) put("color", fmt::format("<color rgb=\"{}\"/>", escaped(*e.color)));
    if (e.name) put("name", fmt::format("<name val=\"{}\"/>", escaped(*e.name)));
    return out;
}

// An edit with neither style nor color gives a bare, self-closed side element.
std::string build_border_side_span(std::string_view side, const vm::BorderSideEdit& e) {
    std::string style = e.style ? fmt::format(" style=\"{}\"", escaped(*e.style)) : std::string();
    if (e.color) return fmt::format("<{0}{1}><color rgb=\"{2}\"/></{0}>", side, style, escaped(*e.color));
    return fmt::format("<{}{}/>", side, style);
}

// Sides missing from the edit keep their old element. A side that is given is built from the edit
// alone, unlike alignment and protection below, which start from the element already there.
std::string with_border_edit(std::string_view border, const vm::BorderEdit& e) {
    std::string out(border);
    const std::pair<std::string_view, const std::optional<vm::BorderSideEdit>*> sides[] = {
        {"left", &e.left}, {"right", &e.right}, {"top", &e.top}, {"bottom", &e.bottom}, {"diagonal", &e.diagonal}};
    for (const auto& [name, side] : sides) {
        if (!*side) continue;
        out = reader::with_ordered_child(out, name, reader::BORDER_CHILD_ORDER, build_border_side_span(name, **side));
    }
    return out;
}

// Starts from the alignment the format already has, so attributes the edit leaves unset survive. A
// wrap edit on a centered cell keeps it centered.
std::string merged_alignment_span(std::string_view xf, const vm::AlignmentEdit& e) {
    std::string out = reader::extract_raw_element(xf, "alignment").value_or("<alignment/>");
    if (e.horizontal) out = reader::with_attr(out, "horizontal", *e.horizontal);
    if (e.vertical) out = reader::with_attr(out, "vertical", *e.vertical);
    if (e.wrap_text) out = reader::with_attr(out, "wrapText", bit(*e.wrap_text));
    if (e.indent) out = reader::with_attr(out, "indent", std::to_string(*e.indent));
    return out;
}

std::string merged_protection_span(std::string_view xf, const vm::ProtectionEdit& e) {
    std::string out = reader::extract_raw_element(xf, "protection").value_or("<protection/>");
    if (e.locked) out = reader::with_attr(out, "locked", bit(*e.locked));
    if (e.hidden) out = reader::with_attr(out, "hidden", bit(*e.hidden));
    return out;
}

// Alignment, protection and named style need no font, fill or border list, as they only change the
// cell format itself. The answer decides which lists the caller loads, so a new edit kind that
// reads one of those three must be added here.
bool edit_touches_records(const vm::StyleAttrEdit& e) { return e.font || e.fill || e.border; }

namespace {

// A byte key of (source format, edit): every optional field is a presence
// byte followed by its length-prefixed value, so distinct edits never collide.
class KeyBuilder {
public:
    // Writes the bytes in the machine's own order, which is enough because the keys live only in
    // the applier's memory.
    void num(uint64_t v) { out_.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void text(const std::optional<std::string>& s) {
        out_ += s ? '1' : '0';
        if (s) {
            num(s->size());
            out_ += *s;
        }
    }
    // Three states need three bytes: an unset flag must not share a key with one set to false.
    void flag(const std::optional<bool>& b) { out_ += !b ? '-' : (*b ? '1' : '0'); }
    // Compares sizes by their bits, so 0.0 and -0.0 get separate keys, which costs a memo hit but
    // never mixes two edits.
    void real(const std::optional<double>& d) {
        out_ += d ? '1' : '0';
        if (d) {
            uint64_t bits;
            std::memcpy(&bits, &*d, sizeof bits);
            num(bits);
        }
    }
    void side(const std::optional<vm::BorderSideEdit>& s) {
        out_ += s ? '1' : '0';
        if (s) {
            text(s->style);
            text(s->color);
        }
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Must cover every field that apply_uncached reads. A field left out would make two different
// edits share a key, and the second would get the first one's format.
std::string memo_key(uint32_t source, const vm::StyleAttrEdit& e) {
    KeyBuilder k;
    k.num(source);
    k.text(e.named_style);
    if (e.font) {
        k.num(1);
        k.flag(e.font->bold);
        k.flag(e.font->italic);
        k.flag(e.font->underline);
        k.flag(e.font->strike);
        k.real(e.font->size);
        k.text(e.font->color);
        k.text(e.font->name);
    } else {
        k.num(0);
    }
    k.text(e.fill);
    if (e.border) {
        k.num(1);
        k.side(e.border->left);
        k.side(e.border->right);
        k.side(e.border->top);
        k.side(e.border->bottom);
        k.side(e.border->diagonal);
    } else {
        k.num(0);
    }
    if (e.alignment) {
        k.num(1);
        k.text(e.alignment->horizontal);
        k.text(e.alignment->vertical);
        k.flag(e.alignment->wrap_text);
        // Goes through text so that no indent and an indent of 0 differ: the first is a lone 0
        // byte character, the second a 1, the length and the digit.
        k.text(e.alignment->indent ? std::optional<std::string>(std::to_string(*e.alignment->indent)) : std::nullopt);
    } else {
        k.num(0);
    }
    if (e.protection) {
        k.num(1);
        k.flag(e.protection->locked);
        k.flag(e.protection->hidden);
    } else {
        k.num(0);
    }
    return k.take();
}

// Sets the apply attribute along with the id, as it marks the format's own record as the one in
// force over that of its named style.
std::string set_id(std::string_view xf, std::string_view id_attr, uint32_t id, std::string_view apply_attr) {
    std::string out = reader::with_attr(xf, id_attr, std::to_string(id));
    return reader::with_attr(out, apply_attr, "1");
}

}  // namespace

// Only successes are remembered; a failure leaves before the memo is filled.
verdamo_types::Result<uint32_t> StyleEditApplier::apply(uint32_t source_xf, const vm::StyleAttrEdit& edit) {
    std::string key = memo_key(source_xf, edit);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    uint32_t index = VD_TRY(apply_uncached(source_xf, edit));
    memo_.emplace(std::move(key), index);
    return index;
}

// The order matters: a named style replaces the whole format, so it comes first and the other
// parts of the edit are laid over it.
verdamo_types::Result<uint32_t> StyleEditApplier::apply_uncached(uint32_t source_xf, const vm::StyleAttrEdit& e) {
    std::string x(lists_.cell_xfs.at_or(source_xf, reader::DEFAULT_XF_RECORD));
    if (e.named_style) {
        // Names that are not found are remembered too, as an empty optional, so the styles text is
        // searched once per name.
        auto found = named_.find(*e.named_style);
        if (found == named_.end())
            found = named_.emplace(*e.named_style, reader::named_style_xf_id(styles_xml_, *e.named_style)).first;
        if (!found->second) return failf("named style '{}' not found in this file's <cellStyles>", *e.named_style);
        const uint32_t xf_id = *found->second;
        std::string_view base = xf_id < lists_.cell_style_xfs.size() ? std::string_view(lists_.cell_style_xfs[xf_id])
                                                                     : reader::DEFAULT_XF_RECORD;
        // From here on nothing of the source format is left; xfId ties the new format to the named
        // style's record.
        x = reader::with_attr(base, "xfId", std::to_string(xf_id));
    }
    // Reads fontId from the format as it stands now, so with a named style in the same edit the
    // change starts from that style's font.
    if (e.font) {
        std::string font =
            with_font_edit(lists_.fonts.at_or(reader::span_attr_u32(x, "fontId"), reader::DEFAULT_FONT_RECORD), *e.font);
        x = set_id(x, "fontId", lists_.fonts.find_or_append(std::move(font)), "applyFont");
    }
    // Built without looking at the old fill, so a pattern or gradient there is not kept.
    if (e.fill) {
        std::string fill = fmt::format(
            "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"{}\"/><bgColor indexed=\"64\"/></patternFill></fill>",
            escaped(*e.fill));
        x = set_id(x, "fillId", lists_.fills.find_or_append(std::move(fill)), "applyFill");
    }
    if (e.border) {
        std::string border = with_border_edit(
            lists_.borders.at_or(reader::span_attr_u32(x, "borderId"), reader::DEFAULT_BORDER_RECORD), *e.border);
        x = set_id(x, "borderId", lists_.borders.find_or_append(std::move(border)), "applyBorder");
    }
    if (e.alignment) {
        std::string a = merged_alignment_span(x, *e.alignment);
        x = reader::with_ordered_child(x, "alignment", reader::XF_CHILD_ORDER, std::move(a));
        x = reader::with_attr(x, "applyAlignment", "1");
    }
    if (e.protection) {
        std::string p = merged_protection_span(x, *e.protection);
        x = reader::with_ordered_child(x, "protection", reader::XF_CHILD_ORDER, std::move(p));
        x = reader::with_attr(x, "applyProtection", "1");
    }
    // If the text equals an existing format byte for byte, that index comes back and the list does
    // not grow.
    return lists_.cell_xfs.find_or_append(std::move(x));
}

}  // namespace save
