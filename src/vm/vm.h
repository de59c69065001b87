#pragma once
// vm::Vm: one workbook model and the whole state of the VBA interpreter.
//
// The cell-related state that undo restores (cells, active sheet, append
// cursors, formula bookkeeping, spills and three flags) is private: every
// change to it goes through the write paths or the journaling mutators below,
// which record the old values into the live undo/redo/transaction steps. The
// rest of the record is plain public fields that the owning subsystems edit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reader/ods_records.h"
#include "reader/sheet_records.h"
#include "types/deadline.h"
#include "types/result.h"
#include "types/variant.h"
#include "vm/macro/call_frame.h"
#include "vm/macro/class_module.h"
#include "vm/macro/find_state.h"
#include "vm/macro/hidden_observation.h"
#include "vm/macro/object_array.h"
#include "vm/macro/object_ref.h"
#include "vm/macro/resolution_failure.h"
#include "vm/macro/name_table.h"
#include "vm/macro/vba_collections.h"
#include "vm/macro/with_value.h"
#include "vm/model/cell_map.h"
#include "vm/model/cell_tiles.h"
#include "vm/model/clipboard.h"
#include "vm/model/edit_history.h"
#include "vm/model/formula_state.h"
#include "vm/model/geometry.h"
#include "vm/model/key_set.h"
#include "vm/model/layout_edits.h"
#include "vm/model/sheet_meta.h"
#include "vm/model/style_edits.h"
#include "vm/objects/chart_edits.h"
#include "types/keyed_hash.h"

namespace formula::rewrite {
enum class Axis : uint8_t;
struct StructuralEdit;
struct Band;
}  // namespace formula::rewrite

namespace vm {
class StagedChanges;
struct FormulaContext;
struct SavedRuntimeBinding;
}

namespace reader {
struct XlsxDefinedName;
struct ReadOptions;
struct WorkbookPackage;
}  // namespace reader

namespace parser::ast {
struct Program;
struct SubDef;
struct FuncDef;
struct Expr;
struct Stmt;
struct SpannedStmt;
struct ArrayDim;
struct ObjectExpr;
}  // namespace parser::ast

namespace formula {
struct ExternalBooks;
}

namespace formula::workbook {
class Recalculator;
class TextSharer;
}

namespace formula::eval {
class PassCache;
}

namespace vm {

using verdamo_types::Result;
using verdamo_types::SpillRect;
using verdamo_types::Status;

// Keyed by sheet names, which a file chooses: hashed with the process's key.
template <typename V>
using PerSheet = verdamo_types::TextMap<V>;
// Name (its key) -> text: the defined names, as many as a file declares.
using NameTexts = verdamo_types::TextMap<std::string>;

// A column of calculated formulas a row insert fills: its column, the row
// beside the new ones (after the insert) whose formula they take as it
// stands, moved to their own rows, and the column's formula as written for
// the row `anchor_row`, for when that row holds none.
struct CalculatedFill {
    uint32_t col = 0;
    std::optional<uint32_t> neighbour;
    std::string formula;
    uint32_t anchor_row = 0;
};

// A defined name of the loaded package.
struct SourceName {
    std::string name;
    std::string formula;  // the element's text, as written
    bool workbook = true;  // no localSheetId
    // The worksheet it is scoped to, by its key now (renames move it); none
    // for the workbook's names and those of a chart or other carried sheet.
    std::optional<std::string> sheet;
    // Rewritten in the model since loading (a table or column it names was
    // renamed or removed): the model's text is what it says now.
    bool rewritten = false;
    // The chart or other carried sheet it is scoped to, by its name.
    std::optional<std::string> carried_sheet = {};
};
using CellKeySet = KeySet;
using SpillMap = std::unordered_map<CellKey, SpillRect>;
using Rows = std::vector<std::vector<Variant>>;

inline constexpr uint64_t DEFAULT_MAX_INSTRUCTIONS = limits::VBA_INSTRUCTIONS.value;
inline constexpr uint64_t DEFAULT_MAX_CALL_DEPTH = limits::VBA_CALL_DEPTH.value;
inline constexpr uint64_t DEFAULT_MAX_STRING_BYTES = limits::VBA_STRING_BYTES.value;
inline constexpr uint64_t DEFAULT_MAX_ARRAY_ELEMENTS = limits::VBA_ARRAY_ELEMENTS.value;
inline constexpr uint64_t DEFAULT_MAX_CELLS = limits::VBA_CELLS.value;
inline constexpr uint64_t DEFAULT_MAX_MEMORY_BYTES = limits::VBA_MEMORY_BYTES.value;
inline constexpr size_t UNDO_LIMIT = 128;
// One rectangular read materialises at most this many values (40 bytes each).
inline constexpr uint64_t MAX_READ_CELLS = limits::RANGE_OPERATION_CELLS.value;

// Reusable storage of the procedure runner: the parameter and local bindings
// that calls save, as a stack whose entries below `top` are in use and whose
// storage stays for the next call, so a call allocates nothing. Scratch
// only: a fork starts with its own empty one.
struct CallScratch {
    struct Saved {
        bool had = false;  // the name was bound before the call
        uint8_t tag = 0;   // its declared type (the variable table's tag)
        Variant old;
        VarTable::Slot* slot = nullptr;  // a local's slot, which stays put while the call runs
    };
    // What a caller held in the object tables under the name of a local of
    // the running procedure: set aside while the call runs (reclaim passes
    // count these as roots), put back when it ends.
    struct HiddenObjects {
        std::string name;
        KeptVariable kept;  // its object-table entries (no value)
    };
    std::vector<Saved> saved;
    size_t top = 0;
    std::vector<HiddenObjects> hidden;
    // What each running class procedure set aside under its parameters'
    // names, for the memory walk (the lists live in the calls' frames).
    std::vector<const std::vector<SavedRuntimeBinding>*> class_saved;
    CallScratch() = default;
    CallScratch(const CallScratch&) {}
    CallScratch& operator=(const CallScratch&) { return *this; }
};

// What odf_absolute_sheets keeps of a formula to tell it again.
inline uint64_t odf_formula_hash(std::string_view formula) { return verdamo_types::keyed_hash(formula); }

// A formula kept in an OpenDocument file's own syntax (see odf_formulas).
struct KeptOdfFormula {
    std::string text;  // "of:=..."
    Variant value;
    // The model's formula the text stands for; none when the model could not
    // hold it (the cell keeps `value` only).
    std::optional<std::string> formula;
    // The range it fills when it is an array formula the model could not hold.
    std::optional<Rect> matrix;
    // The text stands for `cell` while the cell holds that formula, or, for
    // one the model could not hold, no formula and that value.
    bool stands_for(const CellContent& cell) const {
        return formula ? cell.formula == formula : !cell.formula && cell.value == value;
    }
    friend bool operator==(const KeptOdfFormula&, const KeptOdfFormula&) = default;
};

// A defined name of a loaded OpenDocument file whose definition the model
// cannot read, kept as the file wrote it (see kept_odf_names).
struct KeptOdfName {
    std::string name;
    std::optional<std::string> sheet;  // the sheet it belongs to, by key; none for the workbook's
    bool range = false;                // a named range (an address), else a named expression
    std::string base;                  // the file's base cell; empty when none
    std::string definition;            // as the file wrote it
    friend bool operator==(const KeptOdfName&, const KeptOdfName&) = default;
};


// Everything of the record that is copied value by value by fork.
struct VmFields {
    // Sheets and cells.
    std::vector<std::string> sheet_order;
    // Active sheet only: column -> ascending used rows, row -> ascending used columns.
    std::unordered_map<uint32_t, std::vector<uint32_t>> col_index;
    std::unordered_map<uint32_t, std::vector<uint32_t>> row_index;
    bool cell_index_dirty = true;
    bool calc_manual = false;

    // Events.
    bool events_enabled = true;
    bool event_running = false;
    std::deque<Rect> change_queue;
    uint64_t change_chain_count = 0;
    bool change_chain_active = false;
    uint64_t change_event_suppression = 0;
    std::shared_ptr<const parser::ast::Program> event_program;

