// Tear-down of syntax trees without recursion: a node's children are moved onto
// an explicit work list before the node itself goes, so a deep tree never
// deepens the native stack.
#include "vba/ast.h"

namespace parser::ast {

namespace {

// An empty box is skipped, so callers need no check for an absent operand. The box isn't reset: it
// keeps the moved-from node, whose contents are now on the list.
void push(std::vector<Expr>& out, Box<Expr>& b) {
    if (b) out.push_back(std::move(*b));
}
// Clearing at once destroys the moved-from elements here, so the list is empty when its owner
// goes.
void push(std::vector<Expr>& out, ExprList& list) {
    for (auto& e : list) out.push_back(std::move(e));
    list.clear();
}

// Moves the direct children of `e` onto `out`; `e` is left without children.
void take_children(Expr& e, std::vector<Expr>& out) {
    // Kinds without a branch fall through and keep what they hold. A new kind with children needs
    // a branch here, or its children are destroyed by nested calls again.
    std::visit(
        [&](auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Expr::BinOp>) {
                push(out, k.left);
                push(out, k.right);
            } else if constexpr (std::is_same_v<K, Expr::Neg> || std::is_same_v<K, Expr::Not>) {
                push(out, k.operand);
            } else if constexpr (std::is_same_v<K, Expr::CellsValue>) {
                push(out, k.row);
                push(out, k.col);
            } else if constexpr (std::is_same_v<K, Expr::Call> || std::is_same_v<K, Expr::MemberCall>) {
                push(out, k.args);
            } else if constexpr (std::is_same_v<K, Expr::CallMember>) {
                push(out, k.args);
                push(out, k.member_args);
            } else if constexpr (std::is_same_v<K, Expr::Index>) {
                push(out, k.base);
                push(out, k.args);
            } else if constexpr (std::is_same_v<K, Expr::SheetCellValue>) {
                push(out, k.sheet);
                push(out, k.row);
                push(out, k.col);
            } else if constexpr (std::is_same_v<K, Expr::SheetRangeValue>) {
                push(out, k.sheet);
            } else if constexpr (std::is_same_v<K, Expr::WorkbookSheet>) {
                push(out, k.workbook);
                push(out, k.sheet);
            } else if constexpr (std::is_same_v<K, Expr::CellsEnd>) {
                push(out, k.row);
                push(out, k.col);
            } else if constexpr (std::is_same_v<K, Expr::ItemAccess>) {
                push(out, k.key);
            } else if constexpr (std::is_same_v<K, Expr::MemberChain>) {
                push(out, k.base);
                // Each step of a chain has an argument list of its own, beside the base the chain
                // starts from.
                for (auto& step : k.steps) push(out, step.args);
            }
        },
        e.v);
}

// Answers by kind alone, not by whether children are still there: a binary operation already
// emptied still gives true, and take_children then finds nothing worth moving.
bool has_children(const Expr& e) {
    return std::visit(
        [](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            using E = Expr;
            // Lists the kinds without children, so a kind left out counts as having some. That
            // costs a needless visit, while listing a kind that does have children would bring
            // back deep recursion.
            return !(std::is_same_v<K, E::Int> || std::is_same_v<K, E::Float> || std::is_same_v<K, E::Str> ||
                     std::is_same_v<K, E::Bool> || std::is_same_v<K, E::Var> || std::is_same_v<K, E::RangeValue> ||
                     std::is_same_v<K, E::RowsCount> || std::is_same_v<K, E::ColumnsCount> ||
                     std::is_same_v<K, E::ActiveSheet> || std::is_same_v<K, E::SheetVar> ||
                     std::is_same_v<K, E::IsNothing> || std::is_same_v<K, E::WithField> ||
                     std::is_same_v<K, E::Field> || std::is_same_v<K, E::FieldChain> ||
                     std::is_same_v<K, E::ErrNumber> || std::is_same_v<K, E::ErrDescription> ||
                     std::is_same_v<K, E::ErrSource> || std::is_same_v<K, E::ErrHelpFile> ||
                     std::is_same_v<K, E::ErrHelpContext> || std::is_same_v<K, E::Date>);
        },
        e.v);
}

// Takes just the statement out of each entry; whatever else the entry holds goes with the clear().
void push_body(std::vector<Stmt>& out, Body& body) {
    for (auto& s : body) out.push_back(std::move(s.stmt));
    body.clear();
}

// Moves the nested statements of `s` onto `out`.
void take_nested(Stmt& s, std::vector<Stmt>& out) {
    if (auto* k = s.as<Stmt::If>()) {
        push_body(out, k->then_body);
        push_body(out, k->else_body);
    } else if (auto* k = s.as<Stmt::For>()) {
        push_body(out, k->body);
    } else if (auto* k = s.as<Stmt::ForEach>()) {
        push_body(out, k->body);
    } else if (auto* k = s.as<Stmt::DoLoop>()) {
        push_body(out, k->body);
    } else if (auto* k = s.as<Stmt::SelectCase>()) {
        for (auto& arm : k->cases) push_body(out, arm.body);
        push_body(out, k->else_body);
    } else if (auto* k = s.as<Stmt::With>()) {
        push_body(out, k->body);
    } else if (auto* k = s.as<Stmt::WithSheet>()) {
        push_body(out, k->body);
    } else if (auto* k = s.as<Stmt::DimList>()) {
        // The items of a declaration list are statements themselves, so they go onto the list
        // directly.
        for (auto& item : k->items) out.push_back(std::move(item));
        k->items.clear();
    }
}

// Lists the kinds that do nest, the reverse of has_children. A new statement kind with a body has
// to be added both here and in take_nested.
bool has_nested(const Stmt& s) {
    return s.as<Stmt::If>() || s.as<Stmt::For>() || s.as<Stmt::ForEach>() ||
           s.as<Stmt::DoLoop>() || s.as<Stmt::SelectCase>() || s.as<Stmt::With>() ||
           s.as<Stmt::WithSheet>() || s.as<Stmt::DimList>();
}

}  // namespace

