#include "reader/ods_reader.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "formula/odf_formula.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/text_scan.h"
#include "reader/ods_namespaces.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/worksheet_rules.h"
#include "reader/xlsx_package.h"
#include "reader/xml_limits.h"
#include "reader/xml_iter.h"
#include "types/date.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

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

std::optional<bool> ods_null_date_is_1904(std::string_view s) {
    for (const auto& [day, is_1904] : {std::pair{std::string_view("1899-12-30"), false},
                                       std::pair{std::string_view("1904-01-01"), true}}) {
        if (!s.starts_with(day)) continue;
        if (s.size() == day.size()) return is_1904;
        // A time of day, read on a day the reader takes: midnight only.
        const auto t = ods_date_value(std::string("2000-01-01") + std::string(s.substr(day.size())));
        if (t && t->serial == std::floor(t->serial)) return is_1904;
    }
    return std::nullopt;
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

namespace {

// A formula's cached error: the office suite types it so, or (before it did)
// wrote it as a formula's empty string result that shows an error literal.
// Its own errors ("Err:502") read as #VALUE!, as it exports them.
std::optional<SheetCell> ods_error_value(const OdsCellState& c) {
    const bool typed = c.calc_value_type == "error";
    if (!typed && (c.formula.empty() || c.value_type != "string" || !c.string_value || !c.string_value->empty()))
        return std::nullopt;
    if (auto e = verdamo_types::error_from_str(c.text)) return SheetCell{*e};
    if (typed) return SheetCell{verdamo_types::ExcelError::Value};
    return std::nullopt;
}

// The value a finished cell stores, with the format a date or time brings.
std::optional<std::pair<SheetCell, std::string_view>> ods_cell_value(const OdsCellState& c) {
    if (auto e = ods_error_value(c)) return std::pair{std::move(*e), std::string_view()};
    const std::string& t = c.value_type;
    if (t == "date" || t == "time") {
        auto v = t == "date" ? ods_date_value(c.date_value) : ods_time_value(c.time_value);
        // A 1904 document counts its days from 1904-01-01 and has none before.
        if (v && t == "date" && c.date1904) {
            v->serial -= double(verdamo_types::DAYS_1900_TO_1904);
            if (v->serial < 0) v.reset();
        }
        if (v) {
            auto whole = verdamo_types::whole_to_i64(v->serial);
            return std::pair{whole ? SheetCell{*whole} : SheetCell{v->serial}, v->format};
        }
        // A value that does not read keeps the text the cell shows.
        if (!c.text.empty()) return std::pair{SheetCell{c.text}, std::string_view()};
        return std::nullopt;
    }
    std::optional<SheetCell> v;
    if (t == "float" || t == "currency" || t == "percentage") {
        v = number_cell(c.value);
    } else if (t == "string") {
        // A formula's text result is its string-value; the paragraphs are how
        // it shows. An empty text is a text too.
        v = SheetCell{c.string_value ? *c.string_value : c.text};
    } else if (t == "boolean") {
        v = SheetCell{c.boolean_value == "true"};
    } else if (t.empty() && !c.formula.empty() && c.has_paragraph) {
        // A formula whose result is the empty text carries no value type and
        // an empty paragraph; one without a paragraph has no cached result
        // (an uncached formula saved as such), and reads as empty.
        v = SheetCell{std::string()};
    }
    if (!v) return std::nullopt;
    return std::pair{std::move(*v), std::string_view()};
}

// A cell's formula as the model holds it: its A1 text when the model's
// syntax holds it, and the file's text kept beside it when the model cannot
// hold it, or would write its sheets otherwise. `links` are the other files
// whose cached sheets its references may read.
struct OdsFormula {
    std::optional<std::string> a1, kept;
    // Every sheet it names is marked absolute: written back so while its formula stays.
    bool absolute_sheets = false;
};

OdsFormula ods_formula(const std::string& text, const formula::ExternalBooks* links) {
    OdsFormula f;
    f.a1 = formula::odf_to_a1(text, links);
    if (!f.a1) {
        f.kept = text;
        return f;
    }
    // The model writes a sheet relative: a formula that marks its sheets
    // absolute goes back so while its formula stays.
    switch (formula::odf_sheet_marks(text)) {
        case formula::OdfSheetMarks::NoSheets: break;
        case formula::OdfSheetMarks::AllAbsolute: f.absolute_sheets = true; break;
        case formula::OdfSheetMarks::Other: f.kept = text; break;
    }
    return f;
}

}  // namespace

Status emit_ods_cell(std::vector<WorkbookSheet>& sheets, const OdsCellState& c, ReadBudget* budget) {
    if (sheets.empty() || c.row == 0 || c.column == 0) return {};
    auto value = ods_cell_value(c);
    // A formula the model's syntax holds is stored with its last result; one
    // it cannot hold is kept as written beside the value.
    OdsFormula f;
    if (!c.formula.empty()) f = ods_formula(c.formula, nullptr);
    const std::optional<std::string>& a1 = f.a1;
    const std::optional<std::string>& kept = f.kept;
    const bool absolute_sheets = f.absolute_sheets;
    if (!value && !a1 && !kept) return {};
    WorkbookSheet& sheet = sheets.back();
    // A repeated value is that many cells: each is in the grid and counted
    // against the sheet's cell limit and the work budget before any is stored.
    const uint64_t rows = std::max<uint32_t>(c.rows, 1), columns = std::max<uint32_t>(c.columns, 1);
    const uint64_t last_row = c.row + rows - 1, last_col = c.column + columns - 1;
    if (last_row > verdamo_types::MAX_ROWS || last_col > verdamo_types::MAX_COLS)
        return check_cell_in_grid(uint32_t(std::min<uint64_t>(last_row, UINT32_MAX)),
                                  uint32_t(std::min<uint64_t>(last_col, UINT32_MAX)), sheet.name);
    const uint64_t count = rows * columns;
    if (sheet.cells.size() + count > MAX_SHEET_CELLS)
        return validate_sheet_model(sheet.name, sheet.cells.size() + count, sheet.merges.size());
    if (count > 1 && budget) {
        // Each copy costs a unit and its text's bytes, so a long text repeated
        // far runs into the budget instead of exhausting memory.
        const auto* text = value ? std::get_if<std::string>(&value->first.value) : nullptr;
        const uint64_t each = 1 + (text ? text->size() : 0);
        const uint64_t copies = count - 1;
        VD_CHECK(budget->charge(copies > UINT64_MAX / each ? UINT64_MAX : copies * each, "content.xml"));
    }
    // An array formula fills its range from its first cell.
    std::optional<Rect> matrix;
    if ((a1 || kept) && count == 1 && c.matrix_rows && c.matrix_columns) {
        const uint64_t r1 = c.row + uint64_t(c.matrix_rows) - 1, c1 = c.column + uint64_t(c.matrix_columns) - 1;
        if (r1 <= verdamo_types::MAX_ROWS && c1 <= verdamo_types::MAX_COLS)
            matrix = Rect{c.row, c.column, uint32_t(r1), uint32_t(c1)};
    }
    // Only a dynamic-array formula whose spill found no room shows #SPILL!:
    // it stays one, over its own cell until it finds room, so the next
    // recalculation tries to spill it again.
    const bool blocked_spill = a1 && count == 1 && value && value->first.kind() == SheetCell::Kind::Error &&
                               std::get<verdamo_types::ExcelError>(value->first.value) ==
                                   verdamo_types::ExcelError::Spill;
    if (blocked_spill) matrix = Rect{c.row, c.column, c.row, c.column};
    for (uint64_t r = c.row; r <= last_row; ++r)
        for (uint64_t col = c.column; col <= last_col; ++col) {
            const CellPos pos{uint32_t(r), uint32_t(col)};
            if (matrix) {
                sheet.array_formulas.insert_or_assign(pos, *matrix);
            } else {
                sheet.array_formulas.erase(pos);
            }
            if (blocked_spill) {
                sheet.dynamic_array_formulas.insert(pos);
            } else {
                sheet.dynamic_array_formulas.erase(pos);
            }
            if (value) {
                sheet.cells.insert_or_assign(pos, value->first);
            } else {
                sheet.cells.erase(pos);
            }
            if (!value || value->second.empty()) {
                sheet.number_formats.erase(pos);
            } else {
                sheet.number_formats.insert_or_assign(pos, std::string(value->second));
            }
            if (a1) {
                sheet.formulas.insert_or_assign(pos, *a1);
            } else {
                sheet.formulas.erase(pos);
            }
            if (kept) {
                sheet.odf_formulas.insert_or_assign(pos, *kept);
            } else {
                sheet.odf_formulas.erase(pos);
            }
            if (absolute_sheets) sheet.odf_absolute_sheets.push_back(pos);
        }
    return {};
}

namespace {

// A named range or named expression as the model holds a name, or none when
// its definition does not translate. Relative parts count from the base
// cell in the file and from A1 in the model; they wrap around the grid.
std::optional<std::string> ods_name_text(std::string_view local, const std::vector<Attr>& attrs) {
    std::optional<std::string> text;
    if (local == "named-range") {
        text = formula::odf_range_address_to_a1(attr_text(attrs, "cell-range-address"));
    } else {
        text = formula::odf_expression_to_a1(attr_text(attrs, "expression"));
    }
    if (!text) return std::nullopt;
    if (const Attr* base = find_attr(attrs, "base-cell-address")) {
        const auto cell = formula::odf_base_cell(base->value.view());
        if (cell && (cell->first != 1 || cell->second != 1)) {
            auto moved = formula::rewrite::copy_references(*text, 1 - int64_t(cell->first), 1 - int64_t(cell->second),
                                                           true);
            if (!moved.ok()) return std::nullopt;
            if (moved->status == formula::rewrite::Rewrite::Status::Rewritten) text = std::move(moved->text);
        }
    }
    return text;
}

// A range's address as the model's absolute text of it ("Data.B1:Data.C3"
// is Data!$B$1:$C$3): database and label ranges name fixed cells. Empty when
// it does not read as one range of one sheet.
std::string ods_fixed_range(std::string_view address) {
    const auto a1 = formula::odf_range_address_to_a1(address);
    if (!a1) return {};
    auto parsed = formula::parser::parse_with_refs(*a1);
    if (!parsed.ok() || parsed->refs.size() != 1) return {};
    const formula::parser::RefOccurrence& r = parsed->refs.front();
    if (!r.sheet || r.sheet->is_span() || r.sheet->other_book() || r.spilled ||
        r.shape != formula::ast::RangeShape::Cells)
        return {};
    std::string out = formula::rewrite::format_sheet_qualifier(r.sheet->name) + "!" +
                      formula::rewrite::format_cell_ref(r.start_col, r.start_row, true, true);
    if (r.is_range()) out += ":" + formula::rewrite::format_cell_ref(r.end_col, r.end_row, true, true);
    return out;
}

// A table that caches another file's sheet is named after both:
// 'file:///x/base.ods'#Sheet1 is (file:///x/base.ods, Sheet1).
std::optional<std::pair<std::string, std::string>> external_table_name(std::string_view name) {
    if (!name.starts_with('\'')) return std::nullopt;
    const size_t close = formula::skip_quoted(name, 0);
    if (close == std::string_view::npos || close + 1 >= name.size() || name[close] != '#') return std::nullopt;
    std::string url;
    for (size_t i = 1; i + 1 < close; ++i) {
        url += name[i];
        if (name[i] == '\'') ++i;
    }
    if (url.empty()) return std::nullopt;
    return std::pair{std::move(url), std::string(name.substr(close + 1))};
}

bool in_xml_name(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/' && c != '>' && c != '=' && c != '"' &&
           c != '\'';
}

// The prefixes of the element and attribute names in the XML text `x`
// (quoted values and character data skipped).
std::vector<std::string_view> name_prefixes(std::string_view x) {
    std::vector<std::string_view> out;
    auto add = [&](std::string_view name) {
        const size_t colon = name.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view p = name.substr(0, colon);
        if (p != "xmlns" && p != "xml" && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i)) {
        ++i;
        if (i < x.size() && (x[i] == '!' || x[i] == '?')) continue;
        while (i < x.size() && x[i] != '>') {
            if (x[i] == '"' || x[i] == '\'') {
                const size_t close = x.find(x[i], i + 1);
                if (close == std::string_view::npos) return out;
                i = close + 1;
            } else if (in_xml_name(x[i])) {
                size_t end = i;
                while (end < x.size() && in_xml_name(x[end])) ++end;
                add(x.substr(i, end - i));
                i = end;
            } else {
                ++i;
            }
        }
    }
    return out;
}

// `element` as the file wrote it, declaring on its first tag each prefix it
// uses that the document bound (`declared`: prefix, namespace) and an .ods
// save does not: written back into a document of the save's own
// declarations, it reads as it did.
std::string self_declared(std::string element, const std::vector<std::pair<std::string, std::string>>& declared) {
    std::string declarations;
    for (const std::string_view p : name_prefixes(element)) {
        const auto d = std::find_if(declared.begin(), declared.end(), [&](const auto& n) { return n.first == p; });
        if (d == declared.end()) continue;
        const bool written = std::any_of(ODS_WRITTEN_NAMESPACES.begin(), ODS_WRITTEN_NAMESPACES.end(),
                                         [&](const auto& n) { return n.first == p; });
        if (written || element.find("xmlns:" + d->first + "=") != std::string::npos) continue;
        declarations += " xmlns:" + d->first + "=\"" + xml_escape(d->second) + "\"";
    }
    if (declarations.empty()) return element;
    size_t at = 1;
    while (at < element.size() && in_xml_name(element[at])) ++at;
    element.insert(at, declarations);
    return element;
}

// A formula's text whose grammar prefix the document bound to a namespace
// that an .ods save binds to another prefix ("ofx:=" for the current
// syntax): with the save's prefix, which the model reads and the save
// declares.
std::string with_written_prefix(std::string text, const std::vector<std::pair<std::string, std::string>>& declared) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return text;
    const std::string_view p(text.data(), colon);
    auto written = [](auto pred) { return std::find_if(ODS_WRITTEN_NAMESPACES.begin(), ODS_WRITTEN_NAMESPACES.end(), pred); };
    if (written([&](const auto& n) { return n.first == p; }) != ODS_WRITTEN_NAMESPACES.end()) return text;
    const auto d = std::find_if(declared.begin(), declared.end(), [&](const auto& n) { return n.first == p; });
    if (d == declared.end()) return text;
    const auto w = written([&](const auto& n) { return n.second == d->second; });
    if (w != ODS_WRITTEN_NAMESPACES.end()) text.replace(0, colon, w->first);
    return text;
}

// Where a table's cached cells came from: its place among the sheets read,
// the other file and its sheet, and the table's source element.
struct CachedTable {
    size_t sheet;
    std::string url, sheet_name, source;
};

// The tables that cache other files are taken out of `sheets` into `doc`'s
// external books, one per file; the names of the sheets left keep their
// tables' places. The references into those files the model could not read
// while the files were unknown read now as its links to them ([1]Sheet1!A1).
void take_external_tables(std::vector<WorkbookSheet>& sheets, std::vector<CachedTable>& caches, OdsDocument* doc) {
    formula::ExternalBooks books;
    std::vector<OdsExternalTable> tables;
    std::vector<bool> cache(sheets.size(), false);
    for (CachedTable& c : caches) {
        cache[c.sheet] = true;
        WorkbookSheet& s = sheets[c.sheet];
        auto book = std::find_if(books.books.begin(), books.books.end(),
                                 [&](const formula::ExternalBook& b) { return b.target == c.url; });
        if (book == books.books.end()) {
            books.books.emplace_back().target = c.url;
            book = books.books.end() - 1;
        }
        formula::ExternalSheet cached{c.sheet_name, formula::CellMap()};
        for (auto& [pos, v] : s.cells)
            cached.cells->set(pos.first, pos.second, verdamo_types::CellContent{cell_variant(std::move(v)), std::nullopt});
        book->sheets.push_back(std::move(cached));
        tables.push_back(OdsExternalTable{std::move(s.name), uint32_t(book - books.books.begin()) + 1, c.sheet_name,
                                          std::move(c.source)});
    }
    std::vector<std::optional<uint64_t>> place(sheets.size());
    std::vector<WorkbookSheet> kept;
    for (size_t i = 0; i < sheets.size(); ++i) {
        if (cache[i]) continue;
        place[i] = kept.size();
        kept.push_back(std::move(sheets[i]));
    }
    sheets = std::move(kept);
    if (!doc) return;
    auto moved = [&](std::optional<uint64_t>& scope) {
        if (!scope) return true;
        if (*scope >= place.size() || !place[*scope]) return false;  // a cache's own name goes with it
        scope = place[*scope];
        return true;
    };
    std::erase_if(doc->names, [&](XlsxDefinedName& n) { return !moved(n.local_sheet_id); });
    std::erase_if(doc->kept_names, [&](OdfKeptName& n) { return !moved(n.local_sheet_id); });
    if (!doc->external) return;
    for (WorkbookSheet& s : sheets) {
        for (auto it = s.odf_formulas.begin(); it != s.odf_formulas.end();) {
            const auto& [pos, text] = *it;
            if (s.formulas.find(pos) != s.formulas.end() || text.find("'#") == std::string::npos) {
                ++it;
                continue;
            }
            OdsFormula f = ods_formula(text, &books);
            if (!f.a1) {
                ++it;
                continue;
            }
            s.formulas.insert_or_assign(pos, std::move(*f.a1));
            if (f.absolute_sheets) s.odf_absolute_sheets.push_back(pos);
            it = f.kept ? std::next(it) : s.odf_formulas.erase(it);
        }
    }
    doc->external_books = std::move(books);
    doc->external_tables = std::move(tables);
}

}  // namespace

