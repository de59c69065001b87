/*
 * Copies, destroys and compares formula trees, gives operators their text and builds small trees
 * by hand. Copying, teardown and comparison each keep a work list on the heap: a step takes one
 * entry, handles that node alone and queues its children, so a deep tree costs heap memory rather
 * than call stack. The switches over the node kind must agree on which kinds have children. One
 * that is overlooked would be copied, compared or released incompletely or by recursion.
 */
#include "formula/ast.h"

#include <utility>

namespace formula::ast {

// The switch has no default, so a compiler can warn about an operator added without its text; the
// final "?" answers only values outside the enumeration. Intersect is a single space, which a
// caller must not trim away.
std::string_view binary_op_text(BinaryOp op) {
    switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Concat: return "&";
    case BinaryOp::Pow: return "^";
    case BinaryOp::Range: return ":";
    case BinaryOp::Union: return ",";
    case BinaryOp::Intersect: return " ";
    }
    return "?";
}

// For "[1]Sheet1" the bracket closes at index 2 and the rest from index 3 is "Sheet1"; for "[1]"
// that rest is empty, which substr allows at the very end. The view points into `name`, so it
// lasts only while `name` is unchanged.
std::string_view SheetQualifier::book_sheet() const {
    const std::string_view n = name;
    const size_t close = n.find(']');
    return book == 0 || close == std::string_view::npos ? n : n.substr(close + 1);
}

namespace {

// Moves the children of `e` onto `out`, leaving `e` childless.
void detach_children(FormulaExpr& e, std::vector<FormulaExpr>& out) {
    // Moving the node out leaves a shell with null pointers and empty lists, so the reset destroys
    // a childless node and does not descend. If push_back throws, the child is still owned by `p`.
    auto take = [&](ExprPtr& p) {
        if (p) {
            out.push_back(std::move(*p));
            p.reset();
        }
    };
    auto take_all = [&](std::vector<FormulaExpr>& v) {
        for (auto& c : v) out.push_back(std::move(c));
        v.clear();
    };
    switch (e.kind()) {
    case FormulaExpr::Kind::BinOp: {
        auto& b = e.as<BinOp>();
        take(b.lhs);
        take(b.rhs);
        break;
    }
    case FormulaExpr::Kind::Neg: take(e.as<Neg>().operand); break;
    case FormulaExpr::Kind::Call: take_all(e.as<Call>().args); break;
    case FormulaExpr::Kind::LambdaCall: {
        auto& l = e.as<LambdaCall>();
        take_all(l.args);
        take(l.callee);
        break;
    }
    default: break;
    }
}

// Must cover the same kinds as detach_children. The destructor asks this first, so a kind missing
// here would have its children destroyed by recursion.
bool has_children(const FormulaExpr& e) {
    switch (e.kind()) {
    case FormulaExpr::Kind::BinOp: return e.as<BinOp>().lhs || e.as<BinOp>().rhs;
    case FormulaExpr::Kind::Neg: return e.as<Neg>().operand != nullptr;
    case FormulaExpr::Kind::Call: return !e.as<Call>().args.empty();
    case FormulaExpr::Kind::LambdaCall: return !e.as<LambdaCall>().args.empty() || e.as<LambdaCall>().callee;
    default: return false;
    }
}

// Copies `src` into `dst` one level deep, queueing the child pairs.
void copy_shallow(const FormulaExpr& src, FormulaExpr& dst,
                  std::vector<std::pair<const FormulaExpr*, FormulaExpr*>>& work) {
    // The new node can be queued before its owner is stored in `dst`: it lives on the heap, so
    // moving the pointer that owns it does not change its address.
    auto child = [&](const ExprPtr& from) -> ExprPtr {
        if (!from) return nullptr;
        auto p = std::make_unique<FormulaExpr>();
        work.emplace_back(from.get(), p.get());
        return p;
    };
    // Makes only empty placeholders of the right number. The caller queues the pairs once the list
    // sits in its final node, where it is not resized again, so the queued pointers stay valid.
    auto children = [&](const std::vector<FormulaExpr>& from) {
        std::vector<FormulaExpr> v(from.size());
        return v;
    };
    switch (src.kind()) {
    case FormulaExpr::Kind::BinOp: {
        const auto& b = src.as<BinOp>();
        BinOp n;
        n.op = b.op;
        n.lhs = child(b.lhs);
        n.rhs = child(b.rhs);
        dst.node = std::move(n);
        break;
    }
    case FormulaExpr::Kind::Neg: dst.node = Neg{child(src.as<Neg>().operand)}; break;
    case FormulaExpr::Kind::Call: {
        const auto& c = src.as<Call>();
        dst.node = Call{c.name, children(c.args), c.sheet, c.bare};
        auto& args = dst.as<Call>().args;
        for (size_t i = 0; i < args.size(); ++i) work.emplace_back(&c.args[i], &args[i]);
        break;
    }
    case FormulaExpr::Kind::LambdaCall: {
        const auto& l = src.as<LambdaCall>();
        LambdaCall n;
        n.args = children(l.args);
        n.callee = child(l.callee);
        dst.node = std::move(n);
        auto& args = dst.as<LambdaCall>().args;
        for (size_t i = 0; i < args.size(); ++i) work.emplace_back(&l.args[i], &args[i]);
        break;
    }
    // The remaining kinds hold no child expressions, so copying the node whole is enough and
    // nothing is queued.
    case FormulaExpr::Kind::Number: dst.node = src.as<Number>(); break;
    case FormulaExpr::Kind::Text: dst.node = src.as<Text>(); break;
    case FormulaExpr::Kind::Bool: dst.node = src.as<Bool>(); break;
    case FormulaExpr::Kind::Empty: dst.node = EmptyArg{}; break;
    case FormulaExpr::Kind::CellRef: dst.node = src.as<CellRef>(); break;
    case FormulaExpr::Kind::Range: dst.node = src.as<Range>(); break;
    case FormulaExpr::Kind::ErrorLit: dst.node = src.as<ErrorLit>(); break;
    case FormulaExpr::Kind::ArrayLit: dst.node = src.as<ArrayLit>(); break;
    case FormulaExpr::Kind::TableRef: dst.node = src.as<TableRef>(); break;
    }
}

// For 1+2 the first step writes a BinOp with two empty children and queues both; the next two
// steps fill in the numbers. `dst` must stay in place until the loop ends, because the list holds
// its address.
void deep_copy(const FormulaExpr& src, FormulaExpr& dst) {
    std::vector<std::pair<const FormulaExpr*, FormulaExpr*>> work;
    work.emplace_back(&src, &dst);
    while (!work.empty()) {
        // The pair is copied out before the pop, as copy_shallow appends to the same list and may
        // reallocate it.
        auto [s, d] = work.back();
        work.pop_back();
        copy_shallow(*s, *d, work);
    }
}

// Two missing children match and one missing child does not. True otherwise means only that no
// difference is known yet, since the queued pair is still to be compared.
bool ptr_pair(const ExprPtr& a, const ExprPtr& b,
              std::vector<std::pair<const FormulaExpr*, const FormulaExpr*>>& work) {
    if (!a || !b) return !a && !b;
    work.emplace_back(a.get(), b.get());
    return true;
}

// The sizes are compared first, which keeps the indexing of `b` within range.
bool list_pair(const std::vector<FormulaExpr>& a, const std::vector<FormulaExpr>& b,
               std::vector<std::pair<const FormulaExpr*, const FormulaExpr*>>& work) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) work.emplace_back(&a[i], &b[i]);
    return true;
}

}  // namespace

