#pragma once
// The syntax tree of one worksheet formula.
//
// A tree is built by formula::parser (parser.h) and read by the evaluator, the
// recalculation and the reference rewriters. A node owns its children: copying
// a tree copies all of it, and destroying, copying or comparing a tree never
// recurses with the tree's depth, so trees of any shape are safe to handle.
//
// Reading a node:
//     switch (e.kind()) {
//     case Kind::CellRef: { const CellRef& r = e.as<CellRef>(); ... }
//     case Kind::Call:    { const Call& c = e.as<Call>(); for (auto& a : c.args) ... }
//     ...
//     }
// or `if (auto* c = e.get_if<Call>())`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <type_traits>
#include <vector>

#include "types/variant.h"

namespace formula::ast {

enum class BinaryOp : uint8_t {
    Add = 0,     // +
    Sub = 1,     // -
    Mul = 2,     // *
    Div = 3,     // /
    Eq = 4,      // =
    Ne = 5,      // <>
    Lt = 6,      // <
    Le = 7,      // <=
    Gt = 8,      // >
    Ge = 9,      // >=
    Concat = 10, // &
    Pow = 11,    // ^
    // Reference operators: their operands are references, and so is the result.
    Range = 12,      // : between two references (A1:INDEX(...), A1:B2:C3)
    Union = 13,      // , inside parentheses: (A1:A3,C1:C3)
    Intersect = 14,  // a space: A1:C3 B2:D4
};

// True for the operators whose operands and result are references.
constexpr bool is_reference_op(BinaryOp op) { return op >= BinaryOp::Range; }

// "+", "<>", "&", ...
std::string_view binary_op_text(BinaryOp op);

// The sheet prefix of a reference ("Sheet1!" or "'My Sheet'!").
struct SheetQualifier {
    std::string raw;     // as written, without the "!": Sheet1, 'It''s'
    std::string name;    // the sheet name: quotes removed, doubled quotes undone
    uint32_t start = 0;  // code-point index of the prefix's first character
    uint32_t end = 0;    // code-point index one past its last one (the "!")
    // The last sheet of a span of sheets (Jan:Mar!B2, 'Jan 2024:Dec 2024'!B2),
    // unquoted; empty for a single sheet, whose name is `name`.
    std::string last;
    // Another workbook's sheet or name, as files write them ([1]Sheet1!A1,
    // '[1]My Sheet'!A1, [1]!Name): the number of the file's link to that
    // workbook, counted from 1. `name` then keeps the bracket ("[1]Sheet1",
    // "[1]"), which no sheet of this workbook can be named, so whatever looks
    // for this workbook's sheets passes it by. 0: this workbook, "[0]"
    // included ([0]!Name is this workbook's name; `name` is then empty).
    uint32_t book = 0;
    bool is_span() const { return !last.empty(); }
    bool other_book() const { return book != 0; }
    // The other workbook's sheet: `name` past its bracket; empty for [1]!Name.
    std::string_view book_sheet() const;
    friend bool operator==(const SheetQualifier&, const SheetQualifier&) = default;
};

// An optional SheetQualifier kept out of line, with std::optional's surface
// (has_value, *, ->, value, nullopt): most references carry none, and it keeps
// every node small.
class OptionalQualifier {
public:
    OptionalQualifier() = default;
    OptionalQualifier(std::nullopt_t) {}
    OptionalQualifier(SheetQualifier q) : p_(std::make_unique<SheetQualifier>(std::move(q))) {}
    OptionalQualifier(std::optional<SheetQualifier> q) {
        if (q) p_ = std::make_unique<SheetQualifier>(std::move(*q));
    }
    OptionalQualifier(const OptionalQualifier& o) : p_(o.p_ ? std::make_unique<SheetQualifier>(*o.p_) : nullptr) {}
    OptionalQualifier(OptionalQualifier&&) noexcept = default;
    OptionalQualifier& operator=(const OptionalQualifier& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<SheetQualifier>(*o.p_) : nullptr;
        return *this;
    }
    OptionalQualifier& operator=(OptionalQualifier&&) noexcept = default;
    OptionalQualifier& operator=(std::nullopt_t) {
        p_.reset();
        return *this;
    }

