#pragma once
// Undo steps as deltas. A step holds, for every location it covers (a cell, a
// formula-cache entry, a cell's number format, a set membership, a spill,
// array formula or data table, a sheet's plan or append cursor, the active
// sheet, a flag), the value that location
// had in the state the step restores. Applying a step swaps those values with
// the current ones, so the same object then restores the state it replaced.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reader/sheet_records.h"
#include "types/variant.h"
#include "vm/model/cell_map.h"
#include "vm/model/formula_state.h"
#include "vm/model/key_set.h"
#include "types/keyed_hash.h"

namespace vm {

// A cell's number format and the saver's edit of it, each absent where the
// cell had none.
struct NumberFormatState {
    std::optional<std::string> format;
    std::optional<std::string> edit;
};

struct SheetDelta {
    CellMap cells;                        // cells that were stored, with their contents
    KeySet absent;                        // cells that were not stored
    // Cells only a value write changed since (a recalculated result): their
    // value and runs as they were, the rest of each cell being as it is now.
    // Its formula text is not copied, and a later write of more than the
    // value moves the entry to `cells` whole.
    CellMap values;
    std::unordered_map<CellKey, std::optional<FormulaCacheEntry>> formulas;
    // Formats an edit of the cells changed (a date entered, a paste, a sort,
    // a clear); those set by hand are no part of any step.
    std::unordered_map<CellKey, NumberFormatState> number_formats;
    // Membership of the stale and changed sets: positions that were members,
    // and positions that were not.
    struct Membership {
        KeySet in;
        KeySet out;
        bool covers(CellKey k) const { return in.contains(k) || out.contains(k); }
    };
    Membership stale;
    Membership changed;
    std::unordered_map<CellKey, std::optional<verdamo_types::SpillRect>> spills;
    // Legacy array formulas by anchor: the range each filled.
    std::unordered_map<CellKey, std::optional<Rect>> arrays;
    // Data tables by anchor.
    std::unordered_map<CellKey, std::optional<reader::DataTableDef>> data_tables;
    std::optional<std::shared_ptr<const FormulaPlan>> plan;
    std::optional<std::optional<uint32_t>> append_row;

    bool covers_cell(CellKey k) const {
        return absent.count(k) != 0 || cells.find_key(k) != nullptr || values.find_key(k) != nullptr;
    }
};

struct EditHistoryState {
    verdamo_types::TextMap<SheetDelta> sheets;
    std::optional<std::string> active_sheet;
    std::optional<bool> changes_tracked;
    std::optional<bool> formulas_changed;
    std::optional<bool> structural_edit_marker;
    std::optional<bool> formula_values_stale;
    // The columns (names, and the calculated formulas that name them) of the
    // tables a header write renamed, by sheet key and table name.
    std::map<std::pair<std::string, std::string>, std::vector<reader::TableColumn>> table_columns;
    std::optional<uint64_t> values_context;
    // About what the step holds, in bytes, counted as it is journaled.
    uint64_t bytes = 0;
};

struct EditTransaction {
    EditHistoryState begin;  // restores the state at begin
    size_t undo_len = 0;     // undo stack length at begin
    // A layout edit happened since begin, or the history passed its share of
    // the memory budget: the step can no longer restore it.
    bool cut = false;
    bool cut_for_memory = false;
};

}  // namespace vm
