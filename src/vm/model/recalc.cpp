// The model's side of recalculation: handing the workbook to the engine,
// writing results back, and the bookkeeping that cell-moving paths call.
#include "vm/model/recalc.h"

#include <malloc.h>

#include <algorithm>
#include <bit>

#include <fmt/core.h>

#include "formula/eval/date_system.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/workbook/names.h"
#include "formula/workbook/recalc.h"
#include "types/address.h"
#include "types/unicode.h"
#include "vm/model/range_ops_meta.h"
#include "vm/vm.h"
#include "types/keyed_hash.h"

namespace vm {

namespace fw = formula::workbook;

namespace {

// Writes results into the model's cells (journaled, so undo gives the whole
// state back), skipping values that did not change.
// What entering many formulas and building a large graph held meanwhile is
// free once the run is done, in pages among the cells' own: handing them back
// keeps the resident size near what the workbook holds.
constexpr size_t TRIM_FORMULAS = size_t{1} << 15;
void return_free_pages() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

class ModelSink : public fw::ResultSink {
public:
    explicit ModelSink(Vm& vm) : vm_(vm) {}
    void store(const std::string& sheet, uint32_t row, uint32_t col, Variant value) override {
        if (select(sheet)) wrote |= (*current_)->set_value(row, col, std::move(value));
    }
    bool store_array(const std::string& sheet, uint32_t row, uint32_t col, Variant value,
                     std::vector<CellKey>& changed) override {
        if (!select(sheet)) return false;
        wrote = true;
        auto placed = vm_.place_array_result(**current_, row, col, std::move(value), changed);
        return placed.ok() ? placed.value() : true;
    }
    CellMap* writable(const std::string& sheet) override {
        CellMap* map = select(sheet) ? (*current_)->unjournaled() : nullptr;
        wrote |= map != nullptr;
        return map;
    }
    void failed(const std::string& sheet, uint32_t row, uint32_t col, std::string message) override {
        failures.push_back(FormulaFailure{sheet, row, col, std::move(message)});
    }
    void held(const std::string& sheet, uint32_t row, uint32_t col, std::string message) override {
        kept_for_later.push_back(FormulaFailure{sheet, row, col, std::move(message)});
    }

    std::vector<FormulaFailure> failures;
    std::vector<FormulaFailure> kept_for_later;
    // Some cell may have changed (the active sheet's index of used cells
    // then needs rebuilding).
    bool wrote = false;

private:
    // Makes the sheet's handle current; false when the sheet is gone.
    bool select(const std::string& sheet) {
        // The recalculator passes its own copy of each key: the same object
        // for every formula of a sheet.
        if (&sheet != current_addr_ && (!current_ || current_key_ != sheet)) {
            auto it = handles_.find(sheet);
            if (it == handles_.end()) {
                auto h = vm_.sheet_cells_mut(sheet);
                it = handles_.emplace(sheet, h.ok() ? std::move(h.value()) : std::nullopt).first;
                // A run stores values and spills alone: no step begins or
                // ends while it stores.
                if (it->second) it->second->begin_value_run();
            }
            current_key_ = sheet;
            current_ = &it->second;
        }
        current_addr_ = &sheet;
        return current_->has_value();
    }

