/*
 * Turns the data-validation XML of a worksheet into rule records and writes the records back with
 * little change to the text. Reading cuts a container into records, walks each with an event loop
 * and keeps the element's own text in raw_xml beside the parsed fields. Saving starts from
 * raw_xml, and ext_index alone decides the place: rules without one go to the main container,
 * rules with one to the extension list. The main list takes raw_xml as it stands except for moved
 * ranges, so a rewritten formula has to be put into raw_xml first, which is what
 * with_rule_formulas yields.
 */
#include "reader/validation_xml.h"

#include <algorithm>

#include <fmt/core.h>

#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/address.h"
#include "types/deadline.h"

namespace reader {

namespace {

std::vector<RangeAddr> to_ranges(const std::vector<Rect>& rects) {
    std::vector<RangeAddr> out;
    out.reserve(rects.size());
    for (const Rect& r : rects) out.push_back({{r.first_row, r.first_col}, {r.last_row, r.last_col}});
    return out;
}

// Keeps an absent attribute apart from an empty one: absent gives nothing, empty gives an empty
// string, and build_data_validation_span writes the second but leaves out the first.
std::optional<std::string> opt_attr(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? std::optional<std::string>(a->value.str()) : std::nullopt;
}

std::vector<Rect> parse_sqref(std::string_view text) {
    std::vector<Rect> out;
    size_t pos = 0;
    // A list of hundreds of thousands of ranges takes a while: a unit of the
    // running read's work every 1,024; once it has stopped, the list ends
    // short, and the reader sees work_state().
    uint64_t n = 0;
    while (pos < text.size()) {
        if (!verdamo_types::work_tick_at(n++).ok()) break;
        std::string_view rest = uws_trim_start(text.substr(pos));
        if (rest.empty()) break;
        // Turns the trimmed remainder back into a position in text. In "A1:B2  C3" (9 characters)
        // the second round starts at 5, the remainder after trimming is "C3", and pos becomes 9 -
        // 2 = 7.
        pos = text.size() - rest.size();
        size_t end = pos;
        // A piece runs up to the next white space character.
        while (end < text.size()) {
            // The character is decoded through a copy of the position, so end moves only past
            // characters that belong to the piece and stops in front of a space that takes several
            // bytes.
            size_t next = end;
            char32_t cp = verdamo_types::utf8_next(text, next);
            if (verdamo_types::is_white_space(cp)) break;
            end = next;
        }
        // A piece that does not parse is dropped without a word and the rest of the list is still
        // read, so the result can hold fewer ranges than the text has pieces.
        if (auto r = parse_sqref_piece(text.substr(pos, end - pos)))
            out.push_back({r->first.row, r->first.col, r->second.row, r->second.col});
        pos = end;
    }
    return out;
}

// A rule of either list. An extension-list rule holds its formulas in <xm:f>
// children of its formula elements and its ranges in an <xm:sqref> child.
std::optional<DataValidationRule> read_rule(std::string_view span, bool ext) {
    // Stays empty until a dataValidation element is met. Formulas or ranges closed before that are
    // thrown away, and a span without the element yields no rule.
    std::optional<DataValidationRule> rule;
    std::string buf;
    int collecting = 0;  // 1: formula1, 2: formula2, 3: sqref
    bool in_f = false;
    XmlIter it(span);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) {
            // Text can arrive in several events, so it is appended. In an extension-list rule,
            // text directly inside a formula element but outside its f child, such as indentation,
            // is left out; a main-list rule has no f child and takes all of it.
            if (collecting && (!ext || in_f || collecting == 3)) buf.append(ev.text.view());
            continue;
        }
        std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if (ln == "f") in_f = false;
            if ((ln == "formula1" && collecting == 1) || (ln == "formula2" && collecting == 2)) {
                // A formula is set only at its end tag. An element opened and closed with nothing
                // between gives an empty string, while a self-closing one never starts collecting
                // and leaves the formula unset.
                if (rule) (collecting == 1 ? rule->formula1 : rule->formula2) = buf;
                collecting = 0;
            } else if (ln == "sqref" && collecting == 3) {
                // Replaces whatever an sqref attribute gave, since the child is closed after the
                // rule's start tag was read.
                if (rule) rule->sqref = parse_sqref(buf);
                collecting = 0;
            }
            continue;
        }
        // Accepts the self-closing form as well as a start tag, because a rule without formulas
        // needs no children.
        if (ln == "dataValidation") {
            DataValidationRule r;
            const auto& a = ev.attrs;
            if (auto t = opt_attr(a, "type")) r.validation_type = *t;
            r.operator_ = opt_attr(a, "operator");
            r.prompt_title = opt_attr(a, "promptTitle");
            r.prompt = opt_attr(a, "prompt");
            r.error_style = opt_attr(a, "errorStyle");
            r.error_title = opt_attr(a, "errorTitle");
            r.error = opt_attr(a, "error");
            r.allow_blank = attr_is_true(a, "allowBlank");
            r.show_input_message = attr_is_true(a, "showInputMessage");
            r.show_error_message = attr_is_true(a, "showErrorMessage");
            if (const Attr* sq = find_attr(a, "sqref")) r.sqref = parse_sqref(sq->value.view());
            // The whole record is kept, not just the parsed fields: saving edits this text, so
            // attributes and children that have no field here survive.
            r.raw_xml = std::string(span);
            rule = std::move(r);
        } else if (ev.kind == EvKind::Start && (ln == "formula1" || ln == "formula2")) {
            // Only a start tag gets here. A self-closing formula has no end event that would set
            // collecting back to 0.
            collecting = ln == "formula1" ? 1 : 2;
            buf.clear();
        } else if (ev.kind == EvKind::Start && ext && ln == "f" && collecting) {
            in_f = true;
        } else if (ev.kind == EvKind::Start && ext && ln == "sqref" && !collecting) {
            collecting = 3;
            buf.clear();
        }
    }
    return rule;
}