    // Sheet metadata.
    PerSheet<WorksheetOrigin> sheet_origins;
    PerSheet<SheetState> sheet_states;
    verdamo_types::TextSet protected_sheets;
    NameTexts sheet_renames;
    PerSheet<std::vector<std::pair<CellPos, CellPos>>> merges;
    std::optional<ClipboardState> clipboard;
    // Application settings that change nothing here (ScreenUpdating, ...):
    // what the running macro last wrote, for it to read back.
    verdamo_types::TextMap<Variant> application_settings;
    PerSheet<std::map<CellPos, uint32_t>> cell_style_ids;
    PerSheet<std::map<uint32_t, uint32_t>> row_style_ids;
    PerSheet<std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>> column_style_ids;
    PerSheet<std::map<CellPos, StyleAttrEdit>> cell_style_edits;
    PerSheet<std::map<uint32_t, StyleAttrEdit>> row_style_edits;
    PerSheet<std::map<uint32_t, StyleAttrEdit>> column_style_edits;
    PerSheet<std::map<CellPos, CellPos>> style_copies;
    PerSheet<std::map<CellPos, std::string>> number_formats;
    PerSheet<std::map<CellPos, std::string>> number_format_edits;
    // Formulas of a loaded OpenDocument file in that file's syntax: those the
    // model cannot hold, with the value their cell had, which the ODS writer
    // writes back while the cell holds that value and no formula of its own;
    // and those the model holds but would write as other text, written back
    // while the cell holds that formula.
    PerSheet<std::map<CellPos, KeptOdfFormula>> odf_formulas;
    // Cells of a loaded OpenDocument file whose formula marked every sheet it
    // names absolute, with a hash of the model's formula: the ODS writer marks
    // them so again while the cell holds that formula.
    PerSheet<std::map<CellPos, uint64_t>> odf_absolute_sheets;
    PerSheet<reader::RowHeights> row_heights;
    PerSheet<reader::ColumnWidthRuns> column_widths;
    // Grouping of rows and column runs, from the loaded file.
    PerSheet<std::map<uint32_t, reader::LineOutline>> row_outlines;
    PerSheet<std::vector<std::tuple<uint32_t, uint32_t, reader::LineOutline>>> column_outlines;
    PerSheet<SheetVisibility> hidden_lines;
    PerSheet<std::vector<reader::TableDef>> tables;
    // Parts of loaded tables a row or column edit removed: a save leaves them
    // out, with their sheets' references to them.
    std::set<std::string> removed_table_parts;
    PerSheet<reader::AutoFilterDef> autofilters;
    // The loaded pivot tables' layouts, which GETPIVOTDATA reads beside the
    // cells. A row or column edit through one of them drops it.
    PerSheet<std::vector<formula::PivotLayout>> pivot_layouts;
    PerSheet<std::vector<reader::DataValidationRule>> data_validations;
    std::set<std::string> edited_autofilter_sheets;
    std::set<std::string> edited_validation_sheets;
    PerSheet<std::vector<std::vector<Rect>>> conditional_format_ranges;
    PerSheet<std::set<CellPos>> comment_cells;
    // Anchor cell of each array formula -> the range it fills, as loaded; kept
    // so a save writes the formula back as an array formula.
    // Dynamic-array formulas are not among them: their spill records say
    // where they spill. A write that ends one goes through
    // drop_array_formulas_in, which journals it, so undo brings it back;
    // other changes are layout edits, which clear history.
    PerSheet<std::map<CellPos, Rect>> array_formulas;
    // What-if data tables of the loaded file, by the cell holding their
    // formula element (vm/model/data_tables.h): kept and saved, not
    // computed. Ended like an array formula, by a write over that cell.
    PerSheet<std::map<CellPos, reader::DataTableDef>> data_tables;
    NameTexts simple_defined_names;
    PerSheet<NameTexts> sheet_named_ranges;
    PerSheet<std::string> sheet_code_names;
    // The code names (lower case) given to sheets added since the running
    // macro started: VBA compiled its code before they existed, so only the
    // runs that follow name the sheets by them.
    std::set<std::string> fresh_code_names;
    NameTexts named_ranges;
    // f(text, scope) over the text of every defined name the edits rewrite:
    // the workbook's (scope "") and each sheet's (scope: its sheet key).
    template <typename F>
    void for_each_defined_name_text(F f) {
        for (auto* names : {&simple_defined_names, &named_ranges})
            for (auto& [_, text] : *names) f(text, std::string_view());
        for (auto& [sheet, names] : sheet_named_ranges)
            for (auto& [_, text] : names) f(text, std::string_view(sheet));
    }
    // Names defined after loading as their definer spelled them, by the key
    // their map holds them under: the workbook's (a macro's Range.Name, in
    // named_ranges) here, each sheet's (set_sheet_named_range) per sheet key.
    // These are what the loaded file does not hold as it is: defined_names()
    // lists them, and a save writes them in place of the file's names of the
    // same scope and key.
    NameTexts name_spellings;
    PerSheet<NameTexts> sheet_name_spellings;
    std::optional<std::string> source_path;
    // The bytes of the package the model was loaded from, taken at load: every
    // save reads this copy, so saving over the source file changes nothing for
    // the next save. Immutable, so forks share it.
    std::shared_ptr<const std::string> source_package;
    // What that package declares, taken from the same read: every defined name
    // with its formula text, in file order (defined_names() answers these, but
    // those scoped to a sheet deleted since), and the VBA code name of each
    // worksheet part that names one.
    std::vector<SourceName> source_defined_names;
    // The loaded OpenDocument file's names the model cannot read: formulas
    // read them as no name, an .ods save writes them back as they came and
    // an .xlsx save refuses them, until the model defines the name anew.
    std::vector<KeptOdfName> kept_odf_names;
    // The loaded OpenDocument file's database ranges and label ranges, and
    // the tables it caches other files' sheets in (their cells are
    // external_books'): an .ods save writes them back, their ranges where
    // the edits since loading put them. The named database ranges are
    // workbook names too, which formulas read.
    std::vector<reader::OdsDatabaseRange> odf_database_ranges;
    std::vector<reader::OdsLabelRange> odf_label_ranges;
    std::vector<reader::OdsExternalTable> odf_external_tables;
    std::map<std::string, std::string> source_code_names;
    // The package's chart, dialog and macro sheets, in tab order: no
    // worksheets, so not in sheet_order, but their names are taken and a save
    // writes their tabs back among the worksheets.
    std::vector<reader::CarriedSheet> carried_sheets;
    std::optional<std::string> source_file_name;
    bool date1904 = false;
    ExternalLinksPolicy external_links_policy = ExternalLinksPolicy::Preserve;
    // What the loaded file's links cache of the other workbooks its formulas
    // read ([1]Sheet1!A1); null when it links none (or the drop policy left
    // them out). Immutable, so forks share it.
    std::shared_ptr<const formula::ExternalBooks> external_books;
    // The texts with formatted runs of the loaded file, which cells name by
    // their `rich` (1-based); null when it had none. Immutable, so forks and
    // the journal share it; rich_text_of says which a cell is written with.
    std::shared_ptr<const std::vector<reader::RichText>> rich_texts;
    // What the last load of a file left out of it, in words for the caller
    // (overlapping merged ranges): Python hears them as warnings.
    std::vector<std::string> load_warnings;
    bool sheet_rename_marker = false;
    // A sheet was renamed after a row, column or sheet-order edit, which the
    // two markers above no longer tell apart from a rename alone.
    bool rename_after_layout_edit = false;
    bool sheet_order_marker = false;
    LayoutEdits layout_edits;
    std::vector<ChartCreation> chart_creations;
    // The highest created-chart number of the loaded package's part names, so
    // charts created now are numbered above the ones an earlier save wrote.
    uint64_t created_chart_base = 0;
    ChartEditMaps chart_edits;

    // Interpreter state.
    std::vector<CallFrame> call_stack;
    std::vector<uint64_t> class_instance_stack;
    std::vector<WithValue> with_stack;
    std::vector<uint64_t> for_each_roots;
    // The items a running For Each over a Collection still has to give, one
    // entry per open loop: with `ranges` (the Collection holds ranges) its
    // ranges follow the body's row, column and cell shifts, as the
    // Collection's own items do.
    struct ForEachItems {
        std::vector<CollectionValue> items;
        bool ranges = false;
    };
    std::vector<ForEachItems> for_each_items;
    VarTable globals;
    // The module-level variables the runs so far declared: they keep their
    // values from run to run, while a procedure's locals last one call.
    verdamo_types::TextSet module_variables;
    // The locals the last run's entry Sub left for Vm.variables; the next
    // run drops them.
    std::vector<std::string> entry_locals;
    CallScratch call_scratch;
    // The instance whose Static variables of a class procedure (by the
    // procedure's locals) the variable table holds while calls of it run.
    std::unordered_map<const void*, uint64_t> static_owners;
    // The instance whose array field of that name the variable tables hold
    // while procedures of it run.
    verdamo_types::TextMap<uint64_t> array_field_owners;
    verdamo_types::TextMap<ObjectRef> object_vars;
    // The sheets macros name by their code names (Sheet1.Range("A1")), as
    // objects, by the code name in lower case: filled as they are looked up,
    // so a reader's pointer to one stays valid.
    mutable std::map<std::string, ObjectRef> code_name_objects;
    NameTexts object_var_types;
    verdamo_types::TextMap<ObjectArray> object_arrays;
    std::unordered_map<uint64_t, VbaCollection> collections;
    std::unordered_map<uint64_t, VbaDictionary> dictionaries;
    // What Dictionaries emptied by RemoveAll held, freed as the run's
    // deadline allows (a million entries take a while); what is left goes
    // at the next run's start.
    std::vector<VbaDictionary> retired_dictionaries;
    std::unordered_map<uint64_t, ClassInstance> class_instances;
    // The Collections, Dictionaries and class instances (by id) ever given a
    // Range: the only heap objects a row, column or cell shift visits, so its
    // cost follows the ranges held, not every object. An id stays until its
    // object is reclaimed (ids are never reused).
    std::unordered_set<uint64_t> range_collections, range_dictionaries, range_instances;
    uint64_t next_collection_id = 1;
    uint64_t next_dictionary_id = 1;
    uint64_t next_instance_id = 1;
    // Reclaiming unreachable objects: instances whose Class_Terminate ran,
    // object assignments since the last pass (every 32nd runs one), the pass
    // in progress, whether a reference to a heap object was dropped since the
    // last complete pass, and the objects created since then that nothing
    // holds yet. With no drop and none of those, a pass would free nothing.
    std::unordered_set<uint64_t> terminated_instances;
    uint16_t object_assignments_since_reclaim = 0;
    bool reclaim_running = false;
    bool reclaim_pending = false;
    std::vector<ObjectRef> objects_not_yet_stored;
    // While no class instance lives, freeing is unobservable: a pass waits
    // until enough triggers came since the last one to pay for marking the
    // objects that were live then (amortised constant work per trigger).
    uint64_t reclaim_debt = 0;
    uint64_t live_after_reclaim = 0;
    // References put aside while a call or an event handler hides their names
    // (and the instance stack of a run interrupted by a handler): roots too.
    // Also the Range an assignment named while its right-hand side runs, so
    // that side's row, column and cell shifts move it.
    std::vector<ObjectRef> held_refs;
    // Objects a Function or Property Get handed out during the statements
    // now running (c.Add MakeItem(), Churn()): roots until the statement
    // that called it ends, as nothing else holds them before they are stored.
    std::vector<ObjectRef> in_flight_refs;
    // Registered procedures are immutable, so forks share them.
    NameTable<std::shared_ptr<const parser::ast::SubDef>> subs;
    NameTable<std::shared_ptr<const parser::ast::FuncDef>> functions;
    verdamo_types::TextMap<ClassDefinition> classes;
    verdamo_types::TextMap<std::vector<std::pair<std::string, std::string>>> type_defs;
    std::optional<std::string> current_module;
    // The running procedure's module says Option Compare Text: its =, <,
    // Select Case and text searches ignore letter case.
    bool compare_text = false;
    std::optional<std::string> pending_goto;
    std::optional<ExitSignal> pending_control;
    std::optional<ResumeTarget> pending_resume;  // with pending_control Resume
    int64_t err_number = 0;
    std::string err_description;
    std::string err_source;
    std::string err_help_file;
    int64_t err_help_context = 0;
    std::optional<RaisedError> pending_raise;
    std::optional<verdamo_types::Failure> deferred_error;
    // The running code's Option Base: a call takes its module's.
    int64_t option_base = 0;
    // Range.Find's kept settings and last search; they outlast a run, as the
    // application's do.
    FindState find_state;
    uint64_t instruction_count = 0;
    // Ticks every deadline check; reads the clock on the shared cadence.
    verdamo_types::DeadlineProbe deadline_probe{limits::VBA_TIMEOUT.message};
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Character offsets of the statement being run, or of the compile error
    // that stopped the run.
    std::optional<SourceOffsets> current_span;
    // A deadline failure of this run was taken by On Error: the probe stays
    // tripped, so the next statement fails again, and no handler takes that.
    bool timeout_trapped = false;
    // Native stack guard of the running macro: where it started and how many
    // bytes calls may use below that.
    uintptr_t native_stack_base = 0;
    size_t native_stack_budget = 0;
    std::vector<std::string> msgbox_log;
    // How many times each MsgBox text counts against the memory budget: a
    // diagnosis writes each again into its JSON report and the Python str
    // it returns (3); a run keeps only the log (1).
    uint64_t msgbox_text_copies = 1;
    bool msgbox_raises = false;
    bool msgbox_prints = false;
    bool block_external_effects = true;
    bool strict_resolution = false;
    std::optional<ResolutionFailureKind> resolution_failure;
    std::optional<uint32_t> failure_kind;

