// Undo, redo and transactions over delta steps.
//
// Invariant: the newest undo step, the newest redo step and the open
// transaction's step each restore their own target state when applied to the
// current state. Every change of undoable state first records, in each of
// them that does not cover the location yet, the value it is about to lose
// (which is the target's value, since the location is still untouched there).
// Applying a step swaps its values in, so it then restores the state it
// replaced: undo hands it to the redo stack and redo hands it back.
#include <utility>

#include "vm/model/range_ops_meta.h"
#include "vm/model/recalc.h"
#include "vm/model/tables.h"
#include "vm/vm.h"

namespace vm {

using verdamo_types::fail;

namespace {

// About what a step keeps for one location: the entry of its map or set
// and the texts it owns. A formula keeps its parsed tree alive too.
constexpr uint64_t KEY_BYTES = 24;
constexpr uint64_t ENTRY_BYTES = 64;

uint64_t cell_bytes(const CellContent& c) {
    return sizeof(CellEntry) + KEY_BYTES + (c.value.is_str() ? c.value.as_str().size() : 0) +
           (c.formula ? c.formula.size() : 0);
}

// A value-only entry made whole: the cell's formula as it is now, with the
// value and runs the entry kept.
CellContent with_kept_value(const CellContent* now, CellContent&& kept) {
    if (now) kept.formula = now->formula;
    return std::move(kept);
}

// Swaps the value and runs of `live`, a cell of `map`, with those `kept`
// holds.
void swap_value(CellMap& map, CellContent& live, CellContent& kept) {
    Variant was = live.value;
    map.set_value(live, std::move(kept.value));
    kept.value = std::move(was);
    std::swap(live.rich, kept.rich);
}

// How many cells ahead a walk through a block of cells fetches their slots.
constexpr size_t PREFETCH_AHEAD = 16;

// Each live step's entry for `key`'s sheet, none once history is cut.
template <typename Journals>
void sheet_deltas(const Journals& j, bool cut, const std::string& key, SheetDelta** out) {
    for (int i = 0; !cut && i < j.n; ++i) out[i] = &j.t[i]->sheets[key];
}

uint64_t formula_bytes(const std::optional<FormulaCacheEntry>& f) {
    return ENTRY_BYTES + (f ? sizeof(FormulaCacheEntry) + 4 * f->text.size() : 0);
}

uint64_t format_bytes(const NumberFormatState& f) {
    return ENTRY_BYTES + (f.format ? f.format->size() : 0) + (f.edit ? f.edit->size() : 0);
}

// A cell's entry of a per-sheet format map, or none.
std::optional<std::string> format_at(const PerSheet<std::map<CellPos, std::string>>& maps, const std::string& key,
                                     CellPos p) {
    const std::string* code = cell_entry(maps, key, p);
    return code ? std::optional<std::string>(*code) : std::nullopt;
}

void put_format(PerSheet<std::map<CellPos, std::string>>& maps, const std::string& key, CellPos p,
                std::optional<std::string> code) {
    if (code) {
        maps[key][p] = std::move(*code);
    } else if (auto sheet = maps.find(key); sheet != maps.end()) {
        sheet->second.erase(p);
    }
}

uint64_t step_bytes(const EditHistoryState& s) {
    uint64_t n = 0;
    for (const auto& [key, d] : s.sheets) {
        n += ENTRY_BYTES + key.size();
        for (const CellEntry& e : d.cells) n += cell_bytes(e.cell);
        for (const CellEntry& e : d.values) n += cell_bytes(e.cell);
        n += KEY_BYTES * (d.absent.size() + d.stale.in.size() + d.stale.out.size() + d.changed.in.size() +
                          d.changed.out.size());
        for (const auto& [k, f] : d.formulas) n += formula_bytes(f);
        for (const auto& [k, f] : d.number_formats) n += format_bytes(f);
        n += ENTRY_BYTES * (d.spills.size() + d.arrays.size() + (d.plan ? 1 : 0) + (d.append_row ? 1 : 0));
    }
    for (const auto& [where, columns] : s.table_columns) n += ENTRY_BYTES * (1 + columns.size());
    return n + ENTRY_BYTES;
}

}  // namespace

void Vm::note_history_bytes(EditHistoryState& s, uint64_t bytes) {
    s.bytes += bytes;
    history_bytes_ += bytes;
    if (max_memory_bytes && history_bytes_ > *max_memory_bytes / 4) keep_history_within_share();
}

void Vm::keep_history_within_share() {
    const uint64_t share = *max_memory_bytes / 4;
    // The oldest undo steps go first. Never the newest, which writes are
    // journaled into; while a transaction is open, only steps older than it
    // (its abort unwinds the newer ones in order).
    while (history_bytes_ > share && undo_stack_.size() > 1 && (!transaction_ || transaction_->undo_len > 0)) {
        history_bytes_ -= std::min(history_bytes_, undo_stack_.front().bytes);
        undo_stack_.pop_front();
        if (transaction_) --transaction_->undo_len;
        // An edit being attempted counts the older steps it leaves.
        if (attempt_ && attempt_->kept > 0) --attempt_->kept;
    }
    if (history_bytes_ <= share) return;
    // What is left cannot go while it is being written: stop recording; the
    // history is emptied at its next use. An edit being attempted can no
    // longer be put back.
    history_cut_ = true;
    if (attempt_) attempt_->cut = true;
}

void Vm::recount_history_bytes() {
    uint64_t n = 0;
    for (const EditHistoryState& s : undo_stack_) n += s.bytes;
    for (const EditHistoryState& s : redo_stack_) n += s.bytes;
    if (transaction_ && !transaction_->cut) n += transaction_->begin.bytes;
    history_bytes_ = n;
    if (max_memory_bytes && history_bytes_ > *max_memory_bytes / 4) keep_history_within_share();
}

void Vm::settle_history() {
    if (history_cut_) empty_history();
}

void Vm::drop_edit_history() {
    // Called where a write may have stopped midway: no later write joins a
    // step that is gone.
    joined_writes_ = 0;
    empty_history();
}

void Vm::empty_history() {
    undo_stack_.clear();
    redo_stack_.clear();
    if (attempt_) attempt_->cut = true;
    if (transaction_ && !transaction_->cut) {
        transaction_->begin = EditHistoryState{};
        transaction_->cut = true;
        transaction_->cut_for_memory = true;
    }
    history_bytes_ = 0;
    history_cut_ = false;
}

Vm::Journals Vm::live_journals() {
    if (journals_override_) return *journals_override_;
    Journals j;
    if (!undo_stack_.empty()) j.t[j.n++] = &undo_stack_.back();
    if (!redo_stack_.empty()) j.t[j.n++] = &redo_stack_.back();
    if (transaction_ && !transaction_->cut) j.t[j.n++] = &transaction_->begin;
    // The one step an attempt began holds what it changes from then on: its
    // journal need not hold it twice.
    if (attempt_ && !attempt_->cut && attempt_->pushed != 1) j.t[j.n++] = &attempt_->journal;
    return j;
}

Vm::Journals Vm::live_journals_except_stacks() {
    Journals j;
    if (transaction_ && !transaction_->cut) j.t[j.n++] = &transaction_->begin;
    return j;
}

void Vm::journal_cell(const Journals& j, const std::string& key, CellKey k, std::optional<const CellContent*> held) {
    if (history_cut_) return;
    const CellContent* cur = held.value_or(nullptr);
    bool looked = held.has_value();
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.absent.count(k) || d.cells.find_key(k)) continue;
        const bool value_kept = d.values.find_key(k) != nullptr;
        if (!value_kept && d.covers_cell(k)) continue;
        if (!looked) {
            auto it = st_.cells.find(key);
            cur = it == st_.cells.end() ? nullptr : it->second.find_key(k);
            looked = true;
        }
        if (value_kept) {
            // Only its value was kept: the rest of the cell is still as the
            // step found it, and this write may change it.
            d.cells.set_key(k, with_kept_value(cur, std::move(*d.values.take_key(k))));
            note_history_bytes(*j.t[i], cur && cur->formula ? cur->formula.size() : 0);
            continue;
        }
        if (cur) {
            d.cells.set_key(k, *cur);
        } else {
            d.absent.insert(k);
        }
        note_history_bytes(*j.t[i], cur ? cell_bytes(*cur) : KEY_BYTES);
    }
}

