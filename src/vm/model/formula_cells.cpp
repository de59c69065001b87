// Formula cells: storing a formula with its value, the calculation mode, and
// the names by which formulas reach tables.
#include <algorithm>

#include "formula/workbook/relative_form.h"
#include "formula/entered_case.h"
#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/eval/failures.h"
#include "formula/eval/pass_cache.h"
#include "formula/eval/tail.h"
#include "formula/external_books.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/workbook/cell_value.h"
#include "formula/workbook/recalc.h"
#include "types/address.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "vm/model/entry_formats.h"
#include "vm/model/names.h"
#include "vm/model/recalc.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;

namespace {

// Room for `more` further elements, grown by at least half: a batch handed
// over a chunk at a time does not copy what it holds at every chunk.
template <typename Seq>
void grow_for(Seq& seq, size_t more) {
    if (seq.capacity() - seq.size() >= more) return;
    seq.reserve(std::max(seq.size() + more, seq.capacity() + seq.capacity() / 2));
}

uint32_t tab_position(const std::vector<std::string>& order, const std::string& key) {
    auto it = std::find(order.begin(), order.end(), key);
    return it == order.end() ? 1 : uint32_t(it - order.begin()) + 1;
}

// How this workbook spells what a formula entered on sheet `sheet` names.
class WorkbookSpellings final : public formula::Spellings {
public:
    WorkbookSpellings(const Vm& vm, const std::string& sheet) : vm_(vm), sheet_(sheet) {}

    std::optional<std::string> sheet(std::string_view name) const override {
        const std::string key = verdamo_types::sheet_key(name);
        if (!vm_.sheet_exists(key)) return std::nullopt;
        return vm_.sheet_display_name(key);
    }

    std::optional<std::string> name(std::string_view name, std::optional<std::string_view> qualifier) const override {
        const std::string scope = qualifier ? verdamo_types::sheet_key(*qualifier) : sheet_;
        if (auto spelled = defined_name_spelling(vm_, name, scope)) return spelled;
        // A table's name standing alone reads its data rows.
        if (qualifier) return std::nullopt;
        return table(name);
    }

    std::optional<std::string> table(std::string_view name) const override {
        const std::string key = formula::eval::table_key(name);
        for (const auto& [_, defs] : vm_.tables) {
            for (const reader::TableDef& t : defs) {
                const std::string& shown = t.display_name.empty() ? t.name : t.display_name;
                if (formula::eval::table_key(shown) == key) return shown;
            }
        }
        return std::nullopt;
    }

private:
    const Vm& vm_;
    const std::string& sheet_;
};

}  // namespace

