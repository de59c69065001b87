#pragma once
// Defined names in formulas: each name holds the text of a formula (a
// reference, a constant, any expression over functions, tables and other
// names), and a formula that uses one evaluates that expression in its own
// cell, as if written there.
//
// References a name writes without "$" are relative: the text holds them as
// seen from cell A1, and the cell that uses the name moves them, wrapping
// around the grid (a name for "the four cells above" is stored as
// A1048573:A1048576). Unqualified references of a workbook name read the
// using formula's sheet; a sheet's names are held with their sheet written
// in, so they read that sheet from anywhere.
//
// Names are looked up by their ASCII lower-cased text: a sheet's own names
// first, then the workbook's. "Sheet!Name" looks in that sheet's names first;
// the names a sheet's name uses are looked up from its sheet.
// "[1]!Name" and "[1]Sheet!Name" are another workbook's, as the file's link
// to it keeps them: one holding a reference reads that workbook's cached
// cells; any other, or one the link lacks, is #REF!. "[0]!Name" is this
// workbook's.
// A name that is none of them but a table's (Sales) is a reference to the
// table's data rows, as Sales[#Data] is; a file holding both a defined name
// and a table of one name means the defined name, as LibreOffice reads it.
// A name holding a LAMBDA is called like a function: Twice(3), also from
// inside itself (Fact := LAMBDA(n, IF(n<2, 1, n*Fact(n-1)))).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "formula/parser.h"
#include "formula/workbook/refs.h"
#include "types/result.h"

namespace formula {
struct ExternalBooks;
}

namespace formula::workbook {

using SheetNames = verdamo_types::TextMap<NameMap>;  // by sheet key

// The names of one workbook, each parsed once when first used.
class NameBook {
public:
    // The maps must outlive the book; `sheet_names`, `tables` and `external`
    // (what the file's links cache of other workbooks, whose names [1]!Name
    // and [1]Sheet1!Name read) may be null.
    NameBook(const NameMap& names, const SheetNames* sheet_names, const TableShapes* tables = nullptr,
             const ExternalBooks* external = nullptr);
    ~NameBook();
    NameBook(const NameBook&) = delete;
    NameBook& operator=(const NameBook&) = delete;

    bool empty() const;
    // Some call in the tree names a defined name seen from `sheet` (a sheet
    // key), or is a table's name standing alone.
    bool mentions(const ast::FormulaExpr& expr, std::string_view sheet) const;
    // A defined name seen from `sheet` has this name (any case).
    bool defines(std::string_view name, std::string_view sheet) const;
    // The table a name standing alone in a formula of `sheet` names: null
    // when no table has the name or a defined name seen from there has it.
    const TableShape* table_named(std::string_view name, std::string_view sheet) const;
    // The tree with every defined name replaced by its expression as used in
    // (row, col) of `sheet` (0 for either: as used in A1), and every table's
    // name standing alone by its data rows (a TableRef). Names bound by LET
    // or LAMBDA inside the formula stay. A name whose text does not parse,
    // that refers to itself, or whose expression grows past the formula
    // limits fails the whole formula. `relative`, when given, is set when a
    // name put in holds a relative reference (its expression depends on the cell).
    verdamo_types::Result<ast::FormulaExpr> expand(const ast::FormulaExpr& expr, std::string_view sheet, uint32_t row,
                                                   uint32_t col, bool* relative = nullptr) const;

    // What a bare name read from a text while a formula runs
    // (INDIRECT("Rate")) stands for in (row, col) of `sheet`: the expression
    // of a defined name whose text is a reference (cells, ranges, table
    // parts, joined by reference operators, each on one sheet), or a table's
    // data rows; none for a name holding a formula (OFFSET(...), 0.5,
    // another name) or no name at all.
    std::optional<ast::FormulaExpr> reference(const ast::Call& name, std::string_view sheet, uint32_t row,
                                              uint32_t col) const;

    // True when some name holds a LAMBDA.
    bool has_lambdas() const;
    // The LAMBDA the name (ASCII upper-cased) holds, seen from `sheet`, as
    // its expression stands in A1; null for any other name. Formulas call it
    // through this when the name calls itself.
    const ast::FormulaExpr* lambda(std::string_view name, const std::string& sheet) const;

    // The tree's references moved by (dr, dc) where they are relative,
    // wrapping around the grid: where a name's expression lands in a cell.
    static void move_relative(ast::FormulaExpr& expr, int64_t dr, int64_t dc);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The spans of the names standing alone in a parsed formula (Rate, Sales)
// that neither LET nor LAMBDA binds: those that may be defined names or
// tables, in text order.
std::vector<parser::Span> free_names(const parser::Parsed& parsed);
// Every name LET or LAMBDA binds anywhere in the tree, as its Call holds it
// (upper-cased).
std::vector<std::string> bound_names(const ast::FormulaExpr& root);

// The names the formulas of one sheet reach while they run
// (eval::EvalEnv::names). Both references must outlive it.
class SheetNameCalls : public eval::NameCalls {
public:
    SheetNameCalls(const NameBook& book, const std::string& sheet) : book_(book), sheet_(sheet) {}
    const ast::FormulaExpr* lambda(std::string_view name) const override { return book_.lambda(name, sheet_); }
    std::optional<ast::FormulaExpr> reference(const ast::Call& name, uint32_t row, uint32_t col) const override {
        return book_.reference(name, sheet_, row, col);
    }

private:
    const NameBook& book_;
    const std::string& sheet_;
};

}  // namespace formula::workbook