FormulaExpr::FormulaExpr(const FormulaExpr& o) : node(EmptyArg{}) { deep_copy(o, *this); }

FormulaExpr& FormulaExpr::operator=(const FormulaExpr& o) {
    if (this != &o) {
        // The copy is complete before anything is released, so a failed allocation leaves this
        // tree unchanged, and `o` may be a part of this very tree.
        FormulaExpr tmp(o);
        *this = std::move(tmp);
    }
    return *this;
}

FormulaExpr& FormulaExpr::operator=(FormulaExpr&& o) noexcept {
    if (this != &o) {
        // Release the old subtree through the flat teardown first.
        FormulaExpr old(std::move(*this));
        // `o` may lie inside the old tree, as when a Neg is replaced by its own operand. `old`
        // keeps that operand alive until its node has been taken, so it must not be released
        // before this line.
        node = std::move(o.node);
    }
    return *this;
}

FormulaExpr::~FormulaExpr() {
    // Ends the teardown for leaves and for nodes already detached, which includes each node that
    // the loop below lets go.
    if (!has_children(*this)) return;
    // Flat teardown: children are detached onto a worklist before they die,
    // so no destructor ever runs with a subtree below it.
    try {
        std::vector<FormulaExpr> work;
        detach_children(*this, work);
        while (!work.empty()) {
            // Taken out of the list before its children are added, since adding may reallocate the
            // list. The node then dies childless at the end of this pass.
            FormulaExpr e = std::move(work.back());
            work.pop_back();
            detach_children(e, work);
        }
    } catch (...) {
        // Out of memory for the work list: whatever is still attached is
        // released the ordinary way, which a parsed tree's depth allows.
    }
}

