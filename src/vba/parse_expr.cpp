// The expression grammar: eleven precedence levels, loosest first, and the
// primaries. Object-model reads are handed to their form parsers at the first
// word.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vba/parser.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

// Runs f and reports how many levels below the current depth it reached, at least 1. With depth_
// at 3 and a peak of 5 inside f, height is 2. A failed f also passes through here, so peak_ is
// restored in that case too.
template <typename F>
Result<Expr> Parser::measured(F&& f, uint32_t& height) {
    uint32_t saved = peak_;
    // Starting again from the current depth keeps an operand parsed earlier, perhaps a deeper one,
    // out of this operand's height.
    peak_ = depth_;
    Result<Expr> r = f();
    height = peak_ > depth_ ? peak_ - depth_ : 1;
    // The outer peak comes back unless f went deeper, so an enclosing measured call still sees the
    // deepest point of its whole operand.
    peak_ = std::max(saved, peak_);
    return r;
}

// Folds operators of one level to the left. The right operand is read with the next tighter level,
// which leaves a further operator of this level to the loop: a - b - c becomes (a - b) - c. The
// match function just looks at the token, and advance then consumes it, so an operator must be a
// single token.
Result<Expr> Parser::fold_level(Expr left, uint32_t left_height, Result<Expr> (Parser::*next)(),
                                MatchOp match) {
    uint32_t base = depth_;
    uint32_t height = left_height;
    while (auto op = match(*this)) {
        advance();
        uint32_t right_height = 1;
        Expr right = VD_TRY(measured([&] { return (this->*next)(); }, right_height));
        // Each link of a chain puts everything to its left one level deeper.
        height = std::max(height, right_height) + 1;
        // The loop does not recurse, so depth_ stays the same while the tree grows to the left.
        // Leaves joined as a + b + c + d go from height 1 to 2, 3 and 4. Without this test a long
        // chain could build a tree deeper than the limit that nested parentheses have to obey.
        if (base + height > MAX_NESTING_DEPTH) {
            depth_failed_ = true;
            return depth_failure(Nest::Expr);
        }
        left = Expr(Expr::BinOp{*op, Box<Expr>(std::move(left)), Box<Expr>(std::move(right))});
    }
    // Publishes the height of the finished chain. An enclosing measured call would otherwise take
    // the chain for something as shallow as its operands.
    peak_ = std::max(peak_, base + height);
    return left;
}

// The shape shared by the binary levels: measure one operand of the tighter level, then fold as
// long as this level's operator follows. With no operator the operand is returned as it is,
// without a node around it.
Result<Expr> Parser::binary_level(Result<Expr> (Parser::*next)(), MatchOp match) {
    uint32_t h = 1;
    Expr left = VD_TRY(measured([&] { return (this->*next)(); }, h));
    return fold_level(std::move(left), h, next, match);
}

namespace {

// Operators written as words arrive as identifiers, so they are compared by text instead of by
// token kind.
std::optional<BinOp> word_op(const Parser& p, const char* word, BinOp op) {
    if (p.is_ident(word)) return op;
    return std::nullopt;
}
std::optional<BinOp> match_xor(const Parser& p) { return word_op(p, "xor", BinOp::Xor); }
std::optional<BinOp> match_or(const Parser& p) { return word_op(p, "or", BinOp::Or); }
std::optional<BinOp> match_and(const Parser& p) { return word_op(p, "and", BinOp::And); }
std::optional<BinOp> match_mod(const Parser& p) { return word_op(p, "mod", BinOp::Mod); }
// The six comparisons share one level and fold to the left, so a < b = c reads as (a < b) = c.
std::optional<BinOp> match_cmp(const Parser& p) {
    switch (p.cur().kind) {
        case TokKind::Eq: return BinOp::Eq;
        case TokKind::Ne: return BinOp::Ne;
        case TokKind::Lt: return BinOp::Lt;
        case TokKind::Le: return BinOp::Le;
        case TokKind::Gt: return BinOp::Gt;
        case TokKind::Ge: return BinOp::Ge;
        default: return std::nullopt;
    }
}
std::optional<BinOp> match_concat(const Parser& p) {
    if (p.at(TokKind::Amp)) return BinOp::Concat;
    return std::nullopt;
}
std::optional<BinOp> match_additive(const Parser& p) {
    if (p.at(TokKind::Plus)) return BinOp::Add;
    if (p.at(TokKind::Minus)) return BinOp::Sub;
    return std::nullopt;
}
std::optional<BinOp> match_intdiv(const Parser& p) {
    if (p.at(TokKind::Backslash)) return BinOp::IntDiv;
    return std::nullopt;
}
std::optional<BinOp> match_term(const Parser& p) {
    if (p.at(TokKind::Star)) return BinOp::Mul;
    if (p.at(TokKind::Slash)) return BinOp::Div;
    return std::nullopt;
}
std::optional<BinOp> match_pow(const Parser& p) {
    if (p.at(TokKind::Caret)) return BinOp::Pow;
    return std::nullopt;
}

// Builds the pseudo-calls whose names begin with two underscores. A VBA name has to begin with a
// letter, so they cannot collide with a procedure of the module.
Expr call(std::string name, ExprList args = {}) {
    return Expr(Expr::Call{std::move(name), std::move(args)});
}

}  // namespace