    // Run budgets; absent means unchecked.
    std::optional<uint64_t> max_instructions = DEFAULT_MAX_INSTRUCTIONS;
    std::optional<uint64_t> max_call_depth = DEFAULT_MAX_CALL_DEPTH;
    std::optional<uint64_t> max_string_bytes = DEFAULT_MAX_STRING_BYTES;
    std::optional<uint64_t> max_array_elements = DEFAULT_MAX_ARRAY_ELEMENTS;
    std::optional<uint64_t> max_cells = DEFAULT_MAX_CELLS;
    // What a run may hold at once (a Vm argument, apart from set_budgets).
    std::optional<uint64_t> max_memory_bytes = DEFAULT_MAX_MEMORY_BYTES;
    // Bytes of the values stored since what the run holds was last measured
    // (never less than what it holds more since), and how many may be stored
    // before it is measured again: the walk over everything held runs only
    // when the values stored since could have passed the budget.
    uint64_t memory_stored = 0;
    uint64_t memory_allowance = 0;
    // Bytes of the copies and new values the statements now running have
    // made and not yet stored (a text being joined, the copy of an array
    // passed on): counted until their statement ends, when they are gone or
    // held.
    uint64_t memory_temp = 0;
    // The undo history's bytes when what the run holds was last measured:
    // its growth since counts as stored.
    uint64_t memory_history_seen = 0;
    // The cells the workbook stored when the running macro began: the cell
    // budget refuses a run that grows the workbook past it, not one that
    // finds it past it (a run refused for cells left them, or a load did).
    uint64_t cells_at_run_start = 0;
    // The workbook's bytes (Vm::workbook_bytes) when the run began, and when
    // what it holds was last measured: what it added since counts as held,
    // its growth since the measure as stored.
    uint64_t memory_workbook_base = 0;
    uint64_t memory_workbook_seen = 0;
};

// The state that undo and redo restore.
struct CellState {
    PerSheet<CellMap> cells;
    std::string active_sheet;
    PerSheet<uint32_t> append_rows;
    PerSheet<FormulaCache> formulas;
    PerSheet<std::shared_ptr<const FormulaPlan>> formula_plans;
    PerSheet<CellKeySet> stale_formulas;
    PerSheet<CellKeySet> changed_cells;
    PerSheet<SpillMap> spills;
    bool changes_tracked = false;
    bool formulas_changed = true;
    bool structural_edit_marker = false;
    // Some formula value may be out of date: a cell, formula, name or the
    // layout changed since the last full recalculation (or the load).
    bool formula_values_stale = false;
    // The generation of the formula context (names, tables, ...) the last
    // recalculation brought the values up to date under. Undo restores it
    // with the values, while the context stays as it is: a restored state
    // whose generation is not the current one has values computed under
    // another context, and its next recalculation evaluates every formula.
    uint64_t values_context = 0;
};


class Vm;

// Write access to one sheet's cells; every change is journaled for undo.
// Valid until the sheet is removed.
class SheetCellsMut {
public:
    const std::string& sheet() const { return key_; }
    const CellMap& map() const { return *map_; }
    const CellContent* find(uint32_t row, uint32_t col) const { return map_->find(row, col); }
    void set(uint32_t row, uint32_t col, CellContent c);
    // Replaces the value of an existing cell in place, keeping its formula
    // (an equal value is left as it is, unjournaled); false (nothing
    // written) when the cell does not exist.
    bool set_value(uint32_t row, uint32_t col, Variant v);
    // Between these, set_value() is all that writes the workbook (a
    // recalculation storing its results): the history's steps that journal
    // the values are found once, at the first value journaled.
    void begin_value_run() { run_steps_ = RUN_UNSET; }
    void end_value_run() { run_steps_ = NO_RUN; }
    // The cells themselves while no undo, redo or transaction step records
    // writes (nothing to journal), else null.
    CellMap* unjournaled();
    std::optional<CellContent> take(uint32_t row, uint32_t col);
    bool erase(uint32_t row, uint32_t col) { return take(row, col).has_value(); }

private:
    friend class Vm;
    SheetCellsMut(Vm* vm, std::string key, CellMap* map) : vm_(vm), key_(std::move(key)), map_(map) {}
    static constexpr int NO_RUN = -2, RUN_UNSET = -1;
    Vm* vm_;
    std::string key_;
    CellMap* map_;
    // In a value run: the steps (and their deltas of this sheet) journaling
    // values, once found; NO_RUN outside one.
    int run_steps_ = NO_RUN;
    EditHistoryState* run_step_[4] = {};
    SheetDelta* run_delta_[4] = {};
};

class Vm : public VmFields {
public:
    // One empty, active sheet keyed "sheet1"; default budgets.
    Vm();
    ~Vm();
    Vm(const Vm&) = delete;
    Vm& operator=(const Vm&) = delete;

    // An independent deep copy with its own empty tile cache and clock.
    std::unique_ptr<Vm> fork() const;

    // ---- Reading the undoable state ----
    const std::string& active_sheet() const { return st_.active_sheet; }
    bool sheet_exists(std::string_view key) const { return st_.cells.count(std::string(key)) != 0; }
    const PerSheet<CellMap>& all_cells() const { return st_.cells; }
    // The active sheet's cells ("active sheet must exist" when it has none).
    Result<const CellMap*> cells() const;
    // By sheet name (lower-cased here); null when the sheet does not exist.
    const CellMap* get_sheet_cells(std::string_view sheet) const;
    const CellMap* cells_by_key(std::string_view key) const;
    Result<Variant> get_cell(uint32_t row, uint32_t col) const;
    // The sheetId the sheet was loaded with, if any.
    Result<std::optional<std::string>> sheet_id(std::string_view name) const;
    std::optional<uint32_t> append_row(std::string_view key) const;
    const FormulaCache* formulas(std::string_view key) const;
    std::shared_ptr<const FormulaPlan> formula_plan(std::string_view key) const;
    const CellKeySet* stale_formulas(std::string_view key) const;
    const CellKeySet* changed_cells(std::string_view key) const;
    const SpillMap* spills(std::string_view key) const;
    // The workbook-level names formulas read: defined names, the named ranges
    // over them.
    NameTexts workbook_names() const;
    // The same, shared: made again only when the names changed, so entering
    // formulas one at a time costs no reading of every name each time.
    std::shared_ptr<const NameTexts> shared_workbook_names() const;
    const PerSheet<SpillMap>& all_spills() const { return st_.spills; }
    bool changes_tracked() const { return st_.changes_tracked; }
    bool formulas_changed() const { return st_.formulas_changed; }
    bool structural_edit_marker() const { return st_.structural_edit_marker; }
    bool formula_values_stale() const { return st_.formula_values_stale; }

    // ---- Journaled mutators for the other model subsystems ----
    // The active sheet's cells for writers that track nothing themselves:
    // marks the index dirty, clears changes_tracked, drops the sheet's tiles
    // and append cursor.
    Result<SheetCellsMut> cells_mut();
    // A sheet's cells by name (lower-cased here): marks the index dirty, drops
    // the sheet's tiles and append cursor; none when the sheet does not exist.
    Result<std::optional<SheetCellsMut>> sheet_cells_mut(std::string_view sheet);
    // Switches the active sheet (an existing key); marks the index dirty.
    void set_active_sheet_key(std::string key);
    void set_append_row(const std::string& key, std::optional<uint32_t> row);
    void set_formula_entry(const std::string& key, CellKey pos, std::optional<FormulaCacheEntry> entry);
    // A write or clear over an array formula's anchor ends that array
    // formula, and a data table's likewise.
    void drop_array_formulas_in(const std::string& key, Rect area);
    // Refused, naming the array: a row or column edit that would insert or
    // delete lines through an array formula, and a move of `source` to
    // `dest` that would carry or land on part of one.
    Status check_array_formulas_kept_whole(const std::string& key, formula::rewrite::Axis axis,
                                           const formula::rewrite::StructuralEdit& edit) const;
    Status check_array_formulas_move(const std::string& key, const Rect& source, const Rect& dest) const;
    // Refused, naming the spill: an edit `doing` that would move or delete
    // cells of `area` a formula outside it spills into, or move a formula
    // with some of its spilled cells but not all. The formula alone moves as
    // any formula does, and spills again at its new place; one whose anchor
    // lies in `ending` (cells the edit deletes) ends, its spill whole.
    Status check_spills_kept_whole(const std::string& key, const Rect& area, std::string_view doing,
                                   const Rect* ending = nullptr) const;
    // Refused, naming the spill: an edit `doing` that moves the cells of
    // `area` one by one (a sort) while a spill of several cells meets it,
    // its formula or its spilled cells: no such edit keeps a spill whole.
    Status check_no_spill_in(const std::string& key, const Rect& area, std::string_view doing) const;
    // Refused, naming the merge: a move of `source` to `dest` that would cut
    // one of the merges it leaves in place (`staying`) or put a value in a
    // cell one covers.
    Status check_merges_at_destination(const std::string& key, const Rect& source, const Rect& dest,
                                       const std::vector<std::pair<CellPos, CellPos>>& staying) const;
    void set_formula_plan(const std::string& key, std::shared_ptr<const FormulaPlan> plan);
    void set_stale(const std::string& key, CellKey pos, bool member);
    void set_changed(const std::string& key, CellKey pos, bool member);
    // set_changed(key, p, true) for each of `cells`, the sheet's set and the
    // history's entries found once for all of them.
    void mark_changed(const std::string& key, const std::vector<CellPos>& cells);
    // Drops the sheet's plan and empties its stale set.
    void drop_formula_plan(const std::string& key);
    void clear_stale_set(const std::string& key);
    void clear_changed_set(const std::string& key);
    void set_spill(const std::string& key, CellKey anchor, std::optional<SpillRect> rect);
    // Only a recalculation turns tracking on: a write that lists its changes
    // leaves it as it was, so one that listed nothing still counts.
    void set_changes_tracked(bool v);
    void set_formulas_changed(bool v);
    void set_structural_edit_marker(bool v);
    void set_formula_values_stale(bool v);
    void set_values_context(uint64_t generation);
    // Removes the spill anchored at (row, col) and the cells it covers (the
    // anchor excepted), appending each removed position to `cleared`.
    Status clear_spill_for_anchor(const std::string& key, uint32_t row, uint32_t col,
                                  std::vector<CellPos>& cleared);
    // A write over `area`: spills anchored in it end (clear_spill_for_anchor);
    // spills with other cells in it empty their cells and keep their anchor,
    // queued to place them again (place_waiting_spills).
    // `keep_anchors`: anchors in the area keep their spills too (a merge over
    // them changes no cell).
    Status touch_spills(const std::string& key, Rect area, std::vector<CellPos>& cleared, bool keep_anchors = false);
    // Evaluates again, as entering a formula does, each formula whose spill
    // an edit made give way or reshaped (queue_spill), and places its result,
    // or #SPILL! where it finds no room: a reader sees at once what a
    // recalculation gives those cells. Every edit that queues calls it
    // before it returns; it does nothing while an edit holds it back
    // (spill_placing_held_) to place them once it is done. A formula that
    // meets a limit keeps waiting, for the next recalculation to list it; a
    // stop ends the placing with the stop, what is left waiting likewise.
    Status place_waiting_spills();
    // The spill anchored at `anchor` is evaluated again by the edit's
    // place_waiting_spills.
    void queue_spill(const std::string& key, CellKey anchor);
    // Queues every spill of the sheet that waits for room: an edit that moves
    // cells may have moved a waiting formula, or what blocked one.
    void queue_waiting_spills(const std::string& key);
    // Queues the spills of the sheet waiting for room that the cells of
    // `area`, emptied by an edit, may let spill (by its far corner).
    void queue_spills_freed_by(const std::string& key, Rect area);
    // Places an array formula's result at its anchor: a dynamic-array
    // formula (marked so, or with a spill record) spills a result of several
    // values, or shows #SPILL! when its cells are not free; a legacy array
    // formula fills its range; any other formula keeps the first element.
    // Appends each other cell whose value changed; true when cells were added
    // or removed.
    Result<bool> place_array_result(SheetCellsMut& cells, uint32_t row, uint32_t col, Variant value,
                                    std::vector<CellKey>& changed);
    // After an edit that moves a table or a spill: every spill of the sheet
    // that holds a table's cell gives way, its anchor showing #SPILL! (one in
    // a header row becomes that column's name); appends the cells emptied.
    // With `among`, only the spills of those anchors are looked at.
    Status keep_spills_out_of_tables(const std::string& key, std::vector<CellPos>* emptied = nullptr,
                                     const std::vector<CellKey>* among = nullptr);

