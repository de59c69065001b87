#pragma once
// Per-sheet formula bookkeeping held by the model: the parse cache of formula
// cells and the recalculation plan of a sheet's own formulas.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/model/geometry.h"

namespace formula::ast {
struct FormulaExpr;
}

namespace vm {

// Parsed forms are immutable once built, so copies share them.
using SharedFormulaExpr = std::shared_ptr<const formula::ast::FormulaExpr>;

struct FormulaCacheEntry {
    std::string text;
    SharedFormulaExpr parsed;  // null: the text failed to parse
};

using FormulaCache = std::unordered_map<CellKey, FormulaCacheEntry>;

struct PlannedFormula {
    uint32_t row = 0;
    uint32_t col = 0;
    SharedFormulaExpr expr;
};

// A formula whose evaluation failed in a recalculation: its cell (sheet key)
// and the failure's message. The cell holds an error value instead.
struct FormulaFailure {
    std::string sheet;
    uint32_t row = 0;
    uint32_t col = 0;
    std::string message;
};

struct FormulaPlan {
    std::vector<PlannedFormula> formulas;
    std::vector<size_t> order;                                     // evaluation order
    std::unordered_map<CellKey, size_t> cell_index;               // formula cell -> formula
    std::unordered_map<CellKey, std::vector<size_t>> input_map;   // read cell -> readers
    std::vector<std::pair<Rect, size_t>> range_inputs;            // read range -> reader
};

}  // namespace vm
