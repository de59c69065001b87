#pragma once
// Formula bookkeeping that other model paths call, and the per-sheet plan of
// a sheet's own formulas.
#include <cstddef>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/eval/reference.h"
#include "formula/workbook/names.h"
#include "formula/workbook/refs.h"
#include "types/result.h"
#include "vm/model/formula_state.h"
#include "vm/model/tables.h"
#include "types/keyed_hash.h"

namespace formula::ast {
struct FormulaExpr;
}

namespace formula::eval {
class PassCache;
}

namespace vm {

class Vm;
class StagedChanges;

// Every path that moves cells (row/column insertion and deletion, Move, sheet
// removal and rename) calls this after moving them: it drops every sheet's
// plan and stale set and marks the changes untracked, so the next
// recalculation rebuilds from the cells and never writes a value into a cell
// that another cell's content moved into.
void drop_formula_plans_for_moved_cells(Vm& vm);

// Before a sheet goes away: in the formulas of every other sheet and in the
// defined names, each reference to it alone, sheet prefix included, becomes
// the #REF! literal, and a span of sheets ending on it ends on the next sheet
// inward. Calls drop_formula_plans_for_moved_cells.
verdamo_types::Status rewrite_references_to_removed_sheet(Vm& vm, std::string_view removed_key);

// A validation formula's new text (none: it stays), given its text, the key
// of the sheet holding its rule, and the rule.
using ValidationFormulaRewrite = std::function<std::optional<std::string>(
    std::string_view, const std::string&, const reader::DataValidationRule&)>;
// Every sheet's validation formulas of both lists through `rewrite`, as the
// cell formulas were rewritten for the same edit; a formula typed with "="
// keeps it. A main-list rule's element follows, and a sheet whose rules
// changed has them written anew at save, from the model.
void rewrite_validation_formulas(Vm& vm, const ValidationFormulaRewrite& rewrite);
// The same, found first (each rule a unit of the running job's work, which
// may stop it before anything changed) and made with `changes`.
verdamo_types::Status stage_validation_formulas(Vm& vm, const ValidationFormulaRewrite& rewrite,
                                                StagedChanges& changes);

// The references queued for charts (series formulas, created charts) and
// pivot cache sources, each through `follow` (its new text, or none), as the
// cell formulas were rewritten for the same edit: a save writes them as
// they stand. A pivot source goes through as its sheet's reference.
void follow_queued_object_references(Vm& vm, const std::function<std::optional<std::string>(std::string_view)>& follow);

// After a table is renamed: every structured reference that names it by its
// old name (any case) names it by the new one.
verdamo_types::Status rename_table_references(Vm& vm, std::string_view old_name, std::string_view new_name);

// One formula's text with tables named anew, `renames` holding (old name,
// new name) pairs: a structured reference naming an old one, and its name
// standing alone where no defined name seen from `sheet` hides it, name the
// new one. None when the text stays. The defined names are those of the
// model as it is when the rewrite is made; it must outlive the rewrite.
using TableNameRewrite = std::function<std::optional<std::string>(const std::string& text)>;
TableNameRewrite table_name_rewrite(const Vm& vm, const std::string& sheet,
                                    const std::vector<std::pair<std::string, std::string>>& renames);

// After columns of a table were renamed (old, new), all at once: every
// structured reference to such a column of the table named `table` (or,
// inside its `area` on `sheet`, written without a table name) names the new
// column.
verdamo_types::Status rename_table_column_references(Vm& vm, const std::string& sheet, Rect area,
                                                     std::string_view table,
                                                     const std::vector<std::pair<std::string, std::string>>& renames);

// The same for defined names alone: what undo and redo of a header write
// need, whose steps bring the cells and calculated columns back themselves.
void rename_table_column_references_in_names(Vm& vm, std::string_view table,
                                             const std::vector<std::pair<std::string, std::string>>& renames);

// After a row or column edit on `sheet`: a structured reference to a table
// that went, or to columns that all went, is #REF!; a column span keeps the
// columns of it that stay. A table that went, named alone, is #REF! too.
verdamo_types::Status rewrite_lost_table_references(Vm& vm, const std::string& sheet,
                                                    const std::vector<TableLoss>& losses);

// A named range's A1 address in the absolute form formulas read it in
// ("B2:C3" is $B$2:$C$3); other texts unchanged.
std::string absolute_address(std::string_view address);

// Every table as structured references resolve it, by the key of the name
// formulas use.
formula::workbook::TableShapes table_shapes(const Vm& vm);

// A formula's value evaluated at once as the formula of (key, row, col) in
// the workbook, other sheets, names and tables included, over `cells` (the
// sheet's own): what entering a formula gives it, and what a formula an
// edit moved from its spill gives to place that spill again. `dynamic`:
// ranges where one value is wanted give their arrays. `expanded` takes the
// tree with names expanded, when that differs from `parsed`. A stop or a
// limit is the failure; an error condition is the value.
struct CellEvaluation {
    verdamo_types::Variant value;
    bool reads_arrays = false;  // it read a range as an array where a plain formula takes one cell
    std::string limit_hit;      // a limit it met and answered with an error value
};
verdamo_types::Result<CellEvaluation> evaluate_cell_formula(Vm& vm, const std::string& key,
                                                            const verdamo_types::CellMap& cells, uint32_t row,
                                                            uint32_t col, const formula::ast::FormulaExpr& parsed,
                                                            bool dynamic, const formula::workbook::TableShapes& tables,
                                                            formula::eval::PassCache* kept,
                                                            std::optional<formula::ast::FormulaExpr>& expanded);

// The rows a sheet hides as formulas see them: runs in order and apart,
// marked filtered where they lie among the data rows of an autofilter (the
// sheet's or a table's) that has a filter column, as such rows are the ones
// its filter hid.
formula::eval::HiddenRows hidden_row_runs(const Vm& vm, const std::string& key);

// What formulas read besides the undoable state (cells, formulas, spills):
// the tabs, the names, the tables, the hidden rows and the date system.
// Undo and redo leave it as it is, so values they restore may have been
// computed under another one (see CellState::values_context).
struct FormulaContext {
    std::vector<std::string> tab_order;  // sheet keys
    std::vector<std::string> tab_names;  // as shown
    formula::workbook::NameMap names;
    formula::workbook::SheetNames sheet_names;
    formula::workbook::TableShapes tables;
    verdamo_types::TextMap<formula::eval::HiddenRows> hidden_rows;  // sheets that hide none are absent
    bool date1904 = false;
    friend bool operator==(const FormulaContext&, const FormulaContext&) = default;
};
FormulaContext formula_context(const Vm& vm);

// The model's worksheets as formulas read them, in tab order.
class ModelBook : public formula::eval::WorkbookView {
public:
    explicit ModelBook(const Vm& vm);
    uint32_t sheet_count() const override;
    const verdamo_types::CellMap* sheet_cells(uint32_t i) const override;
    std::optional<uint32_t> find_sheet(std::string_view name) const override;
    std::string sheet_name(uint32_t i) const override;
    const formula::eval::TableInfo* find_table(std::string_view key) const override;
    const formula::eval::TableInfo* table_at(uint32_t sheet, uint32_t row, uint32_t col) const override;
    std::optional<verdamo_types::SpillRect> spill_at(uint32_t sheet, uint32_t row, uint32_t col) const override;
    const formula::eval::HiddenRows* hidden_rows(uint32_t sheet) const override;
    const formula::PivotLayout* pivot_at(uint32_t sheet, uint32_t row, uint32_t col) const override;
    std::optional<verdamo_types::Rect> legacy_array_range(uint32_t sheet, uint32_t row, uint32_t col) const override;
    const formula::ExternalBooks* external_books() const override;
    // The tab position of a sheet key; 0 when the key is no worksheet.
    uint32_t position(std::string_view key) const;

private:
    const Vm& vm_;
    verdamo_types::TextMap<formula::eval::TableInfo> tables_;  // by table key
    mutable std::unordered_map<uint32_t, formula::eval::HiddenRows> hidden_;  // by tab position, when asked
};

using RowIndex = std::map<uint32_t, std::map<uint32_t, size_t>>;
using SpillMap = std::unordered_map<CellKey, verdamo_types::SpillRect>;

// Indexes of the planned formulas the expression reads: cells (moved to the
// anchor of a spill that holds them), formulas inside ranges, and the anchors
// of spills a range meets. Sheet prefixes are not looked at.
void collect_formula_dependencies(const formula::ast::FormulaExpr& expr,
                                  const std::unordered_map<CellKey, size_t>& cell_index, const RowIndex& rows,
                                  const SpillMap* spills, std::set<size_t>& out);
// Single cells and normalized rectangles the expression reads, in walk order.
void collect_direct_formula_inputs(const formula::ast::FormulaExpr& expr, std::set<CellKey>& cells,
                                   std::vector<Rect>& rects);
// Kahn order over deps[i] (formulas i reads); self-reads make no edge; what
// cycles hold up comes last in increasing index order.
std::vector<size_t> topo_sort_formulas(const std::vector<std::set<size_t>>& deps);

// The plan of one sheet's own formulas (those that read no other sheet),
// parsing through and refreshing the sheet's parse cache. Null when the sheet
// does not exist.
std::shared_ptr<const FormulaPlan> build_formula_plan(Vm& vm, const std::string& key);

}  // namespace vm