void Vm::journal_value(const Journals& j, const std::string& key, CellKey k, const CellContent& cur) {
    if (history_cut_) return;
    SheetDelta* deltas[std::size(j.t)] = {};
    sheet_deltas(j, false, key, deltas);
    journal_value_in(j.t, deltas, j.n, k, cur);
}

void Vm::journal_value_in(EditHistoryState* const* steps, SheetDelta* const* deltas, int n, CellKey k,
                          const CellContent& cur) {
    if (history_cut_) return;
    for (int i = 0; i < n; ++i) {
        SheetDelta& d = *deltas[i];
        if (d.covers_cell(k)) continue;
        const CellContent& kept = d.values.add_key(k, CellContent{cur.value, {}, cur.rich});
        note_history_bytes(*steps[i], cell_bytes(kept));
    }
}

void Vm::journal_taken(const Journals& j, SheetDelta* const* deltas, CellKey k, const CellContent& c, int skip) {
    // A history cut meanwhile keeps no more.
    for (int i = 0; deltas[0] && !history_cut_ && i < j.n; ++i) {
        if (i == skip) continue;
        SheetDelta& d = *deltas[i];
        if (auto kept = d.values.take_key(k)) {
            d.cells.add_key(k, with_kept_value(&c, std::move(*kept)));
            note_history_bytes(*j.t[i], c.formula ? c.formula.size() : 0);
            continue;
        }
        if (d.covers_cell(k)) continue;
        d.cells.add_key(k, CellContent(c));
        note_history_bytes(*j.t[i], cell_bytes(c));
    }
}

Status Vm::take_cells(const std::string& key, CellMap& map, const std::vector<CellKey>& keys,
                      std::vector<CellPos>& taken) {
    const Journals j = live_journals();
    SheetDelta* deltas[std::size(j.t)] = {};
    sheet_deltas(j, history_cut_, key, deltas);
    // Only an edit that can be put back may stop part way.
    const bool stoppable = attempt_ && !attempt_->cut;
    taken.reserve(taken.size() + keys.size());
    for (size_t n = 0; n < keys.size(); ++n) {
        if (stoppable) VD_CHECK(verdamo_types::work_tick_slow_at(n));
        std::optional<CellContent> c = map.take_key(keys[n]);
        if (!c) continue;
        journal_taken(j, deltas, keys[n], *c);
        taken.emplace_back(key_row(keys[n]), key_col(keys[n]));
    }
    return {};
}

Status Vm::take_cell_block(const std::string& key, CellMap& map, const std::vector<size_t>& which,
                           std::vector<CellPos>& taken) {
    const Journals j = live_journals();
    SheetDelta* deltas[std::size(j.t)] = {};
    sheet_deltas(j, history_cut_, key, deltas);
    // The first step that holds no cell of the sheet yet (the step the edit
    // began, mostly) takes the cells themselves, no copy made. The others
    // get copies first, so the edit may stop while they are made (only one
    // that can be put back, and nothing has gone yet).
    int whole = -1;
    for (int i = 0; deltas[0] && i < j.n; ++i) {
        if (whole < 0 && deltas[i]->cells.empty() && deltas[i]->absent.empty() && deltas[i]->values.empty())
            whole = i;
        else deltas[i]->cells.reserve(deltas[i]->cells.size() + which.size());
    }
    const CellMap& cells = map;
    const bool copies = j.n > (whole < 0 ? 0 : 1) && deltas[0];
    for (size_t n = 0; copies && n < which.size(); ++n) {
        if (attempt_ && !attempt_->cut) VD_CHECK(verdamo_types::work_tick_slow_at(n));
        // The slots of a block's cells lie far apart: each is fetched ahead.
        if (n + PREFETCH_AHEAD < which.size())
            for (int i = 0; i < j.n; ++i)
                if (i != whole) deltas[i]->cells.prefetch(cells.entry(which[n + PREFETCH_AHEAD]).key);
        const CellEntry& e = cells.entry(which[n]);
        journal_taken(j, deltas, e.key, e.cell, whole);
    }
    taken.reserve(taken.size() + which.size());
    for (size_t i : which) taken.emplace_back(cells.entry(i).row(), cells.entry(i).col());
    if (whole < 0 || history_cut_) {
        map.erase_entries(which);
        return {};
    }
    CellMap block;
    map.split_off(which, block);
    // What cell_bytes counts for each.
    const uint64_t bytes = block.size() * (sizeof(CellEntry) + KEY_BYTES) + block.text_bytes();
    deltas[whole]->cells = std::move(block);
    note_history_bytes(*j.t[whole], bytes);
    return {};
}