Result<CellEvaluation> evaluate_cell_formula(Vm& vm, const std::string& key, const CellMap& cells, uint32_t row,
                                             uint32_t col, const formula::ast::FormulaExpr& parsed, bool dynamic,
                                             const formula::workbook::TableShapes& tables,
                                             formula::eval::PassCache* kept,
                                             std::optional<formula::ast::FormulaExpr>& expanded) {
    // As the formula of its cell in the workbook: other sheets, names and
    // tables included.
    const std::shared_ptr<const formula::workbook::NameMap> names = vm.shared_workbook_names();
    const formula::workbook::NameBook name_book(*names, &vm.sheet_named_ranges, &tables, vm.external_books.get());
    if (name_book.mentions(parsed, key)) expanded = VD_TRY(name_book.expand(parsed, key, row, col));
    if (formula::workbook::has_ref_outside_grid(expanded ? *expanded : parsed)) {
        if (!expanded) expanded = parsed;
        formula::workbook::guard_grid(*expanded);
    }
    const formula::ast::FormulaExpr* expr = expanded ? &*expanded : &parsed;
    // As the dynamic-array applications enter a formula: ranges where one
    // value is wanted give their arrays. One that needed that, or whose
    // result is an array, stays a dynamic-array formula and spills.
    CellEvaluation out;
    const ModelBook book(vm);
    const uint32_t tab = tab_position(vm.sheet_order, key);
    // A limit met and answered with an error value: the next recalculation
    // evaluates the formula again, to list it with those that met one.
    formula::eval::EvalEnv e{&book, tab - 1, row, col, dynamic, 0, &out.reads_arrays, &out.limit_hit};
    const formula::workbook::SheetNameCalls calls(name_book, key);
    if (!name_book.empty()) e.names = &calls;
    const formula::eval::EvalEnvScope env(e);
    const formula::eval::DateSystemScope dates(vm.date1904);
    // What earlier entries derived from the ranges this one reads.
    std::optional<formula::eval::KeptCacheScope> kept_scope;
    if (kept) kept_scope.emplace(*kept, vm.date1904 ? 1 : 0);
    // A result with a tail (a whole column's rows alike) is placed as it is:
    // a spill finds its room, or none, without writing it out.
    const formula::eval::TailsScope tails(true);
    const CellMap* map = &cells;
    Result<Variant> result = formula::eval::with_sheet_context(
        tab, uint32_t(vm.sheet_order.size()), [expr, map]() { return formula::eval::evaluate(*expr, *map); });
    // Stopped part way: no answer.
    VD_CHECK(verdamo_types::work_state());
    // An error condition is the cell's value; a limit refuses the formula.
    if (!result.ok() && !formula::eval::failure_value(result.error())) return std::move(result).failure();
    out.value = result.ok() ? formula::workbook::formula_cell_value(std::move(result.value()))
                            : Variant::error(formula::workbook::failure_error(result.error()));
    return out;
}