// The rule records of one dataValidations container; `ext_count` numbers the
// extension list's rules across its containers (none: the main list).
void read_rules(std::string_view container, size_t* ext_count, std::vector<DataValidationRule>& out) {
    for (const std::string& rec : extract_records(container, "dataValidations", "dataValidation"))
        if (auto r = read_rule(rec, ext_count != nullptr)) {
            // The counter belongs to the caller and moves on only for rules that were read.
            // Containers with two rules and one rule give the indexes 0, 1 and 2.
            if (ext_count) r->ext_index = (*ext_count)++;
            out.push_back(std::move(*r));
        }
}

// The dataValidations elements of an extension list, in order.
std::vector<std::string_view> ext_validation_lists(std::string_view ext_list) {
    // The result holds views into ext_list, so that text has to outlive them. Text that does not
    // read as an extLst gives an empty result.
    std::vector<std::string_view> out;
    auto exts = root_children(ext_list, "extLst");
    if (!exts) return out;
    for (const RawChild& ext : *exts) {
        if (ext.local != "ext") continue;
        auto inside = root_children(ext.raw, "ext");
        if (!inside) continue;
        for (const RawChild& c : *inside)
            if (c.local == "dataValidations") out.push_back(c.raw);
    }
    return out;
}

}  // namespace

std::vector<DataValidationRule> xlsx_data_validations(std::string_view xml) {
    std::vector<DataValidationRule> out;
    auto kids = root_children(xml, "worksheet");
    if (!kids) return out;
    // The main list first, then the extension list's, as the file orders them.
    for (const RawChild& c : *kids)
        if (c.local == "dataValidations") {
            // No counter is passed, so these rules keep ext_index unset, which later marks them as
            // main-list rules. Only the first such container is read.
            read_rules(c.raw, nullptr, out);
            break;
        }
    // Declared outside the loop so that numbering runs on across all containers of the extension
    // list.
    size_t ext_count = 0;
    for (const RawChild& c : *kids)
        if (c.local == "extLst")
            for (std::string_view list : ext_validation_lists(c.raw)) read_rules(list, &ext_count, out);
    return out;
}

