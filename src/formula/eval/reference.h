#pragma once
// References as the evaluator holds them: the areas of cells a reference
// expression designates, on this sheet or others, and the environment one
// formula is evaluated in.
//
// A formula reaches other sheets through a WorkbookView that its caller sets
// with an EvalEnvScope, together with the formula's own cell (for implicit
// intersection, ROW() and COLUMN()) and whether it evaluates as an array
// formula. Without a view only the cell map handed to evaluate() is known.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"
#include "types/address.h"

namespace formula {
struct PivotLayout;
struct ExternalBooks;
}

namespace formula::eval {

// A rectangle of cells on one sheet, corners ordered.
struct Area {
    const CellMap* cells = nullptr;  // never null: an empty map for an empty sheet
    uint32_t sheet = 0;              // the sheet's position in the workbook view (tab order)
    uint32_t top = 1, left = 1, bottom = 1, right = 1;

    uint64_t rows() const { return uint64_t(bottom) - top + 1; }
    uint64_t cols() const { return uint64_t(right) - left + 1; }
    bool single() const { return top == bottom && left == right; }
    bool contains(uint32_t r, uint32_t c) const { return r >= top && r <= bottom && c >= left && c <= right; }
    // The rows and columns holding every cell that is not blank: an area
    // over every row (a whole column) ends at the last row the sheet has
    // used, one over every column at its last column; its extent stays the
    // whole grid, and the cells past these are blank.
    uint32_t used_bottom() const;
    uint32_t used_right() const;
    friend bool operator==(const Area&, const Area&) = default;
};

// A reference: one or more areas (a union has several), or the error value a
// reference expression came to (#REF! for a sheet that is gone, #NULL! for
// an empty intersection, #VALUE! for ":" between non-references).
struct Reference {
    std::vector<Area> areas;
    std::optional<ExcelError> error;
    bool single_area() const { return !error && areas.size() == 1; }
};

// What an expression evaluates to before a value is taken from it: a
// reference, or a value (errors included).
struct Operand {
    std::optional<Reference> ref;
    Variant value;
    // A reference a function picked out of the cells it was given (XLOOKUP's
    // row or column of results): where a value is wanted it is the area's
    // array in every formula, never the one cell a plain formula's row or
    // column meets.
    bool whole = false;
    bool is_ref() const { return ref.has_value(); }
};

// A table (list object) as structured references see it.
struct TableInfo {
    uint32_t sheet = 0;  // tab position in the workbook view
    uint32_t top = 1, left = 1, bottom = 1, right = 1;
    uint32_t header_rows = 1, totals_rows = 0;
    std::vector<std::string> columns;  // table_key() of each column name, in table order
    bool holds(uint32_t row, uint32_t col) const { return row >= top && row <= bottom && col >= left && col <= right; }
    friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

// The rectangle of a table a structured reference names, for a formula in
// `row` (the row "@" takes), or the error it gives: #REF! for an unknown
// column or a part the table lacks, #VALUE! for "@" outside the data rows.
struct TableArea {
    uint32_t top = 1, left = 1, bottom = 1, right = 1;
    std::optional<ExcelError> error;
};
TableArea table_area(const ast::TableRef& ref, const TableInfo& table, uint32_t row);
// The key tables and their columns are looked up by.
std::string table_key(std::string_view name);

// A run of rows a sheet hides, and whether a filter hides them (a row a
// filter hides is left out by every SUBTOTAL; one hidden by hand only by the
// numbers and options that ask for it).
struct HiddenRun {
    uint32_t first = 1, last = 1;
    bool filtered = false;
    friend bool operator==(const HiddenRun&, const HiddenRun&) = default;
};
// Runs in increasing order, apart from one another.
using HiddenRows = std::vector<HiddenRun>;

// The sheets of a workbook as the evaluator reads them.
class WorkbookView {
public:
    virtual ~WorkbookView() = default;
    // Sheets in tab order.
    virtual uint32_t sheet_count() const = 0;
    // The cells of sheet i (never null for i < sheet_count()).
    virtual const CellMap* sheet_cells(uint32_t i) const = 0;
    // The sheet a formula names, compared as sheet names are.
    virtual std::optional<uint32_t> find_sheet(std::string_view name) const = 0;
    // Sheet i's name as the workbook shows it.
    virtual std::string sheet_name(uint32_t i) const = 0;
    // The rectangle a dynamic-array formula anchored at (row, col) of sheet i
    // spills into, when it spills.
    virtual std::optional<verdamo_types::SpillRect> spill_at(uint32_t sheet, uint32_t row, uint32_t col) const {
        (void)sheet, (void)row, (void)col;
        return std::nullopt;
    }
    // The range of the legacy array formula that holds a cell of sheet i,
    // when one does; its first cell is the formula's anchor.
    virtual std::optional<verdamo_types::Rect> legacy_array_range(uint32_t sheet, uint32_t row, uint32_t col) const {
        (void)sheet, (void)row, (void)col;
        return std::nullopt;
    }
    // The table a structured reference names, by its key (table_key()).
    virtual const TableInfo* find_table(std::string_view key) const {
        (void)key;
        return nullptr;
    }
    // The table whose range holds a cell of sheet i: the one "[@Amount]"
    // written inside it means.
    virtual const TableInfo* table_at(uint32_t sheet, uint32_t row, uint32_t col) const {
        (void)sheet, (void)row, (void)col;
        return nullptr;
    }
    // The rows sheet i hides; null when it hides none.
    virtual const HiddenRows* hidden_rows(uint32_t sheet) const {
        (void)sheet;
        return nullptr;
    }
    // The loaded pivot table whose location holds a cell of sheet i.
    virtual const PivotLayout* pivot_at(uint32_t sheet, uint32_t row, uint32_t col) const {
        (void)sheet, (void)row, (void)col;
        return nullptr;
    }
    // What the file's links cache of the other workbooks its formulas read
    // ([1]Sheet1!A1); null when it has none. An area of a cached sheet
    // stands at a position past every sheet of this workbook's, which no
    // question above answers for.
    virtual const ExternalBooks* external_books() const { return nullptr; }
};

// The range, among `ranges` (anchor -> the range it fills), of the legacy
// array formula that holds (row, col).
std::optional<verdamo_types::Rect> legacy_array_holding(
    const std::map<std::pair<uint32_t, uint32_t>, verdamo_types::Rect>& ranges, uint32_t row, uint32_t col);

// Defined names and tables a formula reaches that could not be put in
// before it ran: a LAMBDA name that calls itself (Fact(n-1) inside Fact), and
// a name in a text INDIRECT reads (INDIRECT("Rate"), INDIRECT("Region_"&A1)).
class NameCalls {
public:
    virtual ~NameCalls() = default;
    // The LAMBDA the name (ASCII upper-cased) holds, or null.
    virtual const ast::FormulaExpr* lambda(std::string_view name) const = 0;
    // The reference a bare name (Rate, Sheet2!Rate, Sales) stands for in
    // the formula's cell (row, col): a defined name's that holds a reference,
    // or a table's data rows; none for any other name.
    virtual std::optional<ast::FormulaExpr> reference(const ast::Call& name, uint32_t row, uint32_t col) const {
        (void)name, (void)row, (void)col;
        return std::nullopt;
    }
};

// The environment of the formula being evaluated on this thread.
struct EvalEnv {
    const WorkbookView* book = nullptr;  // null: only the cell map evaluate() gets
    uint32_t sheet = 0;                  // the formula's sheet in `book`
    uint32_t row = 0, col = 0;           // the formula's cell; 0 when it has none
    // True: a range where one value is wanted gives its array (array and
    // dynamic-array formulas). False: it gives the cell in the formula's row
    // or column (implicit intersection), as stored plain formulas read.
    bool array_mode = true;
    // Arguments that take arrays (SUMPRODUCT's, MMULT's, ...) being
    // evaluated: they read ranges as arrays in any formula.
    uint32_t array_arguments = 0;
    // Set when an array formula read a range as an array where a plain
    // formula would have taken one cell: the formula needs to stay an array
    // formula to keep its meaning.
    bool* reads_arrays = nullptr;
    // Set to the message of a limit the formula met but answered with an
    // error value (LAMBDA's recursion depth), so its cell can be listed with
    // those that failed on a limit.
    std::string* limit_hit = nullptr;
    // Where a call of an unknown function looks for a LAMBDA name; null
    // when no name holds one.
    const NameCalls* names = nullptr;
    // The tree being evaluated is a form shared by copies of one formula,
    // held at the cell `dr` rows and `dc` columns away from this one: the
    // relative parts of its references move by that much, as they stand in
    // this cell's own text. Trees that are not the formula's (a text
    // INDIRECT reads, a name's) are read as written (unmoved()).
    int32_t dr = 0, dc = 0;

