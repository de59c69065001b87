#pragma once
// Turning unevaluated arguments into flat value or number lists, and reading
// the two-dimensional shape of an argument.
//
// A range contributes its cells row by row from the top, each row left to
// right, an absent cell as Empty; corners may be written in either order. An
// array result contributes its elements. Spreadsheet errors travel inside the
// lists as values; failures (messages) abort the formula.
//
// Bounds: one collected range holds at most 1,000,000 cells, and one list
// gathered over several arguments at most 10,000,000 values.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

inline constexpr uint64_t MAX_RANGE_CELLS = limits::RANGE_CELLS.value;
inline constexpr uint64_t MAX_COLLECTED_VALUES = limits::COLLECTED_VALUES.value;

// A list of numbers, or the spreadsheet error that ended the gathering.
struct Numbers {
    std::vector<double> values;
    std::optional<ExcelError> error;
    // Numbers that each stand for `count` alike ones: a tail's (tail.h),
    // only where the caller accepts tails; they follow `values`.
    std::vector<std::pair<double, uint64_t>> runs = {};
    bool ok() const { return !error; }
    // How many numbers, and their sum, runs counted in full.
    uint64_t count() const;
    double sum() const;
};

// A range, a reference operator or a call of a function that gives
// references (OFFSET, INDEX, ...): an argument whose cells the collectors read
// rather than evaluating it to one value. A single cell reference is not
// counted here.
bool reads_cells(const ast::FormulaExpr& expr);

// How a gathering reads a whole column or row: every cell, those past the
// sheet's used part as the blanks they are (Kept); or, for a caller that
// passes blank cells over, its used part only (Skipped), which then costs
// what the sheet's data costs.
enum class Blanks : uint8_t { Kept, Skipped };

struct Reference;
// The values of every area of a reference, area by area, each row by row
// (the error of an error reference as its one value).
Result<std::vector<Variant>> reference_values(const Reference& ref, Blanks blanks = Blanks::Kept);

// Values of one argument: a range's cells (at most 1,000,000 read, else "Range
// too large ({} cells); maximum is 1,000,000"), the cells of OFFSET(ref, r,
// c, ...) with 3+ arguments, else the evaluated value (an Array/VbaArray
// gives its elements, one level; anything else itself).
Result<std::vector<Variant>> collect_values(const ast::FormulaExpr& expr, const CellMap& cells,
                                            Blanks blanks = Blanks::Kept);

// The cells of the block of rows x cols from (row, col), row by row, absent
// cells as Empty. The caller bounds the block (rows x cols values, last row
// and column within 32 bits).
std::vector<Variant> block_values(const CellMap& cells, uint32_t row, uint32_t col, uint64_t rows, uint64_t cols);

// The failure of a gathering that would hold `total` (more than
// MAX_COLLECTED_VALUES) values.
verdamo_types::Failure too_many_values(uint64_t total);

// collect_values of every argument, concatenated; the first failure wins.
Result<std::vector<Variant>> collect_all(std::span<const ast::FormulaExpr> args, const CellMap& cells,
                                         Blanks blanks = Blanks::Kept);
// collect_all for the functions that count or take numbers, which pass blank
// cells over (Blanks::Skipped): the text of a
// direct argument (typed in the call or computed by it; not a range, an
// OFFSET call or a single cell reference) becomes the number it reads as
// (text_number), or #VALUE! when it reads as none, and a direct Boolean
// becomes 1 or 0. Texts and Booleans read through references or held in
// arrays stay as they are (the gatherings skip them). With `refuse_texts`
// (MODE) a direct text is #VALUE! whatever it reads as.
Result<std::vector<Variant>> collect_all_numeric(std::span<const ast::FormulaExpr> args, const CellMap& cells,
                                                 bool refuse_texts = false);

// Values with their shape: a range by its corners, an array result by the
// shape it carries, anything else one row. Prefer this over collect_values +
// array_shape_for_expr: it evaluates the argument once.
Result<ShapedValues> collect_shaped(const ast::FormulaExpr& expr, const CellMap& cells);
// collect_shaped as one Array (a union: a 1 x 1 #VALUE!), keeping a tail
// where tails are accepted (tail.h).
Result<Variant> collect_array(const ast::FormulaExpr& expr, const CellMap& cells);
// The elements and shape of an Array, its tail (tail.h) written out first.
Result<ShapedValues> written_values(Variant array);

// No values: Empty; one value: itself; more: a one-row Array.
Variant wrap_array(std::vector<Variant> values);
// An Array's or VbaArray's elements, else the value alone. An Array with a
// tail (met only where tails are accepted, tail.h) stays whole, one value.
std::vector<Variant> variant_values(Variant v);
// Every Array element replaced by its elements, one level deep.
std::vector<Variant> flatten_array_vals(std::vector<Variant> values);

// The numbers (Integer, Float, Date) of all arguments (collect_all_numeric), possibly
// none; other kinds skipped. The first error value among them (NaN counting
// as #NUM!) fails with that error's literal, which stands for the error
// (failures.h).
Result<std::vector<double>> numeric_values(std::span<const ast::FormulaExpr> args, const CellMap& cells);
// The same, failing with "{name}: no numeric values" when nothing was taken.
Result<std::vector<double>> numeric_args(std::string_view name, std::span<const ast::FormulaExpr> args,
                                         const CellMap& cells);

// A failure met while gathering numbers: the error value it stands for
// (failures.h) ends the gathering; a limit stays a failure.
Result<Numbers> gathering_failed(verdamo_types::Failure f);

// The numbers of collect_all_numeric (arrays opened one level);
// the first error value ends it, and so does a failure, as its error value.
// (MAX, MIN, MEDIAN, PRODUCT)
Result<Numbers> collect_numeric_values_with_errors(std::span<const ast::FormulaExpr> args, const CellMap& cells);

// Values read through ranges (and OFFSET calls) count only when numbers, and
// so does a single cell reference's text; direct texts count as the number
// they read as (else #VALUE!), direct Booleans as 1 or 0; other direct values
// are converted with to_float when `coerce_direct` (SUM), else kept only when
// numbers (AVERAGE).
// Errors end it, and so do failures, as their error values.
Result<Numbers> collect_direct_numeric_args(std::span<const ast::FormulaExpr> args, const CellMap& cells,
                                            bool coerce_direct);

// A range by its corners; anything else one column of its collected values.
Result<Shape> expression_shape(const ast::FormulaExpr& expr, const CellMap& cells);

}  // namespace formula::eval