    bool has_value() const { return p_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const SheetQualifier& operator*() const { return *p_; }
    SheetQualifier& operator*() { return *p_; }
    const SheetQualifier* operator->() const { return p_.get(); }
    SheetQualifier* operator->() { return p_.get(); }
    const SheetQualifier& value() const { return *p_; }
    std::optional<SheetQualifier> to_optional() const {
        return p_ ? std::optional<SheetQualifier>(*p_) : std::nullopt;
    }

    friend bool operator==(const OptionalQualifier& a, const OptionalQualifier& b) {
        return a.p_ ? (b.p_ && *a.p_ == *b.p_) : !b.p_;
    }

private:
    std::unique_ptr<SheetQualifier> p_;
};

struct FormulaExpr;
using ExprPtr = std::unique_ptr<FormulaExpr>;

// Node kinds, in the order of FormulaExpr::Kind.
struct Number {
    double value = 0;  // never negative as parsed: "-2" is Neg(Number 2)
};
struct Text {
    std::string value;  // doubled quotes already undone
};
struct Bool {
    bool value = false;
};
// An argument left out: F(1,,2), F(1,).
struct EmptyArg {};
struct CellRef {
    OptionalQualifier sheet;
    uint32_t col = 0;  // A = 1
    uint32_t row = 0;  // as written; 0 is possible
    bool col_abs = false;
    bool row_abs = false;
};
// Whole columns (A:C) span every row; whole rows (1:3) every column.
enum class RangeShape : uint8_t { Cells, Columns, Rows };

// Corners in the order written: B5:A1 keeps start (2,5) and end (1,1). A whole
// column or row range keeps the implicit extent in its corners (rows 1 to
// 1,048,576 for A:C), and its shape says which parts were written.
struct Range {
    OptionalQualifier sheet;
    RangeShape shape = RangeShape::Cells;
    uint32_t start_col = 0, start_row = 0, end_col = 0, end_row = 0;
    bool start_col_abs = false, start_row_abs = false, end_col_abs = false, end_row_abs = false;
};
struct BinOp {
    ExprPtr lhs;  // never null in a tree built by the parser
    ExprPtr rhs;
    BinaryOp op = BinaryOp::Add;
};
struct Neg {
    ExprPtr operand;
};
// A function call F(...) or F(), or a name written alone (`bare`): Rate,
// Sales, Defines!Rate. A call with parentheses is always the function (PI()
// stays PI even where a table is named Pi); later stages decide what a bare
// name means: a LET or LAMBDA binding, a defined name, a table, or #NAME?.
// With a sheet prefix (Defines!Rate) it is that sheet's defined name.
struct Call {
    std::string name;  // ASCII upper-cased
    std::vector<FormulaExpr> args;
    OptionalQualifier sheet;
    bool bare = false;  // written without "(" (so without arguments)
};
// LAMBDA(params..., body)(args...): `callee` is the Call named "LAMBDA".
struct LambdaCall {
    std::vector<FormulaExpr> args;
    ExprPtr callee;
};
// An error literal (#N/A, #DIV/0!, ...). #REF! is also what a rewrite leaves
// where a reference was deleted: it is not a reference, has no occurrence and
// carries no sheet.
struct ErrorLit {
    verdamo_types::ExcelError code = verdamo_types::ExcelError::Ref;
};
// An array constant {1,2;3,4}: rows of columns, elements numbers, texts,
// Booleans and errors, row-major.
struct ArrayLit {
    verdamo_types::Array value;
};
// Which rows of a table a structured reference takes (bits). #All is
// Headers | Data | Totals; #This Row (or "@") is the formula's own row.
enum TableRows : uint8_t { TableHeaders = 1, TableData = 2, TableTotals = 4, TableAll = 7, TableThisRow = 8 };
// A structured reference to a table: Sales[Amount], Sales[[#Totals],[Jan]:[Mar]],
// [@Amount]. It names the table's parts, not cells: the table's current shape
// decides which cells at every evaluation, so it needs no rewriting when the
// table grows or moves.
struct TableRef {
    std::string table;      // as written; empty: the table the formula stands in
    uint8_t rows = TableData;
    std::string first_col;  // escapes undone; empty: every column
    std::string last_col;   // the end of a column span ([Jan]:[Mar]); empty: first_col alone
    friend bool operator==(const TableRef&, const TableRef&) = default;
};

using ExprNode = std::variant<Number, Text, Bool, EmptyArg, CellRef, Range, BinOp, Neg, Call, LambdaCall, ErrorLit,
                              ArrayLit, TableRef>;

struct FormulaExpr {
    enum class Kind : uint8_t {
        Number,
        Text,
        Bool,
        Empty,
        CellRef,
        Range,
        BinOp,
        Neg,
        Call,
        LambdaCall,
        ErrorLit,
        ArrayLit,
        TableRef
    };

