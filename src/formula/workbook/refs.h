#pragma once
// What the workbook recalculation does to one formula before evaluating it:
// table references replaced in the text, defined names replaced in the tree,
// and references past the grid turned into #REF!.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "types/result.h"

namespace formula::workbook {

// Name (ASCII lower-cased) -> address or formula text.
using NameMap = std::unordered_map<std::string, std::string>;
// A structured-reference replacement that starts so is a This-Row template.
inline constexpr std::string_view THIS_ROW_TAG = "@sheet:";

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
// right, Neg, Call arguments, LambdaCall callee then arguments); duplicates kept.
void collect_dependencies(const ast::FormulaExpr& expr, std::string_view current, std::vector<CellDependency>& cells,
                          std::vector<RangeDependency>& ranges);

bool contains_qualified_ref(const ast::FormulaExpr& expr);
// Some argument-less Call anywhere in the tree names a defined name.
bool contains_named_range(const ast::FormulaExpr& expr, const NameMap& names, const NameMap* sheet_names);
// Argument-less Calls that name a defined name become the name's expression
// (sheet-level names first). Names inside a LambdaCall are left alone.
verdamo_types::Result<ast::FormulaExpr> expand_named_ranges(const ast::FormulaExpr& expr, const NameMap& names,
                                                            const NameMap* sheet_names);
// References beyond row 1,048,576 or column 16,384 become the #REF! literal,
// so they never reach the merged coordinate space. True when one did.
bool guard_grid(ast::FormulaExpr& expr);
bool has_ref_outside_grid(const ast::FormulaExpr& expr);
// True when the formula calls a function that reads the clock or cells no
// reference in its text names (INDIRECT, OFFSET, RAND, NOW, ...): it runs again
// at every recalculation.
bool reads_unnamed_cells(const ast::FormulaExpr& expr);

// What a column-span reference (T[[C]:[D]], T[[#Data],[C]:[D]], ...) needs of
// its table; spans are resolved when met rather than listed, since a table
// has a number of column pairs that grows with the square of its width.
struct TableShape {
    std::string sheet_prefix;          // the sheet as a formula writes it, with "!"
    std::vector<std::string> columns;  // ASCII lower-cased, in table order
    uint32_t first_col = 0;
    uint32_t all_first = 0, all_last = 0;
    uint32_t head_first = 0, head_last = 0;
    uint32_t data_first = 0, data_last = 0;
    uint32_t totals_first = 0, totals_last = 0;
    bool has_data = false, has_totals = false;
    friend bool operator==(const TableShape&, const TableShape&) = default;
};
using TableShapes = std::unordered_map<std::string, TableShape>;  // table name, ASCII lower-cased

// Replaces table references in formula text. Keys are ASCII lower-cased
// reference texts; a value is replacement text, or a This-Row template made by
// this_row_template().
std::string normalize_structured_refs(std::string_view text, std::string_view sheet_key, uint32_t row,
                                      const NameMap& structured, const TableShapes* shapes = nullptr);
// The same, for many formulas: the keys filed by table name once.
class StructuredIndex {
public:
    explicit StructuredIndex(const NameMap& structured, const TableShapes* shapes = nullptr);
    bool empty() const { return by_table_.empty() && !shapes_; }
    std::string apply(std::string_view text, std::string_view sheet_key, uint32_t row) const;

private:
    struct Entry {
        std::string key;
        std::string replacement;
    };
    std::optional<std::string> span(const std::string& lower, size_t bracket, const TableShape& t,
                                    size_t& end) const;
    std::unordered_map<std::string, std::vector<Entry>> by_table_;  // longest key first
    const TableShapes* shapes_ = nullptr;
};
// A This-Row template: on `sheet_key`, rows first..last, the reference becomes
// `target_prefix` followed by the formula's own row.
std::string this_row_template(std::string_view sheet_key, uint32_t first_row, uint32_t last_row,
                              std::string_view target_prefix);

}  // namespace formula::workbook
