// Member chains on ranges, sheets and the workbook: Range("A1").Offset(1,
// 0).Resize(3, 2).Value = v, ws.UsedRange.ClearContents, x = .Rows(2).Value.
// The forms the parser lowers to kinds of their own stay theirs; every other
// chain is kept whole, member by member, and the interpreter walks it.
#include <fmt/format.h>

#include "vba/effects.h"
#include "vba/parser.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

// Arguments up to the closing parenthesis, or without parentheses up to the
// statement end; `name:=value` keeps its name beside the value. Sheets.Add's
// Before and After (the first two by position) name sheets.
Status Parser::parse_step_args(MemberStep& step, bool in_parens, bool sheets_add) {
    auto done = [&] { return in_parens ? at(TokKind::RParen) : at_stmt_end(); };
    while (!done()) {
        // A position left empty: Offset(, 3).
        if (at(TokKind::Comma)) {
            step.args.push_back(Expr(Expr::Var{"empty"}));
            step.arg_names.emplace_back(OMITTED_ARG);
            advance();
            if (done()) {
                step.args.push_back(Expr(Expr::Var{"empty"}));
                step.arg_names.emplace_back(OMITTED_ARG);
            }
            continue;
        }
        std::string name;
        if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
            name = advance().text;
            advance();
        }
        const bool sheet = sheets_add && (name.empty() ? step.args.size() < 2 : (name == "before" || name == "after"));
        step.args.push_back(sheet ? VD_TRY(parse_sheet_ref_arg()) : VD_TRY(parse_expr()));
        step.arg_names.push_back(std::move(name));
        if (!at(TokKind::Comma)) break;
        advance();
    }
    if (in_parens) VD_CHECK(expect_tok(TokKind::RParen));
    return {};
}

Result<std::vector<MemberStep>> Parser::parse_member_steps(bool leading_dot) {
    std::vector<MemberStep> steps;
    bool first = true;
    // `(args)` straight after a member written with parentheses, or after a
    // base that ends in them (a chain from a call, leading_dot), is the
    // default member of the object it gives: c(1)(2), Range("A1:B2")(3).
    bool indexable = leading_dot;
    while (true) {
        if (indexable && at(TokKind::LParen)) {
            MemberStep step;
            step.name = "item";
            step.parens = true;
            step.implicit = true;
            advance();
            VD_CHECK(parse_step_args(step, true));
            steps.push_back(std::move(step));
            first = false;
            continue;
        }
        if (!first || leading_dot) {
            if (!(at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (!first && argument_dot())) break;
            advance();
        }
        first = false;
        MemberStep step;
        step.name = VD_TRY(consume_ident());
        if (at(TokKind::LParen)) {
            advance();
            step.parens = true;
            VD_CHECK(parse_step_args(step, true));
        }
        indexable = step.parens;
        steps.push_back(std::move(step));
    }
    return steps;
}

namespace {

std::vector<std::string> step_names(const std::vector<MemberStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.name);
    return out;
}

}  // namespace

Result<Stmt> Parser::parse_member_chain_stmt(std::optional<Expr> base, size_t from, bool leading_dot) {
    pos_ = from;
    std::vector<MemberStep> steps = VD_TRY(parse_member_steps(leading_dot));
    if (steps.empty()) return failf("expected identifier, got {}", render(cur()));
    std::optional<Expr> value;
    if (at(TokKind::Eq)) {
        advance();
        value = VD_TRY(parse_expr());
    } else if (!at_stmt_end()) {
        // A method's arguments without parentheses: r.Resize(2).Copy Destination:=x.
        if (steps.back().parens) return failf("expected end of statement, got {}", render(cur()));
        VD_CHECK(parse_step_args(steps.back(), false));
    }
    const std::vector<std::string> names = step_names(steps);
    if (check::any_refused_member(names)) return judged_skip(fmt::format("{} is refused", names.back()), names, stmt_first_);
    return Stmt(Stmt::MemberChain{std::move(base), std::move(steps), std::move(value)});
}

Result<Expr> Parser::parse_member_chain_expr(std::optional<Expr> base, size_t from, bool leading_dot) {
    pos_ = from;
    std::vector<MemberStep> steps = VD_TRY(parse_member_steps(leading_dot));
    if (steps.empty()) return failf("expected identifier, got {}", render(cur()));
    // A property read may carry an empty argument list (`.Value()`); it reads
    // the same as without one.
    if (steps.back().parens && steps.back().args.empty()) steps.back().parens = false;
    Expr::MemberChain chain;
    if (base) chain.base = Box<Expr>(std::move(*base));
    chain.steps = std::move(steps);
    return Expr(std::move(chain));
}

}  // namespace parser