    ExprNode node;

    FormulaExpr() : node(EmptyArg{}) {}
    template <typename T>
        requires std::is_constructible_v<ExprNode, T&&> && (!std::is_same_v<std::decay_t<T>, FormulaExpr>)
    FormulaExpr(T&& n) : node(std::forward<T>(n)) {}

    FormulaExpr(const FormulaExpr& o);
    FormulaExpr(FormulaExpr&& o) noexcept = default;
    FormulaExpr& operator=(const FormulaExpr& o);
    FormulaExpr& operator=(FormulaExpr&& o) noexcept;
    ~FormulaExpr();

    Kind kind() const { return static_cast<Kind>(node.index()); }

    template <typename T>
    const T& as() const { return std::get<T>(node); }
    template <typename T>
    T& as() { return std::get<T>(node); }
    template <typename T>
    const T* get_if() const { return std::get_if<T>(&node); }
    template <typename T>
    T* get_if() { return std::get_if<T>(&node); }

    // Structural equality: same kinds and fields all the way down; numbers as
    // doubles; qualifiers compare raw, name and both positions.
    friend bool operator==(const FormulaExpr& a, const FormulaExpr& b);
};

// Small constructors for building trees by hand (tests, rewriters).
FormulaExpr make_number(double v);
FormulaExpr make_text(std::string s);
FormulaExpr make_bool(bool b);
FormulaExpr make_binop(BinaryOp op, FormulaExpr lhs, FormulaExpr rhs);
FormulaExpr make_neg(FormulaExpr operand);
// A call written with parentheses, F(args...) or F().
FormulaExpr make_call(std::string name, std::vector<FormulaExpr> args = {});
// A name written alone, without parentheses.
FormulaExpr make_name(std::string name);
FormulaExpr make_cell(uint32_t col, uint32_t row, bool col_abs = false, bool row_abs = false);
FormulaExpr make_range(uint32_t start_col, uint32_t start_row, uint32_t end_col, uint32_t end_row);

// Pushes the operands of a node (binary sides, negated operand, call and
// LAMBDA-call arguments) on a work stack, for walks without recursion over
// const or mutable trees. The visiting order is not specified.
template <typename Expr>
    requires std::is_same_v<std::remove_const_t<Expr>, FormulaExpr>
void push_operands(Expr& e, std::vector<Expr*>& stack) {
    if (auto* b = e.template get_if<BinOp>()) {
        if (b->lhs) stack.push_back(b->lhs.get());
        if (b->rhs) stack.push_back(b->rhs.get());
    } else if (auto* n = e.template get_if<Neg>()) {
        if (n->operand) stack.push_back(n->operand.get());
    } else if (auto* c = e.template get_if<Call>()) {
        for (auto& a : c->args) stack.push_back(&a);
    } else if (auto* l = e.template get_if<LambdaCall>()) {
        if (l->callee) stack.push_back(l->callee.get());
        for (auto& a : l->args) stack.push_back(&a);
    }
}

// The binary operators chained down the left operands from `top`, `top`
// first, as long as `take` holds for the next one: 1+2+3 nests as (1+2)+3, as
// deep as the chain is long, so walks that recurse into operands go down such
// a chain in a loop instead. Answers the left operand of the last operator in
// the chain (null where it has none).
template <typename Take>
const FormulaExpr* left_chain(const BinOp& top, std::vector<const BinOp*>& chain, Take&& take) {
    chain.clear();
    const BinOp* b = &top;
    while (true) {
        chain.push_back(b);
        const BinOp* next = b->lhs ? b->lhs->template get_if<BinOp>() : nullptr;
        if (!next || !take(*next)) return b->lhs.get();
        b = next;
    }
}

}  // namespace formula::ast
