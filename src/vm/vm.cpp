/*
 * Reads and changes the workbook state held in st_. Lookups by sheet key give null or an empty
 * optional when there is no entry, and the setters hand the old state to a journal call before
 * they alter it, so the order inside them matters. Cell writes go through SheetCellsMut, which is
 * given out after the sheet's tiles and append row are dropped. Memory is asked for ahead of the
 * write: an admit call notes what it was granted in growth_prepaid_, and put_cell spends that
 * before it asks for more.
 */
#include "formula/workbook/relative_form.h"
#include "vm/vm.h"

#include <utility>

#include "formula/eval/pass_cache.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "vm/model/cell_costs.h"

namespace vm {

using verdamo_types::fail;

// Starts with one empty sheet. The cell map, the active key, the sheet order and the code name
// must use the same key, since cells() fails when the active key has no map.
Vm::Vm() : tile_cache_(std::make_unique<TileCache>()) {
    st_.cells.emplace("sheet1", CellMap{});
    st_.active_sheet = "sheet1";
    sheet_order.emplace_back("sheet1");
    // The code name the application gives a new workbook's first sheet.
    sheet_code_names.emplace("sheet1", "Sheet1");
}

Vm::~Vm() = default;

Result<const CellMap*> Vm::cells() const {
    auto it = st_.cells.find(st_.active_sheet);
    if (it == st_.cells.end()) return fail("active sheet must exist");
    return &it->second;
}

// Expects a finished sheet key; get_sheet_cells is the variant that first turns a sheet name into
// one.
const CellMap* Vm::cells_by_key(std::string_view key) const {
    auto it = st_.cells.find(std::string(key));
    return it == st_.cells.end() ? nullptr : &it->second;
}

const CellMap* Vm::get_sheet_cells(std::string_view sheet) const {
    return cells_by_key(verdamo_types::sheet_key(sheet));
}

Result<Variant> Vm::get_cell(uint32_t row, uint32_t col) const {
    const CellMap* m = VD_TRY(cells());
    return m->value_at(row, col);
}

// An unknown sheet is an error, while a known sheet without a recorded origin succeeds with an
// empty optional.
Result<std::optional<std::string>> Vm::sheet_id(std::string_view name) const {
    const std::string key = verdamo_types::sheet_key(name);
    if (!st_.cells.count(key)) return verdamo_types::failf("Sheet '{}' not found", name);
    auto it = sheet_origins.find(key);
    if (it == sheet_origins.end()) return std::optional<std::string>();
    return it->second.sheet_id;
}

std::optional<uint32_t> Vm::append_row(std::string_view key) const {
    auto it = st_.append_rows.find(std::string(key));
    if (it == st_.append_rows.end()) return std::nullopt;
    return it->second;
}

const FormulaCache* Vm::formulas(std::string_view key) const {
    auto it = st_.formulas.find(std::string(key));
    return it == st_.formulas.end() ? nullptr : &it->second;
}

// Hands out shared ownership, so a caller's plan stays alive when set_formula_plan replaces or
// erases the entry.
std::shared_ptr<const FormulaPlan> Vm::formula_plan(std::string_view key) const {
    auto it = st_.formula_plans.find(std::string(key));
    return it == st_.formula_plans.end() ? nullptr : it->second;
}

// The pointer leads into st_ and is good only until the sheet's entry is erased, as
// clear_stale_set does.
const CellKeySet* Vm::stale_formulas(std::string_view key) const {
    auto it = st_.stale_formulas.find(std::string(key));
    return it == st_.stale_formulas.end() ? nullptr : &it->second;
}

const CellKeySet* Vm::changed_cells(std::string_view key) const {
    auto it = st_.changed_cells.find(std::string(key));
    return it == st_.changed_cells.end() ? nullptr : &it->second;
}

const SpillMap* Vm::spills(std::string_view key) const {
    auto it = st_.spills.find(std::string(key));
    return it == st_.spills.end() ? nullptr : &it->second;
}

// ---- Journaled mutators ----

void SheetCellsMut::set(uint32_t row, uint32_t col, CellContent c) {
    vm_->put_cell(key_, *map_, cell_key(row, col), std::move(c));
}

// Returns false only when there is no cell at the position; it never creates one. An equal value
// counts as success, but journals nothing and leaves the cell as it is.
bool SheetCellsMut::set_value(uint32_t row, uint32_t col, Variant v) {
    CellContent* c = map_->find(row, col);
    if (!c) return false;
    if (c->value == v) return true;
    // Journaling copies the old value into the history's own maps; the
    // cell itself stays where it is, its formula with it.
    if (run_steps_ == NO_RUN) {
        vm_->journal_value(vm_->live_journals(), key_, cell_key(row, col), *c);
    } else if (!vm_->history_cut_) {
        // The first write of a run looks up the live steps and their deltas for this sheet, and
        // later writes reuse them: with two live steps, 1,000 writes need two delta lookups
        // instead of 2,000. The kept pointers need the same steps to stay live for the whole run.
        if (run_steps_ == RUN_UNSET) {
            const Vm::Journals j = vm_->live_journals();
            run_steps_ = j.n;
            for (int i = 0; i < j.n; ++i) {
                run_step_[i] = j.t[i];
                run_delta_[i] = &j.t[i]->sheets[key_];
            }
        }
        vm_->journal_value_in(run_step_, run_delta_, run_steps_, cell_key(row, col), *c);
    }
    map_->set_value(*c, std::move(v));
    c->rich = 0;  // a value written here is plain
    return true;
}

// Gives the bare map only while no journal is live; on null the caller has to write through the
// journaled methods.
CellMap* SheetCellsMut::unjournaled() { return vm_->live_journals().n == 0 ? map_ : nullptr; }

std::optional<CellContent> SheetCellsMut::take(uint32_t row, uint32_t col) {
    return vm_->take_cell(key_, *map_, cell_key(row, col));
}

namespace {

// Growth asked of the job's memory hook at once.
constexpr uint64_t GROWTH_ASK_BYTES = 64 * 1024;

}  // namespace

uint64_t Vm::workbook_bytes() const {
    uint64_t n = 0;
    for (const auto& [key, map] : st_.cells)
        n += map.size() * CELL_BYTES + map.text_bytes() + formula_bytes(map.formula_count(), map.formula_text_bytes());
    return n;
}

// Gathers small requests until they reach 64 KiB. After 40,000 bytes, which pass unasked, a
// further 30,000 lead to one request for 70,000. The counter is reset before the request, so a
// refused amount is not asked for again.
Status Vm::ask_growth(uint64_t bytes) {
    growth_unasked_ += bytes;
    if (growth_unasked_ < GROWTH_ASK_BYTES) return {};
    const uint64_t n = growth_unasked_;
    growth_unasked_ = 0;
    return verdamo_types::work_admit(n);
}

namespace {

// What the workbook grows by when `old` (or no cell) becomes a cell of
// `owned` text bytes, with a formula of `formula_text` bytes when `formula`.
uint64_t cell_growth(const CellContent* old, uint64_t owned, bool formula, uint64_t formula_text) {
    // Formula and text growth are measured apart, and shrinking counts as zero, so a shorter text
    // does not offset a longer formula. A cell that goes from 100 to 250 owned bytes without a
    // formula grows by 150; from 100 to 40, by nothing.
    const uint64_t had = old ? CellMap::owned_bytes(*old) : 0;
    const uint64_t formula_had = old && old->formula ? formula_bytes(1, old->formula.size()) : 0;
    const uint64_t formula_now = formula ? formula_bytes(1, formula_text) : 0;
    return (old ? 0 : CELL_BYTES) + (formula_now > formula_had ? formula_now - formula_had : 0) +
           (owned > had ? owned - had : 0);
}

}  // namespace

Status Vm::admit_new_cell(const std::string& key, CellKey k, uint64_t text_bytes, bool formula) {
    if (!verdamo_types::work_memory_count()) return {};
    auto it = st_.cells.find(key);
    const CellContent* old = it == st_.cells.end() ? nullptr : std::as_const(it->second).find_key(k);
    const uint64_t bytes = cell_growth(old, text_bytes, formula, text_bytes);
    VD_CHECK(ask_growth(bytes));
    // Set, not added: what an earlier admission left unspent is forgotten. The bytes count as
    // prepaid even when ask_growth only gathered them, so that put_cell does not report them
    // twice.
    growth_prepaid_ = bytes;
    return {};
}

Status Vm::admit_new_cells(uint64_t count) {
    if (!verdamo_types::work_memory_count()) return {};
    // Saturation keeps a huge count from wrapping round to a small request that would be granted.
    const uint64_t bytes = verdamo_types::saturating_mul(count, CELL_BYTES);
    VD_CHECK(verdamo_types::work_admit(bytes));
    growth_prepaid_ = bytes;
    return {};
}

// Asks once for a whole block before it is written. Only positions without a cell need a new one:
// an area of 10 rows by 3 columns with 4 cells present adds 26 to fresh.
Status Vm::admit_block(const std::string& key, const std::vector<Rect>& areas, bool formulas) {
    if (!verdamo_types::work_memory_count()) return {};
    auto it = st_.cells.find(key);
    const CellMap* map = it == st_.cells.end() ? nullptr : &it->second;
    uint64_t fresh = 0, looked = 0, formula_cells = 0;
    for (const Rect& a : areas) {
        if (a.first_row > a.last_row || a.first_col > a.last_col) continue;
        // Computed in 64 bits, as a full grid of 1,048,576 rows by 16,384 columns has more than 17
        // billion cells.
        const uint64_t total = (uint64_t(a.last_row) - a.first_row + 1) * (uint64_t(a.last_col) - a.first_col + 1);
        uint64_t held = 0;
        // The cheaper of the two walks: the sheet's cells, or the block's.
        if (map && map->size() < total) {
            for (const CellEntry& e : *map) {
                // The tick can end a long count early; looked runs on across the areas, so small
                // areas add up too.
                VD_CHECK(verdamo_types::work_tick_at(looked++));
                held += e.row() >= a.first_row && e.row() <= a.last_row && e.col() >= a.first_col &&
                        e.col() <= a.last_col;
            }
        } else if (map) {
            for (uint64_t r = a.first_row; r <= a.last_row; ++r)
                for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
                    VD_CHECK(verdamo_types::work_tick_at(looked++));
                    held += map->find(uint32_t(r), uint32_t(c)) ? 1 : 0;
                }
        }
        fresh += total - held;
        // Their texts are not known yet: each is asked for as it is put.
        if (formulas) formula_cells += total;
    }
    if (!formulas) return admit_new_cells(fresh);
    // formula_cells counts present cells as well, because each position of the block can receive a
    // formula.
    const uint64_t bytes = verdamo_types::saturating_mul(fresh, CELL_BYTES) + formula_bytes(formula_cells, 0);
    VD_CHECK(verdamo_types::work_admit(bytes));
    growth_prepaid_ = bytes;
    return {};
}

