#pragma once
// Workbook recalculation: every formula of every sheet in dependency order.
//
// Each formula is evaluated against its own sheet's cells and reaches the
// other sheets through a view of the workbook in tab order. Results go back
// through a sink, so later formulas read them.
//
// A Recalculator keeps what it built between runs (parsed formulas, the
// dependency graph, the full evaluation order, the merged map) and, when the
// caller can list every cell written since the last run, brings them up to
// date from that list instead of rebuilding: a run that evaluates only the
// formulas downstream of a changed cell costs in proportion to those formulas.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "formula/cell_map.h"
#include "formula/eval/reference.h"
#include "formula/pivot_layout.h"
#include "formula/workbook/names.h"
#include "formula/workbook/refs.h"
#include "types/address.h"
#include "types/result.h"
#include "types/variant.h"
#include "types/keyed_hash.h"

namespace formula {
struct ExternalBooks;
}
namespace formula::eval {
class PassCache;
}

namespace formula::workbook {

using SheetCells = verdamo_types::TextMap<CellMap>;  // by sheet key
using DirtyCells = verdamo_types::TextMap<std::vector<verdamo_types::CellKey>>;
// The anchors of array formulas, by sheet key.
using ArrayAnchors = verdamo_types::TextMap<std::set<std::pair<uint32_t, uint32_t>>>;
using SpillMaps = verdamo_types::TextMap<std::unordered_map<verdamo_types::CellKey, verdamo_types::SpillRect>>;
// The rows each sheet hides, by sheet key; sheets that hide none are absent.
using HiddenRowsBySheet = verdamo_types::TextMap<eval::HiddenRows>;
// The range each legacy array formula fills, by sheet key and anchor (row,
// column).
using LegacyArrays = verdamo_types::TextMap<std::map<std::pair<uint32_t, uint32_t>, verdamo_types::Rect>>;
// The loaded pivot tables' layouts, by sheet key.
using PivotLayouts = verdamo_types::TextMap<std::vector<PivotLayout>>;

struct WorkbookInputs {
    const SheetCells* cells = nullptr;
    std::vector<std::string> tab_order;  // sheet keys in tab order; SHEET() reports these positions
    std::vector<std::string> tab_names;  // their names as shown, when known
    NameMap names;                       // workbook names
    SheetNames sheet_names;
    TableShapes tables;                  // what structured references name
    // Anchors of array formulas (legacy ones, and dynamic ones with a spill
    // record) by sheet key: their results go over the cells they fill. They
    // evaluate as array formulas do, as does every formula its cell marks
    // dynamic (FormulaText); any other formula reads a range where one value
    // is wanted by implicit intersection.
    // Shared: a run that gets the anchors of the last one compares a pointer.
    std::shared_ptr<const ArrayAnchors> array_anchors;
    // The spill rectangles as they stand while the pass runs (the sink keeps
    // them up to date): what a spilled range reference (A1#) reads.
    const SpillMaps* spills = nullptr;
    // Hidden rows, which SUBTOTAL and AGGREGATE leave out; a run after they
    // changed evaluates those calls again.
    HiddenRowsBySheet hidden_rows;
    // The ranges of the legacy array formulas (FORMULATEXT reads a cell of
    // one as the formula in braces; a whole row or column one reads as an
    // array reaches as far as its range).
    const LegacyArrays* legacy_arrays = nullptr;
    // What GETPIVOTDATA reads of the pivot tables beside their cells.
    const PivotLayouts* pivots = nullptr;
    // Anchors evaluated again by every run: spills that could not be placed,
    // which a cleared cell may now let through.
    DirtyCells rerun;
    // Formulas whose values are up to date already: entered, and so
    // evaluated, since the last run, each with the number of `late` changes
    // made before its entry. `late` lists the cells changed since the first
    // of them, in order, each (and each fresh formula) by its sheet in
    // `late_sheets`. A run evaluates
    // such a formula only when a change listed after its entry reaches it,
    // or when it reads cells no reference names or the clock.
    struct Fresh {
        uint32_t sheet = 0;  // in late_sheets
        verdamo_types::CellKey cell = 0;
        uint64_t seq = 0;
    };
    std::vector<Fresh> fresh;
    std::vector<std::string> late_sheets;
    std::vector<std::pair<uint32_t, verdamo_types::CellKey>> late;
    // What the file's links cache of the other workbooks its formulas read
    // ([1]Sheet1!A1, [1]!Name); never changed once loaded, so a pointer tells
    // a run whether they are the ones it was built with.
    std::shared_ptr<const ExternalBooks> external;
    // What formulas derive from ranges (lookup indexes, criteria matches),
    // kept from pass to pass (pass_cache.h: it sees every write to the cells
    // it read); null: each pass derives its own. `kept_context` is what the
    // entries were computed under besides cells (the date system).
    eval::PassCache* kept = nullptr;
    uint64_t kept_context = 0;
    // Formulas were stored since the last run: with the changes tracked,
    // those among the changed cells run, and what reads them; else (or on
    // a recalculator that has not run) every formula does.
    bool formulas_edited = false;
    // A macro run's recalculation that may meet work left pending before
    // the run began: the cells the run changed since. A formula the run's
    // memory budget refuses that is none of them and reads none of them,
    // directly or through other formulas, belongs to that earlier work: it
    // goes to the sink's held() with the refusal and takes #NUM!, and the
    // pass goes on. Null: a refusal ends the pass, as any stop does.
    const DirtyCells* run_changes = nullptr;
};

// Receives each result; the cell is known to hold a formula. A formula whose
// evaluation hit a limit is reported to `failed` first; then its error value
// (cell_value.h) goes to `store` like any result.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void store(const std::string& sheet, uint32_t row, uint32_t col, verdamo_types::Variant value) = 0;
    // The result of an array formula's anchor (a dynamic-array or legacy
    // array formula): the sink places it over the cells it fills and appends
    // each other cell whose value that changed to `changed`, so the formulas
    // reading them evaluate again. True when it added or removed cells.
    virtual bool store_array(const std::string& sheet, uint32_t row, uint32_t col, verdamo_types::Variant value,
                             std::vector<verdamo_types::CellKey>& changed) {
        (void)changed;
        store(sheet, row, col, std::move(value));
        return false;
    }
    virtual void failed(const std::string& sheet, uint32_t row, uint32_t col, std::string message) {
        (void)sheet, (void)row, (void)col, (void)message;
    }
    // A formula left for a later pass (WorkbookInputs::run_changes), with
    // the refusal's text; its #NUM! goes to store() next.
    virtual void held(const std::string& sheet, uint32_t row, uint32_t col, std::string message) {
        (void)sheet, (void)row, (void)col, (void)message;
    }
    // The cells of `sheet` when results may be written straight into them
    // for the rest of the run (the sink records nothing per write), else
    // null and every result goes to store().
    virtual CellMap* writable(const std::string& sheet) {
        (void)sheet;
        return nullptr;
    }
};