void Vm::mark_changed(const std::string& key, const std::vector<CellPos>& cells) {
    if (cells.empty()) return;
    if (!st_.formula_values_stale) set_formula_values_stale(true);
    // After an entered formula, every change counts, the cell's second too.
    if (fresh_.count) {
        const uint32_t sheet = fresh_.sheet(key);
        for (const CellPos& p : cells) {
            if (fresh_.changes.size() >= FreshFormulas::MAX_CHANGES) {
                drop_fresh_formulas();
                break;
            }
            fresh_.changes.emplace_back(sheet, cell_key(p.first, p.second));
        }
    }
    CellKeySet& s = st_.changed_cells[key];
    // A sheet with no marks yet: a step that holds none of its marks keeps
    // every new one, so it takes a copy of the set, not each mark.
    const bool first = s.empty();
    s.reserve(s.size() + cells.size());
    const Journals j = live_journals();
    SheetDelta* deltas[std::size(j.t)] = {};
    // Steps that hold no mark of the sheet yet need not be asked about each
    // newly marked (so distinct) cell.
    uint32_t unheld = 0;
    sheet_deltas(j, history_cut_, key, deltas);
    for (int i = 0; deltas[0] && i < j.n; ++i) {
        KeySet& out = deltas[i]->changed.out;
        if (deltas[i]->changed.in.empty() && out.empty()) unheld |= 1u << i;
        if (!(first && (unheld >> i & 1))) out.reserve(out.size() + cells.size());
    }
    const uint32_t copied = first ? unheld : 0;
    for (size_t n = 0; n < cells.size(); ++n) {
        // The slots of a block's cells lie far apart: each is fetched ahead.
        if (n + PREFETCH_AHEAD < cells.size()) {
            const CellKey ahead = cell_key(cells[n + PREFETCH_AHEAD].first, cells[n + PREFETCH_AHEAD].second);
            s.prefetch(ahead);
            for (int i = 0; deltas[0] && i < j.n; ++i)
                if (!(copied >> i & 1)) deltas[i]->changed.out.prefetch(ahead);
        }
        const CellKey pos = cell_key(cells[n].first, cells[n].second);
        // Newly a member: journaled as journal_changed keeps it (it was out).
        if (!s.insert(pos)) continue;
        for (int i = 0; deltas[0] && !history_cut_ && i < j.n; ++i) {
            if (copied >> i & 1) continue;
            if (!(unheld >> i & 1) && deltas[i]->changed.covers(pos)) continue;
            deltas[i]->changed.out.insert(pos);
            note_history_bytes(*j.t[i], KEY_BYTES);
        }
    }
    for (int i = 0; deltas[0] && !history_cut_ && i < j.n; ++i) {
        if (!(copied >> i & 1)) continue;
        deltas[i]->changed.out = s;
        note_history_bytes(*j.t[i], KEY_BYTES * s.size());
    }
}

void Vm::journal_formula(const Journals& j, const std::string& key, CellKey k) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.formulas.count(k)) continue;
        std::optional<FormulaCacheEntry> cur;
        if (auto it = st_.formulas.find(key); it != st_.formulas.end()) {
            if (auto e = it->second.find(k); e != it->second.end()) cur = e->second;
        }
        const uint64_t bytes = formula_bytes(cur);
        d.formulas.emplace(k, std::move(cur));
        note_history_bytes(*j.t[i], bytes);
    }
}

void Vm::journal_number_format(const Journals& j, const std::string& key, CellKey k) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.number_formats.count(k)) continue;
        const CellPos p{key_row(k), key_col(k)};
        NumberFormatState cur{format_at(number_formats, key, p), format_at(number_format_edits, key, p)};
        const uint64_t bytes = format_bytes(cur);
        d.number_formats.emplace(k, std::move(cur));
        note_history_bytes(*j.t[i], bytes);
    }
}

void Vm::put_cell_number_format(const std::string& key, CellPos p, std::optional<std::string> format,
                                std::optional<std::string> edit) {
    journal_number_format(live_journals(), key, cell_key(p.first, p.second));
    put_format(number_formats, key, p, std::move(format));
    put_format(number_format_edits, key, p, std::move(edit));
}

void Vm::forget_number_formats_in_history(const std::string& key, const Rect& rect) {
    auto forget = [&](EditHistoryState& s) {
        auto d = s.sheets.find(key);
        if (d == s.sheets.end() || d->second.number_formats.empty()) return;
        auto& formats = d->second.number_formats;
        std::erase_if(formats, [&](const auto& f) { return rect_holds(rect, key_row(f.first), key_col(f.first)); });
    };
    for (EditHistoryState& s : undo_stack_) forget(s);
    for (EditHistoryState& s : redo_stack_) forget(s);
    if (transaction_ && !transaction_->cut) forget(transaction_->begin);
}

namespace {
bool in_set(const PerSheet<CellKeySet>& sets, const std::string& key, CellKey k) {
    auto it = sets.find(key);
    return it != sets.end() && it->second.count(k) != 0;
}
}  // namespace

void Vm::journal_stale(const Journals& j, const std::string& key, CellKey k) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.stale.covers(k)) continue;
        (in_set(st_.stale_formulas, key, k) ? d.stale.in : d.stale.out).insert(k);
        note_history_bytes(*j.t[i], KEY_BYTES);
    }
}

void Vm::journal_changed(const Journals& j, const std::string& key, CellKey k) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.changed.covers(k)) continue;
        (in_set(st_.changed_cells, key, k) ? d.changed.in : d.changed.out).insert(k);
        note_history_bytes(*j.t[i], KEY_BYTES);
    }
}

void Vm::journal_spill(const Journals& j, const std::string& key, CellKey k) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.spills.count(k)) continue;
        std::optional<SpillRect> cur;
        if (auto it = st_.spills.find(key); it != st_.spills.end()) {
            if (auto e = it->second.find(k); e != it->second.end()) cur = e->second;
        }
        d.spills.emplace(k, cur);
        note_history_bytes(*j.t[i], ENTRY_BYTES);
    }
}

void Vm::journal_array(const Journals& j, const std::string& key, CellKey anchor) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.arrays.count(anchor)) continue;
        std::optional<Rect> cur;
        if (auto it = array_formulas.find(key); it != array_formulas.end()) {
            if (auto e = it->second.find({key_row(anchor), key_col(anchor)}); e != it->second.end()) cur = e->second;
        }
        d.arrays.emplace(anchor, cur);
        note_history_bytes(*j.t[i], ENTRY_BYTES);
    }
}

void Vm::journal_data_table(const Journals& j, const std::string& key, CellKey anchor) {
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.data_tables.count(anchor)) continue;
        std::optional<reader::DataTableDef> cur;
        if (auto it = data_tables.find(key); it != data_tables.end()) {
            if (auto e = it->second.find({key_row(anchor), key_col(anchor)}); e != it->second.end()) cur = e->second;
        }
        d.data_tables.emplace(anchor, std::move(cur));
    }
}

void Vm::journal_plan(const Journals& j, const std::string& key) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (d.plan) continue;
        d.plan = formula_plan(key);
        note_history_bytes(*j.t[i], ENTRY_BYTES);
    }
}

void Vm::journal_append_row(const Journals& j, const std::string& key) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        SheetDelta& d = j.t[i]->sheets[key];
        if (!d.append_row) d.append_row = append_row(key);
    }
}

void Vm::journal_active(const Journals& j) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        if (!j.t[i]->active_sheet) j.t[i]->active_sheet = st_.active_sheet;
    }
}

void Vm::journal_flags(const Journals& j) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        EditHistoryState& s = *j.t[i];
        if (!s.changes_tracked) s.changes_tracked = st_.changes_tracked;
        if (!s.formulas_changed) s.formulas_changed = st_.formulas_changed;
        if (!s.structural_edit_marker) s.structural_edit_marker = st_.structural_edit_marker;
        if (!s.formula_values_stale) s.formula_values_stale = st_.formula_values_stale;
        if (!s.values_context) s.values_context = st_.values_context;
    }
}

void Vm::journal_table_columns(const Journals& j, const std::string& key, const reader::TableDef& t) {
    if (history_cut_) return;
    for (int i = 0; i < j.n; ++i) {
        auto& saved = j.t[i]->table_columns;
        const auto where = std::make_pair(key, t.name);
        if (saved.count(where)) continue;
        saved.emplace(where, t.columns);
        note_history_bytes(*j.t[i], ENTRY_BYTES * (1 + t.columns.size()));
    }
}