std::string build_data_validation_span(const DataValidationRule& r, const std::vector<Rect>& ranges) {
    std::string out = "<dataValidation";
    // Values are escaped one by one as they are written, so the rule's fields must hold plain
    // text; an already escaped value would be escaped twice.
    out += fmt::format(" type=\"{}\"", xml_escape(r.validation_type));
    if (r.operator_) out += fmt::format(" operator=\"{}\"", xml_escape(*r.operator_));
    if (r.allow_blank) out += " allowBlank=\"1\"";
    if (r.show_input_message) out += " showInputMessage=\"1\"";
    if (r.show_error_message) out += " showErrorMessage=\"1\"";
    if (r.error_style) out += fmt::format(" errorStyle=\"{}\"", xml_escape(*r.error_style));
    if (r.error_title) out += fmt::format(" errorTitle=\"{}\"", xml_escape(*r.error_title));
    if (r.error) out += fmt::format(" error=\"{}\"", xml_escape(*r.error));
    if (r.prompt_title) out += fmt::format(" promptTitle=\"{}\"", xml_escape(*r.prompt_title));
    if (r.prompt) out += fmt::format(" prompt=\"{}\"", xml_escape(*r.prompt));
    out += fmt::format(" sqref=\"{}\"", xml_escape(format_sqref(to_ranges(ranges))));
    // Without formulas there is nothing to enclose, so the element closes itself. A formula that
    // is set but empty still gets its child element.
    if (!r.formula1 && !r.formula2) return out + "/>";
    out += '>';
    if (r.formula1) out += fmt::format("<formula1>{}</formula1>", xml_escape(*r.formula1));
    if (r.formula2) out += fmt::format("<formula2>{}</formula2>", xml_escape(*r.formula2));
    out += "</dataValidation>";
    return out;
}

std::optional<std::string> data_validations_xml(const std::vector<DataValidationRule>& all_rules,
                                                std::optional<std::string_view> source) {
    std::vector<const DataValidationRule*> rules;
    // Extension-list rules are filtered out before anything is counted, so count below covers just
    // the rules written here. If none remain, no container is written at all.
    for (const DataValidationRule& r : all_rules)
        if (!r.ext_index) rules.push_back(&r);
    if (rules.empty()) return std::nullopt;
    std::string body;
    for (const DataValidationRule* rp : rules) {
        const DataValidationRule& r = *rp;
        if (r.sqref_changed) {
            // Only the ranges are taken from the parsed fields. Any other change to the rule shows
            // up in the output only if raw_xml already carries it.
            body += with_attr(r.raw_xml, "sqref", format_sqref(to_ranges(r.sqref)));
        } else {
            body += r.raw_xml;
        }
    }
    // The source container supplies nothing but its attributes; its rules are replaced by body.
    // Without a usable source the container gets a count and no other attribute.
    constexpr std::string_view NAME = "<dataValidations";
    std::string_view attrs;
    if (source && source->substr(0, NAME.size()) == NAME) {
        size_t gt = source->find('>');
        if (gt != std::string_view::npos && gt >= NAME.size()) {
            attrs = uws_trim_end(source->substr(NAME.size(), gt - NAME.size()));
            // A self-closing source leaves its slash at the end of the attributes. It has to go,
            // because the next step adds its own self-closing end.
            if (!attrs.empty() && attrs.back() == '/') attrs.remove_suffix(1);
        }
    }
    // The tag is completed to an empty element so that with_attr has a whole element to work on,
    // and the closing slash is cut off again afterwards. With two rules left of five, a count of 5
    // becomes 2 and the other attributes stay.
    std::string tag = with_attr(std::string(NAME) + std::string(attrs) + "/>", "count", std::to_string(rules.size()));
    if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") tag.resize(tag.size() - 2);
    return tag + ">" + body + "</dataValidations>";
}

}  // namespace reader