Result<Expr> Parser::parse_expr() { return binary_level(&Parser::parse_or, match_xor); }
Result<Expr> Parser::parse_or() { return binary_level(&Parser::parse_and, match_or); }
Result<Expr> Parser::parse_and() { return binary_level(&Parser::parse_not_level, match_and); }

// Not is looser than the comparisons, so Not a = b negates the whole of a = b. The operand is read
// by this same method, which admits Not Not a, and every such step enters a nesting level because
// it is a real recursion.
Result<Expr> Parser::parse_not_level() {
    if (is_ident("not")) {
        advance();
        VD_CHECK(enter(Nest::Expr));
        DepthGuard g{*this};
        Expr operand = VD_TRY(parse_not_level());
        return Expr(Expr::Not{Box<Expr>(std::move(operand))});
    }
    uint32_t h = 1;
    Expr left = VD_TRY(measured([&] { return parse_concat(); }, h));
    // A bare variable keeps just its name in IsNothing. Other operands, such as a call, go into
    // the general form below with the whole expression as the argument.
    if (auto* var = left.as<Expr::Var>(); var && is_ident("is") && is_ident_at(1, "nothing")) {
        advance();
        advance();
        left = Expr(Expr::IsNothing{std::move(var->name)});
    } else if (is_ident("is") && is_ident_at(1, "nothing")) {
        // Intersect(...) Is Nothing, d(k) Is Nothing: the object the expression names.
        advance();
        advance();
        ExprList args;
        args.push_back(std::move(left));
        left = call("__is_nothing", std::move(args));
    } else if (is_ident("is") || is_ident("like")) {
        // a Is b: whether both name the same object. a Like b is kept as a
        // call that refuses itself where it runs, so the rest of the module
        // still runs.
        const char* pseudo = is_ident("is") ? "__is" : "__like";
        advance();
        uint32_t rh = 1;
        Expr right = VD_TRY(measured([&] { return parse_concat(); }, rh));
        // Counts the call as one link above its deeper operand, as fold_level does for a binary
        // operator.
        h = std::max(h, rh) + 1;
        ExprList args;
        args.push_back(std::move(left));
        args.push_back(std::move(right));
        left = call(pseudo, std::move(args));
    }
    // The result of Is or Like can itself be compared: a Is b = c reads as (a Is b) = c.
    return fold_level(std::move(left), h, &Parser::parse_concat, match_cmp);
}

Result<Expr> Parser::parse_concat() { return binary_level(&Parser::parse_additive, match_concat); }
Result<Expr> Parser::parse_additive() { return binary_level(&Parser::parse_modop, match_additive); }
Result<Expr> Parser::parse_modop() { return binary_level(&Parser::parse_intdiv, match_mod); }
Result<Expr> Parser::parse_intdiv() { return binary_level(&Parser::parse_term, match_intdiv); }
Result<Expr> Parser::parse_term() { return binary_level(&Parser::parse_unary, match_term); }

// A leading minus is looser than ^ and tighter than *. So -2 ^ 2 is -(2 ^ 2) = -4, while -a * b is
// (-a) * b, since parse_term reads its operands through this method.
Result<Expr> Parser::parse_unary() {
    if (at(TokKind::Minus)) {
        advance();
        VD_CHECK(enter(Nest::Expr));
        DepthGuard g{*this};
        Expr operand = VD_TRY(parse_unary());
        return Expr(Expr::Neg{Box<Expr>(std::move(operand))});
    }
    return binary_level(&Parser::parse_pow_operand, match_pow);
}

