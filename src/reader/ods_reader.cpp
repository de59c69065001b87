#include "reader/ods_reader.h"

#include <optional>
#include <unordered_set>

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "types/unicode.h"

namespace reader {

using verdamo_types::failf;

namespace {

uint32_t count_attr(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    if (!a) return 1;
    auto v = parse_plain_u32(a->value.view());
    return v && *v != 0 ? *v : 1;
}

std::string attr_text(const std::vector<Attr>& attrs, std::string_view name) {
    const Attr* a = find_attr(attrs, name);
    return a ? a->value.str() : std::string();
}

// Positions past the 32-bit range hold nothing; the counters stop there.
uint32_t advance(uint32_t v, uint32_t by) { return by > UINT32_MAX - v ? UINT32_MAX : v + by; }

}  // namespace

void emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& c) {
    if (sheets.empty() || c.row == 0 || c.column == 0 || c.row == UINT32_MAX || c.column == UINT32_MAX) return;
    std::optional<SheetCell> v;
    const std::string& t = c.value_type;
    if (t == "float" || t == "currency" || t == "percentage") {
        v = number_cell(c.value);
    } else if (t == "string") {
        if (!c.text.empty()) v = SheetCell{c.text};
    } else if (t == "boolean") {
        v = SheetCell{c.boolean_value == "true"};
    }
    if (v) sheets.back().cells.insert_or_assign(CellPos{c.row, c.column}, std::move(*v));
}

verdamo_types::Result<std::vector<WorkbookSheet>> ods_parse(std::string_view xml) {
    std::vector<WorkbookSheet> sheets;
    std::unordered_set<std::string> names;
    std::vector<size_t> unnamed;  // sheets whose table had no name, named once all names are known
    bool in_table = false, in_p = false;
    uint32_t row = 0, row_repeat = 1, col = 0, prev_repeat = 1;
    std::optional<OdsCellState> pending;
    std::string para;

    auto start_cell = [&](const Ev& ev, bool covered) {
        if (pending) {
            pending->text.clear();
            emit_ods_cell(sheets, *pending);
            pending.reset();
        }
        uint32_t repeat = count_attr(ev.attrs, "number-columns-repeated");
        OdsCellState c;
        c.value_type = attr_text(ev.attrs, "value-type");
        c.value = attr_text(ev.attrs, "value");
        c.boolean_value = attr_text(ev.attrs, "boolean-value");
        para.clear();
        col = advance(col, prev_repeat);
        c.row = row;
        c.column = col;
        if (!covered && !sheets.empty()) {
            uint32_t cs = count_attr(ev.attrs, "number-columns-spanned");
            uint32_t rs = count_attr(ev.attrs, "number-rows-spanned");
            if ((cs >= 2 || rs >= 2) && row != UINT32_MAX && col != UINT32_MAX)
                sheets.back().merges.push_back({row, col, advance(row, rs - 1), advance(col, cs - 1)});
        }
        prev_repeat = repeat;
        in_p = false;
        if (ev.kind == EvKind::Empty) {
            emit_ods_cell(sheets, c);
        } else {
            pending = std::move(c);
        }
    };

    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        switch (ev.kind) {
        case EvKind::Start:
        case EvKind::Empty: {
            std::string_view ln = local_name(ev.name);
            if (ln == "table") {
                WorkbookSheet s;
                if (const Attr* n = find_attr(ev.attrs, "name")) {
                    s.name = verdamo_types::to_lower(n->value.view());
                    if (!names.insert(s.name).second)
                        return failf("duplicate worksheet name is not allowed: {}", n->value.view());
                } else {
                    unnamed.push_back(sheets.size());
                }
                sheets.push_back(std::move(s));
                row = 0;
                col = 0;
                row_repeat = 1;
                prev_repeat = 1;
                pending.reset();
                in_table = true;
            } else if (ln == "table-row" && in_table) {
                pending.reset();
                row = advance(row, row_repeat);
                row_repeat = count_attr(ev.attrs, "number-rows-repeated");
                col = 0;
                prev_repeat = 1;
            } else if ((ln == "table-cell" || ln == "covered-table-cell") && in_table) {
                start_cell(ev, ln == "covered-table-cell");
            } else if (ln == "p" && in_table) {
                in_p = true;
            }
            break;
        }
        case EvKind::End: {
            std::string_view ln = local_name(ev.name);
            if (ln == "p") {
                in_p = false;
            } else if (ln == "table") {
                in_table = false;
            } else if ((ln == "table-cell" || ln == "covered-table-cell") && in_table) {
                if (pending) {
                    pending->text = para;
                    emit_ods_cell(sheets, *pending);
                    pending.reset();
                }
                in_p = false;
            }
            break;
        }
        case EvKind::Text:
            if (in_table && in_p) para.append(ev.text.view());
            break;
        }
    }
    // Unnamed tables take the first free "sheetN", so no two share a key.
    uint32_t n = 1;
    for (size_t i : unnamed) {
        std::string name;
        do {
            name = "sheet" + std::to_string(n++);
        } while (names.count(name));
        names.insert(name);
        sheets[i].name = std::move(name);
    }
    return sheets;
}

}  // namespace reader