    Vm& vm_;
    verdamo_types::TextMap<std::optional<SheetCellsMut>> handles_;
    std::string current_key_;
    std::optional<SheetCellsMut>* current_ = nullptr;
    const std::string* current_addr_ = nullptr;
};

}  // namespace

ModelBook::ModelBook(const Vm& vm) : vm_(vm) {
    for (auto& [key, shape] : table_shapes(vm)) {
        auto it = std::find(vm.sheet_order.begin(), vm.sheet_order.end(), shape.sheet);
        if (it == vm.sheet_order.end()) continue;
        shape.table.sheet = uint32_t(it - vm.sheet_order.begin());
        tables_.emplace(key, std::move(shape.table));
    }
}

const formula::eval::TableInfo* ModelBook::find_table(std::string_view key) const {
    auto it = tables_.find(std::string(key));
    return it == tables_.end() ? nullptr : &it->second;
}

const formula::eval::TableInfo* ModelBook::table_at(uint32_t sheet, uint32_t row, uint32_t col) const {
    for (const auto& [_, t] : tables_)
        if (t.sheet == sheet && t.holds(row, col)) return &t;
    return nullptr;
}

uint32_t ModelBook::sheet_count() const { return uint32_t(vm_.sheet_order.size()); }

const CellMap* ModelBook::sheet_cells(uint32_t i) const {
    const CellMap* c = i < vm_.sheet_order.size() ? vm_.cells_by_key(vm_.sheet_order[i]) : nullptr;
    return c ? c : &formula::eval::no_cells();
}

std::optional<uint32_t> ModelBook::find_sheet(std::string_view name) const {
    const std::string key = verdamo_types::sheet_key(name);
    auto it = std::find(vm_.sheet_order.begin(), vm_.sheet_order.end(), key);
    if (it == vm_.sheet_order.end()) return std::nullopt;
    return uint32_t(it - vm_.sheet_order.begin());
}

std::optional<SpillRect> ModelBook::spill_at(uint32_t sheet, uint32_t row, uint32_t col) const {
    if (sheet >= vm_.sheet_order.size()) return std::nullopt;
    const SpillMap* sm = vm_.spills(vm_.sheet_order[sheet]);
    if (!sm) return std::nullopt;
    auto it = sm->find(cell_key(row, col));
    if (it == sm->end()) return std::nullopt;
    return it->second;
}

std::optional<verdamo_types::Rect> ModelBook::legacy_array_range(uint32_t sheet, uint32_t row, uint32_t col) const {
    if (sheet >= vm_.sheet_order.size()) return std::nullopt;
    auto it = vm_.array_formulas.find(vm_.sheet_order[sheet]);
    if (it == vm_.array_formulas.end()) return std::nullopt;
    return formula::eval::legacy_array_holding(it->second, row, col);
}

const formula::ExternalBooks* ModelBook::external_books() const { return vm_.external_books.get(); }

std::string ModelBook::sheet_name(uint32_t i) const {
    return i < vm_.sheet_order.size() ? vm_.sheet_display_name(vm_.sheet_order[i]) : std::string();
}

const formula::eval::HiddenRows* ModelBook::hidden_rows(uint32_t sheet) const {
    if (sheet >= vm_.sheet_order.size()) return nullptr;
    auto it = hidden_.find(sheet);
    if (it == hidden_.end()) it = hidden_.emplace(sheet, hidden_row_runs(vm_, vm_.sheet_order[sheet])).first;
    return it->second.empty() ? nullptr : &it->second;
}

const formula::PivotLayout* ModelBook::pivot_at(uint32_t sheet, uint32_t row, uint32_t col) const {
    if (sheet >= vm_.sheet_order.size()) return nullptr;
    auto it = vm_.pivot_layouts.find(vm_.sheet_order[sheet]);
    return it == vm_.pivot_layouts.end() ? nullptr : formula::pivot_holding(it->second, row, col);
}

namespace {

// The runs sorted and joined where they overlap or touch.
std::vector<Interval> merged_runs(std::vector<Interval> runs) {
    std::erase_if(runs, [](const Interval& r) { return r.end < r.start; });
    std::sort(runs.begin(), runs.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
    std::vector<Interval> out;
    for (const Interval& r : runs) {
        if (!out.empty() && uint64_t(r.start) <= uint64_t(out.back().end) + 1)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

// The data rows (below the header row) of a filter range that filters.
void add_filtered_rows(std::vector<Interval>& out, const Rect& ref, bool filters) {
    const uint32_t top = std::min(ref.first_row, ref.last_row), bottom = std::max(ref.first_row, ref.last_row);
    if (filters && top < bottom) out.push_back(Interval{top + 1, bottom});
}

}  // namespace

formula::eval::HiddenRows hidden_row_runs(const Vm& vm, const std::string& key) {
    formula::eval::HiddenRows out;
    auto vis = vm.hidden_lines.find(key);
    if (vis == vm.hidden_lines.end() || vis->second.rows.empty()) return out;
    const std::vector<Interval> hidden = merged_runs(vis->second.rows);
    std::vector<Interval> filtering;
    if (auto af = vm.autofilters.find(key); af != vm.autofilters.end())
        add_filtered_rows(filtering, af->second.ref, !af->second.columns.empty());
    if (auto ts = vm.tables.find(key); ts != vm.tables.end()) {
        for (const reader::TableDef& t : ts->second)
            if (t.auto_filter_ref) add_filtered_rows(filtering, *t.auto_filter_ref, !t.autofilter_columns.empty());
    }
    const std::vector<Interval> filtered = merged_runs(std::move(filtering));
    // Each hidden run cut where a filtered run begins or ends.
    size_t f = 0;
    for (const Interval& h : hidden) {
        uint32_t at = h.start;
        while (true) {
            while (f < filtered.size() && filtered[f].end < at) ++f;
            if (f == filtered.size() || filtered[f].start > h.end) {
                out.push_back({at, h.end, false});
                break;
            }
            const Interval& g = filtered[f];
            if (g.start > at) out.push_back({at, g.start - 1, false});
            const uint32_t end = std::min(g.end, h.end);
            out.push_back({std::max(at, g.start), end, true});
            if (end == h.end) break;
            at = end + 1;
        }
    }
    return out;
}

uint32_t ModelBook::position(std::string_view key) const {
    auto it = std::find(vm_.sheet_order.begin(), vm_.sheet_order.end(), key);
    return it == vm_.sheet_order.end() ? 0 : uint32_t(it - vm_.sheet_order.begin());
}

namespace {

uint64_t mix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

namespace {

// A digest of a stored value: a formula whose cell holds another value than
// it placed (something wrote it since) is no longer known up to date.
uint64_t value_digest(const Variant& v) {
    uint64_t h = 0;
    auto add = [&h](uint64_t x) { h = mix64(h ^ x); };
    auto scalar = [&](const Variant& x) {
        add(uint64_t(x.kind()));
        switch (x.kind()) {
            case Variant::Kind::Integer: add(uint64_t(x.as_int())); break;
            case Variant::Kind::Float: add(std::bit_cast<uint64_t>(x.as_float())); break;
            case Variant::Kind::Str: add(verdamo_types::keyed_hash(x.as_str())); break;
            case Variant::Kind::Boolean: add(x.as_bool() ? 1 : 0); break;
            case Variant::Kind::Date: add(uint64_t(x.as_date().serial)); break;
            case Variant::Kind::Error: add(uint64_t(x.as_error())); break;
            default: break;  // kinds no formula's cell holds but as a whole
        }
    };
    scalar(v);
    if (v.is_array()) {
        const verdamo_types::Array& a = v.as_array();
        add(a.rows);
        add(a.cols);
        for (const Variant& e : a.values) scalar(e);
    }
    return h;
}

}  // namespace

uint32_t Vm::FreshFormulas::sheet(const std::string& key) {
    for (uint32_t i = 0; i < sheets.size(); ++i)
        if (sheets[i] == key) return i;
    sheets.push_back(key);
    entries.emplace_back();
    return uint32_t(sheets.size() - 1);
}

void Vm::note_fresh_formula(const std::string& key, CellKey k) {
    const CellMap* map = cells_by_key(key);
    const CellContent* cell = map ? map->find_key(k) : nullptr;
    if (!cell || !cell->formula) return;
    // A model that never recalculated has seen no context yet: the one the
    // formula was entered under is seen now, so that a name, table or hidden
    // row changed before the first recalculation tells it (the values are
    // then another context's, and every formula runs).
    if (!context_seen_) static_cast<void>(context_generation(formula_context(*this)));
    // A cell entered again and again adds an entry each time: past a bound
    // the formulas are evaluated again instead.
    if (fresh_.count >= FreshFormulas::MAX_ENTRIES) return drop_fresh_formulas();
    const uint32_t sheet = fresh_.sheet(key);
    const size_t text_at = fresh_.texts.size();
    cell->formula.append_to(fresh_.texts);
    fresh_.entries[sheet].push_back(FreshFormulas::Entry{k, fresh_.changes.size(), value_digest(cell->value),
                                                         text_at, fresh_.texts.size() - text_at});
    ++fresh_.count;
}

void Vm::drop_fresh_formulas() {
    if (!fresh_.count && fresh_.changes.empty()) return;
    fresh_ = FreshFormulas{};
}

struct ArrayAnchorCache {
    uint64_t generation = 0;
    uint64_t legacy = 0;  // a digest of the legacy array formulas' anchors
    std::shared_ptr<const fw::ArrayAnchors> anchors;
    fw::DirtyCells pending;
};

NameTexts Vm::workbook_names() const { return *shared_workbook_names(); }

std::shared_ptr<const NameTexts> Vm::shared_workbook_names() const {
    if (names_memo_ && names_memo_->defined == simple_defined_names && names_memo_->ranges == named_ranges)
        return names_memo_->names;
    auto names = std::make_shared<NameTexts>(simple_defined_names);
    for (const auto& [k, v] : named_ranges) (*names)[k] = absolute_address(v);
    names_memo_ = WorkbookNamesMemo{simple_defined_names, named_ranges, names};
    return names;
}

FormulaContext formula_context(const Vm& vm) {
    FormulaContext c;
    c.tab_order = vm.sheet_order;
    for (const std::string& key : vm.sheet_order) c.tab_names.push_back(vm.sheet_display_name(key));
    c.names = vm.workbook_names();
    c.sheet_names = vm.sheet_named_ranges;
    c.tables = table_shapes(vm);
    for (const auto& [key, _] : vm.hidden_lines) {
        formula::eval::HiddenRows rows = hidden_row_runs(vm, key);
        if (!rows.empty()) c.hidden_rows.emplace(key, std::move(rows));
    }
    c.date1904 = vm.date1904;
    return c;
}

uint64_t Vm::context_generation(const FormulaContext& now) {
    // The first context seen is the one a new model's values belong to:
    // until its first recalculation, every state that holds formulas is
    // marked stale and recalculates in full anyway. A load sets its own.
    if (!context_seen_) {
        context_seen_ = std::make_shared<const FormulaContext>(now);
        return context_generation_;
    }
    if (*context_seen_ != now) {
        context_seen_ = std::make_shared<const FormulaContext>(now);
        ++context_generation_;
    }
    return context_generation_;
}

Result<std::vector<FormulaFailure>> Vm::recalculate_all() { return recalculate(false); }

Result<std::vector<FormulaFailure>> Vm::recalculate_marked() { return recalculate(true); }

Result<std::vector<FormulaFailure>> Vm::recalculate(bool only_marked) {
    // Last to go: the run's own lists are free by then too.
    struct TrimAtEnd {
        bool due = false;
        ~TrimAtEnd() {
            if (due) return_free_pages();
        }
    } trim;
    set_append_row(st_.active_sheet, std::nullopt);
    // Every spill waiting for room tries again below.
    spills_to_place_.clear();
    FormulaContext context = formula_context(*this);
    const uint64_t generation = context_generation(context);
    // Values restored by undo or redo from before the context changed.
    const bool context_moved = st_.values_context != generation;
    fw::WorkbookInputs wb;
    wb.cells = &st_.cells;
    wb.tab_order = std::move(context.tab_order);
    wb.tab_names = std::move(context.tab_names);
    wb.names = std::move(context.names);
    wb.sheet_names = std::move(context.sheet_names);
    wb.tables = std::move(context.tables);
    wb.hidden_rows = std::move(context.hidden_rows);
    // Array formulas (legacy ones and dynamic-array anchors), and the spills
    // that found no room last time, which try again; gathered again only
    // when they changed.
    uint64_t legacy = array_formulas.size();
    for (const auto& [key, anchors] : array_formulas) {
        legacy = mix64(legacy ^ verdamo_types::keyed_hash(key)) + anchors.size();
        for (const auto& [pos, _] : anchors) legacy = mix64(legacy ^ cell_key(pos.first, pos.second));
    }
    if (!anchor_cache_ || anchor_cache_->generation != spill_generation_ || anchor_cache_->legacy != legacy) {
        auto cache = std::make_shared<ArrayAnchorCache>();
        cache->generation = spill_generation_;
        cache->legacy = legacy;
        auto anchors = std::make_shared<fw::ArrayAnchors>();
        for (const auto& [key, list] : array_formulas) {
            auto& out = (*anchors)[key];
            for (const auto& [pos, _] : list) out.insert(pos);
        }
        for (const auto& [key, map] : st_.spills) {
            if (map.empty()) continue;
            auto& out = (*anchors)[key];
            for (const auto& [anchor, rect] : map) {
                out.insert({key_row(anchor), key_col(anchor)});
                if (rect.rows == 0 || rect.cols == 0) cache->pending[key].push_back(anchor);
            }
        }
        cache->anchors = std::move(anchors);
        anchor_cache_ = std::move(cache);
    }
    wb.array_anchors = anchor_cache_->anchors;
    wb.rerun = anchor_cache_->pending;
    // Formulas a run left for later are evaluated again, as their marks ask.
    for (const auto& [key, list] : held_formulas_) {
        auto& again = wb.rerun[key];
        again.insert(again.end(), list.begin(), list.end());
    }
    // Within a run that began with work pending: the cells it changed since.
    fw::DirtyCells run_changes;
    if (pending_at_run_start_) {
        const auto& marked = pending_at_run_start_->marked;
        // A statement may have changed a million cells, each looked for
        // among as many: the run's deadline and Ctrl-C are read among them.
        uint64_t looked = 0;
        for (const auto& [key, set] : st_.changed_cells) {
            auto before = marked.find(key);
            for (CellKey k : set) {
                VD_CHECK(verdamo_types::work_tick_slow_at(looked++));
                if (before != marked.end()) {
                    const auto& cells = before->second.cells;
                    auto at = std::lower_bound(cells.begin(), cells.end(), k);
                    if (at != cells.end() && *at == k && !before->second.again[size_t(at - cells.begin())]) continue;
                }
                run_changes[key].push_back(k);
            }
        }
        wb.run_changes = &run_changes;
    }
    wb.spills = &st_.spills;
    wb.legacy_arrays = &array_formulas;
    wb.pivots = &pivot_layouts;
    wb.external = external_books;
    // What passes and entries derived from ranges, kept for the next.
    wb.kept = kept_indexes();
    wb.kept_context = date1904 ? 1 : 0;
    // Formulas entered since the last recalculation whose cells still hold
    // what they placed, under the context they were entered in.
    if (fresh_.count && !context_moved) {
        wb.late_sheets = fresh_.sheets;
        uint64_t first = UINT64_MAX;
        for (uint32_t i = 0; i < fresh_.sheets.size(); ++i) {
            const CellMap* map = cells_by_key(fresh_.sheets[i]);
            // A cell entered again counts by its last entry.
            std::vector<FreshFormulas::Entry>& entries = fresh_.entries[i];
            // A batch entered in reading order is in order already.
            const auto by_cell = [](const auto& a, const auto& b) { return a.cell < b.cell; };
            if (!std::is_sorted(entries.begin(), entries.end(), by_cell))
                std::stable_sort(entries.begin(), entries.end(), by_cell);
            for (size_t j = 0; j < entries.size(); ++j) {
                const FreshFormulas::Entry& e = entries[j];
                if (j + 1 < entries.size() && entries[j + 1].cell == e.cell) continue;
                const CellContent* cell = map ? map->find_key(e.cell) : nullptr;
                const std::string_view text = std::string_view(fresh_.texts).substr(e.text_at, e.text_size);
                if (!cell || !(cell->formula == text) || value_digest(cell->value) != e.digest)
                    continue;
                wb.fresh.push_back({i, e.cell, e.seq});
                first = std::min(first, e.seq);
            }
        }
        if (first < fresh_.changes.size())
            wb.late.assign(fresh_.changes.begin() + ptrdiff_t(first), fresh_.changes.end());
        // Sequence numbers count from the first change listed.
        for (auto& f : wb.fresh) f.seq -= std::min(f.seq, first);
    }
    // The run's deadline when a macro recalculates; an interrupt always.
    const verdamo_types::JobScope job(deadline_probe, deadline);

    // Right after a load the changed sets hold every change since: the
    // formulas they reach are all that is out of date, the others holding
    // the file's own values (formulas changed among them run themselves).
    const bool loaded_marks = only_marked && !st_.changes_tracked && values_as_loaded_ && !context_moved;
    const bool tracked = st_.changes_tracked || loaded_marks;
    fw::DirtyCells changed;
    // A statement may have changed a million cells: the stop is read among them.
    uint64_t copied = 0;
    for (const auto& [key, set] : st_.changed_cells) {
        if (set.empty()) continue;
        std::vector<CellKey>& list = changed[key];
        list.reserve(set.size());
        for (CellKey k : set) {
            VD_CHECK(verdamo_types::work_tick_at(copied++));
            list.push_back(k);
        }
        if (!loaded_marks) continue;
        const CellMap* map = cells_by_key(key);
        for (CellKey k : set) {
            VD_CHECK(verdamo_types::work_tick_at(copied++));
            if (const CellContent* c = map ? map->find_key(k) : nullptr; c && c->formula) wb.rerun[key].push_back(k);
        }
    }
    if (!recalc_) recalc_ = std::make_shared<fw::Recalculator>();
    // A single-cell write raises formulas_changed whatever the cell held; when
    // every tracked change is a plain cell, before and now, no formula was
    // stored or replaced. Either way the run stays downstream of the changes
    // (the formulas stored among them included) while they are tracked.
    wb.formulas_edited =
        !loaded_marks && st_.formulas_changed && !recalc_->only_plain_cells_changed(wb, changed);
    // Its walk over the changed cells ends where a stop comes.
    VD_CHECK(verdamo_types::work_state());
    const bool full = !tracked || context_moved;
    std::vector<FormulaFailure> failures, kept_for_later;
    bool wrote = false;
    Status run = [&] {
        const formula::eval::DateSystemScope dates(date1904);
        ModelSink sink(*this);
        Status s = recalc_->run(wb, &changed, tracked, full, sink);
        failures = std::move(sink.failures);
        kept_for_later = std::move(sink.kept_for_later);
        wrote = sink.wrote;
        return s;
    }();
    // Values stored before a failure stay, so tiles go either way.
    VD_CHECK(drop_all_tiles());
    if (!run.ok()) {
        // Those given #NUM! before the stop run again with the marks left.
        hold_for_later(kept_for_later, false);
        return std::move(run).failure();
    }

    std::vector<std::string> keys;
    for (const auto& [k, _] : st_.formula_plans) keys.push_back(k);
    for (const auto& [k, _] : st_.stale_formulas) keys.push_back(k);
    for (const std::string& k : keys) drop_formula_plan(k);
    keys.clear();
    for (const auto& [k, _] : st_.changed_cells) keys.push_back(k);
    for (const std::string& k : keys) clear_changed_set(k);
    // Only what the marks reached ran: the formulas the file computed are
    // still the next recalculate()'s to evaluate.
    if (!loaded_marks) {
        set_formulas_changed(false);
        set_changes_tracked(true);
    }
    set_formula_values_stale(false);
    set_values_context(generation);
    const size_t entered = fresh_.count;
    drop_fresh_formulas();
    hold_for_later(kept_for_later, true);
    trim.due = entered >= TRIM_FORMULAS || (full && recalc_->formula_count() >= TRIM_FORMULAS);
    // A run that wrote nothing keeps the index: a macro reading after each
    // write keeps its End lookups cheap.
    if (wrote) cell_index_dirty = true;
    return failures;
}

void Vm::hold_for_later(const std::vector<FormulaFailure>& kept, bool pass_done) {
    // A finished pass evaluated every formula held before: those it held
    // again are the ones left.
    if (pass_done) held_formulas_.clear();
    for (const FormulaFailure& h : kept) {
        const CellKey k = cell_key(h.row, h.col);
        auto& list = held_formulas_[h.sheet];
        if (std::find(list.begin(), list.end(), k) == list.end()) list.push_back(k);
        if (held_named_.emplace(h.sheet, k).second)
            held_warnings_.push_back(fmt::format(
                "{}!{} was left to recalculate later: it was pending before the macro run, and its recalculation "
                "within the run passed the memory budget ({}); it shows #NUM! until a recalculation with room "
                "for it (recalculate(), a save, or a run with a larger max_memory_bytes)",
                formula::rewrite::format_sheet_qualifier(sheet_display_name(h.sheet)),
                verdamo_types::cell_a1(h.row, h.col), h.message));
    }
    if (!held_formulas_.empty()) set_formula_values_stale(true);
    // What a finished pass left is all that remains of the work pending
    // when the run began; whatever is pending from now on is the run's own.
    if (pass_done && pending_at_run_start_) {
        if (held_formulas_.empty()) {
            pending_at_run_start_.reset();
        } else {
            *pending_at_run_start_ = {};
        }
    }
}

void Vm::begin_run_pending() {
    pending_at_run_start_.reset();
    if (!st_.formula_values_stale && held_formulas_.empty()) return;
    auto& before = pending_at_run_start_.emplace().marked;
    for (const auto& [key, set] : st_.changed_cells) {
        if (set.empty()) continue;
        MarkedAtRunStart& m = before[key];
        m.cells.assign(set.begin(), set.end());
        std::sort(m.cells.begin(), m.cells.end());
        m.again.assign(m.cells.size(), 0);
    }
}

void Vm::end_run_pending() { pending_at_run_start_.reset(); }

void Vm::note_changed_again(const std::string& key, CellKey pos) {
    auto marked = pending_at_run_start_->marked.find(key);
    if (marked == pending_at_run_start_->marked.end()) return;
    const auto& cells = marked->second.cells;
    auto at = std::lower_bound(cells.begin(), cells.end(), pos);
    if (at != cells.end() && *at == pos) marked->second.again[size_t(at - cells.begin())] = 1;
}

std::vector<std::string> Vm::take_held_warnings() {
    held_named_.clear();
    return std::exchange(held_warnings_, {});
}

void drop_formula_plans_for_moved_cells(Vm& vm) {
    std::vector<std::string> keys;
    for (const auto& [k, _] : vm.all_cells()) keys.push_back(k);
    for (const std::string& k : keys) vm.drop_formula_plan(k);
    vm.set_changes_tracked(false);
    vm.set_formulas_changed(true);
    vm.drop_recalc_cache();
}

namespace {

// The text a formula (at row, col of the sheet `key`) becomes when
// `may_change` lets its text through and `patches_of` (parsed text, body,
// sheet key, row, column) finds something to change; none when it stays.
template <typename M, typename F>
std::optional<std::string> rewritten_formula(const std::string& text, const std::string& key, uint32_t row,
                                             uint32_t col, M& may_change, F& patches_of) {
    if (!may_change(std::string_view(text))) return std::nullopt;
    // A name's list of areas too.
    auto parsed = formula::parser::parse_name_with_refs(text);
    if (!parsed.ok()) return std::nullopt;
    const std::string_view body = formula::parser::formula_body(text);
    std::vector<formula::rewrite::TextPatch> patches = patches_of(parsed.value(), body, key, row, col);
    if (patches.empty()) return std::nullopt;
    std::string out = verdamo_types::trim_ws(text).starts_with('=') ? "=" : "";
    out += formula::rewrite::apply_patches(body, std::move(patches));
    return out;
}

// Rewrites in place every formula (outside the sheet `skip`) that
// rewritten_formula changes; values stay.
template <typename M, typename F>
Status rewrite_formulas(Vm& vm, std::string_view skip, M&& may_change, F&& patches_of) {
    struct Edit {
        uint32_t row, col;
        std::string text;
    };
    std::vector<std::string> keys;
    for (const auto& [k, _] : vm.all_cells())
        if (k != skip) keys.push_back(k);
    for (const std::string& key : keys) {
        std::vector<Edit> edits;
        for (const CellEntry& e : *vm.cells_by_key(key)) {
            if (!e.cell.formula) continue;
            if (auto text = rewritten_formula(*e.cell.formula, key, e.row(), e.col(), may_change, patches_of))
                edits.push_back({e.row(), e.col(), std::move(*text)});
        }
        if (edits.empty()) continue;
        auto handle = VD_TRY(vm.sheet_cells_mut(key));
        if (!handle) continue;
        for (Edit& ed : edits) {
            const CellContent* c = handle->find(ed.row, ed.col);
            if (!c) continue;
            // The same formula rewritten: it keeps its meaning.
            CellContent next = *c;
            next.formula = std::move(ed.text);
            handle->set(ed.row, ed.col, std::move(next));
            vm.set_formula_entry(key, cell_key(ed.row, ed.col), std::nullopt);
        }
    }
    drop_formula_plans_for_moved_cells(vm);
    return {};
}

}  // namespace

Status rewrite_references_to_removed_sheet(Vm& vm, std::string_view removed_key) {
    std::vector<formula::rewrite::SheetTab> tabs;
    for (const std::string& k : vm.sheet_order) tabs.push_back({k, vm.sheet_display_name(k)});
    // Defined names too, as a save writes the file's own: a name that named
    // the sheet reads #REF! (its own names go with it).
    auto rewrite_name = [&](std::string& text) {
        if (text.find('!') == std::string::npos) return;
        auto parsed = formula::parser::parse_name_with_refs(text);
        if (!parsed.ok()) return;
        std::vector<formula::rewrite::TextPatch> patches =
            formula::rewrite::removed_sheet_patches(parsed.value(), removed_key, tabs);
        if (!patches.empty())
            text = formula::rewrite::apply_patches(formula::parser::formula_body(text), std::move(patches));
    };
    vm.for_each_defined_name_text([&](std::string& text, std::string_view scope) {
        if (scope != removed_key) rewrite_name(text);
    });
    rewrite_validation_formulas(vm, [&](std::string_view text, const std::string&,
                                        const reader::DataValidationRule&) -> std::optional<std::string> {
        std::string t(text);
        rewrite_name(t);
        if (t == text) return std::nullopt;
        return t;
    });
    return rewrite_formulas(
        vm, removed_key, [](std::string_view text) { return text.find('!') != std::string_view::npos; },
        [&](const formula::parser::Parsed& parsed, std::string_view, const std::string&, uint32_t, uint32_t) {
            return formula::rewrite::removed_sheet_patches(parsed, removed_key, tabs);
        });
}

namespace {

// A column name as a structured reference writes it: "'" before the
// characters that would end or change the name.
std::string escaped_column(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '[' || c == ']' || c == '#' || c == '\'') out += '\'';
        out += c;
    }
    return out;
}

std::string unescaped_column(std::string_view written) {
    std::string out;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\'' && i + 1 < written.size()) ++i;
        out += written[i];
    }
    return out;
}

std::string column_at(std::string_view body, formula::parser::Span s) {
    return unescaped_column(verdamo_types::cp_substr(body, s.start, s.end - s.start));
}

// A table by the key of its name, where it is.
struct NamedArea {
    std::string key;
    Rect area;
};

// The table a formula at (row, col) stands in, by key; empty when none.
std::string table_holding(const std::vector<NamedArea>& tables, uint32_t row, uint32_t col) {
    for (const NamedArea& t : tables)
        if (rect_holds(t.area, row, col)) return t.key;
    return {};
}

// The key of the table a structured reference names: its own name, or,
// written without one, `implicit` (the table the formula stands in).
std::string occurrence_table(const formula::parser::TableOccurrence& occ, std::string_view body,
                             std::string_view implicit) {
    if (occ.table.end > occ.table.start)
        return formula::eval::table_key(verdamo_types::cp_substr(body, occ.table.start, occ.table.end - occ.table.start));
    return std::string(implicit);
}

using Patches = std::vector<formula::rewrite::TextPatch>;

// Renamed columns of the table `table` (old key -> new name as written).
Patches column_rename_patches(const formula::parser::Parsed& parsed, std::string_view body, std::string_view implicit,
                              const std::string& table, const NameTexts& by_old) {
    Patches patches;
    for (const formula::parser::TableOccurrence& occ : parsed.tables) {
        if (occurrence_table(occ, body, implicit) != table) continue;
        for (const formula::parser::Span& s : occ.columns)
            if (auto to = by_old.find(formula::eval::table_key(column_at(body, s))); to != by_old.end())
                patches.push_back({s.start, s.end, to->second});
    }
    return patches;
}

// References to tables or columns a row or column edit took.
struct Losses {
    verdamo_types::TextMap<const TableLoss*> by_key;
    std::vector<NamedArea> kept;  // the tables that stay, on the edited sheet
    bool any_gone = false;
};

Patches column_loss_patches(const formula::parser::Parsed& parsed, std::string_view body, std::string_view implicit,
                            const Losses& losses, const formula::workbook::NameBook& defined, const std::string& sheet) {
    Patches patches;
    for (const formula::parser::TableOccurrence& occ : parsed.tables) {
        auto it = losses.by_key.find(occurrence_table(occ, body, implicit));
        if (it == losses.by_key.end()) continue;
        const TableLoss& loss = *it->second;
        auto gone = [&]() { patches.push_back({occ.span.start, occ.span.end, "#REF!"}); };
        if (!loss.area) {
            gone();
            continue;
        }
        if (occ.columns.empty()) continue;
        // The columns it names, by their place before the edit; a span keeps
        // the columns of it that stay, its ends drawn in.
        std::vector<size_t> at;
        for (const formula::parser::Span& s : occ.columns) {
            const std::string k = formula::eval::table_key(column_at(body, s));
            size_t i = 0;
            while (i < loss.columns.size() && formula::eval::table_key(loss.columns[i]) != k) ++i;
            at.push_back(i);
        }
        if (std::any_of(at.begin(), at.end(), [&](size_t i) { return i >= loss.columns.size(); })) continue;
        const size_t lo = *std::min_element(at.begin(), at.end()), hi = *std::max_element(at.begin(), at.end());
        size_t first = lo, last = hi;
        while (first <= hi && loss.deleted[first]) ++first;
        while (last > first && loss.deleted[last]) --last;
        if (first > hi) {
            gone();
            continue;
        }
        for (size_t j = 0; j < occ.columns.size(); ++j) {
            const size_t to = at[j] == lo ? first : last;
            if (to != at[j]) patches.push_back({occ.columns[j].start, occ.columns[j].end, escaped_column(loss.columns[to])});
        }
    }
    if (losses.any_gone) {
        for (const formula::parser::Span& s : formula::workbook::free_names(parsed)) {
            const std::string_view written = verdamo_types::cp_substr(body, s.start, s.end - s.start);
            auto it = losses.by_key.find(formula::eval::table_key(written));
            if (it != losses.by_key.end() && !it->second->area && !defined.defines(written, sheet))
                patches.push_back({s.start, s.end, "#REF!"});
        }
    }
    return patches;
}

// The calculated-column formulas tables keep for their parts, rewritten by
// `patches_of(parsed, body, table key, sheet)`; each new text is queued for
// the saver.
template <typename M, typename F>
void rewrite_column_formulas(Vm& vm, M& may_change, F&& patches_of) {
    for (auto& [sheet, list] : vm.tables) {
        for (reader::TableDef& t : list) {
            const std::string key = formula::eval::table_key(table_formula_name(t));
            auto own = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string&, uint32_t,
                           uint32_t) { return patches_of(parsed, body, key, sheet); };
            for (size_t k = 0; k < t.columns.size(); ++k) {
                std::optional<std::string>& text = t.columns[k].calculated_column_formula;
                if (!text) continue;
                auto to = rewritten_formula(*text, sheet, 0, 0, may_change, own);
                if (!to) continue;
                vm.journal_table_columns(sheet, t);
                text = std::move(*to);
                queue_table_edit(t.pending_edits, reader::TableEditOp::SetColumnFormula{uint32_t(k), *text});
            }
        }
    }
}

// Defined names follow the tables they name as formulas do. A name of the
// loaded file whose text changes is marked, so a save writes its new text.
template <typename M, typename F>
void rewrite_defined_names(Vm& vm, M& may_change, F&& patches_of) {
    auto one = [&](NameTexts& names, const std::string& scope) {
        auto at_scope = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string&, uint32_t,
                            uint32_t) { return patches_of(parsed, body, scope); };
        for (auto& [key, text] : names) {
            if (auto to = rewritten_formula(text, scope, 0, 0, may_change, at_scope)) {
                text = std::move(*to);
                vm.note_loaded_name_rewritten(scope, key);
            }
        }
    };
    one(vm.simple_defined_names, "");
    for (auto& [sheet, names] : vm.sheet_named_ranges) one(names, sheet);
}