void Vm::put_cell(const std::string& key, CellMap& map, CellKey k, CellContent c) {
    // Journaled first, since set_key replaces the old content that the journal has to keep.
    journal_cell(live_journals(), key, k);
    if (!verdamo_types::work_memory_count()) {
        map.set_key(k, std::move(c));
        return;
    }
    // Measured before set_key, which replaces the old cell and takes the content out of c.
    const uint64_t bytes = cell_growth(std::as_const(map).find_key(k), CellMap::owned_bytes(c), bool(c.formula),
                                       c.formula ? c.formula.size() : 0);
    map.set_key(k, std::move(c));
    // What was not admitted before is asked now; a refusal trips the job's
    // probe: the block writing stops at its next tick, and what it wrote
    // goes back.
    const uint64_t paid = std::min(bytes, growth_prepaid_);
    // With 100 bytes prepaid and a growth of 130, the prepayment drops to 0 and 30 are asked for.
    growth_prepaid_ -= paid;
    if (bytes > paid) static_cast<void>(ask_growth(bytes - paid));
}

std::optional<CellContent> Vm::take_cell(const std::string& key, CellMap& map, CellKey k) {
    // An absent cell returns here, before anything is journaled.
    if (!map.find_key(k)) return std::nullopt;
    journal_cell(live_journals(), key, k);
    return map.take_key(k);
}