void Vm::journal_table_columns(const std::string& key, const reader::TableDef& t) {
    journal_table_columns(live_journals(), key, t);
}

reader::TableDef* Vm::table_by_name(const std::string& key, std::string_view name) {
    auto it = tables.find(key);
    if (it == tables.end()) return nullptr;
    for (reader::TableDef& t : it->second)
        if (t.name == name) return &t;
    return nullptr;
}

namespace {
bool covers_flags(const EditHistoryState& s) {
    return s.changes_tracked || s.formulas_changed || s.structural_edit_marker || s.formula_values_stale ||
           s.values_context;
}

// Puts the saved memberships back and records the ones they replace.
void swap_membership(CellKeySet& set, const SheetDelta::Membership& saved, SheetDelta::Membership& out) {
    auto one = [&](CellKey k, bool member) {
        const bool cur = member ? !set.insert(k) : set.erase(k);
        (cur ? out.in : out.out).insert(k);
    };
    for (CellKey k : saved.in) one(k, true);
    for (CellKey k : saved.out) one(k, false);
}
}  // namespace

void Vm::apply_step(EditHistoryState& step, const Journals& j) {
    std::vector<SheetDelta> outs;
    static_cast<void>(swap_step_cells(step, j, outs, false));
    finish_step(step, j, outs);
}

Status Vm::apply_step_or_stop(EditHistoryState& step, const Journals& j) {
    std::vector<SheetDelta> outs;
    VD_CHECK(swap_step_cells(step, j, outs, true));
    // The rest is a few records per cell at most, and finishes.
    const verdamo_types::CommitScope finishing;
    finish_step(step, j, outs);
    return {};
}

Status Vm::swap_step_cells(EditHistoryState& step, const Journals& j, std::vector<SheetDelta>& outs, bool stoppable) {
    outs.clear();
    outs.reserve(step.sheets.size());
    // Puts back the first `cells` entries and `absent` keys of a sheet's
    // swap: the live cells as they were, the step's as they were.
    // The cells that were there went into `out` in the swap's order.
    auto unswap = [&](CellMap& cur, SheetDelta& d, SheetDelta& out, size_t cells, size_t absent, size_t values) {
        for (size_t i = 0; i < values; ++i) {
            CellEntry& e = d.values.entry(i);
            CellContent* was = out.values.find_key(e.key);
            CellContent* p = cur.find_key(e.key);
            if (!was || !p) continue;
            swap_value(cur, *p, *was);
            e.cell = std::move(*was);
        }
        size_t was = 0;
        auto had = [&](CellKey k) { return was < out.cells.size() && std::as_const(out.cells).entry(was).key == k; };
        for (size_t i = 0; i < cells; ++i) {
            CellEntry& e = d.cells.entry(i);
            CellContent* p = cur.find_key(e.key);
            e.cell = std::move(*p);
            if (had(e.key)) {
                *p = std::move(out.cells.entry(was++).cell);
            } else {
                cur.take_key(e.key);
            }
        }
        size_t n = 0;
        for (CellKey k : d.absent) {
            if (n++ == absent) break;
            if (had(k)) cur.set_key(k, std::move(out.cells.entry(was++).cell));
        }
    };
    // Puts back the first `formulas` parse-cache entries of a sheet's swap
    // and the stale and changed memberships it swapped (those `out` lists).
    auto unswap_rest = [&](const std::string& key, SheetDelta& d, SheetDelta& out, size_t formulas) {
        SheetDelta::Membership ignored;
        swap_membership(st_.changed_cells[key], out.changed, ignored);
        swap_membership(st_.stale_formulas[key], out.stale, ignored);
        FormulaCache& fc = st_.formulas[key];
        size_t n = 0;
        for (auto& [k, v] : d.formulas) {
            if (n++ == formulas) break;
            if (auto f = fc.find(k); f != fc.end()) {
                v = std::move(f->second);
                fc.erase(f);
            }
            if (std::optional<FormulaCacheEntry>& was = out.formulas.at(k)) fc.emplace(k, std::move(*was));
        }
    };
    // Every swap of the sheets [from, to), which were all swapped.
    auto unswap_sheets = [&](auto from, auto to) {
        size_t i = 0;
        for (auto back = from; back != to; ++back, ++i) {
            unswap_rest(back->first, back->second, outs[i], back->second.formulas.size());
            auto bit = st_.cells.find(back->first);
            if (bit == st_.cells.end()) {
                back->second.cells = std::move(outs[i].cells);
                back->second.absent = std::move(outs[i].absent);
                back->second.values = std::move(outs[i].values);
            } else {
                unswap(bit->second, back->second, outs[i], back->second.cells.size(), back->second.absent.size(),
                       back->second.values.size());
            }
        }
        outs.clear();
    };
    uint64_t n = 0;
    for (auto it = step.sheets.begin(); it != step.sheets.end(); ++it) {
        auto& [key, d] = *it;
        SheetDelta& out = outs.emplace_back();
        auto cit = st_.cells.find(key);
        CellMap* cur = cit == st_.cells.end() ? nullptr : &cit->second;
        Status stopped;
        size_t cells = 0, absent = 0, values = 0;
        if (!cur) {
            // A sheet only disappears through a layout edit, which empties
            // history first; keep the cells rather than lose them.
            out.cells = std::move(d.cells);
            out.absent = std::move(d.absent);
            out.values = std::move(d.values);
        } else {
            out.cells.reserve(d.cells.size() + d.absent.size());
            for (; cells < d.cells.size(); ++cells) {
                if (stoppable && !(stopped = verdamo_types::work_tick_slow_at(n++)).ok()) break;
                CellEntry& e = d.cells.entry(cells);
                journal_cell(j, key, e.key);
                if (CellContent* p = cur->find_key(e.key)) {
                    out.cells.set_key(e.key, std::move(*p));
                    *p = std::move(e.cell);
                } else {
                    cur->set_key(e.key, std::move(e.cell));
                    out.absent.insert(e.key);
                }
            }
            if (stopped.ok()) {
                for (CellKey k : d.absent) {
                    if (stoppable && !(stopped = verdamo_types::work_tick_slow_at(n++)).ok()) break;
                    journal_cell(j, key, k);
                    if (auto old = cur->take_key(k)) {
                        out.cells.set_key(k, std::move(*old));
                    } else {
                        out.absent.insert(k);
                    }
                    ++absent;
                }
            }
            if (stopped.ok()) {
                for (; values < d.values.size(); ++values) {
                    if (stoppable && !(stopped = verdamo_types::work_tick_slow_at(n++)).ok()) break;
                    CellEntry& e = d.values.entry(values);
                    // A kept value's cell is never taken without its entry
                    // being made whole first.
                    CellContent* p = cur->find_key(e.key);
                    if (!p) continue;
                    journal_value(j, key, e.key, *p);
                    swap_value(*cur, *p, e.cell);
                    out.values.add_key(e.key, std::move(e.cell));
                }
            }
        }
        // The parse cache and the stale and changed sets, each a swap too.
        size_t formulas = 0;
        if (stopped.ok()) {
            FormulaCache& fc = st_.formulas[key];
            for (auto& [k, v] : d.formulas) {
                if (stoppable && !(stopped = verdamo_types::work_tick_slow_at(n++)).ok()) break;
                journal_formula(j, key, k);
                std::optional<FormulaCacheEntry> was;
                if (auto f = fc.find(k); f != fc.end()) {
                    was = std::move(f->second);
                    fc.erase(f);
                }
                if (v) fc.emplace(k, std::move(*v));
                out.formulas.emplace(k, std::move(was));
                ++formulas;
            }
        }
        auto memberships = [&](CellKeySet& set, const SheetDelta::Membership& saved, SheetDelta::Membership& into,
                               auto journal) {
            for (const KeySet* keys : {&saved.in, &saved.out}) {
                const bool member = keys == &saved.in;
                for (CellKey k : *keys) {
                    if (stoppable && !(stopped = verdamo_types::work_tick_slow_at(n++)).ok()) return;
                    (this->*journal)(j, key, k);
                    const bool was = member ? !set.insert(k) : set.erase(k);
                    (was ? into.in : into.out).insert(k);
                }
            }
        };
        if (stopped.ok()) memberships(st_.stale_formulas[key], d.stale, out.stale, &Vm::journal_stale);
        if (stopped.ok()) memberships(st_.changed_cells[key], d.changed, out.changed, &Vm::journal_changed);
        if (stopped.ok()) continue;
        // Stopped: every swap made goes back, this sheet's and the earlier
        // sheets', so the step is whole.
        const verdamo_types::CommitScope finishing;
        unswap_rest(key, d, out, formulas);
        if (cur) {
            unswap(*cur, d, out, cells, absent, values);
        } else {
            d.cells = std::move(out.cells);
            d.absent = std::move(out.absent);
            d.values = std::move(out.values);
        }
        unswap_sheets(step.sheets.begin(), it);
        return stopped;
    }
    if (!stoppable) return {};
    // Asked once more before the caller finishes the change, which it then
    // must: stopped now, every swap goes back.
    Status now = verdamo_types::work_check();
    if (!now.ok()) {
        const verdamo_types::CommitScope finishing;
        unswap_sheets(step.sheets.begin(), step.sheets.end());
    }
    return now;
}