Status Vm::set_cell_formula(uint32_t row, uint32_t col, std::string_view text, bool dynamic_entry) {
    if (row == 0 || col == 0) return fail("cell coordinates are 1-based and must be positive");
    if (row > MAX_ROWS || col > MAX_COLS) {
        return failf("range exceeds sheet bounds (max row {}, max col {}), got row {}, col {}", MAX_ROWS, MAX_COLS,
                     row, col);
    }
    const std::string key = st_.active_sheet;
    VD_CHECK(check_sheet_not_protected(key, key));
    // White space around a formula is not part of it (the parser reads past
    // it): kept, " =1" would be a text that begins with a blank to every
    // reader of the cell's formula.
    text = verdamo_types::trim_ws(text);
    formula::parser::Parsed read = VD_TRY(formula::parser::parse_with_refs(text));
    if (entry_reads_) {
        entry_reads_->clear();
        for (const formula::parser::RefOccurrence& r : read.refs)
            if (!r.is_range() && !r.sheet && entry_reads_->size() < 4)
                entry_reads_->emplace_back(int64_t(r.start_row) - row, int64_t(r.start_col) - col);
    }
    // Kept, and saved, in the case the application shows: =SUM(Data!A1), not
    // =sum(data!a1) for the sheet Data.
    const WorkbookSpellings spellings(*this, key);
    const std::optional<std::string> recased = formula::entered_case(text, read, &spellings);
    if (recased) text = *recased;
    formula::ast::FormulaExpr parsed = std::move(read.expr);
    // A file writes a link part for every workbook its formulas read: one
    // the file does not have would leave the saved formula naming nothing.
    if (auto book = formula::unlinked_book(parsed, external_books.get()))
        return failf("formula reads another workbook that this workbook does not link: [{}]", *book);
    // One expensive formula answers to the run's deadline and to an interrupt;
    // so does a long batch of cheap ones, a unit each.
    const verdamo_types::JobScope job(deadline_probe, deadline);
    VD_CHECK(verdamo_types::work_tick());
    // What its evaluation makes is gone once its value is in its cells.
    const verdamo_types::MemoryMark made;

    const formula::workbook::TableShapes tables = table_shapes(*this);
    std::optional<formula::ast::FormulaExpr> owned;
    CellEvaluation evaluated =
        VD_TRY(evaluate_cell_formula(*this, key, *VD_TRY(cells()), row, col, parsed, dynamic_entry, tables,
                                     kept_indexes(), owned));
    const formula::ast::FormulaExpr* expr = owned ? &*owned : &parsed;
    Variant value = std::move(evaluated.value);
    const bool reads_arrays = evaluated.reads_arrays;
    const std::string& limit_hit = evaluated.limit_hit;
    // Files mark the formula dynamic where its value could differ read as a
    // plain formula.
    const bool marked = dynamic_entry && (reads_arrays || formula::eval::element_total(value) > 1 ||
                                          formula::eval::may_differ_as_array_formula(*expr));
    VD_CHECK(check_variant_budget(value));
    // A table's header holds its column's name: a formula entered there
    // leaves its value, as the name.
    if (auto it = this->tables.find(key); it != this->tables.end()) {
        for (const reader::TableDef& t : it->second) {
            if (!is_table_header_cell(t, row, col)) continue;
            const Variant* first = value.is_array() ? formula::eval::array_at(value.as_array(), 0, 0) : &value;
            Variant shown = first ? *first : Variant();
            return set_cell_value_on_sheet(key, row, col, std::move(shown));
        }
    }

    VD_CHECK(admit_new_cell(key, cell_key(row, col), text.size() + (value.is_str() ? value.as_str().size() : 0),
                            true));
    // A spill it replaces may be long to clear: stopped part way (the
    // deadline, an interrupt), the cell and its spill are as they were.
    VD_CHECK(attempt_edit([&]() -> Status {
        record_edit_history();
        std::vector<CellPos> cleared;
        VD_CHECK(touch_spills(key, Rect{row, col, row, col}, cleared));
        drop_array_formulas_in(key, Rect{row, col, row, col});
        drop_formula_plan(key);
        // The write below lists what it changes: tracking stays as it was, off
        // when an earlier write listed nothing.
        auto handle = VD_TRY(sheet_cells_mut(key));
        if (!handle) return fail("active sheet must exist");
        SheetCellsMut& cells_now = *handle;
        if (!entry_texts_) entry_texts_ = std::make_unique<formula::workbook::TextSharer>();
        CellContent content{Variant(), entry_texts_->text_at(text, row, col)};
        content.formula.set_meaning(dynamic_entry, marked);
        cells_now.set(row, col, std::move(content));
        std::vector<CellKey> spilled;
        VD_TRY(place_array_result(cells_now, row, col, std::move(value), spilled));
        for (CellKey k : spilled) cleared.emplace_back(key_row(k), key_col(k));
        // The entered cell's format follows what it shows now; the cells of a
        // spill keep theirs.
        if (const CellContent* placed = cells_now.find(row, col))
            if (auto code = entry_date_format(*this, key, row, col, *expr, placed->value, tables))
                give_entry_format(key, row, col, *code);
        // The cell's text is all a formula keeps, as one loaded from a file: the
        // recalculation parses what it runs (copies of one form share a tree).
        set_formula_entry(key, cell_key(row, col), std::nullopt);
        // Its value is up to date: the next recalculation evaluates it again
        // only for a change made after its evaluation, its own placing included
        // (a spill over cells it reads is a cycle, which runs again).
        if (limit_hit.empty()) note_fresh_formula(key, cell_key(row, col));
        mark_changed(key, cleared);
        set_changed(key, cell_key(row, col), true);
        set_formulas_changed(true);
        // A spill whose cells it took shows #SPILL! at once.
        return place_waiting_spills();
    }));
    return dispatch_worksheet_change_after_range_write(key, Rect{row, col, row, col});
}