namespace reader {

namespace {

// These three are used only when a new ext has to be made. The namespaces are bound there to the
// prefixes x14 and xm, and the rule elements placed inside depend on those bindings.
constexpr std::string_view EXT_VALIDATIONS_URI = "{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}";
constexpr std::string_view X14_NS = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";
constexpr std::string_view XM_NS = "http://schemas.microsoft.com/office/excel/2006/main";

// The piece must be a view into the same memory as whole. A copy with equal text would give a
// meaningless number.
size_t offset_in(std::string_view whole, std::string_view piece) { return size_t(piece.data() - whole.data()); }

// The content of an element's only text, between its tags; none when it is empty.
std::optional<std::pair<size_t, size_t>> text_span(std::string_view element) {
    // The last opening bracket of the element is taken as the start of its end tag. For an element
    // xm:f holding A1, the start tag closes at index 5 and the result is 6 to 8. A start and end
    // tag with nothing between give an empty span, not none, so text can still be put there.
    auto tag = find_next_open_tag(element, 0);
    if (!tag || tag->self_closing(element)) return std::nullopt;
    const size_t end = element.rfind('<');
    if (end == std::string_view::npos || end <= tag->close) return std::nullopt;
    return std::make_pair(tag->close + 1, end);
}

// The rule's element as it goes back: its ranges rewritten when the model
// moved them, and its formulas (each in the <xm:f> of its formula child)
// where the model's text differs from the element's.
std::string ext_rule_xml(std::string_view element, const DataValidationRule& r) {
    auto kids = root_children(element, "dataValidation");
    // An element that cannot be split into children goes back untouched, without the model's
    // changes.
    if (!kids) return std::string(element);
    std::vector<SpanEdit> cuts;
    for (const RawChild& c : *kids) {
        const size_t at = offset_in(element, c.raw);
        // The child is replaced as a whole under its own qualified name, so its prefix still
        // matches the declarations around it.
        if (c.local == "sqref" && r.sqref_changed) {
            auto tag = find_next_open_tag(c.raw, 0);
            if (!tag) continue;
            const std::string qname(tag->name);
            cuts.push_back({at, at + c.raw.size(),
                            "<" + qname + ">" + xml_escape(format_sqref(to_ranges(r.sqref))) + "</" + qname + ">"});
            continue;
        }
        // Each child that is not formula1 is paired with formula2 here, so the name test on the
        // next line is what keeps other children from being overwritten.
        const std::optional<std::string>& text = c.local == "formula1" ? r.formula1 : r.formula2;
        if ((c.local != "formula1" && c.local != "formula2") || !text) continue;
        auto inside = root_children(c.raw, c.local);
        if (!inside) continue;
        for (const RawChild& f : *inside) {
            if (f.local != "f") continue;
            auto span = text_span(f.raw);
            if (!span) break;
            const size_t from = at + offset_in(c.raw, f.raw);
            // The comparison is made on unescaped text. A quote written as an entity equals the
            // model's plain quote, so the element keeps its spelling and the caller can find the
            // list unchanged.
            if (xml_unescape_cow(f.raw.substr(span->first, span->second - span->first)).str() != *text)
                cuts.push_back({from + span->first, from + span->second, xml_escape(*text)});
            break;
        }
    }
    // All offsets refer to the element as it came in. Applying the edits together keeps an earlier
    // replacement from shifting the place of a later one.
    return apply_span_edits(element, std::move(cuts));
}

// The container's start tag with the rules' count, as the source wrote it otherwise.
std::string ext_container_open(std::string_view container, size_t count) {
    // The container must begin with an open tag, as the tag is used without a test.
    auto tag = find_next_open_tag(container, 0);
    std::string open(container.substr(0, tag->close + 1));
    // A self-closing container is about to receive rules, so its slash is removed to make an
    // ordinary start tag.
    if (tag->self_closing(container)) {
        size_t slash = open.rfind('/');
        open.erase(slash, 1);
    }
    // The end tag is added only to give with_attr a complete element; the next line cuts the
    // result back to the start tag.
    std::string with = with_attr(open + "</" + std::string(tag->name) + ">", "count", std::to_string(count));
    return with.substr(0, with.find('>') + 1);
}

}  // namespace

std::optional<std::string> ext_list_with_validations(std::optional<std::string_view> ext_list,
                                                     const std::vector<DataValidationRule>& rules) {
    std::vector<const DataValidationRule*> ext;
    for (const DataValidationRule& r : rules)
        if (r.ext_index) ext.push_back(&r);
    // Every container of the list with its records, the rules' elements as the list now holds them.
    struct Container {
        // Both are views into the caller's list, ext being the element around the container raw.
        // The cuts below compute their offsets from them.
        std::string_view ext, raw;
    };
    std::vector<Container> containers;
    std::vector<std::string> records;
    std::optional<std::vector<RawChild>> exts;
    // Stays empty when there is no list or the text does not read as one. The branch that makes a
    // new list relies on this.
    if (ext_list) exts = root_children(*ext_list, "extLst");
    if (exts)
        for (const RawChild& e : *exts) {
            if (e.local != "ext") continue;
            if (auto inside = root_children(e.raw, "ext"))
                for (const RawChild& c : *inside)
                    if (c.local == "dataValidations") {
                        containers.push_back({e.raw, c.raw});
                        for (std::string& rec : extract_records(c.raw, "dataValidations", "dataValidation"))
                            records.push_back(std::move(rec));
                    }
        }
    std::string body;
    // Each rule from its own element as read: the list may have lost others'
    // since (rows edited away), so a position in it no longer names a rule.
    // Every element as the list holds it: the list stays byte for byte.
    bool same = !containers.empty() && ext.size() == records.size();
    for (size_t i = 0; i < ext.size(); ++i) {
        const std::string element = ext_rule_xml(ext[i]->raw_xml, *ext[i]);
        // The order of the test matters: same starts out false when the counts differ, so
        // records[i] is reached only when i is within range.
        same = same && element == records[i];
        body += element;
    }
    if (same) return std::string(*ext_list);
    if (containers.empty()) {
        // No rules and no container to put them in: the list goes back as it came, and a missing
        // one stays missing.
        if (ext.empty()) return ext_list ? std::optional<std::string>(std::string(*ext_list)) : std::nullopt;
        // A new list of our own, as the application writes one.
        std::string own = fmt::format("<ext uri=\"{}\" xmlns:x14=\"{}\"><x14:dataValidations count=\"{}\" xmlns:xm=\"{}\">"
                                      "{}</x14:dataValidations></ext>",
                                      EXT_VALIDATIONS_URI, X14_NS, ext.size(), XM_NS, body);
        if (!exts) return "<extLst>" + own + "</extLst>";
        return insert_before_close(*ext_list, own);
    }
    // The rules go back into the first container; later ones and an emptied list go.
    std::vector<SpanEdit> cuts;
    for (size_t i = 0; i < containers.size(); ++i) {
        const Container& c = containers[i];
        // Only the first container can receive the rules. With no rules left, it is removed like
        // the others.
        const bool keep = i == 0 && !ext.empty();
        std::string with;
        if (keep) {
            auto tag = find_next_open_tag(c.raw, 0);
            with = ext_container_open(c.raw, ext.size()) + body + "</" + std::string(tag->name) + ">";
        }
        // An ext holding nothing else goes with its container.
        auto inside = root_children(c.ext, "ext");
        // The count of one means the container is the only child of its ext. If the ext has
        // further children, only the container is cut out below.
        if (!keep && inside && inside->size() == 1) {
            const size_t at = offset_in(*ext_list, c.ext);
            cuts.push_back({at, at + c.ext.size(), ""});
            continue;
        }
        const size_t at = offset_in(*ext_list, c.raw);
        // For a container that goes, with is still empty, so the same edit that replaces the kept
        // one deletes the others.
        cuts.push_back({at, at + c.raw.size(), std::move(with)});
    }
    std::string out = apply_span_edits(*ext_list, std::move(cuts));
    // The edited text is read again because only the result shows whether an ext is left.
    auto left = root_children(out, "extLst");
    if (left && left->empty()) return std::nullopt;
    return out;
}

}  // namespace reader

namespace reader {

// Rewrites only formula children the element already has: a formula without a matching child is
// not added. Each rewritten child gets a plain start tag under its own name, and a self-closing
// one becomes a pair of tags.
std::string with_rule_formulas(const DataValidationRule& rule) {
    auto kids = root_children(rule.raw_xml, "dataValidation");
    if (!kids) return rule.raw_xml;
    std::vector<SpanEdit> cuts;
    for (const RawChild& c : *kids) {
        // A null pointer means the child is no formula, an empty optional that the rule has no
        // such formula. Either way the child stays as it is.
        const std::optional<std::string>* text = c.local == "formula1" ? &rule.formula1
                                                 : c.local == "formula2" ? &rule.formula2
                                                                         : nullptr;
        if (!text || !*text) continue;
        auto tag = find_next_open_tag(c.raw, 0);
        if (!tag) continue;
        const std::string qname(tag->name);
        const size_t at = offset_in(rule.raw_xml, c.raw);
        cuts.push_back({at, at + c.raw.size(), "<" + qname + ">" + xml_escape(**text) + "</" + qname + ">"});
    }
    return apply_span_edits(rule.raw_xml, std::move(cuts));
}

}  // namespace reader
