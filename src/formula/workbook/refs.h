#pragma once
// What the workbook recalculation does to one formula before evaluating it:
// references past the grid turned into #REF! (defined names: names.h); and
// the tables structured references resolve through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "formula/eval/reference.h"
#include "types/result.h"
#include "types/keyed_hash.h"

namespace formula::workbook {

// Name (ASCII lower-cased) -> address or formula text.
using NameMap = verdamo_types::TextMap<std::string>;

// A table of the workbook, for structured references.
struct TableShape {
    std::string sheet;       // the sheet key
    eval::TableInfo table;   // its `sheet` unused here
    friend bool operator==(const TableShape&, const TableShape&) = default;
};
// By eval::table_key() of the name formulas use.
using TableShapes = verdamo_types::TextMap<TableShape>;
// The table a structured reference in a formula at (sheet, row, col) names:
// by its name, or without one the table holding that cell.
const TableShape* find_table(const TableShapes& tables, const ast::TableRef& ref, std::string_view sheet,
                             uint32_t row, uint32_t col);

// The table a name standing alone names (Sales, in any case), or null: such
// a name is a reference to the table's data rows, as Sales[#Data] is.
// Defined names come first (names.h).
const TableShape* table_named(const TableShapes& tables, std::string_view name);
// The structured reference a table's name standing alone is.
ast::TableRef table_data_ref(std::string name);

// The sheet key a reference points at: its qualifier's sheet name folded as
// every sheet key is, else `current` unchanged (callers pass a key).
std::string target_sheet(std::string_view current, const ast::OptionalQualifier& qualifier);

struct CellDependency {
    std::string sheet;
    uint32_t row = 0;
    uint32_t col = 0;
};
struct RangeDependency {
    std::string sheet;
    uint32_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;  // normalized
};

// Appends every CellRef and Range of the tree, in walk order (BinOp left then
// right, Neg, Call arguments, LambdaCall callee then arguments); duplicates
// kept. Given the tables, a structured reference is the range it names now
// for a formula at (row, col) of `current`, and so is a table's name standing
// alone (defined names are not looked at). A span of sheets (Jan:Mar!B2)
// gives one entry per sheet between its ends in `tab_order` (sheet keys in
// tab order), or one per end when an end is not among them or no order is
// given. References to another workbook ([1]Sheet1!A1) give none.
void collect_dependencies(const ast::FormulaExpr& expr, std::string_view current, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges, const TableShapes* tables = nullptr,
                          uint32_t row = 0, uint32_t col = 0, const std::vector<std::string>* tab_order = nullptr);

// The cells SUMIF's or AVERAGEIF's sum range is read in past those it names
// (eval::resized_argument), for a call of a formula at (row, col) of
// `current`: the area, and the argument it lies under (its sheet is that
// reference's, or `table`'s for a structured reference). Nothing when the
// call resizes nothing, or an argument is no cell, range or table reference
// (call_reads has such a formula run at every recalculation). Cell and
// range references are read as the formula evaluated reads them (EvalEnv).
struct ResizedRead {
    const ast::FormulaExpr* read = nullptr;
    const TableShape* table = nullptr;
    verdamo_types::Rect area;
};
std::optional<ResizedRead> resized_read(const ast::Call& call, const TableShapes* tables, std::string_view current,
                                        uint32_t row, uint32_t col);

// Some reference of the tree needs the workbook: a sheet qualifier or a table.
bool contains_qualified_ref(const ast::FormulaExpr& expr);
// References beyond row 1,048,576 or column 16,384 become the #REF! literal,
// so they never reach the merged coordinate space. True when one did.
bool guard_grid(ast::FormulaExpr& expr);
bool has_ref_outside_grid(const ast::FormulaExpr& expr);
// What the functions a formula calls read besides the cells its references
// name, found in one walk of its tree.
struct CallReads {
    // The clock or cells no reference in its text names (INDIRECT, OFFSET,
    // RAND, NOW, a sum range resized from an argument that is no plain
    // reference, ...): it runs again at every recalculation.
    bool unnamed_cells = false;
    // Which rows are hidden (SUBTOTAL, AGGREGATE).
    bool hidden_rows = false;
};
CallReads call_reads(const ast::FormulaExpr& expr);

}  // namespace formula::workbook
