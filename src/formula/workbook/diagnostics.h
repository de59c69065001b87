#pragma once
// Read-only descriptions of how a workbook's formulas depend on one another,
// over the formula texts as stored (defined names are not resolved here;
// table references are, when the tables are given). Used by the workbook
// snapshot.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formula/workbook/recalc.h"

namespace formula::workbook {

struct FormulaDependency {
    std::string sheet;  // the formula cell's sheet key as stored
    uint32_t row = 0;
    uint32_t col = 0;
    std::string target_sheet;
    std::string target_kind;  // "cell" or "range"
    uint32_t target_first_row = 0, target_first_col = 0, target_last_row = 0, target_last_col = 0;
    friend bool operator==(const FormulaDependency&, const FormulaDependency&) = default;
};

struct FormulaIoCandidate {
    std::string sheet;
    std::string kind;  // "cell" or "range" for inputs, "formula" for outputs
    uint32_t row = 0;
    uint32_t col = 0;
    friend bool operator==(const FormulaIoCandidate&, const FormulaIoCandidate&) = default;
};

struct FormulaDependencyDiagnostic {
    std::string sheet;  // empty for the workbook-wide cycle entry
    uint32_t row = 0;
    uint32_t col = 0;
    std::string kind;  // "parse_error", "unresolved_sheet" or "cycle"
    std::string detail;
    friend bool operator==(const FormulaDependencyDiagnostic&, const FormulaDependencyDiagnostic&) = default;
};

// `tab_order` (sheet keys in tab order) says which sheets a span of sheets
// (Jan:Mar!B2) covers: each of them is read. Without it a span reads its ends.

// Every reference of every formula, sorted, duplicates removed.
std::vector<FormulaDependency> formula_dependencies(const SheetCells& cells, const TableShapes* tables = nullptr,
                                                    const std::vector<std::string>& tab_order = {});
// (inputs, outputs): referenced cells that hold no formula and every
// referenced range (top-left corner); formula cells that nothing reads.
std::pair<std::vector<FormulaIoCandidate>, std::vector<FormulaIoCandidate>> formula_io_candidates(
    const SheetCells& cells, const TableShapes* tables = nullptr, const std::vector<std::string>& tab_order = {});
// The same from the references formula_dependencies gave for `cells`.
std::pair<std::vector<FormulaIoCandidate>, std::vector<FormulaIoCandidate>> formula_io_candidates(
    const SheetCells& cells, const std::vector<FormulaDependency>& deps);
// Its "cycle" entry is there exactly when has_formula_cycle is true.
std::vector<FormulaDependencyDiagnostic> formula_dependency_diagnostics(const SheetCells& cells,
                                                                       const TableShapes* tables = nullptr,
                                                                       const std::vector<std::string>& tab_order = {},
                                                                       const SpillMaps* spills = nullptr);
// Some formula reaches itself through references (its own cell included); a
// spilled cell read is a read of its anchor.
bool has_formula_cycle(const SheetCells& cells, const TableShapes* tables = nullptr,
                       const std::vector<std::string>& tab_order = {}, const SpillMaps* spills = nullptr);

}  // namespace formula::workbook