Status Vm::set_cell_formulas(const std::vector<FormulaEntry>& entries, size_t& done) {
    done = 0;
    const std::string key = st_.active_sheet;
    // Sized once for the whole batch, so the sheet's cells, its marks and the
    // list of entered formulas never grow a step at a time on the way.
    if (auto map = st_.cells.find(key); map != st_.cells.end())
        map->second.reserve(map->second.size() + entries.size());
    if (auto marks = st_.changed_cells.find(key); marks != st_.changed_cells.end())
        marks->second.reserve(marks->second.size() + entries.size());
    if (fresh_.count + entries.size() < FreshFormulas::MAX_ENTRIES) {
        std::vector<FreshFormulas::Entry>& listed = fresh_.entries[fresh_.sheet(key)];
        grow_for(listed, entries.size());
        size_t text_bytes = 0;
        for (const FormulaEntry& e : entries) text_bytes += e.text.size();
        grow_for(fresh_.texts, text_bytes);
    }
    // How many entries ahead the slot of an entry's cell, and of the cells it
    // will likely read, are fetched: a batch walks cells the map keeps far
    // apart.
    constexpr size_t AHEAD = 8;
    std::vector<std::pair<int64_t, int64_t>> reads;
    struct Hint {
        std::vector<std::pair<int64_t, int64_t>>*& slot;
        ~Hint() { slot = nullptr; }
    } hint{entry_reads_};
    entry_reads_ = &reads;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + AHEAD < entries.size())
            if (const CellMap* map = cells_by_key(st_.active_sheet)) {
                const FormulaEntry& next = entries[i + AHEAD];
                map->prefetch(cell_key(next.row, next.col));
                if (auto marks = st_.changed_cells.find(st_.active_sheet); marks != st_.changed_cells.end())
                    marks->second.prefetch(cell_key(next.row, next.col));
                for (const auto& [dr, dc] : reads) {
                    const int64_t r = next.row + dr, c = next.col + dc;
                    if (r >= 1 && r <= int64_t(MAX_ROWS) && c >= 1 && c <= int64_t(MAX_COLS))
                        map->prefetch(cell_key(uint32_t(r), uint32_t(c)));
                }
            }
        VD_CHECK(set_cell_formula(entries[i].row, entries[i].col, entries[i].text));
        ++done;
    }
    return {};
}

formula::eval::PassCache* Vm::kept_indexes() {
    if (keep_entry_indexes_ && !entry_indexes_)
        entry_indexes_ = std::make_unique<formula::eval::PassCache>(formula::eval::PassCache::Lifetime::Kept);
    return entry_indexes_.get();
}

void Vm::keep_entry_indexes(bool on) {
    keep_entry_indexes_ = on;
    if (!on) entry_indexes_.reset();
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

formula::workbook::TableShapes table_shapes(const Vm& vm) {
    formula::workbook::TableShapes out;
    // Sheets in tab order, then any others by key, so that a clash between
    // names resolves the same way every time: the first table keeps a name.
    std::vector<std::string> keys;
    for (const std::string& k : vm.sheet_order)
        if (vm.tables.count(k)) keys.push_back(k);
    std::vector<std::string> rest;
    for (const auto& [k, _] : vm.tables)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) rest.push_back(k);
    std::sort(rest.begin(), rest.end());
    keys.insert(keys.end(), rest.begin(), rest.end());
    for (const std::string& k : keys) {
        for (const reader::TableDef& t : vm.tables.at(k)) {
            formula::workbook::TableShape sh;
            sh.sheet = k;
            sh.table.top = std::min(t.ref.first_row, t.ref.last_row);
            sh.table.bottom = std::max(t.ref.first_row, t.ref.last_row);
            sh.table.left = std::min(t.ref.first_col, t.ref.last_col);
            sh.table.right = std::max(t.ref.first_col, t.ref.last_col);
            sh.table.header_rows = t.header_row_count;
            sh.table.totals_rows = t.totals_row_count;
            for (const auto& c : t.columns) sh.table.columns.push_back(formula::eval::table_key(c.name));
            // Formulas name a table by the name the workbook shows.
            const std::string& name = t.display_name.empty() ? t.name : t.display_name;
            out.emplace(formula::eval::table_key(name), std::move(sh));
        }
    }
    return out;
}

}  // namespace vm