// The caller may write any cell through the handle without listing it, so change tracking is
// switched off first, which also marks formula values stale. When the tiles cannot be dropped, no
// handle is given out.
Result<SheetCellsMut> Vm::cells_mut() {
    cell_index_dirty = true;
    set_changes_tracked(false);
    auto it = st_.cells.find(st_.active_sheet);
    if (it == st_.cells.end()) return fail("active sheet must exist");
    const std::string key = st_.active_sheet;
    VD_CHECK(drop_sheet_tiles(key));
    set_append_row(key, std::nullopt);
    return SheetCellsMut(this, key, &it->second);
}

// Leaves the changes_tracked flag as it is, unlike cells_mut. An unknown sheet is no error but an
// empty optional, found only after the index was marked dirty.
Result<std::optional<SheetCellsMut>> Vm::sheet_cells_mut(std::string_view sheet) {
    std::string key = verdamo_types::sheet_key(sheet);
    cell_index_dirty = true;
    VD_CHECK(drop_sheet_tiles(key));
    set_append_row(key, std::nullopt);
    auto it = st_.cells.find(key);
    if (it == st_.cells.end()) return std::optional<SheetCellsMut>();
    return std::optional<SheetCellsMut>(SheetCellsMut(this, std::move(key), &it->second));
}

