// Member chains on ranges, sheets and the workbook: Range("A1").Offset(1,
// 0).Resize(3, 2).Value = v, ws.UsedRange.ClearContents, x = .Rows(2).Value.
// The forms the parser lowers to kinds of their own stay theirs; every other
// chain is kept whole, member by member, and the interpreter walks it.
#include <algorithm>

#include <fmt/format.h>

#include "vba/effects.h"
#include "vba/parser.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

Result<Expr> Parser::arg_value(size_t, const std::string&) { return parse_expr(); }

// Sheets.Add's Before and After (the first two by position) name sheets.
Result<Expr> Parser::sheets_add_value(size_t position, const std::string& name) {
    if (name.empty() ? position < 2 : (name == "before" || name == "after")) return parse_sheet_ref_arg();
    return parse_expr();
}

Result<Parser::CallArgs> Parser::parse_call_arguments(bool in_parens, ArgValue value) {
    // Inside a single-line If an Else ends the statement too.
    auto done = [&] { return in_parens ? at(TokKind::RParen) : at_stmt_end() || is_ident("else"); };
    CallArgs out;
    if (done()) return out;
    while (true) {
        const bool named = at(TokKind::Ident) && at_k(1, TokKind::ColonEq);
        if (!named && !out.names.empty()) {
            return fail("a positional argument follows a named one (VBA: Expected: named parameter)");
        }
        if (named) {
            std::string name = advance().text;
            advance();
            if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) {
                return failf("Named argument already specified: {}", name);
            }
            out.args.push_back(VD_TRY((this->*value)(out.args.size(), name)));
            out.names.resize(out.args.size() - 1);
            out.names.push_back(std::move(name));
        } else if (at(TokKind::Comma) || done()) {
            out.args.push_back(Expr(Expr::Omitted{}));
        } else {
            out.args.push_back(VD_TRY((this->*value)(out.args.size(), std::string())));
        }
        if (!at(TokKind::Comma)) return out;
        advance();
    }
}

// Arguments up to the closing parenthesis, or without parentheses up to the
// statement end; `name:=value` keeps its name beside the value, and a
// position left empty (Offset(, 3)) reads as Empty, named OMITTED_ARG.
Status Parser::parse_step_args(MemberStep& step, bool in_parens, bool sheets_add) {
    CallArgs a = VD_TRY(parse_call_arguments(in_parens, sheets_add ? &Parser::sheets_add_value : &Parser::arg_value));
    a.names.resize(a.args.size());
    for (size_t i = 0; i < a.args.size(); ++i) {
        if (a.args[i].as<Expr::Omitted>()) {
            a.args[i] = Expr(Expr::Var{"empty"});
            a.names[i] = OMITTED_ARG;
        }
    }
    step.args = std::move(a.args);
    step.arg_names = std::move(a.names);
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