    bool arrays() const { return array_mode || array_arguments > 0; }
    bool moved() const { return dr != 0 || dc != 0; }
    // A reference's row or column as the formula reads it: the copy's own.
    uint32_t row_of(uint32_t v, bool abs) const { return abs ? v : uint32_t(int64_t(v) + dr); }
    uint32_t col_of(uint32_t v, bool abs) const { return abs ? v : uint32_t(int64_t(v) + dc); }
};

const EvalEnv& eval_env();

// Sets this thread's environment while it lives; the previous one comes back.
class EvalEnvScope {
public:
    explicit EvalEnvScope(const EvalEnv& env);
    ~EvalEnvScope();
    EvalEnvScope(const EvalEnvScope&) = delete;
    EvalEnvScope& operator=(const EvalEnvScope&) = delete;

private:
    EvalEnv saved_;
};

// Reads trees as written while it lives: one that is not the formula's own
// (a reference in a text, a name's) keeps its cells whatever form runs.
class UnmovedScope {
public:
    UnmovedScope();
    ~UnmovedScope();
    UnmovedScope(const UnmovedScope&) = delete;
    UnmovedScope& operator=(const UnmovedScope&) = delete;

private:
    int32_t dr_, dc_;
};

// Marks the evaluation of arguments that take arrays while it lives.
class ArrayArgumentsScope {
public:
    ArrayArgumentsScope();
    ~ArrayArgumentsScope();
    ArrayArgumentsScope(const ArrayArgumentsScope&) = delete;
    ArrayArgumentsScope& operator=(const ArrayArgumentsScope&) = delete;
};

// The expression as a reference, or its value when it is none. `cells` is
// the map of the formula's own sheet.
Result<Operand> eval_operand(const ast::FormulaExpr& expr, const CellMap& cells);

// A call's operand already evaluated by the function reading it (an
// aggregate that first tries the reference in place): while the scope lives,
// eval_operand() of that call over the same cells gives it again instead of
// calling once more, so a volatile input draws once.
class GivenOperandScope {
public:
    GivenOperandScope(const ast::FormulaExpr& call, const CellMap& cells, Operand op);
    ~GivenOperandScope();
    GivenOperandScope(const GivenOperandScope&) = delete;
    GivenOperandScope& operator=(const GivenOperandScope&) = delete;