// Does not check that the sheet exists; with a key that has no map, cells() fails later. The index
// is marked dirty even when the key stays the same.
void Vm::set_active_sheet_key(std::string key) {
    cell_index_dirty = true;
    if (key == st_.active_sheet) return;
    journal_active(live_journals());
    st_.active_sheet = std::move(key);
}

void Vm::set_append_row(const std::string& key, std::optional<uint32_t> row) {
    if (append_row(key) == row) return;
    journal_append_row(live_journals(), key);
    if (row) {
        st_.append_rows[key] = *row;
    } else {
        st_.append_rows.erase(key);
    }
}

void Vm::set_formula_entry(const std::string& key, CellKey pos, std::optional<FormulaCacheEntry> entry) {
    auto it = st_.formulas.find(key);
    // Removing an absent entry ends here, before the journal call and before operator[] would
    // create an empty cache for the sheet.
    if (!entry && (it == st_.formulas.end() || !it->second.count(pos))) return;
    journal_formula(live_journals(), key, pos);
    FormulaCache& fc = st_.formulas[key];
    if (entry) {
        fc[pos] = std::move(*entry);
    } else {
        fc.erase(pos);
    }
}

// A null plan erases the entry. Nothing is compared, so each call is journaled; drop_formula_plan
// therefore checks for a plan first.
void Vm::set_formula_plan(const std::string& key, std::shared_ptr<const FormulaPlan> plan) {
    journal_plan(live_journals(), key);
    if (plan) {
        st_.formula_plans[key] = std::move(plan);
    } else {
        st_.formula_plans.erase(key);
    }
}

void Vm::set_stale(const std::string& key, CellKey pos, bool member) {
    // Creates the sheet's set when it is missing, so stale_formulas may return an empty set
    // instead of null.
    CellKeySet& s = st_.stale_formulas[key];
    if ((s.count(pos) != 0) == member) return;
    journal_stale(live_journals(), key, pos);
    if (member) {
        s.insert(pos);
    } else {
        s.erase(pos);
    }
}

// The stale flag, the run's note and the fresh-formula list are handled before the membership
// test, because a cell already in the set would otherwise return early and its repeated change
// would go unseen.
void Vm::set_changed(const std::string& key, CellKey pos, bool member) {
    if (member && !st_.formula_values_stale) set_formula_values_stale(true);
    if (member && pending_at_run_start_) note_changed_again(key, pos);
    // After an entered formula, every change counts, the cell's second too.
    if (member && fresh_.count) {
        // At the limit the whole fresh-formula record is given up, as a list with gaps would miss
        // changes.
        if (fresh_.changes.size() >= FreshFormulas::MAX_CHANGES) {
            drop_fresh_formulas();
        } else {
            fresh_.changes.emplace_back(fresh_.sheet(key), pos);
        }
    }
    CellKeySet& s = st_.changed_cells[key];
    if ((s.count(pos) != 0) == member) return;
    journal_changed(live_journals(), key, pos);
    if (member) {
        s.insert(pos);
    } else {
        s.erase(pos);
    }
}

void Vm::clear_stale_set(const std::string& key) {
    auto it = st_.stale_formulas.find(key);
    if (it == st_.stale_formulas.end()) return;
    Journals j = live_journals();
    // Every member is journaled while the set still exists; the erase below ends the iteration's
    // source.
    for (CellKey k : it->second) journal_stale(j, key, k);
    st_.stale_formulas.erase(it);
}

