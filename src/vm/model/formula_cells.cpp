// Formula cells: storing a formula with its value, the calculation mode, and
// the names by which formulas reach tables.
#include <algorithm>

#include "formula/eval/date_system.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/workbook/cell_value.h"
#include "formula/workbook/recalc.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

uint32_t tab_position(const std::vector<std::string>& order, const std::string& key) {
    auto it = std::find(order.begin(), order.end(), key);
    return it == order.end() ? 1 : uint32_t(it - order.begin()) + 1;
}

}  // namespace

Status Vm::set_cell_formula(uint32_t row, uint32_t col, std::string_view text) {
    if (row == 0 || col == 0) return fail("cell coordinates are 1-based and must be positive");
    if (row > MAX_ROWS || col > MAX_COLS) {
        return failf("range exceeds sheet bounds (max row {}, max col {}), got row {}, col {}", MAX_ROWS, MAX_COLS,
                     row, col);
    }
    const std::string key = st_.active_sheet;
    VD_CHECK(check_sheet_not_protected(key, key));
    // Table references become names first, as recalculation reads them.
    std::string normalized;
    if (!tables.empty() && text.find('[') != std::string_view::npos) {
        const formula::workbook::TableShapes shapes = table_shapes(*this);
        normalized =
            formula::workbook::normalize_structured_refs(text, key, row, structured_formula_ranges().first, &shapes);
    }
    const bool tabled = !normalized.empty() && normalized != text;
    formula::ast::FormulaExpr parsed = VD_TRY(formula::parser::parse(tabled ? std::string_view(normalized) : text));

    // Formulas that need the workbook (other sheets, defined names, tables)
    // stay Empty until the next recalculation.
    const formula::workbook::NameMap* sheet_names = nullptr;
    if (auto it = sheet_named_ranges.find(key); it != sheet_named_ranges.end()) sheet_names = &it->second;
    const bool needs_workbook = tabled || formula::eval::references_another_sheet(parsed) ||
                                formula::workbook::contains_named_range(parsed, simple_defined_names, sheet_names) ||
                                formula::workbook::contains_named_range(parsed, named_ranges, nullptr);
    Variant value;
    if (!needs_workbook) {
        const CellMap* map = VD_TRY(cells());
        const formula::ast::FormulaExpr* expr = &parsed;
        std::optional<formula::ast::FormulaExpr> guarded;
        if (formula::workbook::has_ref_outside_grid(parsed)) {
            guarded = parsed;
            formula::workbook::guard_grid(*guarded);
            expr = &*guarded;
        }
        const formula::eval::DateSystemScope dates(date1904);
        Result<Variant> result =
            formula::eval::with_sheet_context(tab_position(sheet_order, key), uint32_t(sheet_order.size()),
                                              [expr, map]() { return formula::eval::evaluate(*expr, *map); });
        // An error condition is the cell's value; a limit refuses the formula.
        if (!result.ok() && !formula::eval::failure_value(result.error())) return std::move(result).failure();
        value = result.ok() ? formula::workbook::formula_cell_value(std::move(result.value()))
                            : Variant::error(formula::workbook::failure_error(result.error()));
    }
    VD_CHECK(check_variant_budget(value));

    record_edit_history();
    std::vector<CellPos> cleared;
    VD_CHECK(clear_spill_for_anchor(key, row, col, cleared));
    drop_formula_plan(key);
    SheetCellsMut cells_now = VD_TRY(cells_mut());
    cells_now.set(row, col, CellContent{std::move(value), std::string(text)});
    // The cache holds the parse of the text itself, which table references
    // do not have.
    set_formula_entry(key, cell_key(row, col),
                      FormulaCacheEntry{std::string(text),
                                        tabled ? nullptr
                                               : std::make_shared<const formula::ast::FormulaExpr>(std::move(parsed))});
    for (const CellPos& p : cleared) set_changed(key, cell_key(p.first, p.second), true);
    set_changed(key, cell_key(row, col), true);
    set_changes_tracked(true);
    set_formulas_changed(true);
    return dispatch_worksheet_change_after_range_write(key, Rect{row, col, row, col});
}

Status Vm::set_calc_mode(bool manual) {
    const bool was_manual = calc_manual;
    calc_manual = manual;
    if (was_manual && !manual) {
        auto done = recalculate_all();
        if (!done) return std::move(done).failure();
    }
    return {};
}

namespace {

std::string hex_lower(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : verdamo_types::ascii_lower(s)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Sheets with tables in tab order, then any others by key, so that a clash
// between names resolves the same way every time.
std::vector<std::string> tables_in_order(const Vm& vm) {
    std::vector<std::string> keys;
    for (const std::string& k : vm.sheet_order)
        if (vm.tables.count(k)) keys.push_back(k);
    std::vector<std::string> rest;
    for (const auto& [k, _] : vm.tables)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) rest.push_back(k);
    std::sort(rest.begin(), rest.end());
    keys.insert(keys.end(), rest.begin(), rest.end());
    return keys;
}

struct TableNames {
    std::unordered_map<std::string, std::string>& refs;
    std::unordered_map<std::string, std::string>& names;
    std::string sheet_prefix;  // the sheet key as a formula writes it, with "!"
    std::string sheet_key;