// Compares pair by pair and stops at the first difference; the order in which pairs are taken does
// not affect the answer.
bool operator==(const FormulaExpr& a, const FormulaExpr& b) {
    std::vector<std::pair<const FormulaExpr*, const FormulaExpr*>> work;
    work.emplace_back(&a, &b);
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        // Must come before the switch, which reads `y` as the kind of `x`; std::get throws on a
        // different alternative.
        if (x->kind() != y->kind()) return false;
        bool same = true;
        switch (x->kind()) {
        // Compared as doubles, so 0 equals -0 and a NaN differs even from itself.
        case FormulaExpr::Kind::Number: same = x->as<Number>().value == y->as<Number>().value; break;
        case FormulaExpr::Kind::Text: same = x->as<Text>().value == y->as<Text>().value; break;
        case FormulaExpr::Kind::Bool: same = x->as<Bool>().value == y->as<Bool>().value; break;
        case FormulaExpr::Kind::Empty: break;
        case FormulaExpr::Kind::ErrorLit: same = x->as<ErrorLit>().code == y->as<ErrorLit>().code; break;
        case FormulaExpr::Kind::ArrayLit: same = x->as<ArrayLit>().value == y->as<ArrayLit>().value; break;
        case FormulaExpr::Kind::TableRef: same = x->as<TableRef>() == y->as<TableRef>(); break;
        case FormulaExpr::Kind::CellRef: {
            const auto &p = x->as<CellRef>(), &q = y->as<CellRef>();
            // The qualifier includes its position in the text, so the same sheet-prefixed cell
            // written at two places in a formula compares unequal. A1 and $A$1 differ as well.
            same = p.sheet == q.sheet && p.col == q.col && p.row == q.row && p.col_abs == q.col_abs &&
                   p.row_abs == q.row_abs;
            break;
        }
        case FormulaExpr::Kind::Range: {
            const auto &p = x->as<Range>(), &q = y->as<Range>();
            // Corners are compared as written, so A1:B2 and B2:A1 are different although they
            // cover the same cells.
            same = p.sheet == q.sheet && p.shape == q.shape && p.start_col == q.start_col && p.start_row == q.start_row &&
                   p.end_col == q.end_col && p.end_row == q.end_row && p.start_col_abs == q.start_col_abs &&
                   p.start_row_abs == q.start_row_abs && p.end_col_abs == q.end_col_abs &&
                   p.end_row_abs == q.end_row_abs;
            break;
        }
        case FormulaExpr::Kind::BinOp: {
            const auto &p = x->as<BinOp>(), &q = y->as<BinOp>();
            same = p.op == q.op && ptr_pair(p.lhs, q.lhs, work) && ptr_pair(p.rhs, q.rhs, work);
            break;
        }
        case FormulaExpr::Kind::Neg: same = ptr_pair(x->as<Neg>().operand, y->as<Neg>().operand, work); break;
        case FormulaExpr::Kind::Call: {
            const auto &p = x->as<Call>(), &q = y->as<Call>();
            // `bare` keeps PI apart from PI(), which have the same name and no arguments.
            same = p.name == q.name && p.bare == q.bare && p.sheet == q.sheet && list_pair(p.args, q.args, work);
            break;
        }
        case FormulaExpr::Kind::LambdaCall: {
            const auto &p = x->as<LambdaCall>(), &q = y->as<LambdaCall>();
            same = ptr_pair(p.callee, q.callee, work) && list_pair(p.args, q.args, work);
            break;
        }
        }
        if (!same) return false;
    }
    return true;
}

FormulaExpr make_number(double v) { return Number{v}; }
FormulaExpr make_text(std::string s) { return Text{std::move(s)}; }
FormulaExpr make_bool(bool b) { return Bool{b}; }
// Takes both sides by value and moves them to the heap, so neither side of the result is null.
FormulaExpr make_binop(BinaryOp op, FormulaExpr lhs, FormulaExpr rhs) {
    BinOp b;
    b.op = op;
    b.lhs = std::make_unique<FormulaExpr>(std::move(lhs));
    b.rhs = std::make_unique<FormulaExpr>(std::move(rhs));
    return b;
}
FormulaExpr make_neg(FormulaExpr operand) { return Neg{std::make_unique<FormulaExpr>(std::move(operand))}; }
FormulaExpr make_call(std::string name, std::vector<FormulaExpr> args) { return Call{std::move(name), std::move(args), {}}; }
// The last field sets `bare`, the only difference from make_call with no arguments.
FormulaExpr make_name(std::string name) { return Call{std::move(name), {}, {}, true}; }
FormulaExpr make_cell(uint32_t col, uint32_t row, bool col_abs, bool row_abs) {
    CellRef c;
    c.col = col;
    c.row = row;
    c.col_abs = col_abs;
    c.row_abs = row_abs;
    return c;
}
// Corners are kept in the order given and not sorted. The shape stays Cells, with no sheet and no
// absolute markers: 1, 1, 2, 3 is A1:B3.
FormulaExpr make_range(uint32_t start_col, uint32_t start_row, uint32_t end_col, uint32_t end_row) {
    Range r;
    r.start_col = start_col;
    r.start_row = start_row;
    r.end_col = end_col;
    r.end_row = end_row;
    return r;
}

}  // namespace formula::ast