    // Whether it stands for `expr` evaluated over `cells` here: the same
    // node, map and formula cell (a shared form's node serves many cells).
    bool stands_for(const ast::FormulaExpr& expr, const CellMap& cells) const;

    const Operand op;

private:
    const ast::FormulaExpr* call_;
    const CellMap* cells_;
    uint32_t row_, col_;
    int32_t dr_, dc_;
    GivenOperandScope* saved_;
};

// A range's corners as the formula being evaluated reads them (EvalEnv's
// offset applied), in the order written.
struct RangeCorners {
    uint32_t start_row, start_col, end_row, end_col;
};
RangeCorners range_corners(const ast::Range& r);

// The reference of a CellRef, Range or TableRef node.
Result<Reference> node_reference(const ast::FormulaExpr& expr, const CellMap& cells);

// SUMIF's and AVERAGEIF's sum range is read in the shape of their criteria
// range from its top-left cell, so the cells such a call reads can lie past
// those its references name. What follows a formula's reads (the
// recalculation's dependencies and caches, the formula diagnostics) adds
// that area: `read`, the index of the argument read from its top-left cell,
// in the rows and columns of argument `shape`.
struct ResizedArgument {
    size_t read = 0;
    size_t shape = 0;
};
std::optional<ResizedArgument> resized_argument(const ast::Call& call);
// The cells read: `read`'s top-left cell and `shape`'s rows and columns,
// cut at the grid's edge (both rectangles with their corners ordered).
verdamo_types::Rect resized_area(const verdamo_types::Rect& read, const verdamo_types::Rect& shape);
// The rectangle a CellRef or Range node names as the formula being evaluated
// reads it (EvalEnv's offset applied), corners ordered; nothing for any
// other node.
std::optional<verdamo_types::Rect> written_rect(const ast::FormulaExpr& expr);

// One value of a reference where one is wanted: a single cell's value; in
// array mode an area's values as an array; otherwise the cell the formula's
// row or column meets (#VALUE! when there is none). Several areas: #VALUE!.
// `keep_tail`: a whole column's array keeps its tail (tail.h) whatever the
// reader; evaluate() asks so, and checks its result against its reader.
Result<Variant> reference_value(const Reference& ref, bool keep_tail = false);
// An operand's value by the same rule.
Result<Variant> operand_value(Operand op, bool keep_tail = false);

// An area as one array, row by row, at most MAX_RANGE_CELLS cells read: a
// whole column's cells past the sheet's used rows (a whole row's past its
// used columns) are a tail of blanks (tail.h), written out (at most
// limits::ARRAY_ELEMENTS) unless tails are accepted.
Result<Variant> area_array(const Area& area);
// area_array() written out, as values with their shape.
Result<ShapedValues> area_values(const Area& area);
// The values of an area's used part (used_bottom(), used_right()), for a
// reader that passes blank cells over: the cells past it are all blank.
Result<ShapedValues> used_area_values(const Area& area);
// The stored value of one cell of an area's sheet, or nullptr.
const Variant* area_cell(const Area& area, uint32_t row, uint32_t col);

// The expression as one area when it is a reference of one area; nothing
// when it is no reference. A reference of several areas or an error gives
// that error (#VALUE! for several areas).
struct AreaArg {
    std::optional<Area> area;
    std::optional<ExcelError> error;
    Variant value;  // the expression's value when it is no reference
    bool is_area() const { return area.has_value(); }
};
Result<AreaArg> area_arg(const ast::FormulaExpr& expr, const CellMap& cells);

// The empty cell map areas of empty sheets point at.
const CellMap& no_cells();

}  // namespace formula::eval