// Allows a minus after ^, as in 2 ^ -1. It covers the next operand alone, so 2 ^ -1 ^ 2 folds to
// (2 ^ -1) ^ 2 = 0.25. A minus in front of the whole power never arrives here, because parse_unary
// has taken it.
Result<Expr> Parser::parse_pow_operand() {
    if (at(TokKind::Minus)) {
        advance();
        VD_CHECK(enter(Nest::Expr));
        DepthGuard g{*this};
        Expr operand = VD_TRY(parse_pow_operand());
        return Expr(Expr::Neg{Box<Expr>(std::move(operand))});
    }
    return parse_primary();
}

Result<Expr> Parser::parse_primary() {
    if (application_member_ahead()) advance();
    const Tok& t = cur();
    switch (t.kind) {
        case TokKind::Int: {
            int64_t v = advance().i;
            note_leaf();
            return Expr(Expr::Int{v});
        }
        case TokKind::Float: {
            double v = advance().f;
            note_leaf();
            return Expr(Expr::Float{v});
        }
        case TokKind::Str: {
            std::string v = advance().text;
            note_leaf();
            return Expr(Expr::Str{std::move(v)});
        }
        case TokKind::Date: {
            const double v = advance().f;
            note_leaf();
            // A literal without a time part stays a Date with a whole day number. One with a
            // fraction becomes a Float so that the time is kept: 45000.0 gives Date 45000, and
            // 45000.5 gives Float 45000.5.
            if (v == std::floor(v)) return Expr(Expr::Date{static_cast<int64_t>(v)});
            return Expr(Expr::Float{v});
        }
        case TokKind::LParen: {
            advance();
            VD_CHECK(enter(Nest::Expr));
            DepthGuard g{*this};
            Expr inner = VD_TRY(parse_expr());
            VD_CHECK(expect_tok(TokKind::RParen));
            // Parentheses get no node of their own. The mark on the inner expression is what
            // remains of them in the tree.
            mark_in_parens(inner);
            return inner;
        }
        case TokKind::Dot: {
            VD_CHECK(enter(Nest::Expr));
            DepthGuard g{*this};
            Expr e = VD_TRY(parse_with_relative());
            note_leaf();
            return e;
        }
        case TokKind::Ident: {
            // Only forms that read further tokens nest; a bare name is a leaf.
            if (at_k(1, TokKind::LParen) || at_k(1, TokKind::Dot)) {
                VD_CHECK(enter(Nest::Expr));
                DepthGuard g{*this};
                Expr e = VD_TRY(parse_identifier_primary());
                note_leaf();
                return e;
            }
            Expr e = VD_TRY(parse_identifier_primary());
            note_leaf();
            return e;
        }
        default:
            return failf("unexpected token in expression: {}", render(t));
    }
}

Result<Expr> Parser::parse_with_relative() {
    advance();  // the leading dot
    // .Item(k) alone; .Item(r, c) and names read as any member below.
    if (is_ident("item") && at_k(1, TokKind::LParen) && one_argument_at(1)) {
        // Remembers where item stands. If more follows the closing parenthesis, the key parsed
        // below is dropped and the chain parser reads again from this token.
        const size_t from = token_index();
        advance();
        advance();
        Expr key = VD_TRY(parse_expr());
        VD_CHECK(expect_tok(TokKind::RParen));
        // .Item(1).Value, .Item(1)(2): a chain from the item.
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
            return parse_member_chain_expr(std::nullopt, from, false);
        }
        return Expr(Expr::ItemAccess{std::nullopt, Box<Expr>(std::move(key))});
    }
    if (at(TokKind::Ident) && at_k(1, TokKind::LParen)) {
        const size_t from = token_index();
        // .Address(RowAbsolute:=False): named arguments make a chain.
        if (named_args_ahead(2)) return parse_member_chain_expr(std::nullopt, from, false);
        std::string name = advance().text;
        advance();
        ExprList args = VD_TRY(parse_arg_list());
        VD_CHECK(expect_tok(TokKind::RParen));
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
            return parse_member_chain_expr(std::nullopt, from, false);
        }
        return Expr(Expr::MemberCall{std::nullopt, std::move(name), std::move(args)});
    }
    const size_t from = token_index();
    std::vector<std::string> path;
    path.push_back(VD_TRY(consume_ident()));
    // The dot is consumed only if a name follows it. .Font.Bold gives the path "font", "bold" in
    // one WithField.
    while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
        advance();
        path.push_back(advance().text);
    }
    // .Cells.Find("x").Row: a member with arguments further on makes a chain.
    if (at(TokKind::LParen) && path.size() > 1) return parse_member_chain_expr(std::nullopt, from, false);
    return Expr(Expr::WithField{std::move(path)});
}

