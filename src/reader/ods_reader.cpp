#include "reader/ods_reader.h"

#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "types/date.h"
#include "types/number.h"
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

// Exactly `n` ASCII digits at `at`, advancing past them.
std::optional<uint32_t> fixed_digits(std::string_view s, size_t& at, size_t n) {
    if (s.size() - at < n) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + uint32_t(c - '0');
    }
    at += n;
    return v;
}

// Digits with an optional fraction ("05", "05.25"), advancing past them.
std::optional<double> decimal_digits(std::string_view s, size_t& at) {
    size_t end = at;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == at || end - at > 15) return std::nullopt;
    if (end < s.size() && s[end] == '.') {
        size_t frac = end + 1;
        end = frac;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        if (end == frac) return std::nullopt;
    }
    auto v = verdamo_types::parse_number(s.substr(at, end - at));
    at = end;
    return v;
}

bool take(std::string_view s, size_t& at, char c) {
    if (at < s.size() && s[at] == c) {
        ++at;
        return true;
    }
    return false;
}

void store_cell(WorkbookSheet& sheet, const OdsCellState& c, SheetCell v, std::string_view format) {
    const CellPos pos{c.row, c.column};
    sheet.cells.insert_or_assign(pos, std::move(v));
    if (format.empty()) {
        sheet.number_formats.erase(pos);
    } else {
        sheet.number_formats.insert_or_assign(pos, std::string(format));
    }
}

}  // namespace

std::optional<OdsTemporal> ods_date_value(std::string_view s) {
    size_t at = 0;
    const auto y = fixed_digits(s, at, 4);
    if (!y || !take(s, at, '-')) return std::nullopt;
    const auto m = fixed_digits(s, at, 2);
    if (!m || !take(s, at, '-')) return std::nullopt;
    const auto d = fixed_digits(s, at, 2);
    if (!d || *m < 1 || *m > 12 || *d < 1 || *d > verdamo_types::days_in_month(*y, *m)) return std::nullopt;
    const int64_t serial = verdamo_types::ymd_to_serial(*y, *m, *d);
    if (serial < 0 || serial > verdamo_types::MAX_DATE_SERIAL) return std::nullopt;
    if (at == s.size()) return OdsTemporal{double(serial), ODS_DATE_FORMAT};
    if (!take(s, at, 'T')) return std::nullopt;
    const auto hh = fixed_digits(s, at, 2);
    if (!hh || !take(s, at, ':')) return std::nullopt;
    const auto mm = fixed_digits(s, at, 2);
    if (!mm || !take(s, at, ':')) return std::nullopt;
    const auto ss = decimal_digits(s, at);
    if (!ss || at != s.size() || *hh > 23 || *mm > 59 || *ss >= 60) return std::nullopt;
    const double seconds = *hh * 3600.0 + *mm * 60.0 + *ss;
    return OdsTemporal{double(serial) + seconds / 86400.0, ODS_DATE_TIME_FORMAT};
}

std::optional<OdsTemporal> ods_time_value(std::string_view s) {
    size_t at = 0;
    const bool negative = take(s, at, '-');
    if (!take(s, at, 'P')) return std::nullopt;
    double days = 0;
    bool any = false;
    if (at < s.size() && s[at] != 'T') {
        const auto d = decimal_digits(s, at);
        if (!d || !take(s, at, 'D')) return std::nullopt;
        days = *d;
        any = true;
    }
    if (take(s, at, 'T')) {
        bool part = false;
        for (const auto& [unit, per_day] : {std::pair{'H', 24.0}, std::pair{'M', 1440.0}, std::pair{'S', 86400.0}}) {
            size_t probe = at;
            const auto v = decimal_digits(s, probe);
            if (!v || !take(s, probe, unit)) continue;
            at = probe;
            days += *v / per_day;
            part = true;
        }
        if (!part) return std::nullopt;
        any = true;
    }
    if (!any || at != s.size()) return std::nullopt;
    return OdsTemporal{negative ? -days : days, std::abs(days) >= 1 ? ODS_DURATION_FORMAT : ODS_TIME_FORMAT};
}

void emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& c) {
    if (sheets.empty() || c.row == 0 || c.column == 0 || c.row == UINT32_MAX || c.column == UINT32_MAX) return;
    WorkbookSheet& sheet = sheets.back();
    const std::string& t = c.value_type;
    if (t == "date" || t == "time") {
        if (auto v = t == "date" ? ods_date_value(c.date_value) : ods_time_value(c.time_value)) {
            auto whole = verdamo_types::whole_to_i64(v->serial);
            return store_cell(sheet, c, whole ? SheetCell{*whole} : SheetCell{v->serial}, v->format);
        }
        // A value that does not read keeps the text the cell shows.
        if (!c.text.empty()) store_cell(sheet, c, SheetCell{c.text}, {});
        return;
    }
    std::optional<SheetCell> v;
    if (t == "float" || t == "currency" || t == "percentage") {
        v = number_cell(c.value);
    } else if (t == "string") {
        if (!c.text.empty()) v = SheetCell{c.text};
    } else if (t == "boolean") {
        v = SheetCell{c.boolean_value == "true"};
    }
    if (v) store_cell(sheet, c, std::move(*v), {});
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
        c.date_value = attr_text(ev.attrs, "date-value");
        c.time_value = attr_text(ev.attrs, "time-value");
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