void Vm::finish_step(EditHistoryState& step, const Journals& j, std::vector<SheetDelta>& outs) {
    size_t index = 0;
    for (auto& [key, d] : step.sheets) {
        SheetDelta out = std::move(outs[index++]);
        for (auto& [k, f] : d.number_formats) {
            journal_number_format(j, key, k);
            const CellPos p{key_row(k), key_col(k)};
            out.number_formats.emplace(
                k, NumberFormatState{format_at(number_formats, key, p), format_at(number_format_edits, key, p)});
            put_format(number_formats, key, p, std::move(f.format));
            put_format(number_format_edits, key, p, std::move(f.edit));
        }
        for (auto& [k, rect] : d.spills) {
            ++spill_generation_;
            journal_spill(j, key, k);
            SpillMap& sm = st_.spills[key];
            std::optional<SpillRect> cur;
            if (auto it = sm.find(k); it != sm.end()) {
                cur = it->second;
                sm.erase(it);
            }
            if (rect) sm.emplace(k, *rect);
            out.spills.emplace(k, cur);
        }
        for (auto& [k, rect] : d.arrays) {
            journal_array(j, key, k);
            auto& anchors = array_formulas[key];
            const CellPos pos{key_row(k), key_col(k)};
            std::optional<Rect> cur;
            if (auto it = anchors.find(pos); it != anchors.end()) {
                cur = it->second;
                anchors.erase(it);
            }
            if (rect) anchors.emplace(pos, *rect);
            if (anchors.empty()) array_formulas.erase(key);
            out.arrays.emplace(k, cur);
        }
        for (auto& [k, def] : d.data_tables) {
            journal_data_table(j, key, k);
            auto& tables = data_tables[key];
            const CellPos pos{key_row(k), key_col(k)};
            std::optional<reader::DataTableDef> cur;
            if (auto it = tables.find(pos); it != tables.end()) {
                cur = std::move(it->second);
                tables.erase(it);
            }
            if (def) tables.emplace(pos, std::move(*def));
            if (tables.empty()) data_tables.erase(key);
            out.data_tables.emplace(k, std::move(cur));
        }
        if (d.plan) {
            journal_plan(j, key);
            out.plan = formula_plan(key);
            if (*d.plan) {
                st_.formula_plans[key] = std::move(*d.plan);
            } else {
                st_.formula_plans.erase(key);
            }
        }
        if (d.append_row) {
            journal_append_row(j, key);
            out.append_row = append_row(key);
            if (*d.append_row) {
                st_.append_rows[key] = **d.append_row;
            } else {
                st_.append_rows.erase(key);
            }
        }
        d = std::move(out);
    }
    if (step.active_sheet) {
        journal_active(j);
        std::swap(st_.active_sheet, *step.active_sheet);
    }
    // Column names go back with the header cells that gave them, and so do
    // the calculated formulas that named them; the saver is told, as for any
    // other rename.
    // Defined names are no part of a step: they follow the names the columns
    // take back, as they followed the write.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> names_follow;
    for (auto it = step.table_columns.begin(); it != step.table_columns.end();) {
        const auto& where = it->first;
        std::vector<reader::TableColumn>& columns = it->second;
        reader::TableDef* t = table_by_name(where.first, where.second);
        // A table gone or given other columns since keeps the ones it has;
        // the header cells restored here name them (follow_restored_headers).
        if (!t || t->columns.size() != columns.size()) {
            it = step.table_columns.erase(it);
            continue;
        }
        journal_table_columns(j, where.first, *t);
        std::vector<std::pair<std::string, std::string>> renamed;
        for (size_t k = 0; k < columns.size(); ++k) {
            reader::TableColumn& now = t->columns[k];
            if (now == columns[k]) continue;
            std::swap(now, columns[k]);
            const auto index = uint32_t(k);
            if (now.name != columns[k].name) {
                queue_table_edit(t->pending_edits, reader::TableEditOp::SetColumnName{index, now.name});
                renamed.emplace_back(columns[k].name, now.name);
            }
            if (now.calculated_column_formula && now.calculated_column_formula != columns[k].calculated_column_formula)
                queue_table_edit(t->pending_edits, reader::TableEditOp::SetColumnFormula{index, *now.calculated_column_formula});
        }
        if (!renamed.empty()) names_follow.emplace_back(table_formula_name(*t), std::move(renamed));
        ++it;
    }
    for (const auto& [table, renamed] : names_follow) rename_table_column_references_in_names(*this, table, renamed);
    if (covers_flags(step)) journal_flags(j);
    auto swap_flag = [](auto& field, auto& saved) {
        if (saved) std::swap(field, *saved);
    };
    swap_flag(st_.changes_tracked, step.changes_tracked);
    swap_flag(st_.formulas_changed, step.formulas_changed);
    swap_flag(st_.structural_edit_marker, step.structural_edit_marker);
    swap_flag(st_.formula_values_stale, step.formula_values_stale);
    swap_flag(st_.values_context, step.values_context);
}