// Every text that may name a table, rewritten by one patch function
// `patches_of(parsed, body, sheet, implicit)`, where `implicit` is the table
// a reference without a table name stands in: a calculated column's own
// table, none for a defined name, `implicit_at(sheet, row, col)` for a cell.
template <typename M, typename F, typename I>
Status rewrite_table_mentions(Vm& vm, M& may_change, F& patches_of, I&& implicit_at) {
    rewrite_column_formulas(vm, may_change, [&](const formula::parser::Parsed& parsed, std::string_view body,
                                                const std::string& own, const std::string& sheet) {
        return patches_of(parsed, body, sheet, own);
    });
    rewrite_defined_names(vm, may_change, [&](const formula::parser::Parsed& parsed, std::string_view body,
                                              const std::string& scope) {
        return patches_of(parsed, body, scope, std::string());
    });
    return rewrite_formulas(vm, {}, may_change, [&](const formula::parser::Parsed& parsed, std::string_view body,
                                                    const std::string& key, uint32_t row, uint32_t col) {
        return patches_of(parsed, body, key, implicit_at(key, row, col));
    });
}

}  // namespace

namespace {

// Tables named anew (old name's key -> new name): a structured reference
// naming one, and its name standing alone where no defined name seen from
// `sheet` hides it, take the new name. [@Amount] names no table.
Patches table_name_patches(const formula::parser::Parsed& parsed, std::string_view body, const std::string& sheet,
                           const NameTexts& by_old,
                           const formula::workbook::NameBook& defined) {
    Patches patches;
    auto renamed = [&](formula::parser::Span s) -> const std::string* {
        const std::string_view written = verdamo_types::cp_substr(body, s.start, s.end - s.start);
        if (written.empty()) return nullptr;
        auto it = by_old.find(formula::eval::table_key(written));
        return it == by_old.end() ? nullptr : &it->second;
    };
    for (const formula::parser::TableOccurrence& occ : parsed.tables)
        if (const std::string* to = renamed(occ.table)) patches.push_back({occ.table.start, occ.table.end, *to});
    for (const formula::parser::Span& s : formula::workbook::free_names(parsed)) {
        const std::string* to = renamed(s);
        if (to && !defined.defines(verdamo_types::cp_substr(body, s.start, s.end - s.start), sheet))
            patches.push_back({s.start, s.end, *to});
    }
    return patches;
}

// Texts that may name one of the tables: a bracket, or a name in any case
// (a name beyond ASCII is looked for by parsing).
struct TableNameFilter {
    std::vector<std::string> ascii_keys;
    bool any_other = false;
    explicit TableNameFilter(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            if (std::all_of(n.begin(), n.end(), [](char c) { return (c & 0x80) == 0; }))
                ascii_keys.push_back(verdamo_types::ascii_lower(n));
            else
                any_other = true;
        }
    }
    bool operator()(std::string_view text) const {
        if (any_other || text.find('[') != std::string_view::npos) return true;
        const std::string lower = verdamo_types::ascii_lower(text);
        return std::any_of(ascii_keys.begin(), ascii_keys.end(),
                           [&](const std::string& k) { return lower.find(k) != std::string::npos; });
    }
};

}  // namespace