verdamo_types::Result<std::vector<WorkbookSheet>> ods_parse(std::string_view xml, ReadBudget* budget,
                                                            OdsDocument* doc) {
    std::vector<WorkbookSheet> sheets;
    bool dates_1904 = false;
    verdamo_types::TextSet sheet_keys;
    std::vector<size_t> unnamed;  // sheets whose table had no name, named once all names are known
    size_t tables = 0;            // past the sheet limit they are only counted
    bool in_table = false;
    uint32_t table_level = 0;  // the element level of the table being read
    uint32_t row = 0, row_repeat = 1, col = 0, prev_repeat = 1;
    std::optional<OdsCellState> pending;
    // The cell's text is its own paragraphs (children of the cell element,
    // not those of an annotation or a drawing), joined by line feeds; notes
    // inside a paragraph are no part of it. Depths are element levels.
    std::string para;
    uint32_t depth = 0, cell_depth = 0, para_depth = 0, skip_depth = 0;
    size_t paragraphs = 0;
    uint64_t spaces = 0;  // bytes that space elements expanded to, over the document
    const bool polling = budget && budget->watched();
    std::vector<CachedTable> caches;
    // An element whose text goes back into the file as written, taken from
    // its start tag to its end tag: a database range, a label range, a
    // cache's source.
    enum class Keep : uint8_t { Database, Label, Source };
    struct Kept {
        Keep what;
        const char* from;
        uint32_t depth;
        std::vector<Attr> attrs;
    };
    std::optional<Kept> keeping;
    // The prefixes the document and its body bind: a kept element declares
    // those it uses that a save binds otherwise.
    std::vector<std::pair<std::string, std::string>> declared;
    auto name_count = [&] {
        return doc ? doc->names.size() + doc->kept_names.size() + doc->database_ranges.size() : 0;
    };

    // The element `k` as written, to the end of the tag just read.
    auto kept_element = [&](const Kept& k, const XmlIter& at) {
        return self_declared(std::string(k.from, size_t(at.rest().data() - k.from)), declared);
    };
    auto take_kept = [&](const Kept& k, std::string element) -> Status {
        if (k.what == Keep::Source) {
            // A table's first source says what it caches.
            if (!caches.empty() && caches.back().sheet + 1 == sheets.size()) return {};
            const auto ext = sheets.empty() ? std::nullopt : external_table_name(sheets.back().name);
            if (ext) caches.push_back(CachedTable{sheets.size() - 1, ext->first, ext->second, std::move(element)});
            return {};
        }
        if (k.what == Keep::Label) {
            doc->label_ranges.push_back(OdsLabelRange{ods_fixed_range(attr_text(k.attrs, "label-cell-range-address")),
                                                      ods_fixed_range(attr_text(k.attrs, "data-cell-range-address")),
                                                      std::move(element)});
            return {};
        }
        const Attr* name = find_attr(k.attrs, "name");
        if (!name) return {};
        if (name_count() >= MAX_DEFINED_NAMES)
            return failf(limits::DEFINED_NAMES.message, MAX_DEFINED_NAMES, MAX_DEFINED_NAMES);
        if (element.size() > MAX_DEFINED_NAME_FORMULA_BYTES)
            return failf(limits::DEFINED_NAME_FORMULA_BYTES.message, MAX_DEFINED_NAME_FORMULA_BYTES,
                         MAX_DEFINED_NAME_FORMULA_BYTES);
        OdsDatabaseRange r{name->value.str(), ods_fixed_range(attr_text(k.attrs, "target-range-address")),
                           std::move(element)};
        // Formulas name it, unless a named range of the document has the
        // name: that one is found first. The office suite keeps its filters
        // in ranges of no name.
        r.named = !r.name.starts_with("__Anonymous_Sheet_DB__") && !r.range.empty() &&
                  std::none_of(doc->names.begin(), doc->names.end(), [&](const XlsxDefinedName& n) {
                      return !n.local_sheet_id && verdamo_types::ascii_iequals(n.name, r.name);
                  });
        if (r.named) doc->names.push_back(XlsxDefinedName{r.name, std::nullopt, r.range});
        doc->database_ranges.push_back(std::move(r));
        return {};
    };

    auto flush = [&](bool with_text) -> Status {
        cell_depth = para_depth = skip_depth = 0;
        if (!pending) return {};
        pending->text = with_text ? para : std::string();
        pending->has_paragraph = with_text && paragraphs > 0;
        Status s = emit_ods_cell(sheets, *pending, budget);
        pending.reset();
        return s;
    };

    auto start_cell = [&](const Ev& ev, bool covered) -> Status {
        VD_CHECK(flush(false));
        uint32_t repeat = count_attr(ev.attrs, "number-columns-repeated");
        OdsCellState c;
        // The office's own value type sits beside the standard one under the same local name.
        for (const Attr& a : ev.attrs) {
            if (local_name(a.name) != "value-type") continue;
            (a.name.starts_with("calcext:") ? c.calc_value_type : c.value_type) = a.value.str();
        }
        c.value = attr_text(ev.attrs, "value");
        c.boolean_value = attr_text(ev.attrs, "boolean-value");
        c.date_value = attr_text(ev.attrs, "date-value");
        c.time_value = attr_text(ev.attrs, "time-value");
        if (const Attr* a = find_attr(ev.attrs, "string-value")) c.string_value = a->value.str();
        c.formula = with_written_prefix(attr_text(ev.attrs, "formula"), declared);
        c.date1904 = dates_1904;
        if (!covered) {
            if (find_attr(ev.attrs, "number-matrix-rows-spanned") || find_attr(ev.attrs, "number-matrix-columns-spanned")) {
                c.matrix_rows = count_attr(ev.attrs, "number-matrix-rows-spanned");
                c.matrix_columns = count_attr(ev.attrs, "number-matrix-columns-spanned");
            }
        }
        para.clear();
        paragraphs = 0;
        col = advance(col, prev_repeat);
        c.row = row;
        c.column = col;
        c.rows = row_repeat;
        c.columns = repeat;
        if (!covered && !sheets.empty()) {
            uint32_t cs = count_attr(ev.attrs, "number-columns-spanned");
            uint32_t rs = count_attr(ev.attrs, "number-rows-spanned");
            if ((cs >= 2 || rs >= 2) && row != UINT32_MAX && col != UINT32_MAX) {
                sheets.back().merges.push_back({row, col, advance(row, rs - 1), advance(col, cs - 1)});
                if (sheets.back().merges.size() > MAX_SHEET_MERGES)
                    return validate_sheet_model(sheets.back().name, sheets.back().cells.size(),
                                                sheets.back().merges.size());
            }
        }
        prev_repeat = repeat;
        pending = std::move(c);
        if (ev.kind == EvKind::Empty) return flush(false);
        cell_depth = depth;
        return {};
    };

    // Inside a cell paragraph: space, tab and line-break elements.
    auto inline_element = [&](std::string_view ln, const Ev& ev) -> Status {
        if (ln == "s") {
            const uint32_t n = count_attr(ev.attrs, "c");
            spaces += n;
            if (spaces > limits::ODS_SPACE_BYTES.value)
                return failf(limits::ODS_SPACE_BYTES.message, limits::ODS_SPACE_BYTES.value);
            para.append(n, ' ');
        } else if (ln == "tab") {
            para += '\t';
        } else if (ln == "line-break") {
            para += '\n';
        } else if (ln == "note" || ln == "annotation") {
            if (ev.kind == EvKind::Start) skip_depth = depth;
        }
        return {};
    };

    auto open_paragraph = [&] {
        if (paragraphs++ > 0) para += '\n';
    };

    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (polling) VD_CHECK(budget->check());
        switch (ev.kind) {
        case EvKind::Start:
        case EvKind::Empty: {
            if (ev.kind == EvKind::Start) ++depth;
            const uint32_t level = ev.kind == EvKind::Start ? depth : depth + 1;
            std::string_view ln = local_name(ev.name);
            if (level <= 3)
                for (const Attr& a : ev.attrs)
                    if (a.name.starts_with("xmlns:")) declared.emplace_back(a.name.substr(6), a.value.str());
            if (para_depth) {
                if (!skip_depth) VD_CHECK(inline_element(ln, ev));
            } else if (ln == "table") {
                pending.reset();
                cell_depth = 0;
                in_table = false;
                if (++tables > MAX_WORKBOOK_SHEETS) break;
                WorkbookSheet s;
                if (const Attr* n = find_attr(ev.attrs, "name")) {
                    s.name = n->value.str();
                    if (!sheet_keys.insert(verdamo_types::sheet_key(s.name)).second)
                        return failf("duplicate worksheet name is not allowed: {}", s.name);
                } else {
                    unnamed.push_back(sheets.size());
                }
                sheets.push_back(std::move(s));
                row = 0;
                col = 0;
                row_repeat = 1;
                prev_repeat = 1;
                in_table = true;
                table_level = level;
            } else if (ln == "table-source" && in_table && level == table_level + 1 && !cell_depth) {
                Kept k{Keep::Source, ev.name.data() - 1, depth, {}};
                if (ev.kind == EvKind::Empty) {
                    VD_CHECK(take_kept(k, kept_element(k, it)));
                } else {
                    keeping = std::move(k);
                }
            } else if ((ln == "database-range" || ln == "label-range") && doc && !in_table && !cell_depth &&
                       !keeping) {
                Kept k{ln == "label-range" ? Keep::Label : Keep::Database, ev.name.data() - 1, depth, ev.attrs};
                if (ev.kind == EvKind::Empty) {
                    VD_CHECK(take_kept(k, kept_element(k, it)));
                } else {
                    keeping = std::move(k);
                }
            } else if (ln == "table-row" && in_table) {
                pending.reset();
                cell_depth = 0;
                row = advance(row, row_repeat);
                row_repeat = count_attr(ev.attrs, "number-rows-repeated");
                col = 0;
                prev_repeat = 1;
            } else if ((ln == "table-cell" || ln == "covered-table-cell") && in_table) {
                VD_CHECK(start_cell(ev, ln == "covered-table-cell"));
            } else if (ln == "null-date" && !cell_depth) {
                // No date-value: the default, 1899-12-30.
                const Attr* day = find_attr(ev.attrs, "date-value");
                const auto is_1904 = day ? ods_null_date_is_1904(day->value.view()) : std::optional<bool>(false);
                if (!is_1904)
                    return failf("content.xml: the null date \"{}\" is not supported; the dates of a workbook count "
                                 "from 1899-12-30 (the 1900 date system) or from 1904-01-01 (the 1904 date system)",
                                 day->value.str());
                dates_1904 = *is_1904;
            } else if ((ln == "named-range" || ln == "named-expression") && doc && !cell_depth) {
                // Inside a table, the name is that table's own.
                if (in_table && sheets.empty()) break;
                const Attr* name = find_attr(ev.attrs, "name");
                if (!name) break;
                auto text = ods_name_text(ln, ev.attrs);
                if (name_count() >= MAX_DEFINED_NAMES)
                    return failf(limits::DEFINED_NAMES.message, MAX_DEFINED_NAMES, MAX_DEFINED_NAMES);
                const bool range = ln == "named-range";
                std::string definition = text ? std::move(*text)
                                              : attr_text(ev.attrs, range ? "cell-range-address" : "expression");
                if (verdamo_types::trim_ws(definition).empty()) break;  // nothing to keep
                if (definition.size() > MAX_DEFINED_NAME_FORMULA_BYTES)
                    return failf(limits::DEFINED_NAME_FORMULA_BYTES.message, MAX_DEFINED_NAME_FORMULA_BYTES,
                                 MAX_DEFINED_NAME_FORMULA_BYTES);
                std::optional<uint64_t> scope;
                if (in_table) scope = sheets.size() - 1;
                if (text) {
                    doc->names.push_back(XlsxDefinedName{name->value.str(), scope, std::move(definition)});
                    break;
                }
                // Kept as written, to go back into such a file.
                std::string base = attr_text(ev.attrs, "base-cell-address");
                if (base.size() > MAX_DEFINED_NAME_FORMULA_BYTES)
                    return failf(limits::DEFINED_NAME_FORMULA_BYTES.message, MAX_DEFINED_NAME_FORMULA_BYTES,
                                 MAX_DEFINED_NAME_FORMULA_BYTES);
                doc->kept_names.push_back(
                    OdfKeptName{name->value.str(), scope, range, std::move(base), std::move(definition)});
            } else if ((ln == "p" || ln == "h") && cell_depth && level == cell_depth + 1) {
                open_paragraph();
                if (ev.kind == EvKind::Start) para_depth = depth;
            }
            break;
        }
        case EvKind::End: {
            std::string_view ln = local_name(ev.name);
            if (depth == skip_depth) skip_depth = 0;
            if (keeping && depth == keeping->depth) {
                const Kept k = std::move(*keeping);
                keeping.reset();
                VD_CHECK(take_kept(k, kept_element(k, it)));
            }
            if (depth == para_depth) {
                para_depth = 0;
            } else if (ln == "table" && !cell_depth) {
                in_table = false;
            } else if ((ln == "table-cell" || ln == "covered-table-cell") && depth == cell_depth) {
                VD_CHECK(flush(true));
            }
            if (depth) --depth;
            break;
        }
        case EvKind::Text:
            if (para_depth && !skip_depth) para.append(ev.text.view());
            break;
        }
    }
    VD_CHECK(validate_workbook_model_count(tables));
    // Unnamed tables take the first free "SheetN", so no two share a key.
    uint32_t n = 1;
    for (size_t i : unnamed) {
        std::string name;
        do {
            name = "Sheet" + std::to_string(n++);
        } while (sheet_keys.count(verdamo_types::sheet_key(name)));
        sheet_keys.insert(verdamo_types::sheet_key(name));
        sheets[i].name = std::move(name);
    }
    if (doc) doc->date1904 = dates_1904;
    if (!caches.empty()) take_external_tables(sheets, caches, doc);
    return sheets;
}

}  // namespace reader
