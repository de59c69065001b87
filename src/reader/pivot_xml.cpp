#include "reader/pivot_xml.h"

#include <cmath>

#include "reader/cell_refs.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "types/number.h"

namespace reader {

namespace {

using formula::PivotLine;

// A field position of rowFields or colFields: -2 is the data fields' own
// field, any other negative number is no field.
std::optional<int64_t> field_index(const std::vector<Attr>& attrs) {
    const Attr* a = find_attr(attrs, "x");
    if (!a) return std::nullopt;
    const auto d = verdamo_types::parse_number(a->value.view());
    if (!d || *d != std::trunc(*d) || *d < -2 || *d > 1e9) return std::nullopt;
    return int64_t(*d);
}

PivotLine::Kind line_kind(const std::vector<Attr>& attrs) {
    const Attr* t = find_attr(attrs, "t");
    if (!t || t->value == "data") return PivotLine::Kind::Data;
    if (t->value == "grand") return PivotLine::Kind::Grand;
    if (t->value == "blank") return PivotLine::Kind::Blank;
    return PivotLine::Kind::Subtotal;  // default, sum, countA, avg, max, min, product, count, stdDev...
}

}  // namespace

std::vector<std::string> pivot_cache_field_names(std::string_view xml) {
    std::vector<std::string> out;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if ((ev.kind == EvKind::Start || ev.kind == EvKind::Empty) && local_name(ev.name) == "cacheField") {
            const Attr* n = find_attr(ev.attrs, "name");
            out.push_back(n ? n->value.str() : std::string());
        }
    }
    return out;
}

std::optional<formula::PivotLayout> parse_pivot_table_xml(std::string_view xml,
                                                          const std::vector<std::string>& cache_fields) {
    formula::PivotLayout p;
    bool located = false;
    // A pivot field's own caption, where it has one, stands before its cache name.
    std::vector<std::string> names = cache_fields;
    size_t pivot_field = 0;
    std::vector<int64_t> row_fields, col_fields;
    enum class In { None, RowFields, ColFields, RowItems, ColItems } in = In::None;
    PivotLine* line = nullptr;  // the line whose items are being counted
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) continue;
        const std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if (ln == "rowFields" || ln == "colFields" || ln == "rowItems" || ln == "colItems") in = In::None;
            if (ln == "i") line = nullptr;
            continue;
        }
        const auto& a = ev.attrs;
        const bool empty = ev.kind == EvKind::Empty;
        if (ln == "location") {
            const Attr* ref = find_attr(a, "ref");
            const auto r = ref ? parse_merge_ref(ref->value.view()) : std::nullopt;
            if (!r) return std::nullopt;
            p.location = {r->first.row, r->first.col, r->second.row, r->second.col};
            p.first_header_row = u32_attr(a, "firstHeaderRow").value_or(0);
            p.first_data_row = u32_attr(a, "firstDataRow").value_or(0);
            p.first_data_col = u32_attr(a, "firstDataCol").value_or(0);
            located = true;
        } else if (ln == "pivotField") {
            if (const Attr* n = find_attr(a, "name"); n && pivot_field < names.size()) names[pivot_field] = n->value.str();
            ++pivot_field;
        } else if (ln == "rowFields" || ln == "colFields") {
            if (!empty) in = ln == "rowFields" ? In::RowFields : In::ColFields;
        } else if (ln == "rowItems" || ln == "colItems") {
            if (!empty) in = ln == "rowItems" ? In::RowItems : In::ColItems;
        } else if (ln == "field" && (in == In::RowFields || in == In::ColFields)) {
            const auto x = field_index(a);
            if (!x || *x == -1) return std::nullopt;
            (in == In::RowFields ? row_fields : col_fields).push_back(*x);
        } else if (ln == "i" && (in == In::RowItems || in == In::ColItems)) {
            auto& lines = in == In::RowItems ? p.row_lines : p.col_lines;
            lines.push_back({line_kind(a), u32_attr(a, "r").value_or(0), 0, u32_attr(a, "i").value_or(0)});
            line = empty ? nullptr : &lines.back();
        } else if (ln == "x" && line) {
            ++line->items;
        } else if (ln == "dataField") {
            const Attr* n = find_attr(a, "name");
            p.data_fields.push_back(n ? n->value.str() : std::string());
        }
    }
    if (!located) return std::nullopt;
    auto named = [&](const std::vector<int64_t>& fields, std::vector<std::optional<std::string>>& out) {
        for (int64_t x : fields) {
            if (x == -2) {
                out.emplace_back();
            } else if (uint64_t(x) < names.size()) {
                out.emplace_back(names[size_t(x)]);
            } else {
                return false;
            }
        }
        return true;
    };
    if (!named(row_fields, p.row_fields) || !named(col_fields, p.col_fields)) return std::nullopt;
    return p;
}

}  // namespace reader