Status rename_table_references(Vm& vm, std::string_view old_name, std::string_view new_name) {
    const NameTexts by_old{{formula::eval::table_key(old_name), std::string(new_name)}};
    // The table's name standing alone follows too, where no defined name of
    // that name hides it.
    const formula::workbook::NameMap names = vm.workbook_names();
    const formula::workbook::NameBook defined(names, &vm.sheet_named_ranges);
    const TableNameFilter may_change({std::string(old_name)});
    auto patches_of = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string& sheet,
                          const std::string&) { return table_name_patches(parsed, body, sheet, by_old, defined); };
    auto in_cell = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string& sheet,
                       uint32_t, uint32_t) { return patches_of(parsed, body, sheet, {}); };
    auto no_implicit = [](const std::string&, uint32_t, uint32_t) { return std::string(); };
    // A rename is not undone: the formulas and calculated columns that undo
    // or redo bring back name the table as it is now, as do the ones in the
    // cells, and the change itself is journaled into no step.
    return vm.change_beyond_history(
        [&](const std::string& key, uint32_t row, uint32_t col, const std::string& text) {
            return rewritten_formula(text, key, row, col, may_change, in_cell);
        },
        [&] { return rewrite_table_mentions(vm, may_change, patches_of, no_implicit); });
}

TableNameRewrite table_name_rewrite(const Vm& vm, const std::string& sheet,
                                    const std::vector<std::pair<std::string, std::string>>& renames) {
    struct State {
        NameTexts by_old;
        formula::workbook::NameMap names;
        std::optional<formula::workbook::NameBook> defined;
        std::optional<TableNameFilter> may_change;
        std::string sheet;
    };
    auto st = std::make_shared<State>();
    std::vector<std::string> olds;
    for (const auto& [from, to] : renames) {
        st->by_old.emplace(formula::eval::table_key(from), to);
        olds.push_back(from);
    }
    st->names = vm.workbook_names();
    st->defined.emplace(st->names, &vm.sheet_named_ranges);
    st->may_change.emplace(olds);
    st->sheet = sheet;
    return [st](const std::string& text) -> std::optional<std::string> {
        if (st->by_old.empty()) return std::nullopt;
        auto patches_of = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string& key,
                              uint32_t, uint32_t) { return table_name_patches(parsed, body, key, st->by_old, *st->defined); };
        return rewritten_formula(text, st->sheet, 0, 0, *st->may_change, patches_of);
    };
}