    // ---- Cell writes ----
    // Rows of values at (start_row, start_col); a missing sheet writes nothing.
    Status write_rect(std::string_view sheet, uint32_t start_row, uint32_t start_col, const Rows& rows);
    Status set_cell_value(uint32_t row, uint32_t col, Variant value);
    // `entry_formats`: the number formats the written texts gave their values
    // as typed (typed_entry_format), one per element of an array written and
    // one for any other value, empty for none; each cell showing General
    // takes its value's, as it takes a date's.
    Status set_cell_value_on_sheet(const std::string& key, uint32_t row, uint32_t col, Variant value,
                                   std::string_view entry_format = {});
    Status set_scalar_range_on_sheet(const std::string& key, Rect rect, const Variant& value,
                                     std::span<const std::string_view> entry_formats = {});
    Result<uint32_t> append_row_values(const std::string& key, const std::vector<Variant>& values);

    // ---- Formulas and recalculation (recalc.h has the helpers) ----
    // Parses, evaluates at once against the active sheet and stores value and
    // text; a formula that reads other sheets stays Empty until recalculation.
    // `dynamic`: evaluated as the dynamic-array applications enter formulas
    // (arrays where one value is wanted, results that spill), now and at
    // every later evaluation (the cell keeps the mark, FormulaText); a
    // macro's Range.Formula enters a plain formula instead.
    Status set_cell_formula(uint32_t row, uint32_t col, std::string_view text, bool dynamic = true);
    // Enters each formula in turn as set_cell_formula does, each its own undo
    // step, stopping at the first one refused; `done` counts those entered.
    struct FormulaEntry {
        uint32_t row = 0, col = 0;
        std::string text;
    };
    Status set_cell_formulas(const std::vector<FormulaEntry>& entries, size_t& done);
    // Every formula of every sheet, in dependency order. A formula whose
    // evaluation fails holds an error value; the list names those cells in
    // evaluation order.
    Result<std::vector<FormulaFailure>> recalculate_all();
    // What a save asks first: the formulas the marks reach, and no more
    // where the model can tell. Right after a load (with only tracked edits
    // since) the values are the file's own, so those downstream of the cells
    // changed since are evaluated (and changed formulas themselves), not
    // every formula as the first recalculate() does; the next recalculate()
    // still evaluates them all. Otherwise as recalculate_all.
    Result<std::vector<FormulaFailure>> recalculate_marked();
    // Work pending when a macro run begins (formulas marked by edits from
    // Python, or left by an earlier run) is the run's to pay only as far as
    // its memory budget lets it: a formula of that work the budget cannot
    // fit, which the run neither entered nor made pending by changing what it
    // reads, holds #NUM! and stays marked for a later recalculation instead
    // of failing the run. A top-level run begins and ends so (macro/run.cpp).
    void begin_run_pending();
    void end_run_pending();
    // One text per formula left so since the last call, naming its sheet and
    // cell: the run's warnings.
    std::vector<std::string> take_held_warnings();
    // Leaving manual mode recalculates once.
    Status set_calc_mode(bool manual);
    // Forgets what the recalculation built; it rebuilds from the cells.
    void drop_recalc_cache() { recalc_.reset(); }
    // Formulas entered one at a time, and recalculations, keep what their
    // functions derive from ranges (criteria matches, lookup indexes) for the
    // next entry or pass, until a cell of the range changes (a lookup index
    // takes the change in); on by default; off, each entry and pass derives
    // them anew.
    void keep_entry_indexes(bool on);

    // ---- Cell queries ----
    Result<Rows> read_rect(std::string_view sheet, uint32_t first_row, uint32_t first_col, uint32_t last_row,
                           uint32_t last_col);
    Result<Rows> read_rect_uncached(std::string_view sheet, uint32_t first_row, uint32_t first_col,
                                    uint32_t last_row, uint32_t last_col) const;
    // A running job's deadline may cut the scan short: its caller checks
    // work_state() before using the answer.
    std::optional<Rect> sheet_used_range(std::string_view sheet) const;
    Result<Rows> iter_rows_values(std::string_view sheet, uint32_t min_row, std::optional<uint32_t> max_row,
                                  uint32_t min_col, std::optional<uint32_t> max_col);
    Result<Rows> iter_cols_values(std::string_view sheet, uint32_t min_row, std::optional<uint32_t> max_row,
                                  uint32_t min_col, std::optional<uint32_t> max_col);
    Status rebuild_cell_index();
    Result<uint32_t> first_empty_row(uint32_t col, uint32_t start_row);
    Result<uint32_t> first_empty_col(uint32_t row, uint32_t start_col);
    Result<uint32_t> last_nonempty_row(uint32_t col, uint32_t max_row);
    Result<uint32_t> last_nonempty_col(uint32_t row, uint32_t max_col);

    // ---- Checks shared by the write paths ----
    Status check_variant_budget(const Variant& v) const;
    Status check_sheet_not_protected(const std::string& key, std::string_view label);
    Status dispatch_worksheet_change_after_range_write(const std::string& key, Rect rect);

    // ---- VBA interpreter (src/vm/run.cpp, calls.cpp, exec_*.cpp, eval_*.cpp) ----
    // Runs the Sub `name` of one module or of a project (a name may be
    // "module.sub" there). Success, or the failure message of the run.
    Status run_sub(const parser::ast::Program& program, std::string_view name);
    Status run_sub_multi(const std::vector<std::pair<std::string, parser::ast::Program>>& modules,
                         std::string_view name);
    Status call_sub_def(const parser::ast::SubDef& sub, std::vector<Variant> args);
    Result<Variant> call_func_def(const parser::ast::FuncDef& fn, std::vector<Variant> args);
    Status exec_stmt(const parser::ast::SpannedStmt& stmt);
    Status exec_stmt_inner(const parser::ast::Stmt& stmt);
    Result<Variant> eval_expr(const parser::ast::Expr& expr);
    // A built-in VBA function by lower-case name, arguments unevaluated.
    Result<Variant> eval_vba_func(const std::string& name, const std::vector<parser::ast::Expr>& args);
    // One loop iteration: counts an instruction unit and tests the deadline.
    Status check_deadline();
    // The object a Set right side, With subject or As New names (objects.cpp).
    Result<ObjectRef> eval_object_expr(const parser::ast::ObjectExpr& expr);
    void record_error(const std::string& message);
    void set_current_error_mode(ErrorMode mode, std::optional<std::string> label = std::nullopt);
    Result<std::vector<verdamo_types::ArrayBound>> eval_array_bounds(const std::vector<parser::ast::ArrayDim>& dims);
    Result<std::vector<int64_t>> eval_array_indices(const std::vector<parser::ast::Expr>& indices);
    verdamo_types::Failure array_oob_error(const std::string& name, int64_t index, int64_t lower, uint64_t length);
    verdamo_types::Failure vba_array_oob_error_for(const std::string& name, const std::vector<int64_t>& indices,
                                                   const std::vector<verdamo_types::ArrayBound>& bounds);
    std::optional<std::vector<std::pair<std::string, std::string>>> resolve_type_fields(std::string_view type_name) const;

    // ---- Range access for macros (range_access*.cpp) ----
    // What a macro's Range("...") names, read from sheet `sheet`: A1 areas
    // there ("A1:B2,D4"), or a defined name's cells on its own sheet; none
    // when it names neither. Fails when the job stopped meanwhile (a name
    // of many areas is read with the deadline and interrupt in view).
    Result<std::optional<RangeRef>> resolve_range_text(std::string_view text, const std::string& sheet) const;
    Result<RangeRef> relative_cell_ref(const RangeRef& range, const parser::ast::Expr& row,
                                       const parser::ast::Expr& col);
    Result<RangeRef> relative_address_ref(const RangeRef& range, std::string_view address) const;
    Result<RangeRef> range_default_item(const RangeRef& range, const std::vector<parser::ast::Expr>& args);
    // Measured against the run's memory budget as it is read.
    Result<Variant> read_range_ref_value(const RangeRef& range);
    // A write through .Value or .Formula: the same in VBA (a text starting
    // with "=" is a formula, any other value is typed in).
    Status write_range_ref_value(const RangeRef& range, const Variant& value);
    Result<std::vector<Rect>> special_cells_areas(const RangeRef& range, int64_t cell_type,
                                                  std::optional<int64_t> value_mask);
    // Hidden lines inside the single area on the clipboard; none without any.
    std::optional<HiddenCellsObservation> hidden_cells_observation() const;

