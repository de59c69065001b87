#include "reader/validation_xml.h"

#include <fmt/core.h>

#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/address.h"

namespace reader {

namespace {

std::vector<RangeAddr> to_ranges(const std::vector<Rect>& rects) {
    std::vector<RangeAddr> out;
    out.reserve(rects.size());
    for (const Rect& r : rects) out.push_back({{r.first_row, r.first_col}, {r.last_row, r.last_col}});
    return out;
}

std::optional<std::string> opt_attr(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? std::optional<std::string>(a->value.str()) : std::nullopt;
}

std::vector<Rect> parse_sqref(std::string_view text) {
    std::vector<Rect> out;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string_view rest = uws_trim_start(text.substr(pos));
        if (rest.empty()) break;
        pos = text.size() - rest.size();
        size_t end = pos;
        // A piece runs up to the next white space character.
        while (end < text.size()) {
            size_t next = end;
            char32_t cp = verdamo_types::utf8_next(text, next);
            if (verdamo_types::is_white_space(cp)) break;
            end = next;
        }
        if (auto r = verdamo_types::parse_range_addr(text.substr(pos, end - pos)))
            out.push_back({r->first.row, r->first.col, r->second.row, r->second.col});
        pos = end;
    }
    return out;
}

std::optional<DataValidationRule> read_rule(std::string_view span) {
    std::optional<DataValidationRule> rule;
    std::string buf;
    int collecting = 0;  // 1: formula1, 2: formula2
    XmlIter it(span);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) {
            if (collecting) buf.append(ev.text.view());
            continue;
        }
        std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if ((ln == "formula1" && collecting == 1) || (ln == "formula2" && collecting == 2)) {
                if (rule) (collecting == 1 ? rule->formula1 : rule->formula2) = buf;
                collecting = 0;
            }
            continue;
        }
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
            r.raw_xml = std::string(span);
            rule = std::move(r);
        } else if (ev.kind == EvKind::Start && (ln == "formula1" || ln == "formula2")) {
            collecting = ln == "formula1" ? 1 : 2;
            buf.clear();
        }
    }
    return rule;
}

}  // namespace

std::vector<DataValidationRule> xlsx_data_validations(std::string_view xml) {
    std::vector<DataValidationRule> out;
    for (const std::string& rec : extract_records(xml, "dataValidations", "dataValidation"))
        if (auto r = read_rule(rec)) out.push_back(std::move(*r));
    return out;
}

std::string build_data_validation_span(const DataValidationRule& r, const std::vector<Rect>& ranges) {
    std::string out = "<dataValidation";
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
    if (!r.formula1 && !r.formula2) return out + "/>";
    out += '>';
    if (r.formula1) out += fmt::format("<formula1>{}</formula1>", xml_escape(*r.formula1));
    if (r.formula2) out += fmt::format("<formula2>{}</formula2>", xml_escape(*r.formula2));
    out += "</dataValidation>";
    return out;
}

std::optional<std::string> data_validations_xml(const std::vector<DataValidationRule>& rules,
                                                std::optional<std::string_view> source) {
    if (rules.empty()) return std::nullopt;
    std::string body;
    for (const DataValidationRule& r : rules) {
        if (r.sqref_changed) {
            body += with_attr(r.raw_xml, "sqref", format_sqref(to_ranges(r.sqref)));
        } else {
            body += r.raw_xml;
        }
    }
    constexpr std::string_view NAME = "<dataValidations";
    std::string_view attrs;
    if (source && source->substr(0, NAME.size()) == NAME) {
        size_t gt = source->find('>');
        if (gt != std::string_view::npos && gt >= NAME.size()) {
            attrs = uws_trim_end(source->substr(NAME.size(), gt - NAME.size()));
            if (!attrs.empty() && attrs.back() == '/') attrs.remove_suffix(1);
        }
    }
    std::string tag = with_attr(std::string(NAME) + std::string(attrs) + "/>", "count", std::to_string(rules.size()));
    if (tag.size() >= 2 && tag.substr(tag.size() - 2) == "/>") tag.resize(tag.size() - 2);
    return tag + ">" + body + "</dataValidations>";
}

}  // namespace reader