Result<Expr> Parser::parse_identifier_primary() {
    skip_application_range_set();
    const std::string w = cur().text;
    bool dot1 = at_k(1, TokKind::Dot);
    // A variable named like a word of the object model (Dim rows) is the variable.
    if (names_variable(w)) return parse_name_primary();
    // Err has nodes for these five members. Err alone or with another member falls through to the
    // general name rule at the end.
    if (w == "err" && (is_ident_at(2, "number") || is_ident_at(2, "description") ||
                       is_ident_at(2, "source") || is_ident_at(2, "helpfile") ||
                       is_ident_at(2, "helpcontext"))) {
        advance();
        VD_CHECK(expect_tok(TokKind::Dot));
        std::string m = advance().text;
        if (m == "number") return Expr(Expr::ErrNumber{});
        if (m == "description") return Expr(Expr::ErrDescription{});
        if (m == "source") return Expr(Expr::ErrSource{});
        if (m == "helpfile") return Expr(Expr::ErrHelpFile{});
        return Expr(Expr::ErrHelpContext{});
    }
    if (w == "true" || w == "false") {
        advance();
        return Expr(Expr::Bool{w == "true"});
    }
    if (w == "rows" || w == "columns") {
        // Rows.Count has its kind; Rows(2).Hidden, Columns("B:C").Address walk a chain.
        if (!(dot1 && is_ident_at(2, "count") && !at_k(3, TokKind::Dot) && !at_k(3, TokKind::LParen))) {
            // The chain starts at the word itself with the active sheet as its base, so
            // Rows(2).Hidden is read as if ActiveSheet. stood in front of it.
            return parse_member_chain_expr(Expr(Expr::ActiveSheet{}), token_index(), false);
        }
        if (w == "rows") return parse_rows_cols_count("rows", Expr(Expr::RowsCount{}));
        return parse_rows_cols_count("columns", Expr(Expr::ColumnsCount{}));
    }
    if (w == "cells") return parse_cells_expr();
    if (w == "range") return parse_range_expr();
    // The application's collections alone are names, as Application is: the
    // objects CallByName is given (CallByName Workbooks, "Open", VbMethod).
    const bool alone = !dot1 && !at_k(1, TokKind::LParen);
    if (alone && (w == "sheets" || w == "worksheets" || w == "workbooks" || w == "worksheetfunction")) {
        return Expr(Expr::Var{advance().text});
    }
    if (w == "sheets" || w == "worksheets") {
        if (dot1 && is_ident_at(2, "count")) {
            advance();
            advance();
            advance();
            eat_empty_parens();
            return call("__worksheets_count");
        }
        return parse_sheet_cell_read();
    }
    if (w == "workbooks") return parse_workbook_qualified_read();
    // Application alone is a name (the object CallByName is given).
    if (w == "application" && dot1) return parse_application_wsf_expr();
    if (w == "worksheetfunction") return parse_wsf_expr();
    if (w == "activesheet" && dot1) {
        // The test admits three members, so the name built below is one of __worksheet_name,
        // __worksheet_index and __worksheet_visible, with the active sheet as its argument.
        if (is_ident_at(2, "name") || is_ident_at(2, "index") || is_ident_at(2, "visible")) {
            advance();
            advance();
            std::string m = advance().text;
            eat_empty_parens();
            ExprList args;
            args.push_back(Expr(Expr::ActiveSheet{}));
            return call(fmt::format("__worksheet_{}", m), std::move(args));
        }
        // Steps over activesheet and leaves the dot, because parse_sheet_property_read expects to
        // start there. The call for c.Range(...) in parse_name_primary hands over at the dot as
        // well.
        advance();
        return parse_sheet_property_read(Expr(Expr::ActiveSheet{}));
    }
    if ((w == "thisworkbook" || w == "activeworkbook") && dot1) {
        if (is_ident_at(2, "name")) {
            advance();
            advance();
            advance();
            eat_empty_parens();
            return call("__workbook_name");
        }
        if ((is_ident_at(2, "worksheets") || is_ident_at(2, "sheets")) && at_k(3, TokKind::Dot) &&
            is_ident_at(4, "count")) {
            // Five tokens make up ThisWorkbook.Worksheets.Count: three words and two dots. The
            // look-ahead above has checked the last four of them.
            for (int i = 0; i < 5; ++i) advance();
            eat_empty_parens();
            return call("__worksheets_count");
        }
        // The workbook and its dot are consumed first, so the sheet read starts at the same word
        // as an unqualified Worksheets(...). Other workbook members are left to
        // parse_name_primary.
        if (is_ident_at(2, "worksheets") || is_ident_at(2, "sheets")) {
            advance();
            VD_CHECK(expect_tok(TokKind::Dot));
            return parse_sheet_cell_read();
        }
    }

    // New C in an expression (d.Add k, New Collection): refused where it runs.
    if (w == "new" && at_k(1, TokKind::Ident) && !at_k(2, TokKind::LParen)) {
        advance();
        std::string type = advance().text;
        // Joins a qualified class name into one text, so New Scripting.Dictionary passes
        // "scripting.dictionary" as the single string argument.
        while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            type += "." + advance().text;
        }
        ExprList args;
        args.push_back(Expr(Expr::Str{std::move(type)}));
        return call("__new", std::move(args));
    }

    return parse_name_primary();
}