    // ---- Sheet resolution for macros (sheet_resolve.cpp) ----
    // (sheet key, label as the macro wrote it); the sheet may not exist.
    Result<std::pair<std::string, std::string>> resolve_sheet_expr(const parser::ast::Expr& sheet);
    // The same for a sheet that must exist, as VBA's Worksheets(...) must:
    // a missing one fails with "Sheet '{}' not found" (run-time error 9).
    Result<std::pair<std::string, std::string>> resolve_existing_sheet(const parser::ast::Expr& sheet);
    bool workbook_matches(const Variant& value) const;
    // "Workbook '{}' not found" for a Workbooks(key) that names no workbook
    // here, recorded for the macro diagnosis.
    verdamo_types::Failure workbook_not_found(const Variant& key);
    Status activate_worksheet(const parser::ast::Expr& sheet);
    Result<Variant> eval_worksheet_property(const parser::ast::Expr& sheet, std::string_view property);
    Result<Variant> worksheet_property_of_key(const std::string& key, std::string_view label,
                                              std::string_view property);
    Status set_worksheet_property(const parser::ast::Expr& sheet, std::string_view property,
                                  const parser::ast::Expr& value);

    // ---- Events (events.cpp) ----
    Status run_sub_with_events(const parser::ast::Program& program, std::string_view name);
    Result<bool> run_event(const parser::ast::Program& program, std::string_view name);
    Result<bool> run_worksheet_change(const parser::ast::Program& program, std::string_view target);

    // ---- Edit history ----
    void record_edit_history();
    // One edit made of many writes, a macro statement: the first write that
    // records a step of history records the edit's, and the later ones join
    // it, so one undo takes the whole edit back, whatever it wrote. An edit
    // begun inside another (a statement of a procedure the statement calls,
    // an event handler's) records its own steps; after it, the outer edit's
    // next write begins a step of its own. begin_joined_edit gives the
    // state of the edit it is inside, which end_joined_edit takes back.
    struct JoinedEdit {
        bool open = false;
        bool recorded = false;
    };
    JoinedEdit begin_joined_edit() { return std::exchange(joined_edit_, JoinedEdit{true, false}); }
    void end_joined_edit(JoinedEdit outer) {
        if (joined_edit_.recorded) outer.recorded = false;
        joined_edit_ = outer;
    }
    // Runs `change`, an edit of cells (values, formulas, spills and what
    // history records with them): when the running job's deadline or an
    // interrupt stops it part way, what it changed is put back from a
    // journal kept while it ran, and the steps of history it began go, so
    // the workbook and its history are as before. With `whole`, any failure
    // puts it back so. Nested attempts are the outer one's. Other failures
    // leave what was done, as they always have.
    Status attempt_edit(const std::function<Status()>& change, bool whole = false);
    // One statement's edit of several areas of the sheet `key` (a range of
    // several areas, a union, SpecialCells, a name of several areas): `edit`
    // changes the cells of one area, then `finish`, when given, makes for
    // each what history does not hold (formats, comments) and raises its
    // change event. One attempt and one undo step cover every area: an area
    // that fails (a budget, the deadline, an interrupt) takes every area
    // back, with no finish and no change event. The change events the areas
    // raise wait until every area is written, and then follow in order. One
    // area is `edit` then `finish`, nothing more.
    Status edit_areas(const std::string& key, std::span<const Rect> areas,
                      const std::function<Status(const Rect&)>& edit,
                      const std::function<Status(const Rect&)>& finish = {});
    // False when there is nothing to undo or redo. A header cell the step
    // puts back names its table column, as a write of it does (the step
    // takes that back with the rest).
    Result<bool> undo_edit();
    Result<bool> redo_edit();
    Status begin_edit_transaction();
    bool commit_edit_transaction();
    // False when no transaction is open; a failure (the transaction closed,
    // the edits kept) when a layout edit happened since it began.
    Result<bool> abort_edit_transaction();
    bool transaction_open() const { return transaction_.has_value(); }
    // A history cut for memory (below) has no step left to take.
    size_t undo_depth() const { return history_cut_ ? 0 : undo_stack_.size(); }
    size_t redo_depth() const { return history_cut_ ? 0 : redo_stack_.size(); }
    // About what the undo and redo steps and the open transaction hold, in
    // bytes. With a memory budget the history keeps within a quarter of it:
    // past that its oldest steps go, and when the steps it cannot drop (the
    // newest, which writes are journaled into) pass it alone, it stops
    // recording and is emptied, as a layout edit empties it.
    uint64_t history_bytes() const { return history_bytes_; }
    // About what the workbook's cells and formulas hold, in bytes, from the
    // counts each sheet keeps (no cell is read): what a macro run adds to it
    // counts in the run's memory budget.
    uint64_t workbook_bytes() const;
    // Before a cell of `text_bytes` of texts is added (with a formula when
    // `formula`): the running job's memory hook, when it has one, is asked
    // for what was added since it was last asked, once that reaches 64 KiB,
    // so a single write is refused before it is made. A cell put without
    // asking (the writes of a block) is counted as it is put; a refusal
    // then stops the block at its next tick and puts it back.
    Status admit_new_cell(const std::string& key, CellKey k, uint64_t text_bytes, bool formula);
    // Before `count` cells are added at once (a spill): asked of the hook
    // now.
    Status admit_new_cells(uint64_t count);
    // Before a block of cells is written over `areas` of the sheet `key` (a
    // fill, a paste, an array written), with a formula each when `formulas`:
    // the positions that hold no cell yet are asked of the hook, so a write
    // past the budget is refused before it begins.
    Status admit_block(const std::string& key, const std::vector<Rect>& areas, bool formulas = false);
    // Empties the history at once (its newest step may be incomplete after a
    // write stopped anywhere); an open transaction can no longer be aborted.
    void drop_edit_history();
    // Called by every edit that changes the layout (sheets, rows and columns,
    // moves, merges) before it changes anything: history cannot step across it.
    void clear_edit_history_for_layout_edit();

    // ---- Sheets (names are matched by their lower-cased key) ----
    // Creates the sheet unless its key exists, at min(position, count) or at
    // the end; the name must pass the sheet-name rules.
    Status ensure_sheet_at(std::string_view name, std::optional<size_t> position = std::nullopt);
    // The loader's form: the file's names were checked when it was read.
    void ensure_sheet_at_unchecked(std::string_view name, std::optional<size_t> position = std::nullopt);
    // A new sheet's code name: the first SheetN free (see sheets.cpp).
    void give_code_name(const std::string& key);
    Status copy_sheet(std::string_view source, std::string_view new_name);
    Status move_sheet(std::string_view name, size_t position);
    Status delete_sheet(std::string_view name);
    // `key` is already a sheet key; `label` is the name for messages.
    Status remove_sheet(const std::string& key, std::string_view label);
    Status rename_sheet(std::string_view old_name, std::string_view new_name);
    // The interpreter's side of a rename (macro/object_refs.cpp): every object
    // variable, array element, collection or dictionary item, class field and
    // With subject naming a worksheet or range on `old_key` (byte for byte) takes `new_key`.
    void retarget_object_refs(std::string_view old_key, std::string_view new_key);
    // The interpreter's side of a row, column or shifted-cell edit on `key`
    // (macro/object_refs.cpp): every range it holds there follows the edit as
    // a reference in a formula does (shift_block); one whose cells all went
    // is marked deleted.
    void shift_object_refs(const std::string& key, formula::rewrite::Axis axis,
                           const formula::rewrite::StructuralEdit& edit, const formula::rewrite::Band* band);
    // A deleted sheet's side: every range the interpreter holds on `key` is
    // marked deleted, so a later sheet under that name is not written through it.
    void drop_object_refs_on_sheet(const std::string& key);
    // Keys in ascending byte order (not the workbook order).
    std::vector<std::string> sheet_names() const;
    Result<SheetState> sheet_state(std::string_view name) const;
    Status set_active_sheet(std::string_view name);
    // The key of a named sheet that exists, or the active sheet's key.
    Result<std::string> resolve_sheet_key(std::optional<std::string_view> name) const;
    Result<std::string> sheet_name_for_id(std::string_view id) const;
    std::string sheet_display_name(std::string_view key) const;
    Status require_sheet_exists(std::string_view label, const std::string& key);

