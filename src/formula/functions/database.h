#pragma once
// The database functions' shared pieces: a block of cells is a table of
// records under a header row, a criteria block laid out the same way selects
// records, and one field of the selected records is aggregated.
//
// A database is a range as written: corner 1's row is the header, the records
// are the rows after it down to corner 2's row, the fields the columns from
// corner 1's column to corner 2's. A criteria block's first row holds field
// names, every later row is one criteria row (records satisfying any row are
// selected; within a row, every criterion must hold).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/collect.h"
#include "formula/eval/value.h"
#include "formula/functions/criteria.h"

namespace formula::eval {

// Bounds of the database functions, answered by #NUM!: the cells of either
// block, and the record tests (records x criteria) one call may make.
inline constexpr uint64_t MAX_DB_BLOCK_CELLS = 1'000'000;
inline constexpr uint64_t MAX_DB_TESTS = 100'000'000;

// A criterion computed by a formula: a criteria cell holding a formula
// under a blank name or a name no database header has (the common
// application's computed criteria). Its formula is written for the first
// record; each record evaluates it with the relative references moved down
// to its own row, and is selected by TRUE. (A value under such a name is
// the same for every record: TRUE selects all of them, any other, a
// condition such as ">0" too, none.)
struct ComputedCriterion {
    ast::FormulaExpr tree;          // as written in the criteria cell
    const CellMap* cells = nullptr;  // the criteria cell's sheet
    uint32_t sheet = 0;              // its position in the workbook view
    uint32_t row = 0, col = 0;       // the criteria cell
    uint32_t first_record = 0;       // the database row the formula is written for
};

// One test of a criteria row: a criterion on a database column, or a
// computed one.
struct DbTest {
    uint32_t col = 0;
    ParsedCriteria criterion;
    std::shared_ptr<const ComputedCriterion> computed;
};

// One criteria row: tests that must all hold.
using DbCriteriaRow = std::vector<DbTest>;

struct DbArgs {
    // No rows selects nothing; a row without pairs selects every record.
    std::vector<DbCriteriaRow> criteria_rows;
    const CellMap* cells = nullptr;  // the database's sheet
    uint32_t header_row = 0;
    uint32_t last_row = 0;
    uint32_t field_col = 0;
    // Set instead when the call answers an error value: #VALUE! for a field
    // outside the database or a database without records, #NUM! for a block
    // or a selection over its bound.
    std::optional<ExcelError> error;
};

// The three arguments of DSUM and its kin, under the function's `name`.
// Fails with "{name} requires 3 arguments", "{name}: table argument must be a
// range" (database, then criteria) and the failures of the field; a
// computed criterion whose formula does not parse never holds.
Result<DbArgs> db_resolve_args(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name);

// The column an evaluated field argument names: a number n (truncated) or a
// logical value (TRUE 1) is the n-th column from `first_col`, which may lie
// beyond `last_col`; a text the first header cell in `header_row` whose text
// form (TRUE for a Boolean, a number's text) equals it ignoring case. Fails
// with "DGET: field index must be >= 1", "DGET: field '{}' not found in
// database header" and "DGET: field argument must be a column number or field
// name string", whichever database function asks.
Result<uint64_t> resolve_db_field(const Variant& field, const CellMap& cells, uint32_t first_col, uint32_t last_col,
                                  uint32_t header_row);

// The field values of the selected records, top to bottom (Empty included);
// fails only as evaluating a computed criterion fails (a limit).
Result<std::vector<Variant>> db_matched_vals(const DbArgs& args);

// Resolves the call's arguments and keeps the Integer and Float values of the
// selected field values; `error` is the error value the call answers instead:
// with `errors_count`, also the first error value among the selected field
// values (a total over them is that error, as a total over the cells is).
Result<Numbers> db_numeric_vals(std::span<const ast::FormulaExpr> args, const CellMap& cells, std::string_view name,
                                bool errors_count = false);

}  // namespace formula::eval
