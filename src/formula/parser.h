#pragma once
// Worksheet formula text -> syntax tree (ast.h), plus the list of references
// with their places in the text, which the rewriters (rewrite.h) patch.
//
// The parsed text is the "body": the formula with Unicode white space trimmed
// from both ends and every leading "=" removed. All positions (in messages,
// spans and SheetQualifier) count code points of the body.
//
// Limits (each failure is a message; nothing partial is returned):
//   body length          1,048,576 UTF-8 bytes
//   nesting of () / args 256 levels
//   references           100,000 per formula (table references and
//                        sheet-qualified names included)
//   finished tree        depth 256 (root at 0; an operator's left operand
//                        that is an operator stands at its depth, so chains
//                        such as A1+A2+...+An do not count), 200,000 nodes
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "types/result.h"

namespace formula::parser {

inline constexpr size_t MAX_FORMULA_BYTES = limits::FORMULA_BYTES.value;
inline constexpr uint32_t MAX_NESTING = limits::FORMULA_NESTING.value;
inline constexpr size_t MAX_REFERENCES = limits::FORMULA_REFERENCES.value;
inline constexpr uint32_t MAX_AST_DEPTH = limits::FORMULA_AST_DEPTH.value;
inline constexpr uint64_t MAX_AST_NODES = limits::FORMULA_AST_NODES.value;

// Half-open range of code-point indexes in the body.
struct Span {
    uint32_t start = 0;
    uint32_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// One reference at its place in the text, in text order; one per CellRef or
// Range node of the tree.
//   Cell:  span covers the cell text after any "!" ($B$7 in Data!$B$7);
//          start_* hold the cell and end_* repeat it, start_span == end_span == span.
//   Range: span runs from the first corner's start to the second corner's end;
//          start_span / end_span are each corner's own text ("$" included).
//   A whole-column (A:C) or whole-row (1:3) range has the shape it was
//   written in and its corners' implicit extent (rows 1..1,048,576 for A:C).
//   A cell followed by the spill operator (A1#) is marked `spilled`; the '#'
//   lies just past its span.
struct RefOccurrence {
    enum class Kind : uint8_t { Cell, Range };
    Kind kind = Kind::Cell;
    ast::RangeShape shape = ast::RangeShape::Cells;
    std::optional<ast::SheetQualifier> sheet;
    Span span;
    Span start_span;
    Span end_span;
    uint32_t start_col = 0, start_row = 0, end_col = 0, end_row = 0;
    bool start_col_abs = false, start_row_abs = false, end_col_abs = false, end_row_abs = false;
    bool spilled = false;

    bool is_range() const { return kind == Kind::Range; }
};

// One structured reference at its place in the text, in text order; one per
// TableRef node. It moves with nothing (its table decides its cells), but
// renaming a table or a column patches the names at these spans.
struct TableOccurrence {
    Span span;                  // the whole reference, "Sales[[#Totals],[Amount]]"
    Span table;                 // the table name as written; empty where none is ([@Amount])
    std::vector<Span> columns;  // each column name between its brackets, escapes included
    uint8_t rows = ast::TableData;  // the rows it takes (ast::TableRows bits)
};

// One defined name qualified by a sheet ("Defines!Rate"), in text order: a
// sheet rename or removal patches its prefix like a reference's.
struct NameOccurrence {
    ast::SheetQualifier sheet;
    Span span;  // prefix and name
};

// A deleted reference written with its sheet (Data!#REF!), in text order. It
// reads #REF! whatever the sheet, but its prefix still names one: a rename
// writes the new name there, and a removal of the sheet leaves plain #REF!.
struct DeletedOccurrence {
    ast::SheetQualifier sheet;
    Span span;  // prefix and "#REF!"
};

// A call without a sheet prefix or arguments at its place in the text: a
// name standing alone (Rate, Sales), a defined name's or a table's, which
// renaming a table patches; or a call with empty parentheses (PI()).
struct PlainName {
    Span span;  // the name; empty for a call with parentheses
    bool parentheses = false;
};

struct Parsed {
    ast::FormulaExpr expr;
    std::vector<RefOccurrence> refs;
    std::vector<TableOccurrence> tables;
    std::vector<NameOccurrence> names;
    std::vector<DeletedOccurrence> deleted;
    // One per Call node without arguments or sheet prefix, in text order,
    // which is the order of a walk of the tree from left to right.
    std::vector<PlainName> plain_names;
    // The names of calls with parentheses and no sheet prefix ("sum" in
    // "sum(A1)"), and the literals written in capitals whatever case they
    // are typed in (TRUE, FALSE, #N/A), in text order: entered_case.h puts
    // an entered formula in the case the application shows.
    std::vector<Span> called;
    std::vector<Span> literals;
};

// The body of a formula text (white space trimmed, one leading "=" removed).
std::string_view formula_body(std::string_view text);

verdamo_types::Result<Parsed> parse_with_refs(std::string_view text);
verdamo_types::Result<ast::FormulaExpr> parse(std::string_view text);
// A defined name's text, read as a formula is but that references joined by
// "," at its top level (Data!$A$1:$A$2,Data!$C$3:$C$4) are their union: the
// files write a name of several areas so, where a cell's formula needs the
// parentheses. Every valid formula reads as parse_with_refs reads it, so the
// rewriters, which see cells' and names' texts alike, read with this.
verdamo_types::Result<Parsed> parse_name_with_refs(std::string_view text);
verdamo_types::Result<ast::FormulaExpr> parse_name(std::string_view text);
// A text that is one cell of the grid and nothing else ("B7", "$b$7"), read
// as parse() reads it without setting up a parser: INDIRECT reads such a
// text in every formula that calls it. None for any other text, which
// parse() then reads.
std::optional<ast::CellRef> lone_cell_ref(std::string_view text);

// Checks the finished tree's depth and size. `depth` is the depth of `expr`'s
// root; `nodes` is a running counter that keeps counting across calls.
verdamo_types::Status validate_expr_shape(const ast::FormulaExpr& expr, uint32_t depth, uint64_t& nodes);

}  // namespace formula::parser