    // ---- Row and column insertion and deletion ----
    Status insert_rows(uint32_t at, uint32_t count);
    Status insert_cols(uint32_t at, uint32_t count);
    Status delete_rows(uint32_t at, uint32_t count);
    Status delete_cols(uint32_t at, uint32_t count);
    Status insert_rows_on_sheet(std::string_view sheet, uint32_t at, uint32_t count);
    Status insert_cols_on_sheet(std::string_view sheet, uint32_t at, uint32_t count);
    Status delete_rows_on_sheet(std::string_view sheet, uint32_t at, uint32_t count);
    Status delete_cols_on_sheet(std::string_view sheet, uint32_t at, uint32_t count);
    Status apply_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                 const formula::rewrite::StructuralEdit& edit);
    // Cells inserted or deleted with a shift (cell_shifts.cpp): the cells of
    // `block`'s columns (rows axis; its rows for the columns axis) from its
    // first line on move away by its size, or over it, as a row or column
    // edit would move them within that band. References in every sheet,
    // names, cell formats, merges, array formulas, spills and the macro's
    // ranges follow; a reference across the band's edge stays as written.
    // Refused, changing nothing, when a table lies in the cells that would
    // move, a merge or array formula would be cut, or an insert would push
    // content past the grid.
    Status shift_cells_on_sheet(const std::string& key, const Rect& block, formula::rewrite::Axis axis, bool insert);
    // The steps of a row, column or shifted-cell edit are staged: what each
    // changes is found first, the running job's deadline watching (it may
    // stop the edit then, before anything changed), and made with `changes`.
    // With a band, the edit moves only that part of the sheet (shifted
    // cells, a table's column removed).
    Status stage_name_rewrites_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                   const formula::rewrite::StructuralEdit& edit,
                                                   const formula::rewrite::Band* band, StagedChanges& changes);
    Status stage_special_cells_metadata_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                            const formula::rewrite::StructuralEdit& edit,
                                                            StagedChanges& changes);
    // Cell styles and number formats; with a band, only those of the cells
    // that move.
    Status stage_cell_formats_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                  const formula::rewrite::StructuralEdit& edit,
                                                  const formula::rewrite::Band* band, StagedChanges& changes);
    // The same made at once, whatever the deadline (a table's column removal).
    void shift_cell_formats_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                const formula::rewrite::StructuralEdit& edit,
                                                const formula::rewrite::Band* band = nullptr);

    // ---- Loading a read workbook (load.cpp) ----
    // Moves the read sheets in, in file order, and makes the first active;
    // returns their keys. Meant for a fresh model; nothing is recalculated.
    // A running job's deadline may stop it part way (a load's): the caller
    // then drops the model.
    Result<std::vector<std::string>> populate_from_sheets(std::vector<reader::WorkbookSheet> sheets);
    // Fills this fresh model from a workbook read once (`path` is where it was
    // read): source path, file name and external-links policy (from the read
    // options), the 1904 flag, the sheets, the package copy that saves read,
    // the simple defined names, what defined_names() answers, and the sheet
    // code names. "workbook has no sheets" when the package has none.
    Result<std::vector<std::string>> load_package(const std::string& path, reader::WorkbookPackage package,
                                                  const reader::ReadOptions& options);
    // Reads the file (.xlsx/.xlsm/.ods) once with the default read options and
    // loads it; a read failure is "cannot read '{}': {}".
    Result<std::vector<std::string>> load_workbook_file(const std::string& path);
    // Rebuilds both simple-name maps from the package at path.
    Status load_simple_defined_names(const std::string& path);
    // Every defined name with its formula text, as a save writes them: the
    // loaded package's as written (less those scoped to a deleted sheet or
    // defined anew), then the model's others (defined since loading, a copied
    // sheet's). The workbook's are keyed by their spelling, a sheet's own by
    // its sheet's name as a reference qualifies it, "!" and the spelling
    // ("Data!Rate", "'My Sheet'!Rate"), so two sheets' names of one spelling
    // are both listed.
    Result<std::map<std::string, std::string>> defined_names() const;
    // Rebuilds the sheet code names from the worksheet parts of the package at path.
    Status load_sheet_code_names(const std::string& path);
    // The same from the code names the load took from the package (part path
    // to code name), so later runs never read the file again.
    void load_sheet_code_names_from_parts(const std::map<std::string, std::string>& part_code_names);

    // ---- Defined names ----
    // A name's localSheetId counts every tab of the loaded package, chart and
    // other carried sheets included.
    void load_simple_defined_names_from_decls(const std::vector<reader::XlsxDefinedName>& decls);
    // The sheet_order position of the worksheet at that loaded tab; none for a
    // carried sheet's tab or one past the end.
    std::optional<size_t> worksheet_at_loaded_tab(uint64_t tab) const;
    // A chart or other carried sheet of the package holds the name (any case).
    bool carried_sheet_named(std::string_view name) const;
    // `address` is A1 cells, optionally qualified with the sheet itself.
    Status set_sheet_named_range(std::string_view sheet, std::string_view name, std::string_view address);
    // A name's text of sheet `key` with its unqualified references qualified
    // with that sheet: what it reads from any sheet, and what files hold.
    std::string on_own_sheet(const std::string& key, std::string_view text) const;
    // The spelling of a name defined since loading in that scope (a sheet's
    // key; none for the workbook), by its key; null when the name is not one.
    const std::string* name_spelling(const std::optional<std::string>& sheet, const std::string& key) const;
    // The loaded file's name of that scope was defined anew since loading.
    bool redefined_since_load(const std::optional<std::string>& sheet, std::string_view name) const;
    // The loaded file's name of that scope ("" for the workbook's) by its key
    // was rewritten in the model: a table it names was renamed or lost columns.
    void note_loaded_name_rewritten(std::string_view scope, std::string_view key);
    // The model's text of such a name (any case); null for any other.
    const std::string* loaded_name_rewritten(std::string_view scope, std::string_view name) const;
    // The cells a defined name ("Loc", "Main!Loc") read from sheet `sheet`
    // refers to, on the sheet its reference names; none when it names no
    // cells of one sheet.
    std::optional<RangeRef> named_range_ref(std::string_view text, const std::string& sheet) const;
    // The text the model computes a loaded name of that scope by (any case).
    const std::string* model_name_text(std::string_view scope, std::string_view name) const;
    // The model holds a name of that scope (a sheet's key; none for the
    // workbook), whoever defined it.
    bool defines_name(const std::optional<std::string>& sheet, std::string_view name) const;
    // The kept names of the loaded OpenDocument file the model has not
    // defined anew since, in file order.
    std::vector<const KeptOdfName*> kept_odf_names_in_force() const;
    // How messages name a kept name: "Rate", or "Data!Rate" for a sheet's.
    std::string kept_odf_name_label(const KeptOdfName& k) const;

    // ---- Tile cache ----
    Status drop_sheet_tiles(const std::string& key);
    Status drop_all_tiles();
    struct TileInfo {
        bool has_values = false;
        bool dense = false;
        size_t count = 0;  // values held (non-Empty slots when dense)
        uint64_t stamp = 0;
    };
    std::optional<TileInfo> tile_info(const std::string& key, uint32_t row, uint32_t col) const;
    size_t tile_count(const std::string& key) const;
    uint64_t tile_clock_value() const { return tile_clock_.load(std::memory_order_relaxed); }

    // ---- Ranges: move, clear, copy, sort, merges (range_ops*.cpp) ----
    // The caller has checked both blocks against the grid. What names the
    // moved cells follows them (stage_references_for_move), and the move is
    // journaled for what a save carries. With `own_table_rows`, the caller
    // moves rows of a table and keeps the table in step itself (its totals
    // row making room for a data row).
    Status move_range_on_sheet(const std::string& key, Rect source, uint32_t dest_row, uint32_t dest_col,
                               bool own_table_rows = false);
    // Clear (number formats, style edits and comment marks too) or, with
    // `contents_only`, ClearContents.
    Status clear_range_on_sheet(const std::string& key, Rect rect, bool contents_only);
    // The same over several areas, as one edit (edit_areas).
    Status clear_areas_on_sheet(const std::string& key, std::span<const Rect> areas, bool contents_only);
    // `areas` holds at least one rectangle.
    Status copy_areas_to_clipboard(std::string source_address, const std::string& key, const std::vector<Rect>& areas);
    // Stable; a key column outside the block clamps (left: its first column;
    // right: an empty key). Keys after the first order the rows the keys
    // before them leave equal.
    struct SortKey {
        uint32_t column = 1;
        bool descending = false;
    };
    Status sort_range_on_sheet(const std::string& key, Rect rect, uint32_t key_col, bool descending, bool header);
    Status sort_range_on_sheet(const std::string& key, Rect rect, std::span<const SortKey> keys, bool header);
    Status merge_cells(const std::string& key, Rect rect);
    Status unmerge_cells(const std::string& key, Rect rect);

    // ---- Paste into the active sheet (paste.cpp) ----
    // Copied formulas arrive with their relative references moved to the
    // cells they land on, unless only values are pasted.
    Status do_paste(std::string_view destination, bool transpose);
    Status do_paste(std::string_view destination, const PasteOptions& options);

    // ---- Styles, number formats, sizes and hidden lines (styles*.cpp) ----
    Status set_style_on_sheet(const std::string& key, Rect rect, const StyleAttrEdit& edit);
    Status copy_style_on_sheet(const std::string& key, uint32_t source_row, uint32_t source_col, Rect dest);
    Status set_number_format_on_sheet(const std::string& key, Rect rect, const std::string& code);
    // The same over several areas: every cell's code is found before any
    // changes, so a stop part way changes none.
    Status set_number_format_on_areas(const std::string& key, std::span<const Rect> areas, const std::string& code);
    std::optional<std::string> get_cell_number_format(uint32_t row, uint32_t col) const;
    // A cell showing General takes a format at entry, as the application
    // formats a cell then: a text typed as a percent, a currency, a time, ...
    // the format it was typed in (`typed`, typed_entry_format), a Date
    // written the short date format here, a formula over dates through
    // give_entry_format (entry_formats.h). Loading and recalculation never
    // change a format.
    void format_entry(const std::string& key, uint32_t row, uint32_t col, const Variant& value,
                      std::string_view typed);
    // `code` where the cell shows General (no format, or "General"), as an
    // entry gives it: within the entry's undo step.
    void give_entry_format(const std::string& key, uint32_t row, uint32_t col, const std::string& code);
    // The date format the cell shows (a date's, or a date and time's); null
    // where it shows General, a number's or a time's.
    const std::string* shown_date_format(const std::string& key, uint32_t row, uint32_t col) const;
    // Puts a cell's number format and the saver's edit of it (each erased
    // when absent) as an edit of the cell changes them (an entry, a paste, a
    // sort, a clear): its undo step brings back what they were.
    void put_cell_number_format(const std::string& key, CellPos p, std::optional<std::string> format,
                                std::optional<std::string> edit);
    // While above 0, entries give no format: a paste brings its source's.
    uint32_t entry_formats_off = 0;
    void set_row_style_on_sheet(const std::string& key, uint32_t row, const StyleAttrEdit& edit);
    void set_column_style_on_sheet(const std::string& key, uint32_t col, const StyleAttrEdit& edit);
    std::optional<double> row_height_on_sheet(const std::string& key, uint32_t row) const;
    std::optional<double> column_width_on_sheet(const std::string& key, uint32_t col) const;
    std::vector<uint32_t> hidden_rows_on_sheet(const std::string& key) const;
    std::vector<uint32_t> hidden_columns_on_sheet(const std::string& key) const;
    void set_row_hidden_on_sheet(const std::string& key, uint32_t row, bool hidden);
    void set_column_hidden_on_sheet(const std::string& key, uint32_t col, bool hidden);

    // ---- Tables (tables*.cpp) ----
    Status create_table_on_sheet(const std::string& key, Rect rect, std::optional<std::string> name,
                                 std::optional<std::string> display_name, std::optional<std::string> style_name);
    Status edit_table_on_sheet(const std::string& key, const std::string& table_name,
                               std::optional<std::string> new_display_name, std::optional<Rect> new_range,
                               std::optional<std::string> new_style_name, std::optional<bool> totals_row_shown,
                               const std::vector<std::string>& add_columns,
                               const std::vector<std::string>& remove_columns);
    // A defined name never shares a table's name (case ignored), as a table
    // never takes a defined name's: what a new name is refused with.
    Status check_name_free_of_tables(std::string_view name) const;
    // The anchor of the formula whose spilled result (row, col) holds, the
    // anchor's own cell excluded; none when it holds none.
    std::optional<CellPos> spill_anchor_of(const std::string& key, uint32_t row, uint32_t col) const;
    // Writes `name` as the text of a table's header cell, unless it holds it.
    Status put_header_name(const std::string& key, uint32_t row, uint32_t col, const std::string& name);
    // After cells of `written` were written: a table header cell among them
    // names its column. An empty or taken name becomes a unique one, written
    // back; a header holds text, so whatever else it holds becomes its text.
    // Formulas that named the column by its old name follow. Called once an
    // operation's writes are all done, within its undo step.
    Status follow_table_headers(const std::string& key, Rect written);
    // Before a table's columns change within an undo step: the step brings
    // them back.
    void journal_table_columns(const std::string& key, const reader::TableDef& t);
    // For a change history does not take back (a table renamed): runs
    // `change` with its edits journaled into no step, after `rewrite`
    // (sheet key, row, column, text -> new text or none) has rewritten the
    // formulas every step holds (a table's calculated columns at row and
    // column 0), so that whatever undo, redo or an abort restores names
    // things as they are now.
    using FormulaTextRewrite =
        std::function<std::optional<std::string>(const std::string&, uint32_t, uint32_t, const std::string&)>;
    Status change_beyond_history(const FormulaTextRewrite& rewrite, const std::function<Status()>& change);

    // ---- Autofilters and data validations (autofilter*.cpp, validations*.cpp) ----
    void add_autofilter_on_sheet(const std::string& key, Rect range);
    void remove_autofilter_on_sheet(const std::string& key);
    Status set_filter_column_on_sheet(const std::string& key, uint32_t col_offset, reader::FilterCriteria criteria);
    Status clear_filter_column_on_sheet(const std::string& key, uint32_t col_offset);
    Status set_table_filter_column_on_sheet(const std::string& key, const std::string& table_name,
                                            uint32_t col_offset, reader::FilterCriteria criteria);
    Status clear_table_filter_column_on_sheet(const std::string& key, const std::string& table_name,
                                              uint32_t col_offset);
    // A macro's Range.AutoFilter Field:=: the filter of column `col_offset`
    // set to `criteria` (none: cleared) on the sheet's autofilter when it
    // meets `block`, else on a new one over `block` in place of any other.
    // The rows it hides are found before anything changes, so the running
    // job's deadline stops it with the sheet as it was.
    Status filter_block_on_sheet(const std::string& key, Rect block, uint32_t col_offset,
                                 std::optional<reader::FilterCriteria> criteria);
    void reapply_autofilter_hide_state(const std::string& key);
    void reapply_table_autofilter_hide_state(const std::string& key, size_t table_pos);
    void evaluate_and_hide_rows(const std::string& key, Rect range, const std::vector<reader::FilterColumn>& columns);
    // Which data rows of `range` the columns' criteria hide (true) or show,
    // ascending: each row a unit of the running job's work, which may stop it.
    Result<std::vector<std::pair<uint32_t, bool>>> filtered_rows(const std::string& key, Rect range,
                                                                 const std::vector<reader::FilterColumn>& columns) const;
    // Those rows hidden and shown; a sheet gains a hidden-line record only to
    // hide one.
    void hide_filtered_rows(const std::string& key, const std::vector<std::pair<uint32_t, bool>>& rows);
    // Hides and shows rows (ascending, distinct); formula values go stale when
    // which rows are hidden changes.
    void set_rows_hidden(SheetVisibility& lines, const std::vector<std::pair<uint32_t, bool>>& ascending);
    // `rule` describes the new rule; its targets, element text and edited
    // mark are ignored. Its formulas are stored as files hold them (without
    // "="); one that does not parse as a cell formula refuses the rule.
    Result<size_t> add_data_validation_on_sheet(const std::string& key, std::vector<Rect> targets,
                                                reader::DataValidationRule rule);
    Status remove_data_validation_on_sheet(const std::string& key, size_t index);