void Vm::restore_step(EditHistoryState& step) {
    // Table columns go back with their pending edits and the names that
    // follow them: as a step applies.
    if (!step.table_columns.empty()) {
        apply_step(step, Journals{});
        return;
    }
    for (auto& [key, d] : step.sheets) {
        if (auto cit = st_.cells.find(key); cit != st_.cells.end()) {
            CellMap& cur = cit->second;
            for (size_t i = 0; i < d.cells.size(); ++i) {
                CellEntry& e = d.cells.entry(i);
                if (CellContent* p = cur.find_key(e.key)) {
                    *p = std::move(e.cell);
                } else {
                    cur.add_key(e.key, std::move(e.cell));
                }
            }
            for (CellKey k : d.absent) cur.take_key(k);
            for (size_t i = 0; i < d.values.size(); ++i) {
                CellEntry& e = d.values.entry(i);
                if (CellContent* p = cur.find_key(e.key)) swap_value(cur, *p, e.cell);
            }
        }
        if (!d.formulas.empty()) {
            FormulaCache& fc = st_.formulas[key];
            for (auto& [k, v] : d.formulas) {
                if (v) {
                    fc.insert_or_assign(k, std::move(*v));
                } else {
                    fc.erase(k);
                }
            }
        }
        for (auto& [k, f] : d.number_formats) {
            const CellPos p{key_row(k), key_col(k)};
            put_format(number_formats, key, p, std::move(f.format));
            put_format(number_format_edits, key, p, std::move(f.edit));
        }
        auto membership = [](CellKeySet& set, const SheetDelta::Membership& saved) {
            for (CellKey k : saved.in) set.insert(k);
            for (CellKey k : saved.out) set.erase(k);
        };
        if (!d.stale.in.empty() || !d.stale.out.empty()) membership(st_.stale_formulas[key], d.stale);
        if (!d.changed.in.empty() || !d.changed.out.empty()) membership(st_.changed_cells[key], d.changed);
        if (!d.spills.empty()) {
            ++spill_generation_;
            SpillMap& sm = st_.spills[key];
            for (auto& [k, rect] : d.spills) {
                if (rect) {
                    sm.insert_or_assign(k, *rect);
                } else {
                    sm.erase(k);
                }
            }
        }
        if (!d.arrays.empty()) {
            auto& anchors = array_formulas[key];
            for (auto& [k, rect] : d.arrays) {
                const CellPos pos{key_row(k), key_col(k)};
                if (rect) {
                    anchors.insert_or_assign(pos, *rect);
                } else {
                    anchors.erase(pos);
                }
            }
            if (anchors.empty()) array_formulas.erase(key);
        }
        for (auto& [k, def] : d.data_tables) {
            auto& tables = data_tables[key];
            const CellPos pos{key_row(k), key_col(k)};
            if (def) {
                tables.insert_or_assign(pos, std::move(*def));
            } else {
                tables.erase(pos);
            }
            if (tables.empty()) data_tables.erase(key);
        }
        if (d.plan) {
            if (*d.plan) {
                st_.formula_plans[key] = std::move(*d.plan);
            } else {
                st_.formula_plans.erase(key);
            }
        }
        if (d.append_row) {
            if (*d.append_row) {
                st_.append_rows[key] = **d.append_row;
            } else {
                st_.append_rows.erase(key);
            }
        }
    }
    if (step.active_sheet) st_.active_sheet = std::move(*step.active_sheet);
    auto flag = [](auto& field, auto& saved) {
        if (saved) field = *saved;
    };
    flag(st_.changes_tracked, step.changes_tracked);
    flag(st_.formulas_changed, step.formulas_changed);
    flag(st_.structural_edit_marker, step.structural_edit_marker);
    flag(st_.formula_values_stale, step.formula_values_stale);
    flag(st_.values_context, step.values_context);
}

void Vm::add_uncovered(EditHistoryState& into, const EditHistoryState& from) {
    for (const auto& [key, d] : from.sheets) {
        SheetDelta& to = into.sheets[key];
        for (const CellEntry& e : d.cells)
            if (!to.covers_cell(e.key)) to.cells.set_key(e.key, e.cell);
        for (CellKey k : d.absent)
            if (!to.covers_cell(k)) to.absent.insert(k);
        for (const CellEntry& e : d.values)
            if (!to.covers_cell(e.key)) to.values.set_key(e.key, e.cell);
        for (const auto& [k, v] : d.formulas) to.formulas.emplace(k, v);
        auto membership = [](SheetDelta::Membership& to_set, const SheetDelta::Membership& from_set) {
            for (CellKey k : from_set.in)
                if (!to_set.covers(k)) to_set.in.insert(k);
            for (CellKey k : from_set.out)
                if (!to_set.covers(k)) to_set.out.insert(k);
        };
        membership(to.stale, d.stale);
        membership(to.changed, d.changed);
        for (const auto& [k, v] : d.spills) to.spills.emplace(k, v);
        for (const auto& [k, v] : d.arrays) to.arrays.emplace(k, v);
        for (const auto& [k, v] : d.number_formats) to.number_formats.emplace(k, v);
        for (const auto& [k, v] : d.data_tables) to.data_tables.emplace(k, v);
        if (!to.plan) to.plan = d.plan;
        if (!to.append_row) to.append_row = d.append_row;
    }
    if (!into.active_sheet) into.active_sheet = from.active_sheet;
    for (const auto& [where, columns] : from.table_columns) into.table_columns.emplace(where, columns);
    auto flag = [](auto& to, const auto& from_flag) {
        if (!to) to = from_flag;
    };
    flag(into.changes_tracked, from.changes_tracked);
    flag(into.formulas_changed, from.formulas_changed);
    flag(into.structural_edit_marker, from.structural_edit_marker);
    flag(into.formula_values_stale, from.formula_values_stale);
    flag(into.values_context, from.values_context);
}

void Vm::journal_locations_of(const EditHistoryState& src, const Journals& j) {
    for (const auto& [key, d] : src.sheets) {
        for (const CellEntry& e : d.cells) journal_cell(j, key, e.key);
        for (CellKey k : d.absent) journal_cell(j, key, k);
        for (const CellEntry& e : d.values) journal_cell(j, key, e.key);
        for (const auto& f : d.formulas) journal_formula(j, key, f.first);
        for (const auto& f : d.number_formats) journal_number_format(j, key, f.first);
        for (CellKey k : d.stale.in) journal_stale(j, key, k);
        for (CellKey k : d.stale.out) journal_stale(j, key, k);
        for (CellKey k : d.changed.in) journal_changed(j, key, k);
        for (CellKey k : d.changed.out) journal_changed(j, key, k);
        for (const auto& s : d.spills) journal_spill(j, key, s.first);
        for (const auto& a : d.arrays) journal_array(j, key, a.first);
        for (const auto& t : d.data_tables) journal_data_table(j, key, t.first);
        if (d.plan) journal_plan(j, key);
        if (d.append_row) journal_append_row(j, key);
    }
    if (src.active_sheet) journal_active(j);
    for (const auto& [where, _] : src.table_columns)
        if (const reader::TableDef* t = table_by_name(where.first, where.second)) journal_table_columns(j, where.first, *t);
    if (covers_flags(src)) journal_flags(j);
}