// A name, its arguments and its members, whatever the name (the general
// identifier rule).
Result<Expr> Parser::parse_name_primary() {
    // The index of the name is kept because the source text of a call outside the workbook is
    // taken from here on.
    const size_t first = token_index();
    std::string name = advance().text;
    if (at(TokKind::LParen)) {
        advance();
        CallArgs written_args = VD_TRY(parse_call_args());
        ExprList args = std::move(written_args.args);
        std::vector<std::string> arg_names = std::move(written_args.names);
        VD_CHECK(expect_tok(TokKind::RParen));
        // The call as the base of what follows it, its arguments' names kept.
        auto base_call = [&] {
            Expr::Call c{std::move(name), std::move(args)};
            c.arg_names = std::move(arg_names);
            return Expr(std::move(c));
        };
        // Union and Intersect go to a chain even for a single plain member, where another call
        // would become a CallMember.
        if ((name == "union" || name == "intersect") && at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            return parse_member_chain_expr(base_call(), token_index(), true);
        }
        // F(x:=1).Value: a chain from the call.
        if (!arg_names.empty() && (at(TokKind::Dot) || at(TokKind::LParen))) {
            const size_t at_member = token_index();
            if (at(TokKind::LParen)) return parse_index_suffix(base_call());
            return parse_member_chain_expr(base_call(), at_member, true);
        }
        if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            const size_t dot = token_index();
            // col(1).Scaled(k:=2): the member's names, read by a chain.
            if (at_k(2, TokKind::LParen) && named_args_ahead(3)) {
                return parse_member_chain_expr(Expr(Expr::Call{std::move(name), std::move(args)}), dot, true);
            }
            advance();
            std::string member = advance().text;
            Expr::CallMember cm{std::move(name), std::move(args), std::move(member)};
            // col(1).Total(), col(1).Scaled(2): the member's own arguments.
            const bool member_parens = at(TokKind::LParen);
            if (member_parens) {
                advance();
                cm.member_args = VD_TRY(parse_arg_list());
                VD_CHECK(expect_tok(TokKind::RParen));
            }
            // c(1).Offset(1, 0).Value, d("k").Item("j")(2): a chain from the
            // object name(...) gives.
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (member_parens && at(TokKind::LParen))) {
                return parse_member_chain_expr(Expr(Expr::Call{std::move(cm.name), std::move(cm.args)}), dot, true);
            }
            return Expr(std::move(cm));
        }
        // Environ(...), Shell(...), a Declare'd procedure: kept as written for the refusal.
        std::string written = written_if_refusable_call(name, first);
        if (!arg_names.empty()) {
            Expr::Call c{std::move(name), std::move(args), std::move(written)};
            c.arg_names = std::move(arg_names);
            return Expr(std::move(c));
        }
        if (at(TokKind::LParen)) {
            // Split(s, " ")(1) indexes a value; d("k")("j").Count goes on to a
            // member, a chain from the object d("k") gives.
            const size_t paren = token_index();
            // A copy is needed because the next line moves args into the indexed form. If a member
            // follows, that form is dropped: d("k")("j").Count restarts at paren with the base
            // d("k") and the steps ("j") and .Count.
            ExprList base_args = args;
            Expr indexed = VD_TRY(parse_index_suffix(Expr(Expr::Call{name, std::move(args), std::move(written)})));
            if (!(at(TokKind::Dot) && at_k(1, TokKind::Ident))) return indexed;
            return parse_member_chain_expr(Expr(Expr::Call{std::move(name), std::move(base_args)}), paren, true);
        }
        return Expr(Expr::Call{std::move(name), std::move(args), std::move(written)});
    }
    if (at(TokKind::Dot)) {
        // c.Item(RowIndex:=2, ColumnIndex:=1): names make a chain.
        if (is_ident_at(1, "item") && at_k(2, TokKind::LParen) && named_args_ahead(3)) {
            return parse_member_chain_expr(Expr(Expr::SheetVar{std::move(name)}), token_index() + 1, false);
        }
        if (is_ident_at(1, "item") && at_k(2, TokKind::LParen)) {
            advance();
            advance();
            advance();
            // Two tokens back from the first argument is the word item. With the dot at 4, item at
            // 5 and the parenthesis at 6, the parser now stands at 7, and 7 - 2 = 5.
            const size_t item_at = token_index() - 2;
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            // c.Item(1).Qty, d.Item("k")(2): a chain from the item.
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
                return parse_member_chain_expr(Expr(Expr::SheetVar{std::move(name)}), item_at, false);
            }
            // One argument makes a keyed ItemAccess. None, or two as in c.Item(2, 1), keep the
            // form of a member call.
            if (args.size() == 1) {
                return Expr(Expr::ItemAccess{std::move(name), Box<Expr>(std::move(args[0]))});
            }
            return Expr(Expr::MemberCall{std::move(name), "item", std::move(args)});
        }
        if ((is_ident_at(1, "range") || is_ident_at(1, "cells")) && at_k(2, TokKind::LParen)) {
            return parse_sheet_property_read(Expr(Expr::SheetVar{std::move(name)}));
        }
        if ((is_ident_at(1, "worksheets") || is_ident_at(1, "sheets")) && at_k(2, TokKind::LParen)) {
            advance();
            return parse_sheet_cell_read();
        }
        if (at_k(1, TokKind::Ident) && at_k(2, TokKind::LParen)) {
            advance();
            const size_t from = token_index();
            // r.Address(ColumnAbsolute:=False): named arguments make a chain.
            if (named_args_ahead(2)) return parse_member_chain_expr(Expr(Expr::SheetVar{std::move(name)}), from, false);
            std::string member = advance().text;
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            // r.Offset(1, 0).Value, r.Resize(3)(2): walked as a chain.
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
                return parse_member_chain_expr(Expr(Expr::SheetVar{std::move(name)}), from, false);
            }
            return Expr(Expr::MemberCall{std::move(name), std::move(member), std::move(args)});
        }
        advance();
        // Kept for the case that a member further on has arguments: ws.UsedRange.Rows(3) restarts
        // here, so that UsedRange becomes the first step of the chain.
        const size_t member_tok = token_index();
        std::vector<std::string> members;
        members.push_back(VD_TRY(consume_ident()));
        while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            members.push_back(advance().text);
        }
        // ws.UsedRange.Rows(3).Value: a member with arguments makes a chain.
        if (at(TokKind::LParen)) {
            return parse_member_chain_expr(Expr(Expr::SheetVar{std::move(name)}), member_tok, false);
        }
        // ws.Name gives a Field and a longer path such as r.Font.Bold a FieldChain. The base is
        // the plain variable name in both.
        if (members.size() == 1) return Expr(Expr::Field{std::move(name), std::move(members[0])});
        return Expr(Expr::FieldChain{std::move(name), std::move(members)});
    }
    // A Declare'd function without parentheses is still a call of outside code.
    if (declared_.count(name)) {
        std::string written = written_since(first);
        return Expr(Expr::Call{std::move(name), {}, std::move(written)});
    }
    return Expr(Expr::Var{std::move(name)});
}