private:
    friend class SheetCellsMut;
    friend struct RecalcTestAccess;  // recalculation tests that need sheets before sheet operations exist
    struct Journals {
        EditHistoryState* t[4];
        int n = 0;
    };
    // What an attempt_edit running now must put back if it is stopped.
    struct EditAttempt {
        // Every location's value before the edit; while the edit has begun
        // exactly one step of history, those it changes since are that
        // step's to hold.
        EditHistoryState journal;
        size_t pushed = 0;         // steps of history the edit began
        size_t kept = 0;           // steps of history from before the edit still there
        std::vector<EditHistoryState> dropped;  // those the new ones pushed out, oldest first
        std::optional<std::vector<EditHistoryState>> redo;  // the redo steps the first cleared
        bool cut = false;  // a layout edit came: nothing can be put back
    };
    std::unique_ptr<EditAttempt> attempt_;
    // While edit_areas runs: the sheet it edits and the change events its
    // areas raised, sent once every area is written.
    struct HeldChanges {
        std::string key;
        std::vector<Rect> areas;
    };
    std::optional<HeldChanges> held_changes_;
    Journals live_journals();
    Journals live_journals_except_stacks();
    // `held`: the cell as it is now (null: none), where the caller has it;
    // else it is looked up when a journal needs it.
    void journal_cell(const Journals& j, const std::string& key, CellKey k,
                      std::optional<const CellContent*> held = std::nullopt);
    // Before a write of the value (and runs) of `cur`, the cell at `k`, and
    // of nothing else: steps keep only what that write replaces.
    void journal_value(const Journals& j, const std::string& key, CellKey k, const CellContent& cur);
    // The same into steps whose deltas of the cell's sheet are at hand.
    void journal_value_in(EditHistoryState* const* steps, SheetDelta* const* deltas, int n, CellKey k,
                          const CellContent& cur);
    void journal_formula(const Journals& j, const std::string& key, CellKey k);
    void journal_stale(const Journals& j, const std::string& key, CellKey k);
    void journal_changed(const Journals& j, const std::string& key, CellKey k);
    void journal_spill(const Journals& j, const std::string& key, CellKey k);
    void journal_array(const Journals& j, const std::string& key, CellKey anchor);
    void journal_data_table(const Journals& j, const std::string& key, CellKey anchor);
    void journal_plan(const Journals& j, const std::string& key);
    void journal_append_row(const Journals& j, const std::string& key);
    void journal_active(const Journals& j);
    void journal_flags(const Journals& j);
    void journal_table_columns(const Journals& j, const std::string& key, const reader::TableDef& t);
    // The locations `from` holds that `into` does not, with from's values.
    static void add_uncovered(EditHistoryState& into, const EditHistoryState& from);
    // Puts the step's values back, journaling nothing and keeping no step
    // that would restore what they replace: a stopped attempt's end.
    void restore_step(EditHistoryState& step);
    void journal_number_format(const Journals& j, const std::string& key, CellKey k);
    // A format set by hand is no part of history: no step puts back another
    // over it.
    void forget_number_formats_in_history(const std::string& key, const Rect& rect);
    // A journaled entry of about `bytes` in step `s`; past the history's
    // share of the memory budget, the oldest steps go, or the history is cut.
    void note_history_bytes(EditHistoryState& s, uint64_t bytes);
    void keep_history_within_share();
    // What the steps hold, counted again after steps moved or went.
    void recount_history_bytes();
    // A history cut for memory is emptied before anything else uses it.
    void settle_history();
    void empty_history();
    reader::TableDef* table_by_name(const std::string& key, std::string_view name);
    void put_cell(const std::string& key, CellMap& map, CellKey k, CellContent c);
    // The workbook's growth not yet asked of the running job's memory hook,
    // and whether the next put_cell was asked for already.
    uint64_t growth_unasked_ = 0;
    // Growth admitted before the cells that make it are put.
    uint64_t growth_prepaid_ = 0;
    Status ask_growth(uint64_t bytes);
    std::optional<CellContent> take_cell(const std::string& key, CellMap& map, CellKey k);
    // take_cell for each of `keys` (cells of `map`), appending each taken
    // position to `taken`; the history's entries are found once. While an
    // attempt_edit can put them back, the running job may stop it part way.
    Status take_cells(const std::string& key, CellMap& map, const std::vector<CellKey>& keys,
                      std::vector<CellPos>& taken);
    // The same for the entries of `map` numbered `which` (ascending), taken
    // at once (CellMap::split_off, the cells going to history as they are):
    // for a large share of the sheet.
    Status take_cell_block(const std::string& key, CellMap& map, const std::vector<size_t>& which,
                           std::vector<CellPos>& taken);
    // What the live steps of history keep of a cell taken out of `key`'s
    // sheet, as journal_cell would have kept it before it went; `deltas`
    // are those steps' entries for the sheet (null: history is cut); step
    // `skip` is left out (it takes the cell itself).
    void journal_taken(const Journals& j, SheetDelta* const* deltas, CellKey k, const CellContent& c,
                       int skip = -1);
    // Removes the cells of spill rectangle `r` (its anchor, cells inside
    // `keep` and cells holding formulas excepted).
    Status empty_spilled_cells(const std::string& key, CellKey anchor, const SpillRect& r, const SpillRect* keep,
                               std::vector<CellPos>& cleared);
    void apply_step(EditHistoryState& step, const Journals& j);
    // The same, which the running job may stop while it swaps the cells
    // (an undo of a large write): the step and the workbook are then as
    // they were, and the failure is returned.
    Status apply_step_or_stop(EditHistoryState& step, const Journals& j);
    Status swap_step_cells(EditHistoryState& step, const Journals& j, std::vector<SheetDelta>& outs, bool stoppable);
    void finish_step(EditHistoryState& step, const Journals& j, std::vector<SheetDelta>& outs);
    void journal_locations_of(const EditHistoryState& src, const Journals& j);
    // After a restore: spills on the sheets `restored` covers give way to
    // tables (keep_spills_out_of_tables), and the table header cells it
    // covers name their columns as written cells do, the changes journaled
    // into `into` alone.
    Status follow_restored_headers(const EditHistoryState& restored, const Journals& into);
    // Runs `change` with its changes journaled into `into` instead of the
    // live steps.
    Status with_journals(const Journals& into, const std::function<Status()>& change);
    void reset_after_restore();
    // The generation of the context formulas read now: raised each time it
    // is seen to differ from the one seen last (by a recalculation or after
    // a restore).
    uint64_t context_generation(const FormulaContext& now);
    uint64_t next_stamp() { return tile_clock_.fetch_add(1, std::memory_order_relaxed); }
    Status patch_tiles(const std::string& key, uint32_t start_row, uint32_t start_col, const Rows& rows,
                       size_t total);
    Result<Rows> read_rect_cached(const std::string& key, uint32_t first_row, uint32_t first_col,
                                  uint32_t last_row, uint32_t last_col);
    // Sheet plumbing shared by creation, copy, rename and removal.
    Status check_new_sheet_name(std::string_view name) const;
    void create_sheet_entry(std::string_view name, std::optional<size_t> position);
    void move_sheet_state(const std::string& from, const std::string& to);
    void erase_sheet_state(const std::string& key);
    // Refused, naming the cell or the defined name, when a formula or a name
    // kept as an OpenDocument file's text that the model cannot hold refers
    // to what `edit` changes (kept_odf_formulas.cpp): a rename, a removal, or
    // lines, shifted cells or a moved block of its sheet; `doing` is the
    // edit, as in "rename sheet 'Data'". The kept texts the edit leaves
    // alone follow their cells.
    Status check_kept_odf_formulas(const LayoutEdit& edit, std::string_view doing) const;
    // The kept names' base cells on sheet `key` follow its rename, or, when
    // it is removed, move to a sheet beside it (kept_odf_formulas.cpp).
    void follow_kept_odf_name_bases(const std::string& key, std::optional<std::string_view> renamed_to);
    // The edited sheet's cells and spills under a row or column edit.
    Status stage_cells_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                           const formula::rewrite::StructuralEdit& edit, StagedChanges& changes);
    Status stage_formula_rewrites_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                      const formula::rewrite::StructuralEdit& edit,
                                                      const formula::rewrite::Band* band, StagedChanges& changes);
    // Every text that names cells follows the edit, in one order for every
    // kind of edit: loaded names, cell formulas, validation formulas.
    Status stage_references_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                                const formula::rewrite::StructuralEdit& edit,
                                                const formula::rewrite::Band* band, StagedChanges& changes);
    // What names the cells of `source` on the sheet `key` follows them by
    // (rows, cols): formulas of every sheet, defined names, validations,
    // tables' calculated columns and conditional-format ranges; a table the
    // block holds whole moves with it. Refused, staging nothing, when a range
    // reference, a table or a pivot table would be cut.
    Status stage_references_for_move(const std::string& key, const Rect& source, int64_t rows, int64_t cols,
                                     bool own_table_rows, StagedChanges& changes);
    // The same made at once, whatever the deadline (a table's column removal).
    void follow_references_for_structural_edit(const std::string& key, formula::rewrite::Axis axis,
                                               const formula::rewrite::StructuralEdit& edit,
                                               const formula::rewrite::Band* band = nullptr);
    Status check_insert_fits(const std::string& key, formula::rewrite::Axis axis,
                             const formula::rewrite::StructuralEdit& edit) const;
    // Before a row deletion that takes every data row of a table with a
    // totals row: the totals row moves one row down, so that the row it
    // leaves stays as the table's one data row. Refuses, changing nothing,
    // when it cannot. Once it moves anything, `finishing` holds: the rest of
    // the edit must finish, deadline or not.
    Status make_room_for_a_data_row(const std::string& key, const formula::rewrite::StructuralEdit& edit,
                                    std::optional<verdamo_types::CommitScope>& finishing);
    // The calculated-column cells of the rows a row insert puts inside
    // tables; refused when there would be more than a sheet holds.
    Result<std::vector<CalculatedFill>> calculated_column_fills(const std::string& key, formula::rewrite::Axis axis,
                                                                const formula::rewrite::StructuralEdit& edit) const;
    // write_rect's writes within the step the caller recorded; `total`
    // counts the values of `rows`, which the caller has checked.
    Status write_rect_in_step(const std::string& key, uint32_t start_row, uint32_t start_col, const Rows& rows,
                              size_t total);
    void mark_stale_dependents(const std::string& key, const FormulaPlan& plan, const std::vector<CellKey>& written);

    CellState st_;
    std::deque<EditHistoryState> undo_stack_;
    std::vector<EditHistoryState> redo_stack_;
    std::optional<EditTransaction> transaction_;
    uint64_t history_bytes_ = 0;
    // The history passed its share with steps it could not drop: nothing is
    // journaled any more, and it is emptied at the next use.
    bool history_cut_ = false;
    // While above 0, writes record no step of their own: they join the newest
    // one, as the paste that makes them does.
    uint32_t joined_writes_ = 0;
    // The joined edit being made (begin_joined_edit).
    JoinedEdit joined_edit_;
    // While set, changes journal into these steps instead of the live ones.
    std::optional<Journals> journals_override_;
    std::unique_ptr<TileCache> tile_cache_;
    std::atomic<uint64_t> tile_clock_{0};
    // Derived from the cells, never copied: a fork or a restore rebuilds it.
    std::shared_ptr<formula::workbook::Recalculator> recalc_;
    // Formulas a run's recalculation left for later (begin_run_pending), by
    // sheet: every recalculation evaluates them again until one computes them.
    verdamo_types::TextMap<std::vector<CellKey>> held_formulas_;
    // While a run goes on that began with work pending: the cells marked
    // changed then, sorted, by sheet, and those of them the run changed
    // again; with those marked since, the run's own changes.
    struct MarkedAtRunStart {
        std::vector<CellKey> cells;   // sorted
        std::vector<uint8_t> again;   // by the place in `cells`
    };
    struct PendingAtRunStart {
        verdamo_types::TextMap<MarkedAtRunStart> marked;
    };
    std::optional<PendingAtRunStart> pending_at_run_start_;
    std::vector<std::string> held_warnings_;
    // The values are a loaded file's own and every change since the load is
    // in the changed sets, which the load alone left untracked
    // (recalculate_marked); any other untracked change ends it.
    bool values_as_loaded_ = false;
    Result<std::vector<FormulaFailure>> recalculate(bool only_marked);
    // The cells held_warnings_ named since the last take: each once.
    std::set<std::pair<std::string, CellKey>> held_named_;
    // Files what a pass left for later (its warnings too); a finished pass
    // replaces what was held before.
    void hold_for_later(const std::vector<FormulaFailure>& kept, bool pass_done);
    // A cell marked when the running macro began is changed again by it.
    void note_changed_again(const std::string& key, CellKey pos);
    // Formulas entered since the last recalculation, each evaluated then,
    // and the cells changed since the first of them, in order: the next
    // recalculation evaluates such a formula again only when a change made
    // after its entry reaches it (model/recalc.cpp). A change nobody lists
    // and a restore drop them; never copied.
    struct FreshFormulas {
        // Kept flat, its text in one pool: a batch of entries leaves no
        // small blocks among the cells' own once they go.
        struct Entry {
            CellKey cell = 0;
            uint64_t seq = 0;       // changes listed before the entry
            uint64_t digest = 0;    // of the value it placed in its cell
            uint64_t text_at = 0;   // the formula entered: a span of `texts`
            uint64_t text_size = 0;
        };
        std::vector<std::string> sheets;  // the keys the two below name by index
        // By sheet, in the order entered; a cell entered again counts by its
        // last entry.
        std::vector<std::vector<Entry>> entries;
        std::string texts;
        std::vector<std::pair<uint32_t, CellKey>> changes;
        size_t count = 0;  // entries over all sheets
        // Past this many changes, keeping them costs more than evaluating
        // the entered formulas again: they are dropped.
        static constexpr size_t MAX_CHANGES = size_t{1} << 20;
        static constexpr size_t MAX_ENTRIES = size_t{1} << 24;
        uint32_t sheet(const std::string& key);
    };
    FreshFormulas fresh_;
    void note_fresh_formula(const std::string& key, CellKey k);
    void drop_fresh_formulas();
    // What entered formulas and passes derived from ranges, for the next; it
    // watches the cell maps it read, so no write leaves it stale. Never
    // copied: a fork starts without. Null until the first entry, or when off.
    std::unique_ptr<formula::eval::PassCache> entry_indexes_;
    // While a batch of formulas is entered: where the last one's single-cell
    // references of its own sheet lie from its cell, so the batch fetches
    // the cells the next ones of the same shape will read (a hint only).
    std::vector<std::pair<int64_t, int64_t>>* entry_reads_ = nullptr;
    bool keep_entry_indexes_ = true;
    // The relative forms entered formulas keep their texts as: copies entered
    // one by one share one. Never copied: a fork starts without.
    std::unique_ptr<formula::workbook::TextSharer> entry_texts_;
    // entry_indexes_, made at its first use; null when off.
    formula::eval::PassCache* kept_indexes();
    // shared_workbook_names' last answer and the two maps it was made from;
    // many paths write those maps, so they are compared at each use.
    struct WorkbookNamesMemo {
        NameTexts defined, ranges;
        std::shared_ptr<const NameTexts> names;
    };
    mutable std::optional<WorkbookNamesMemo> names_memo_;
    // The spills place_waiting_spills evaluates again (sheet key, anchor), and
    // how many edits under way hold it back until they are done.
    std::vector<std::pair<std::string, CellKey>> spills_to_place_;
    uint32_t spill_placing_held_ = 0;
    // Holds place_waiting_spills back while it lives, or until released: an
    // edit made of others (a row edit moving a table's totals, a paste
    // entering formulas) places the spills once, when all of it is done.
    class SpillPlacingHold {
    public:
        explicit SpillPlacingHold(Vm& vm) : held_(&vm.spill_placing_held_) { ++*held_; }
        ~SpillPlacingHold() { release(); }
        SpillPlacingHold(const SpillPlacingHold&) = delete;
        SpillPlacingHold& operator=(const SpillPlacingHold&) = delete;
        void release() {
            if (held_) --*held_;
            held_ = nullptr;
        }

    private:
        uint32_t* held_;
    };
    // Raised by every change to the spill records: a recalculation reuses the
    // anchors it gathered last time while it stands (model/recalc.cpp).
    uint64_t spill_generation_ = 0;
    std::shared_ptr<struct ArrayAnchorCache> anchor_cache_;
    // The formula context seen last and its generation; not undone.
    std::shared_ptr<const FormulaContext> context_seen_;
    uint64_t context_generation_ = 0;
    // Each sheet's spill rectangles ordered by top row, so a write finds the
    // spills it meets without walking them all (model/spills.cpp). Built
    // again after changes made in bulk; a single record's change is filed in
    // place (index_spill), so formulas entered one by one never rebuild it.
    verdamo_types::TextMap<std::shared_ptr<struct SpillIndex>> spill_index_;
    // Files the change of one spill record, made while the generation was
    // `before`, in the indexes that were current then.
    void index_spill(const std::string& key, CellKey anchor, const std::optional<SpillRect>& rect, uint64_t before);
};

}  // namespace vm