    std::string address(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2) const {
        return sheet_prefix + verdamo_types::cell_a1(r1, c1) + ":" + verdamo_types::cell_a1(r2, c2);
    }
    void add(const std::string& ref, const std::string& name, std::string addr) {
        refs[verdamo_types::ascii_lower(ref)] = name;
        names[name] = std::move(addr);
    }
};

void add_table(TableNames& out, const std::string& n, const reader::TableDef& t) {
    const uint32_t r1 = t.ref.first_row, r2 = t.ref.last_row, c1 = t.ref.first_col, c2 = t.ref.last_col;
    const uint32_t h = t.header_row_count, tot = t.totals_row_count;
    const uint32_t head_last = r1 + h - 1;  // before r1 when there is no header row
    const uint32_t data_first = r1 + h;
    const uint32_t data_last = tot > r2 ? 0 : r2 - tot;
    const uint32_t tot_first = r2 - tot + 1;
    const bool has_data = data_first <= data_last;
    // Hex keeps every table and column name apart, whatever characters it has;
    // the dotted form reads back as one bare name.
    const std::string p = "verdamotable.t" + hex_lower(n) + ".";
    struct Part {
        const char* ref;  // "#Headers"
        const char* tag;  // "headers"
        uint32_t first, last;
        bool present;
    };
    const Part parts[] = {{"#Headers", "headers", r1, head_last, true},
                          {"#All", "all", r1, r2, true},
                          {"#Totals", "totals", tot_first, r2, tot != 0},
                          {"#Data", "data", data_first, data_last, has_data}};
    for (const Part& part : parts) {
        if (part.present) out.add(n + "[" + part.ref + "]", p + part.tag, out.address(part.first, c1, part.last, c2));
    }
    const size_t ncols = t.columns.size();
    for (size_t i = 0; i < ncols; ++i) {
        const std::string& c = t.columns[i].name;
        const uint32_t col = c1 + uint32_t(i);
        const std::string cp = p + "c" + hex_lower(c) + ".";
        out.add(n + "[" + c + "]", cp + "data", out.address(data_first, col, data_last, col));
        const std::string row_template = formula::workbook::this_row_template(
            out.sheet_key, data_first, data_last, out.sheet_prefix + verdamo_types::xlsx_col_letters(col));
        out.refs[verdamo_types::ascii_lower(n + "[@" + c + "]")] = row_template;
        out.refs[verdamo_types::ascii_lower(n + "[[#This Row],[" + c + "]]")] = row_template;
        for (const Part& part : parts) {
            if (part.present)
                out.add(n + "[[" + part.ref + "],[" + c + "]]", cp + part.tag + "1",
                        out.address(part.first, col, part.last, col));
        }
    }
    // Column spans ([[C]:[D]] and their area forms) resolve through
    // table_shapes() when a formula uses them.
}

}  // namespace

formula::workbook::TableShapes table_shapes(const Vm& vm) {
    formula::workbook::TableShapes out;
    for (const std::string& k : tables_in_order(vm)) {
        const std::string prefix = formula::rewrite::format_sheet_qualifier(k) + "!";
        for (const reader::TableDef& t : vm.tables.at(k)) {
            formula::workbook::TableShape sh;
            const uint32_t r1 = t.ref.first_row, r2 = t.ref.last_row;
            const uint32_t h = t.header_row_count, tot = t.totals_row_count;
            sh.sheet_prefix = prefix;
            sh.first_col = t.ref.first_col;
            for (const auto& c : t.columns) sh.columns.push_back(verdamo_types::ascii_lower(c.name));
            sh.all_first = r1;
            sh.all_last = r2;
            sh.head_first = r1;
            sh.head_last = r1 + h - 1;
            sh.data_first = r1 + h;
            sh.data_last = tot > r2 ? 0 : r2 - tot;
            sh.totals_first = r2 - tot + 1;
            sh.totals_last = r2;
            sh.has_data = sh.data_first <= sh.data_last;
            sh.has_totals = tot != 0;
            out[verdamo_types::ascii_lower(t.name)] = sh;
            if (!t.display_name.empty()) out[verdamo_types::ascii_lower(t.display_name)] = sh;
        }
    }
    return out;
}

std::pair<std::unordered_map<std::string, std::string>, std::unordered_map<std::string, std::string>>
Vm::structured_formula_ranges() const {
    std::pair<std::unordered_map<std::string, std::string>, std::unordered_map<std::string, std::string>> out;
    for (const std::string& k : tables_in_order(*this)) {
        TableNames tn{out.first, out.second, formula::rewrite::format_sheet_qualifier(k) + "!", k};
        for (const reader::TableDef& t : tables.at(k)) {
            add_table(tn, t.name, t);
            if (!t.display_name.empty() && t.display_name != t.name) add_table(tn, t.display_name, t);
        }
    }
    return out;
}

}  // namespace vm