void Vm::clear_changed_set(const std::string& key) {
    auto it = st_.changed_cells.find(key);
    if (it == st_.changed_cells.end()) return;
    // journal_changed for every key of the set, each step's delta looked up
    // once: every key is in the set, so each is recorded as present.
    Journals j = live_journals();
    KeySet& set = it->second;
    // The first step that records no member yet takes the set itself, less
    // the keys it knows were out: no key is looked up or inserted one by one.
    int whole = -1;
    // In each step, `in` holds the positions recorded as members and `out` those recorded as
    // absent. What a step already recorded must win over the present set. Only one step can take
    // the set by move, so it is remembered here and filled last, while the others still read the
    // set.
    for (int i = 0; i < j.n; ++i) {
        auto& changed = j.t[i]->sheets[key].changed;
        if (whole < 0 && changed.in.empty()) {
            whole = i;
            continue;
        }
        // A step that holds few marks of the sheet takes a copy of the whole
        // set, then puts back what it held: each position it left out was a
        // member too.
        if ((changed.in.size() + changed.out.size()) * 4 < set.size()) {
            // For 1,000 members and a step with 20 in and 30 out, 50 * 4 is below 1,000, so the
            // set is copied, the 30 are removed and the 20 put back. From 250 marks on, the keys
            // are tested one by one below.
            KeySet in = set;
            for (CellKey k : changed.out) in.erase(k);
            for (CellKey k : changed.in) in.insert(k);
            changed.in = std::move(in);
            continue;
        }
        for (CellKey k : set)
            if (!changed.covers(k)) changed.in.insert(k);
    }
    if (whole >= 0) {
        auto& changed = j.t[whole]->sheets[key].changed;
        // The move empties the live set, which is harmless only because its entry is erased right
        // after.
        changed.in = std::move(set);
        for (CellKey k : changed.out) changed.in.erase(k);
    }
    st_.changed_cells.erase(it);
}

void Vm::drop_formula_plan(const std::string& key) {
    if (st_.formula_plans.count(key)) set_formula_plan(key, nullptr);
    clear_stale_set(key);
}

void Vm::set_spill(const std::string& key, CellKey anchor, std::optional<SpillRect> rect) {
    auto it = st_.spills.find(key);
    // Removing an unknown anchor, or setting the same rectangle again below, changes nothing and
    // must not raise the generation.
    if (!rect && (it == st_.spills.end() || !it->second.count(anchor))) return;
    if (rect && it != st_.spills.end()) {
        if (auto same = it->second.find(anchor); same != it->second.end() && same->second == *rect) return;
    }
    journal_spill(live_journals(), key, anchor);
    // Takes the old number and raises the counter: at 7, index_spill receives 7 and the generation
    // is then 8.
    const uint64_t before = spill_generation_++;
    SpillMap& m = st_.spills[key];
    if (rect) {
        m[anchor] = *rect;
    } else {
        m.erase(anchor);
    }
    index_spill(key, anchor, rect, before);
}

void Vm::set_changes_tracked(bool v) {
    // These effects come before the equality test, so they take place even when tracking was
    // already off.
    if (!v) {
        values_as_loaded_ = false;
        set_formula_values_stale(true);  // changes nobody listed may change any value
        // ... those of an entered formula's inputs among them.
        drop_fresh_formulas();
    }
    if (st_.changes_tracked == v) return;
    journal_flags(live_journals());
    st_.changes_tracked = v;
}

void Vm::set_formulas_changed(bool v) {
    // Runs even when formulas_changed is already set, since the values may have been marked
    // current in between.
    if (v) set_formula_values_stale(true);
    if (st_.formulas_changed == v) return;
    journal_flags(live_journals());
    st_.formulas_changed = v;
}

void Vm::set_formula_values_stale(bool v) {
    // The equality test keeps repeated calls, such as those from set_changed, out of the journal.
    if (st_.formula_values_stale == v) return;
    journal_flags(live_journals());
    st_.formula_values_stale = v;
}

void Vm::set_values_context(uint64_t generation) {
    if (st_.values_context == generation) return;
    journal_flags(live_journals());
    st_.values_context = generation;
}

void Vm::set_structural_edit_marker(bool v) {
    if (st_.structural_edit_marker == v) return;
    journal_flags(live_journals());
    st_.structural_edit_marker = v;
}

}  // namespace vm