void Vm::reset_after_restore() {
    cell_index_dirty = true;
    // A new cache and clock: no tile built from the replaced cells survives.
    tile_cache_ = std::make_unique<TileCache>();
    tile_clock_.store(0, std::memory_order_relaxed);
    // The recalculation's graph and merged cells describe the replaced state,
    // and the entered formulas' values may be another state's.
    drop_recalc_cache();
    drop_fresh_formulas();
    // What an edit queued to place again describes the replaced state.
    spills_to_place_.clear();
    // Names, tables and the like are not undone: values computed under
    // another context than today's are out of date until the next
    // recalculation, which then evaluates every formula.
    if (st_.values_context != context_generation(formula_context(*this))) set_formula_values_stale(true);
}

void Vm::record_edit_history() {
    settle_history();
    if (transaction_ || joined_writes_) return;  // the transaction's (or the newest) step covers its edits
    if (joined_edit_.open) {
        // The edit's later writes journal into the step its first recorded.
        if (joined_edit_.recorded && !undo_stack_.empty()) return;
        joined_edit_.recorded = true;
    }
    undo_stack_.emplace_back();
    if (attempt_) {
        // Kept until the attempt ends, for it to put back if stopped. Once it
        // begins a second step, its journal takes what the first holds and
        // records again.
        if (++attempt_->pushed == 2) add_uncovered(attempt_->journal, undo_stack_[undo_stack_.size() - 2]);
        if (!attempt_->redo) attempt_->redo = std::move(redo_stack_);
        if (undo_stack_.size() > UNDO_LIMIT && attempt_->kept > 0) {
            attempt_->dropped.push_back(std::move(undo_stack_.front()));
            --attempt_->kept;
        }
    }
    if (undo_stack_.size() > UNDO_LIMIT) undo_stack_.pop_front();
    redo_stack_.clear();
    recount_history_bytes();
}

Status Vm::attempt_edit(const std::function<Status()>& change, bool whole) {
    if (attempt_) return change();
    // Whatever leaves (an exception included), the attempt ends with it.
    struct Ending {
        std::unique_ptr<EditAttempt>& slot;
        ~Ending() { slot.reset(); }
    } ending{attempt_};
    attempt_ = std::make_unique<EditAttempt>();
    attempt_->kept = undo_stack_.size();
    Status st = change();
    std::unique_ptr<EditAttempt> a = std::move(attempt_);
    if (st.ok() || a->cut || (!whole && verdamo_types::work_state().ok())) return st;
    // Stopped part way: every location goes back to the value the journal
    // kept, which every other live step already holds for it (or has no
    // need of), so nothing journals this.
    const verdamo_types::CommitScope finishing;
    // The one step it began goes back to where it began, then the journal
    // to where the attempt began.
    if (a->pushed == 1 && !undo_stack_.empty()) restore_step(undo_stack_.back());
    restore_step(a->journal);
    // The steps it began (those still there), then the ones they pushed out.
    while (undo_stack_.size() > a->kept) undo_stack_.pop_back();
    for (auto old = a->dropped.rbegin(); old != a->dropped.rend(); ++old) undo_stack_.push_front(std::move(*old));
    if (a->redo) redo_stack_ = std::move(*a->redo);
    recount_history_bytes();
    reset_after_restore();
    return st;
}

Status Vm::edit_areas(const std::string& key, std::span<const Rect> areas,
                      const std::function<Status(const Rect&)>& edit,
                      const std::function<Status(const Rect&)>& finish) {
    if (areas.size() == 1 || held_changes_) {
        for (const Rect& a : areas) {
            VD_CHECK(edit(a));
            if (finish) VD_CHECK(finish(a));
        }
        return {};
    }
    struct Holding {
        std::optional<HeldChanges>& slot;
        ~Holding() { slot.reset(); }
    } holding{held_changes_};
    held_changes_.emplace(HeldChanges{key, {}});
    size_t done = 0;
    // Whatever stops an area (a budget, the deadline, an interrupt) takes
    // every area back: the statement changes nothing.
    Status st = attempt_edit([&]() -> Status {
        // The first area that records a step records the statement's: the
        // others join it, so one undo takes the statement back.
        struct Joined {
            uint32_t& writes;
            bool on = false;
            ~Joined() {
                if (on && writes > 0) --writes;
            }
        } joined{joined_writes_};
        for (const Rect& a : areas) {
            // An area may hold nothing to do: the walk over the areas is
            // work too. Each is an edit of some microseconds, and more on a
            // busy machine: the stop is read at every one.
            VD_CHECK(verdamo_types::work_tick());
            const size_t pushed = attempt_->pushed;
            VD_CHECK(edit(a));
            ++done;
            if (!joined.on && attempt_->pushed != pushed) {
                ++joined_writes_;
                joined.on = true;
            }
        }
        return {};
    }, true);
    // Failed: every area went back, and nothing follows.
    if (!st.ok()) return st;
    if (finish) {
        const verdamo_types::CommitScope finishing;
        for (size_t i = 0; i < done && st.ok(); ++i) st = finish(areas[i]);
    }
    HeldChanges held = std::move(*held_changes_);
    held_changes_.reset();
    if (!st.ok()) return st;
    // Each as its area's write would have sent it: with the written sheet
    // active.
    const std::string previous = active_sheet();
    for (const Rect& a : held.areas) {
        if (!sheet_exists(held.key)) break;
        if (active_sheet() != held.key) set_active_sheet_key(held.key);
        st = dispatch_worksheet_change_after_range_write(held.key, a);
        if (!st.ok()) break;
    }
    if (active_sheet() != previous && sheet_exists(previous)) set_active_sheet_key(previous);
    cell_index_dirty = true;
    return st;
}

Status Vm::with_journals(const Journals& into, const std::function<Status()>& change) {
    struct Restore {
        std::optional<Journals>& slot;
        std::optional<Journals> was;
        ~Restore() { slot = was; }
    } restore{journals_override_, journals_override_};
    journals_override_ = into;
    return change();
}