// For a + b + c the root puts a + b and c on the list; c goes first, then a + b is replaced by a
// and b. Depth thus turns into list length.
Expr::~Expr() {
    if (!has_children(*this)) return;
    // A destructor that lets an exception out ends the program, and growing the list can throw.
    try {
        std::vector<Expr> work;
        take_children(*this, work);
        while (!work.empty()) {
            // Moved out before pop_back destroys the slot. When `cur` ends, this destructor runs
            // for it too, but its children are emptied nodes by then, so the nesting stays at a
            // few levels whatever the tree's depth.
            Expr cur = std::move(work.back());
            work.pop_back();
            if (has_children(cur)) take_children(cur, work);
        }
    } catch (...) {
        // Out of memory for the work list: what is left goes the ordinary way,
        // which the parser's depth limit keeps shallow enough.
    }
}

ObjectExpr::~ObjectExpr() {
    // Only Areas and SpecialCells chain object expressions; unwind such a chain
    // link by link.
    try {
        // Costs no allocation for an expression that chains nothing, so no check is needed
        // beforehand.
        std::vector<ObjectExpr> work;
        auto take = [&](ObjectExpr& o) {
            if (auto* a = o.as<Areas>()) {
                if (a->base) work.push_back(std::move(*a->base));
            } else if (auto* s = o.as<SpecialCells>()) {
                if (s->base) work.push_back(std::move(*s->base));
            } else if (auto* u = o.as<Union>()) {
                // The items of a union are object expressions too and can each begin a chain, so
                // they are unwound with the rest.
                for (auto& item : u->items) work.push_back(std::move(item));
                u->items.clear();
            }
        };
        take(*this);
        while (!work.empty()) {
            ObjectExpr cur = std::move(work.back());
            work.pop_back();
            take(cur);
        }
    } catch (...) {
    }
}

// Works as Expr's destructor does, for bodies nested in bodies: a loop holding an If moves the If
// onto the list, and the If's own statements follow when it is taken off.
Stmt::~Stmt() {
    if (!has_nested(*this)) return;
    try {
        std::vector<Stmt> work;
        take_nested(*this, work);
        while (!work.empty()) {
            Stmt cur = std::move(work.back());
            work.pop_back();
            if (has_nested(cur)) take_nested(cur, work);
        }
    } catch (...) {
    }
}

const char* property_kind_name(PropertyKind k) {
    switch (k) {
        case PropertyKind::Get: return "Get";
        case PropertyKind::Let: return "Let";
        case PropertyKind::Set: return "Set";
    }
    // Reached just for a value outside the three enumerators. The results are string literals, so
    // callers may keep the pointer and must not free it.
    return "Get";
}

void mark_in_parens(Expr& e) {
    std::visit(
        [](auto& k) {
            // Tested at compile time for each kind: one without the field is left unchanged, and a
            // new kind takes part by declaring it. The outermost node alone is marked, not its
            // operands.
            if constexpr (requires { k.in_parens; }) k.in_parens = true;
        },
        e.v);
}

}  // namespace parser::ast