// Wraps base once for each pair of parentheses that follows. With (2)(3) after f(1), the result is
// an Index by 3 around an Index by 2 around f(1). Without a parenthesis the base comes back
// unchanged.
Result<Expr> Parser::parse_index_suffix(Expr base) {
    // Each index wraps the result one level deeper.
    uint32_t entered = 0;
    // The levels must stay entered until the method returns, and a guard inside the loop would
    // give them back on each pass. The destructor also runs on a failure midway, and it leaves
    // exactly as many levels as were entered.
    struct Release {
        Parser& p;
        uint32_t& n;
        ~Release() {
            while (n) {
                p.leave();
                --n;
            }
        }
    } release{*this, entered};
    while (at(TokKind::LParen)) {
        VD_CHECK(enter(Nest::Expr));
        ++entered;
        advance();
        ExprList args = VD_TRY(parse_arg_list());
        VD_CHECK(expect_tok(TokKind::RParen));
        base = Expr(Expr::Index{Box<Expr>(std::move(base)), std::move(args)});
    }
    return base;
}

// Tells whether the argument list needs more than parse_arg_list can read. True for a name with :=
// and also for an omitted argument, as in (, 2), (1, , 2) or (1, ). Names inside a nested call do
// not count: (g(x:=1)) gives false.
bool Parser::named_args_ahead(size_t k) const {
    // From the token after an opening parenthesis to the one that closes it.
    TokKind prev = TokKind::LParen;
    for (size_t depth = 1;; ++k) {
        const TokKind t = peek(k).kind;
        switch (t) {
            case TokKind::LParen: ++depth; break;
            case TokKind::RParen:
                // A comma directly before the closing parenthesis means that the last argument was
                // left out.
                if (--depth == 0) return prev == TokKind::Comma;
                break;
            case TokKind::ColonEq:
                if (depth == 1) return true;
                break;
            case TokKind::Comma:
                if (depth == 1 && (prev == TokKind::LParen || prev == TokKind::Comma)) return true;
                break;
            case TokKind::Newline:
            // The list was not closed on this line. Ending here also keeps the scan from running
            // past the tokens.
            case TokKind::Eof: return false;
            default: break;
        }
        prev = t;
    }
}