Status Vm::follow_restored_headers(const EditHistoryState& restored, const Journals& into) {
    if (tables.empty()) return {};
    std::vector<std::string> keys;
    for (const auto& [key, _] : restored.sheets)
        if (tables.count(key)) keys.push_back(key);
    return with_journals(into, [&]() -> Status {
        for (const std::string& key : keys) {
            // Tables are not undone: a spill the step brings back gives way to
            // one it would reach into, as it would at its next evaluation.
            // Only those can: every other spill kept out of tables already.
            auto d = restored.sheets.find(key);
            std::vector<CellKey> brought;
            if (d != restored.sheets.end())
                for (const auto& [anchor, _] : d->second.spills) brought.push_back(anchor);
            std::vector<CellPos> emptied;
            VD_CHECK(keep_spills_out_of_tables(key, &emptied, &brought));
            std::sort(emptied.begin(), emptied.end());
            // Found again: what that journaled into the step may have grown its map.
            d = restored.sheets.find(key);
            // Header cells the step restored (or that a spill leaving emptied)
            // name their columns. Gathered first: the follow-up may journal
            // into the step read here.
            std::vector<Rect> runs;
            for (const reader::TableDef& t : tables.at(key)) {
                if (!t.header_row_count) continue;
                const Rect a = table_area(t);
                std::optional<Rect> run;
                for (uint64_t c = a.first_col; c <= a.last_col; ++c) {
                    const CellPos at{a.first_row, uint32_t(c)};
                    if (!(d != restored.sheets.end() && d->second.covers_cell(cell_key(at.first, at.second))) &&
                        !std::binary_search(emptied.begin(), emptied.end(), at))
                        continue;
                    if (!run) run = Rect{a.first_row, uint32_t(c), a.first_row, uint32_t(c)};
                    run->last_col = uint32_t(c);
                }
                if (run) runs.push_back(*run);
            }
            for (const Rect& run : runs) VD_CHECK(follow_table_headers(key, run));
        }
        return {};
    });
}

Status Vm::change_beyond_history(const FormulaTextRewrite& rewrite, const std::function<Status()>& change) {
    auto each = [&](EditHistoryState& s) {
        for (auto& [key, d] : s.sheets) {
            for (size_t i = 0; i < d.cells.size(); ++i) {
                CellEntry& e = d.cells.entry(i);
                if (!e.cell.formula) continue;
                if (std::optional<std::string> text = rewrite(key, key_row(e.key), key_col(e.key), *e.cell.formula))
                    e.cell.formula = std::move(*text);
            }
            // A saved plan holds the parsed texts of the sheet's other
            // formulas too: built again once restored.
            if (d.plan && *d.plan) *d.plan = nullptr;
        }
        // The calculated columns a step brings back, as formulas too.
        for (auto& [where, columns] : s.table_columns)
            for (reader::TableColumn& c : columns)
                if (c.calculated_column_formula)
                    if (auto text = rewrite(where.first, 0, 0, *c.calculated_column_formula))
                        c.calculated_column_formula = std::move(*text);
    };
    for (EditHistoryState& s : undo_stack_) each(s);
    for (EditHistoryState& s : redo_stack_) each(s);
    if (transaction_ && !transaction_->cut) each(transaction_->begin);
    return with_journals(Journals{}, change);
}

Result<bool> Vm::undo_edit() {
    settle_history();
    if (undo_stack_.empty()) return false;
    EditHistoryState step = std::move(undo_stack_.back());
    undo_stack_.pop_back();
    // Stopped while the cells go back: the step stays where it was, and the
    // workbook as it was.
    if (Status st = apply_step_or_stop(step, live_journals_except_stacks()); !st.ok()) {
        undo_stack_.push_back(std::move(step));
        return std::move(st).failure();
    }
    const verdamo_types::CommitScope finishing;
    // The step now holds what it replaced.
    step.bytes = step_bytes(step);
    redo_stack_.push_back(std::move(step));
    recount_history_bytes();
    Journals into;
    if (!history_cut_) into.t[into.n++] = &redo_stack_.back();
    Status followed = follow_restored_headers(redo_stack_.back(), into);
    reset_after_restore();
    VD_CHECK(followed);
    return true;
}

Result<bool> Vm::redo_edit() {
    settle_history();
    if (redo_stack_.empty()) return false;
    EditHistoryState step = std::move(redo_stack_.back());
    redo_stack_.pop_back();
    // Stopped while the cells go back: the step stays where it was, and the
    // workbook as it was.
    if (Status st = apply_step_or_stop(step, live_journals_except_stacks()); !st.ok()) {
        redo_stack_.push_back(std::move(step));
        return std::move(st).failure();
    }
    const verdamo_types::CommitScope finishing;
    step.bytes = step_bytes(step);
    undo_stack_.push_back(std::move(step));  // no bound: redo only refills what undo freed
    recount_history_bytes();
    Journals into;
    if (!history_cut_) into.t[into.n++] = &undo_stack_.back();
    Status followed = follow_restored_headers(undo_stack_.back(), into);
    reset_after_restore();
    VD_CHECK(followed);
    return true;
}

Status Vm::begin_edit_transaction() {
    settle_history();
    if (transaction_) return fail("an edit transaction is already active");
    transaction_.emplace();
    transaction_->undo_len = undo_stack_.size();
    return {};
}

bool Vm::commit_edit_transaction() {
    settle_history();
    if (!transaction_) return false;
    EditTransaction t = std::move(*transaction_);
    transaction_.reset();
    if (!t.cut) {
        // The step below must restore its own state once this one has been
        // undone, i.e. starting from the begin state rather than the current
        // one: give it the current values of everything this step covers.
        if (!undo_stack_.empty()) {
            Journals below;
            below.t[below.n++] = &undo_stack_.back();
            journal_locations_of(t.begin, below);
        }
        undo_stack_.push_back(std::move(t.begin));
        if (undo_stack_.size() > UNDO_LIMIT) undo_stack_.pop_front();
    }
    redo_stack_.clear();
    recount_history_bytes();
    return true;
}

Result<bool> Vm::abort_edit_transaction() {
    settle_history();
    if (!transaction_) return false;
    if (transaction_->cut) {
        const bool memory = transaction_->cut_for_memory;
        transaction_.reset();
        if (memory)
            return fail(
                "cannot abort the edit transaction: its undo history passed its share of max_memory_bytes; its "
                "edits are kept");
        return fail(
            "cannot abort the edit transaction: the sheet layout changed since it began; its edits are kept");
    }
    // Steps that redo pushed during the transaction go away. Stepping back
    // through them first brings the state to where the step below them
    // applies, so that step stays exact once the begin state is restored.
    while (undo_stack_.size() > transaction_->undo_len) {
        EditHistoryState step = std::move(undo_stack_.back());
        undo_stack_.pop_back();
        Journals j;
        if (!redo_stack_.empty()) j.t[j.n++] = &redo_stack_.back();
        j.t[j.n++] = &transaction_->begin;
        apply_step(step, j);
    }
    EditTransaction t = std::move(*transaction_);
    transaction_.reset();
    apply_step(t.begin, live_journals());
    recount_history_bytes();
    // Header cells the begin state puts back name their columns; as with a
    // table renamed, no step records that.
    Status followed = follow_restored_headers(t.begin, Journals{});
    reset_after_restore();
    VD_CHECK(followed);
    return true;
}

void Vm::clear_edit_history_for_layout_edit() {
    undo_stack_.clear();
    redo_stack_.clear();
    if (attempt_) attempt_->cut = true;
    if (transaction_) {
        transaction_->begin = EditHistoryState{};
        transaction_->cut = true;
    }
    history_bytes_ = 0;
    history_cut_ = false;
}

}  // namespace vm
