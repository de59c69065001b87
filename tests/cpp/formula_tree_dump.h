/*
 * One recursive function turns a tree into a single line: a switch on the node's kind writes the
 * node's own marks and calls dump again for its children. Operators are always bracketed, so
 * grouping shows without knowing precedence. Three small lambdas write the pieces that several
 * kinds share: argument lists, cell corners and sheet prefixes.
 */
#pragma once
// A compact text of a formula tree for tables of expectations: sheet
// prefixes by name only, so trees that came from different texts compare.
#include <string>
#include <vector>

#include "formula/ast.h"
#include "types/number.h"
#include "types/variant.h"

namespace formula::ast {

// Compact tree text for tables of expectations.
inline std::string dump(const FormulaExpr& e) {
    // An empty list gives empty text, so a call without arguments ends in ().
    auto list = [](const std::vector<FormulaExpr>& v) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + dump(v[i]);
        return s;
    };
    // Column comes before row: column 2, row 3 with only the column absolute is $2/3.
    auto corner = [](uint32_t col, uint32_t row, bool ca, bool ra) {
        return (ca ? "$" : "") + std::to_string(col) + "/" + (ra ? "$" : "") + std::to_string(row);
    };
    // A span of sheets shows both ends, as first:last!, and no qualifier gives no prefix at all.
    auto sheet = [](const OptionalQualifier& q) {
        return q ? q->name + (q->is_span() ? ":" + q->last : std::string()) + "!" : std::string();
    };
    switch (e.kind()) {
    case FormulaExpr::Kind::Number: return "N" + verdamo_types::format_number(e.as<Number>().value);
    // Quotes inside the text are not doubled.
    case FormulaExpr::Kind::Text: return "\"" + e.as<Text>().value + "\"";
    case FormulaExpr::Kind::Bool: return e.as<Bool>().value ? "TRUE" : "FALSE";
    // The mark keeps an omitted argument visible: without it, a call with one empty argument would
    // look like a call with none.
    case FormulaExpr::Kind::Empty: return "_";
    case FormulaExpr::Kind::ErrorLit: return std::string(verdamo_types::error_literal(e.as<ErrorLit>().code));
    case FormulaExpr::Kind::ArrayLit: return "{" + verdamo_types::display_text(verdamo_types::Variant(e.as<ArrayLit>().value)) + "}";
    case FormulaExpr::Kind::CellRef: {
        const auto& c = e.as<CellRef>();
        return sheet(c.sheet) + corner(c.col, c.row, c.col_abs, c.row_abs);
    }
    case FormulaExpr::Kind::Range: {
        const auto& r = e.as<Range>();
        // Whole columns have no rows, so 0 stands in: columns 1 to 3 are C1/0:3/0, and rows 1 to 3
        // are R0/1:0/3.
        if (r.shape == RangeShape::Columns)
            return sheet(r.sheet) + "C" + corner(r.start_col, 0, r.start_col_abs, false) + ":" +
                   corner(r.end_col, 0, r.end_col_abs, false);
        if (r.shape == RangeShape::Rows)
            return sheet(r.sheet) + "R" + corner(0, r.start_row, false, r.start_row_abs) + ":" +
                   corner(0, r.end_row, false, r.end_row_abs);
        return sheet(r.sheet) + corner(r.start_col, r.start_row, r.start_col_abs, r.start_row_abs) + ":" +
               corner(r.end_col, r.end_row, r.end_col_abs, r.end_row_abs);
    }
    case FormulaExpr::Kind::BinOp: {
        const auto& b = e.as<BinOp>();
        return "(" + dump(*b.lhs) + std::string(binary_op_text(b.op)) + dump(*b.rhs) + ")";
    }
    // No brackets are needed here, as a binary operand brings its own.
    case FormulaExpr::Kind::Neg: return "-" + dump(*e.as<Neg>().operand);
    case FormulaExpr::Kind::Call: {
        // A name written alone shows without parentheses: Rate, not RATE().
        const auto& c = e.as<Call>();
        return sheet(c.sheet) + c.name + (c.bare ? std::string() : "(" + list(c.args) + ")");
    }
    case FormulaExpr::Kind::LambdaCall: {
        const auto& l = e.as<LambdaCall>();
        return "[" + dump(*l.callee) + "](" + list(l.args) + ")";
    }
    case FormulaExpr::Kind::TableRef: {
        // Table[rows;column:column], rows as H(eaders) D(ata) T(otals) @ (this row).
        const auto& t = e.as<TableRef>();
        std::string rows;
        // Bits are tested in this fixed order, so headers with data is HD however the flags were
        // combined.
        for (auto [bit, ch] : {std::pair{TableHeaders, 'H'}, {TableData, 'D'}, {TableTotals, 'T'}, {TableThisRow, '@'}})
            if (t.rows & bit) rows += ch;
        return t.table + "[" + rows + ";" + t.first_col + (t.last_col.empty() ? "" : ":" + t.last_col) + "]";
    }
    }
    // Reached only when the kind matches none of the cases.
    return "?";
}

}  // namespace formula::ast