// Index k must be the opening parenthesis, which is not checked. The result is the index after its
// partner: for f(a(b)).x with k = 1 the closing parenthesis is token 6 and the result 7, the dot.
// An unclosed list gives the index of the newline or end.
size_t Parser::after_parens_at(size_t k) const {
    ++k;
    for (int depth = 1; depth > 0 && !at_k(k, TokKind::Newline) && !at_k(k, TokKind::Eof); ++k) {
        if (at_k(k, TokKind::LParen)) ++depth;
        if (at_k(k, TokKind::RParen)) --depth;
    }
    return k;
}

// Looks ahead without consuming anything. A comma at the outer depth means several arguments, so
// (r, c) gives false and (f(a, b)) true. An empty pair, a named argument and an unclosed list give
// false as well.
bool Parser::one_argument_at(size_t k0) const {
    if (!at_k(k0, TokKind::LParen) || at_k(k0 + 1, TokKind::RParen)) return false;
    for (size_t k = k0 + 1, depth = 1;; ++k) {
        switch (peek(k).kind) {
            case TokKind::LParen: ++depth; break;
            case TokKind::RParen:
                if (--depth == 0) return true;
                break;
            case TokKind::Comma:
            case TokKind::ColonEq:
                if (depth == 1) return false;
                break;
            case TokKind::Newline:
            case TokKind::Eof: return false;
            default: break;
        }
    }
}

// Reads up to the closing parenthesis and leaves it for the caller to check. An expression is
// required after every comma, so (1, ) fails in parse_primary, and callers look ahead with
// named_args_ahead where such a list should be read as a chain.
Result<ExprList> Parser::parse_arg_list() {
    ExprList args;
    if (at(TokKind::RParen)) return args;
    args.push_back(VD_TRY(parse_expr()));
    while (at(TokKind::Comma)) {
        advance();
        args.push_back(VD_TRY(parse_expr()));
    }
    return args;
}

}  // namespace parser