class Recalculator {
public:
    Recalculator();
    ~Recalculator();
    Recalculator(const Recalculator&) = delete;
    Recalculator& operator=(const Recalculator&) = delete;

    // `changed` lists the cells written since the previous run (every one of
    // them when `tracked`; otherwise everything is rebuilt). `full` evaluates
    // every formula; else only those downstream of a changed cell, which are
    // not themselves evaluated for being changed (past a share of all the
    // formulas, or when finding them would cost more than the graph holds,
    // every formula runs instead). A formula that fails takes an error value
    // and the run goes on; only a failure of the whole workbook
    // (cell_value.h) ends it, and the values stored before it stay.
    //
    // The run answers to the job running on this thread (types/deadline.h):
    // it ticks once per formula and inside the kernels that loop. A tripped
    // job ends it at once: the formula it stopped in keeps its old value, as
    // do those not reached, and the caller keeps them marked for its next run.
    verdamo_types::Status run(const WorkbookInputs& wb, const DirtyCells* changed, bool tracked, bool full,
                              ResultSink& sink);

    // True when every changed cell is a plain cell, before and now, on a
    // workbook the graph was built for: the formulas are the ones it holds.
    bool only_plain_cells_changed(const WorkbookInputs& wb, const DirtyCells& changed) const;

    // Off: every formula goes through the tree evaluator alone, with no work
    // shared between formulas: the reference the fast paths are checked
    // against. On by default.
    void set_fast_paths(bool on);

    // Formula cells known (parsed or not) and formulas evaluated by the last run.
    size_t formula_count() const;
    // The forms the live formulas run (parsed trees and compact forms):
    // copies of one formula share one, however they were entered.
    size_t form_count() const;
    size_t last_evaluated() const;
    // The formulas the last run evaluated, in order: (sheet key, cell).
    std::vector<std::pair<std::string, verdamo_types::CellKey>> last_order() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One self-contained pass over a cell store, writing results into it.
verdamo_types::Status recalculate(SheetCells& cells, const WorkbookInputs& inputs, const DirtyCells* dirty,
                                  bool full);

}  // namespace formula::workbook
