/*
 * Reads a sheet's autofilter into an AutoFilterDef and turns one back into XML. On reading,
 * xlsx_autofilter takes the range and passes each filterColumn record to parse_filter_column_xml,
 * which fills the fields and also keeps the record's raw text. On writing, autofilter_xml prefers
 * that raw text, so details that have no field survive, and builds XML from the fields for columns
 * without it. rebuild_autofilter_container then wraps the joined columns in the element's own tag.
 */
#include "reader/autofilter_xml.h"

#include <fmt/core.h>

#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "reader/xml_span.h"
#include "types/number.h"

namespace reader {

namespace {

// A missing attribute equals nothing, so callers set the default by the value they test:
// hiddenButton tested against "1" defaults to false, while showButton tested as not "0" defaults
// to true.
bool attr_equals(const std::vector<Attr>& attrs, std::string_view name, std::string_view value) {
    const Attr* a = find_attr(attrs, name);
    return a && a->value.view() == value;
}

std::optional<int32_t> parse_i32(std::string_view t) {
    bool neg = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        t.remove_prefix(1);
    }
    // Reached after the sign is removed, so a lone "+" or "-" is rejected as well as empty text.
    if (t.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
        // The magnitude may go one past INT32_MAX because -2147483648 needs it; the range check
        // after the sign is applied rejects +2147483648. Stopping here also keeps a long digit run
        // from overflowing v.
        if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

// Gives nullopt when there is no tag, no usable colId or no recognised criterion; xlsx_autofilter
// leaves such records out of its columns.
std::optional<FilterColumn> parse_filter_column_xml(std::string_view span) {
    auto tag = find_next_open_tag(span, 0);
    if (!tag) return std::nullopt;
    std::string_view at = uws_trim_end(tag->attr_text(span));
    // The slash of a self-closing tag is not part of the attributes and is cut off before they are
    // parsed.
    if (!at.empty() && at.back() == '/') at.remove_suffix(1);
    std::vector<Attr> head = parse_attrs(at);
    auto col_id = u32_attr(head, "colId");
    if (!col_id) return std::nullopt;
    FilterColumn fc;
    // The whole record is kept so that autofilter_xml can write an untouched column back as it was
    // read.
    fc.raw_xml = std::string(span);
    fc.col_id = *col_id;
    fc.hidden_button = attr_equals(head, "hiddenButton", "1");
    fc.show_button = !attr_equals(head, "showButton", "0");

    // The walk below collects what it finds, and the criterion is chosen after it, so the order of
    // the child elements does not decide the kind.
    bool blank = false, top10_seen = false, and_ = true, other = false;
    std::vector<std::string> values;
    std::vector<std::pair<std::string, std::string>> customs;
    std::vector<DateGroupItem> items;
    FilterCriteria::Top10 top10;
    XmlIter it(span);
    Ev ev;
    while (it.next_ev(ev)) {
        // Start and empty tags are treated alike, as the data read here is all in attributes.
        if (ev.kind != EvKind::Start && ev.kind != EvKind::Empty) continue;
        std::string_view ln = local_name(ev.name);
        if (ln == "filters") {
            if (attr_equals(ev.attrs, "blank", "1")) blank = true;
        } else if (ln == "filter") {
            if (const Attr* v = find_attr(ev.attrs, "val")) values.push_back(v->value.str());
        } else if (ln == "customFilters") {
            // Without and="1" the two conditions are alternatives, so the initial true holds only
            // if no customFilters element is met.
            and_ = attr_equals(ev.attrs, "and", "1");
        } else if (ln == "customFilter") {
            const Attr* op = find_attr(ev.attrs, "operator");
            const Attr* v = find_attr(ev.attrs, "val");
            // A condition without an operator means "equal", and one without a value compares with
            // the empty string.
            customs.emplace_back(op ? op->value.str() : std::string("equal"), v ? v->value.str() : std::string());
        } else if (ln == "top10") {
            top10_seen = true;
            top10.top = !attr_equals(ev.attrs, "top", "0");
            top10.percent = attr_equals(ev.attrs, "percent", "1");
            const Attr* v = find_attr(ev.attrs, "val");
            // A missing or unreadable count becomes 0 and does not reject the column.
            top10.val = v ? verdamo_types::parse_number(v->value.view()).value_or(0) : 0;
        } else if (ln == "dateGroupItem") {
            DateGroupItem item;
            if (const Attr* y = find_attr(ev.attrs, "year")) item.year = parse_i32(y->value.view());
            item.month = u32_attr(ev.attrs, "month");
            item.day = u32_attr(ev.attrs, "day");
            item.hour = u32_attr(ev.attrs, "hour");
            item.minute = u32_attr(ev.attrs, "minute");
            item.second = u32_attr(ev.attrs, "second");
            if (const Attr* g = find_attr(ev.attrs, "dateTimeGrouping")) item.grouping = g->value.str();
            items.push_back(std::move(item));
        } else if (ln == "iconFilter" || ln == "colorFilter" || ln == "dynamicFilter") {
            // These kinds have no fields of their own. The flag keeps the column in the model as
            // Other, with its details in raw_xml.
            other = true;
        }
    }
    // The criterion holds one kind, so the first match in this order wins. For example, a filters
    // element with both date groups and plain values becomes DateGroup, and the plain values
    // remain in raw_xml alone.
    if (top10_seen) {
        fc.criteria.criteria = top10;
    } else if (!customs.empty()) {
        FilterCriteria::Custom c;
        c.operator_ = customs[0].first;
        c.value = customs[0].second;
        // The fields have room for two conditions; operator2 and value2 stay unset when there is
        // one.
        if (customs.size() > 1) {
            c.operator2 = customs[1].first;
            c.value2 = customs[1].second;
        }
        c.and_ = and_;
        fc.criteria.criteria = std::move(c);
    } else if (!items.empty()) {
        fc.criteria.criteria = FilterCriteria::DateGroup{std::move(items)};
    } else if (blank) {
        fc.criteria.criteria = FilterCriteria::Blank{};
    } else if (!values.empty()) {
        fc.criteria.criteria = FilterCriteria::Values{std::move(values)};
    } else if (other) {
        fc.criteria.criteria = FilterCriteria::Other{};
    } else {
        return std::nullopt;
    }
    return fc;
}

std::optional<AutoFilterDef> xlsx_autofilter(std::string_view xml) {
    auto span = extract_raw_element(xml, "autoFilter");
    if (!span) return std::nullopt;
    auto ref = span_attr_str(*span, "ref");
    if (!ref) return std::nullopt;
    // The range must have two plain corners: A1:D20 becomes rows 1 to 20 and columns 1 to 4.
    // Without a readable range there is no filter at all.
    auto r = parse_merge_ref(*ref);
    if (!r) return std::nullopt;
    AutoFilterDef def;
    def.ref = Rect{r->first.row, r->first.col, r->second.row, r->second.col};
    // A record that cannot be read is skipped without failing the other columns.
    for (const std::string& rec : extract_records(*span, "autoFilter", "filterColumn"))
        if (auto fc = parse_filter_column_xml(rec)) def.columns.push_back(std::move(*fc));
    return def;
}

std::string build_filter_column_xml(const FilterColumn& c) {
    std::string out = fmt::format("<filterColumn colId=\"{}\"", c.col_id);
    // The button flags are written when they differ from the defaults that parse_filter_column_xml
    // assumes, so both sides must change together.
    if (c.hidden_button) out += " hiddenButton=\"1\"";
    if (!c.show_button) out += " showButton=\"0\"";
    out += '>';
    // Each branch writes the form that the parser reads back into the same kind. Other has no
    // branch and gives an element without a child, but a column that was read carries raw_xml and
    // does not come here from autofilter_xml.
    const auto& crit = c.criteria.criteria;
    if (const auto* v = std::get_if<FilterCriteria::Values>(&crit)) {
        out += "<filters>";
        // Filter values are free text, so a quote or ampersand in them would break the attribute
        // unless escaped.
        for (const std::string& s : v->values) out += fmt::format("<filter val=\"{}\"/>", xml_escape(s));
        out += "</filters>";
    } else if (const auto* cu = std::get_if<FilterCriteria::Custom>(&crit)) {
        out += fmt::format("<customFilters and=\"{}\">", cu->and_ ? "1" : "0");
        out += fmt::format("<customFilter operator=\"{}\" val=\"{}\"/>", xml_escape(cu->operator_),
                           xml_escape(cu->value));
        // The second condition needs both its operator and its value; with one of them unset it is
        // left out.
        if (cu->operator2 && cu->value2)
            out += fmt::format("<customFilter operator=\"{}\" val=\"{}\"/>", xml_escape(*cu->operator2),
                               xml_escape(*cu->value2));
        out += "</customFilters>";
    } else if (std::holds_alternative<FilterCriteria::Blank>(crit)) {
        out += "<filters blank=\"1\"/>";
    } else if (const auto* t = std::get_if<FilterCriteria::Top10>(&crit)) {
        out += fmt::format("<top10 top=\"{}\" percent=\"{}\" val=\"{}\"/>", t->top ? "1" : "0",
                           t->percent ? "1" : "0", verdamo_types::format_number(t->val));
    } else if (const auto* d = std::get_if<FilterCriteria::DateGroup>(&crit)) {
        out += "<filters calendarType=\"gregorian\">";
        for (const DateGroupItem& i : d->items) {
            out += "<dateGroupItem";
            // Only the parts that are set are written, so a group for March 2024 has a year and a
            // month and no day or time.
            if (i.year) out += fmt::format(" year=\"{}\"", *i.year);
            if (i.month) out += fmt::format(" month=\"{}\"", *i.month);
            if (i.day) out += fmt::format(" day=\"{}\"", *i.day);
            if (i.hour) out += fmt::format(" hour=\"{}\"", *i.hour);
            if (i.minute) out += fmt::format(" minute=\"{}\"", *i.minute);
            if (i.second) out += fmt::format(" second=\"{}\"", *i.second);
            out += fmt::format(" dateTimeGrouping=\"{}\"/>", xml_escape(i.grouping));
        }
        out += "</filters>";
    }
    out += "</filterColumn>";
    return out;
}

std::string rebuild_autofilter_container(std::optional<std::string_view> source, std::string_view range,
                                         std::string_view columns_xml) {
    constexpr std::string_view NAME = "<autoFilter";
    std::string_view attrs;
    // Without a source, or with one that starts differently, attrs stays empty and the element
    // gets just its ref.
    if (source && source->substr(0, NAME.size()) == NAME) {
        size_t gt = source->find('>');
        if (gt != std::string_view::npos && gt >= NAME.size()) {
            attrs = uws_trim_end(source->substr(NAME.size(), gt - NAME.size()));
            if (!attrs.empty() && attrs.back() == '/') attrs.remove_suffix(1);
        }
    }
    // The tag is closed at once so that with_attr works on a complete element. The closing is then
    // taken off again, because whether the element has children is decided below.
    std::string tag = with_attr(std::string(NAME) + std::string(attrs) + "/>", "ref", range);
    std::string_view t = uws_trim_end(tag);
    if (t.size() >= 2 && t.substr(t.size() - 2) == "/>") t.remove_suffix(2);
    std::string out(t);
    // No columns gives a self-closing element; otherwise the columns go between a start and an end
    // tag.
    if (columns_xml.empty()) {
        out += "/>";
    } else {
        out += '>';
        out += columns_xml;
        out += "</autoFilter>";
    }
    return out;
}

std::string autofilter_xml(const AutoFilterDef& filter, std::optional<std::string_view> source_span) {
    std::string cols;
    for (const FilterColumn& c : filter.columns) {
        // While raw_xml is set, a change to any field other than col_id does not reach the output.
        // Code that edits a criterion must reset raw_xml so that the column is built from its
        // fields.
        if (!c.raw_xml) {
            cols += build_filter_column_xml(c);
        } else if (c.col_id_changed) {
            // The raw text still carries the old colId, so that one attribute is replaced and the
            // rest stays as read.
            cols += with_attr(*c.raw_xml, "colId", std::to_string(c.col_id));
        } else {
            cols += *c.raw_xml;
        }
    }
    // The range comes from the model, so a filter that has moved overrides the ref in its source
    // tag.
    return rebuild_autofilter_container(source_span, merge_rect_to_a1(filter.ref), cols);
}

}  // namespace reader