Status rename_table_column_references(Vm& vm, const std::string& sheet, Rect area, std::string_view table,
                                      const std::vector<std::pair<std::string, std::string>>& renames) {
    const std::vector<NamedArea> here{{formula::eval::table_key(table), area}};
    NameTexts by_old;
    for (const auto& [old_col, new_col] : renames) by_old.emplace(formula::eval::table_key(old_col), escaped_column(new_col));
    auto may_change = [](std::string_view text) { return text.find('[') != std::string_view::npos; };
    auto patches_of = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string&,
                          const std::string& implicit) {
        return column_rename_patches(parsed, body, implicit, here[0].key, by_old);
    };
    return rewrite_table_mentions(vm, may_change, patches_of, [&](const std::string& key, uint32_t row, uint32_t col) {
        return key == sheet ? table_holding(here, row, col) : std::string();
    });
}

void rename_table_column_references_in_names(Vm& vm, std::string_view table,
                                             const std::vector<std::pair<std::string, std::string>>& renames) {
    const std::string key = formula::eval::table_key(table);
    NameTexts by_old;
    for (const auto& [old_col, new_col] : renames) by_old.emplace(formula::eval::table_key(old_col), escaped_column(new_col));
    auto may_change = [](std::string_view text) { return text.find('[') != std::string_view::npos; };
    // A name stands in no table: only references that name this one change.
    rewrite_defined_names(vm, may_change, [&](const formula::parser::Parsed& parsed, std::string_view body,
                                              const std::string&) {
        return column_rename_patches(parsed, body, {}, key, by_old);
    });
}

Status rewrite_lost_table_references(Vm& vm, const std::string& sheet, const std::vector<TableLoss>& losses) {
    if (losses.empty()) return {};
    Losses lost;
    for (const TableLoss& l : losses) {
        lost.by_key.emplace(formula::eval::table_key(l.name), &l);
        if (l.area) lost.kept.push_back({formula::eval::table_key(l.name), *l.area});
        lost.any_gone |= !l.area;
    }
    const formula::workbook::NameMap names = vm.workbook_names();
    const formula::workbook::NameBook defined(names, &vm.sheet_named_ranges);
    // A table that went may be named alone (Sales), without brackets.
    auto may_change = [&](std::string_view text) { return lost.any_gone || text.find('[') != std::string_view::npos; };
    auto patches_of = [&](const formula::parser::Parsed& parsed, std::string_view body, const std::string& sheet_key,
                          const std::string& implicit) {
        return column_loss_patches(parsed, body, implicit, lost, defined, sheet_key);
    };
    return rewrite_table_mentions(vm, may_change, patches_of, [&](const std::string& key, uint32_t row, uint32_t col) {
        return key == sheet ? table_holding(lost.kept, row, col) : std::string();
    });
}

}  // namespace vm
