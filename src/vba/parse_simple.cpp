// Statements that are not blocks: dispatch on the first word, statements that
// start with an ordinary name, Call, and method-call arguments.
#include <fmt/format.h>

#include "vba/effects.h"
#include "vba/parser.h"
#include "vba/refusals.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

std::string join_path(const std::vector<std::string>& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out.push_back('.');
        out += path[i];
    }
    return out;
}

}  // namespace

bool Parser::is_refused_call(const std::string& name) const {
    return check::is_refused_statement(name) || declared_.count(name) != 0;
}

std::string Parser::written_if_refusable_call(const std::string& name, size_t first_tok) const {
    return is_refused_call(name) || name == "callbyname" ? written_since(first_tok) : std::string();
}

std::string Parser::written_if_refused_member(const std::string& member, size_t first_tok) const {
    return check::is_refused_member(member) ? written_since(first_tok) : std::string();
}

std::string Parser::written_if_refused(const std::string& object, const std::string& member, size_t first_tok) const {
    return is_refused_call(object) ? written_since(first_tok) : written_if_refused_member(member, first_tok);
}

std::vector<std::string> Parser::rest_of_member_path() {
    std::vector<std::string> out;
    while (!at_stmt_end()) {
        if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            out.push_back(advance().text);
        } else {
            advance();
        }
    }
    return out;
}

Stmt Parser::judged_skip(std::string text, std::vector<std::string> path, size_t first_tok) {
    Stmt::Skipped s{std::move(text)};
    switch (check::judge_members(path)) {
        case check::Verdict::Refused:
            s.kind = SkipKind::Refused;
            s.written = written_since(first_tok);
            break;
        case check::Verdict::Harmless:
        case check::Verdict::Read: s.kind = SkipKind::Harmless; break;
        case check::Verdict::Unsupported: s.kind = SkipKind::Unsupported; break;
    }
    return Stmt(std::move(s));
}

Stmt Parser::target_skip(std::string text, std::optional<std::string> object, std::vector<std::string> path,
                         size_t first_tok, std::optional<MemberStep> call) {
    Stmt::Skipped s{std::move(text)};
    s.call = std::move(call);
    s.kind = SkipKind::ByTarget;
    if (check::is_refused_path(object, path)) {
        s.written = written_since(first_tok);
    }
    s.object = std::move(object);
    s.members = std::move(path);
    return Stmt(std::move(s));
}

Result<std::optional<MemberStep>> Parser::path_call_args(const std::string& last) {
    // Inside a single-line If, an Else ends the statement as well.
    auto at_end = [&] { return at_stmt_end() || is_ident("else"); };
    MemberStep step{last, {}, {}, false};
    if (at_end()) return std::optional(std::move(step));
    // A member with arguments (.Item(1)) makes a chain, parsed elsewhere.
    if (at(TokKind::Dot)) return std::optional<MemberStep>();
    const size_t save = pos_;
    const uint32_t saved_peak = peak_;
    Status st = parse_step_args(step, false);
    peak_ = saved_peak;
    if (!st.ok() && depth_failed_) return std::move(st).failure();
    if (st.ok() && at_end()) return std::optional(std::move(step));
    pos_ = save;
    return std::optional<MemberStep>();
}

Result<Stmt> Parser::parse_simple_stmt_no_eol() {
    if (!at(TokKind::Ident)) return failf("unexpected token starting statement: {}", render(cur()));
    mark_statement_start();
    return parse_simple_stmt_body();
}

Result<Stmt> Parser::parse_simple_stmt_body() {
    if (!at(TokKind::Ident)) return failf("unexpected token starting statement: {}", render(cur()));
    // `Let` is only a marker in front of an assignment: drop it and read the rest.
    while (is_ident("let") && at_k(1, TokKind::Ident)) advance();
    if (at_k(1, TokKind::Eq)) return parse_ident_stmt();
    skip_application_range_set();
    const std::string w = cur().text;
    // A variable named like a word of the object model (Dim rows) is the variable.
    if (names_variable(w)) return parse_ident_stmt();
    if (w == "on" && is_ident_at(1, "error")) return parse_on_error();
    if (w == "set") return parse_set();
    if (w == "dim") return parse_dim();
    if (w == "err" && (is_ident_at(2, "clear") || is_ident_at(2, "raise"))) return parse_err_stmt();
    if (w == "exit") return parse_exit();
    if (w == "goto") {
        advance();
        std::string label = VD_TRY(consume_ident());
        return Stmt(Stmt::GoTo{std::move(label)});
    }
    if (w == "call") return parse_call_stmt();
    if (w == "rows" || w == "columns") return parse_rows_cols_stmt();
    if (w == "redim") return parse_redim();
    if (w == "erase") return parse_erase();
    if (w == "const") return parse_const();
    if (w == "range") return parse_range_stmt();
    if (w == "cells") return parse_cell_write_stmt();
    if (w == "debug") {
        // Debug.Print Names.Add(...).Name: the Add is refused wherever it stands.
        bool names_add = false;
        for (; !at_stmt_end(); advance()) {
            names_add = names_add || (is_ident("names") && at_k(1, TokKind::Dot) && is_ident_at(2, "add"));
        }
        if (names_add) return Stmt(Stmt::Skipped{std::string(check::NAMES_ADD_REFUSAL), std::nullopt, SkipKind::Unsupported});
        return Stmt(Stmt::Skipped{"Debug.Print/Debug.Assert has no effect (no-op)", {}});
    }
    if (w == "resume") {
        advance();
        if (is_ident("next")) {
            advance();
            return Stmt(Stmt::Resume{true});
        }
        if (at(TokKind::Int) && cur().i == 0) advance();  // Resume 0 is Resume
        else if (at(TokKind::Ident)) return Stmt(Stmt::Resume{false, advance().text});
        else if (!at_stmt_end()) return fail("Resume to a line number is not supported");
        return Stmt(Stmt::Resume{false});
    }
    if (w == "msgbox") return parse_msgbox();
    if (w == "sheets" || w == "worksheets") return parse_sheets_stmt();
    // Static a, b As Long: declared as Dim declares, kept from one call to the next.
    if (w == "static" && !is_ident_at(1, "dim") && !is_ident_at(1, "const")) return parse_dim(true);
    if (w == "public" || w == "static" || w == "friend" || w == "private") {
        advance();
        if (is_ident("dim")) return parse_dim();
        if (is_ident("const")) return parse_const();
        // Private x As Long: the names it declares, for Option Explicit.
        Stmt::Nop nop{declared_names_ahead(0)};
        for (const auto& name : nop.declares) declare_variable(name);
        skip_to_stmt_end();
        return Stmt(std::move(nop));
    }
    if (workbooks_add_template_at(0)) return refused_to_stmt_end(stmt_first_);
    if (w == "workbooks" && at_k(1, TokKind::Dot)) {
        // Workbooks.Open, Workbooks.Close, Workbooks.Add: the collection itself.
        const size_t first = token_index();
        advance();
        auto path = rest_of_member_path();
        std::string text = fmt::format("Workbooks.{} is not implemented", path.empty() ? "" : path[0]);
        return judged_skip(std::move(text), std::move(path), first);
    }
    if (w == "workbooks") return parse_workbook_qualified_stmt();
    if (w == "application") return parse_application_stmt();
    if (w == "activesheet") {
        advance();
        return parse_sheet_property_write(Expr(Expr::ActiveSheet{}));
    }
    if ((w == "thisworkbook" || w == "activeworkbook") &&
        (is_ident_at(2, "worksheets") || is_ident_at(2, "sheets"))) {
        advance();
        VD_CHECK(expect_tok(TokKind::Dot));
        return parse_sheets_stmt();
    }
    if (w == "worksheetfunction") return parse_wsf_call_stmt();
    return parse_ident_stmt();
}

Result<Stmt> Parser::parse_ident_stmt() {
    const size_t first = token_index();
    std::string name = VD_TRY(consume_ident());
    if (at(TokKind::Eq)) {
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::Assign{std::move(name), std::move(value)});
    }
    if (at(TokKind::LParen)) {
        const size_t lparen = pos_;
        // c(RowIndex:=2, ColumnIndex:=1) = v, c(, 2).Value = v: the default
        // member of an object with names or empty positions, as a chain.
        if (named_args_ahead(1)) {
            const size_t k = after_parens_at(0);
            if (at_k(k, TokKind::Eq) || at_k(k, TokKind::Dot) || at_k(k, TokKind::LParen)) {
                return parse_member_chain_stmt(Expr(Expr::SheetVar{std::move(name)}), lparen, true);
            }
        }
        advance();
        ExprList indices;
        if (!at(TokKind::RParen)) {
            indices.push_back(VD_TRY(parse_expr()));
            while (at(TokKind::Comma)) {
                advance();
                indices.push_back(VD_TRY(parse_expr()));
            }
        }
        VD_CHECK(expect_tok(TokKind::RParen));
        if (at(TokKind::Eq)) {
            advance();
            Expr value = VD_TRY(parse_expr());
            return Stmt(Stmt::ArrayAssign{std::move(name), std::move(indices), std::move(value)});
        }
        // a(i).m = v: a field of a record element, or a member of the object
        // the element, item or call gives (decided where it runs).
        if (at(TokKind::Dot) && at_k(1, TokKind::Ident) && at_k(2, TokKind::Eq) &&
            name != "union" && name != "intersect") {
            advance();
            std::string member = advance().text;
            advance();
            Expr value = VD_TRY(parse_expr());
            return Stmt(Stmt::ArrayItemFieldAssign{std::move(name), std::move(indices),
                                                   std::move(member), std::move(value)});
        }
        // c(1).Offset(1, 0).Value = v, d("k")("j") = v, items(i).Bump, Union(a,
        // b).ClearContents: a member chain on the object name(...) gives.
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
            return parse_member_chain_stmt(Expr(Expr::Call{std::move(name), std::move(indices)}), token_index(), true);
        }
        if (closes_first_argument()) {
            // Inc (a), b or Inc (a) + 1: the arguments without Call.
            const size_t after = pos_;
            pos_ = lparen;
            Stmt bare = VD_TRY(parse_bare_stmt(name, first));
            const auto& call = bare.as<Stmt::Skipped>()->bare_call;
            if (call && call->args_error.empty()) return bare;
            pos_ = after;
        }
        // Inc (a): the parentheses are the lone argument's, which makes it a value.
        if (indices.size() == 1) mark_in_parens(indices[0]);
        std::string written = written_if_refusable_call(name, first);
        Stmt::Call call{std::move(name), std::move(indices), std::move(written)};
        call.parenthesized = call.args.size() > 1;
        return Stmt(std::move(call));
    }
    // Fill .Range("A1"), 5: a dot after a blank starts an argument, not a member.
    if (at(TokKind::Dot) && !argument_dot()) {
        const Tok& m = peek(1);
        bool member_ident = m.kind == TokKind::Ident;
        if (member_ident && (m.text == "add" || m.text == "remove")) {
            advance();
            std::string method = advance().text;
            return parse_collection_method_stmt(std::move(name), method);
        }
        // r.Copy [Destination]: the range method, whatever r holds is checked at run time.
        if (member_ident && m.text == "copy") {
            return parse_member_chain_stmt(Expr(Expr::SheetVar{std::move(name)}), token_index() + 1, false);
        }
        if (member_ident && (m.text == "range" || m.text == "cells") && at_k(2, TokKind::LParen)) {
            return parse_sheet_property_write(Expr(Expr::SheetVar{std::move(name)}));
        }
        if (member_ident && (m.text == "worksheets" || m.text == "sheets") &&
            at_k(2, TokKind::LParen)) {
            advance();
            return parse_sheets_stmt();
        }
        advance();
        const size_t member_tok = token_index();
        std::string member = VD_TRY(consume_ident());
        if ((member == "clear" || member == "select" || member == "activate" ||
             member == "removeall" || member == "clearcontents") &&
            at_stmt_end()) {
            return Stmt(Stmt::MethodCall{std::move(name), std::move(member), {}});
        }
        if (at(TokKind::Eq) || at(TokKind::Dot) || at_stmt_end()) {
            std::vector<std::string> path{std::move(member)};
            while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
                advance();
                path.push_back(advance().text);
            }
            // ws.UsedRange.Rows(3).ClearContents: a member with arguments makes a chain.
            if (at(TokKind::LParen)) {
                return parse_member_chain_stmt(Expr(Expr::SheetVar{std::move(name)}), member_tok, false);
            }
            if (path.size() == 1 && at_stmt_end()) {
                std::string written = written_if_refused(name, path[0], first);
                return Stmt(Stmt::MethodCall{std::move(name), std::move(path[0]), {}, true, std::move(written)});
            }
            if (!at(TokKind::Eq)) {
                auto call = VD_TRY(path_call_args(path.back()));
                for (auto& m : rest_of_member_path()) path.push_back(std::move(m));
                std::string text = fmt::format("'{}.{}' read without assignment has no effect", name, join_path(path));
                return target_skip(std::move(text), std::move(name), std::move(path), first, std::move(call));
            }
            advance();
            Expr value = VD_TRY(parse_expr());
            if (path.size() == 1) {
                return Stmt(Stmt::ObjectPropertyAssign{std::move(name), std::move(path[0]), std::move(value)});
            }
            return Stmt(Stmt::FieldChainAssign{std::move(name), std::move(path), std::move(value)});
        }
        const size_t member_at = token_index() - 1;
        // r.Sort Key1:=..., ws.Paste Destination:=..., r.Offset(, 1) = v:
        // named arguments or empty positions make a chain.
        if (member_args_need_chain()) {
            return parse_member_chain_stmt(Expr(Expr::SheetVar{std::move(name)}), member_at, false);
        }
        bool lone_in_parens = false;
        const bool paren_args = at(TokKind::LParen);
        ExprList args = VD_TRY(parse_method_call_args(false, &lone_in_parens));
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (paren_args && at(TokKind::LParen))) {
            // r.Resize(2, 2).Value = v, r.Resize(3)(2) = v: walked member by member at run time.
            return parse_member_chain_stmt(Expr(Expr::SheetVar{std::move(name)}), member_at, false);
        }
        if (at(TokKind::Eq)) {
            advance();
            Expr value = VD_TRY(parse_expr());
            return Stmt(Stmt::MemberCallAssign{std::move(name), std::move(member), std::move(args),
                                               std::move(value)});
        }
        // obj.M (a): the lone argument is a value.
        if (lone_in_parens) mark_in_parens(args[0]);
        std::string written = written_if_refused(name, member, first);
        return Stmt(Stmt::MethodCall{std::move(name), std::move(member), std::move(args), false, std::move(written)});
    }
    if (at(TokKind::Colon)) return Stmt(Stmt::Label{std::move(name)});
    return parse_bare_stmt(std::move(name), first);
}

// A name followed by nothing or by arguments without parentheses. It stays a
// skipped statement here; the arguments are kept when they parse cleanly up to
// the statement end, so that a later pass can make it a call of a procedure.
Result<Stmt> Parser::parse_bare_stmt(std::string name, size_t first_tok) {
    size_t save = pos_;
    uint32_t saved_peak = peak_;
    // Inside a single-line If, an Else ends the statement as well.
    auto at_end = [&] { return at_stmt_end() || is_ident("else"); };
    std::optional<CallArgs> args;
    std::string args_error;
    auto parsed = parse_call_arguments(false);
    if (!parsed.ok()) {
        if (depth_failed_) return std::move(parsed).failure();
        args_error = std::move(parsed).failure().message;
    } else if (at_end()) {
        args = std::move(parsed).value();
    } else {
        args_error = fmt::format("expected newline, got {}", render(cur()));
    }
    peak_ = saved_peak;
    if (!args) {
        pos_ = save;
        skip_to_stmt_end();
    }
    std::string text = fmt::format(
        "'{}' as a bare statement (no Call keyword or parentheses) is not supported and was skipped",
        name);
    // CallByName o, "Quit", VbMethod: a call as any other (of a procedure of
    // that name, or of VBA's), kept as written for a refusal.
    if (name == "callbyname" && args) {
        Stmt::Call call{std::move(name), std::move(args->args), written_since(first_tok)};
        call.arg_names = std::move(args->names);
        return Stmt(std::move(call));
    }
    // Shell, Kill, Open, Print #... and the module's Declare procedures are
    // effects outside the workbook.
    const bool refused = is_refused_call(name);
    std::optional<BareCall> bare;
    if (args) {
        bare = BareCall{std::move(name), std::move(args->args), std::move(args->names)};
    } else {
        // Arguments that do not parse: kept, so that a call of a procedure
        // fails instead of vanishing.
        bare = BareCall{std::move(name), {}, {}, std::move(args_error)};
    }
    Stmt::Skipped skipped{std::move(text), std::move(bare)};
    if (refused) {
        skipped.kind = SkipKind::Refused;
        skipped.written = written_since(first_tok);
    }
    return Stmt(std::move(skipped));
}

bool Parser::workbooks_add_template_at(size_t k) const {
    if (!(is_ident_at(k, "workbooks") && at_k(k + 1, TokKind::Dot) && is_ident_at(k + 2, "add"))) return false;
    k += 3;
    const bool parens = at_k(k, TokKind::LParen);
    if (parens) ++k;
    if (at_k(k, TokKind::RParen) || at_k(k, TokKind::Newline) || at_k(k, TokKind::Eof) || at_k(k, TokKind::Colon) ||
        at_k(k, TokKind::Dot) || is_ident_at(k, "else")) {
        return false;
    }
    if (at_k(k, TokKind::Ident) && at_k(k + 1, TokKind::ColonEq)) k += 2;
    // A sheet type (xlWBATWorksheet, or its number) names no file.
    const bool kind = at_k(k, TokKind::Int) || (at_k(k, TokKind::Ident) && peek(k).text.starts_with("xlwbat"));
    const bool alone = parens ? at_k(k + 1, TokKind::RParen)
                              : (at_k(k + 1, TokKind::Newline) || at_k(k + 1, TokKind::Eof) ||
                                 at_k(k + 1, TokKind::Colon) || is_ident_at(k + 1, "else"));
    return !(kind && alone);
}

Stmt Parser::refused_to_stmt_end(size_t first_tok, std::string what) {
    skip_to_stmt_end();
    Stmt::Skipped s{std::move(what)};
    s.kind = SkipKind::Refused;
    s.written = written_since(first_tok);
    return Stmt(std::move(s));
}

// Call before a member chain: the statement the chain makes without Call,
// whatever starts it (Call Range("A2:A4").ClearContents, Call Rows(2).Delete,
// Call .Cells(1, 1).Clear inside With, Call F(1).Reset).
bool Parser::call_of_chain() const {
    if (at(TokKind::Dot)) return at_k(1, TokKind::Ident);
    if (!at(TokKind::Ident)) return false;
    const bool object_word = is_object_word(cur().text) && !names_variable(cur().text);
    size_t k = 1;
    if (at_k(1, TokKind::LParen)) k = after_parens_at(1);
    const bool chained = (at_k(k, TokKind::Dot) && at_k(k + 1, TokKind::Ident)) || at_k(k, TokKind::LParen);
    // Any other name makes a chain through what its arguments give (Call
    // F(1).Reset); Call x.Method stays the call of x's method below.
    return chained && (object_word || k > 1);
}

Result<Stmt> Parser::parse_call_stmt() {
    const size_t first = token_index();
    VD_CHECK(expect_ident("call"));
    if (call_of_chain()) {
        // A call has no value: `Call r.Value = 1` is no statement.
        for (size_t k = 0, depth = 0; !at_k(k, TokKind::Newline) && !at_k(k, TokKind::Eof); ++k) {
            if (at_k(k, TokKind::LParen)) ++depth;
            if (at_k(k, TokKind::RParen) && depth > 0) --depth;
            if (depth == 0 && (at_k(k, TokKind::Colon) || (is_ident_at(k, "else")))) break;
            if (depth == 0 && at_k(k, TokKind::Eq)) return failf("expected end of statement, got {}", render(peek(k)));
        }
        if (at(TokKind::Dot)) return parse_with_dot_stmt();
        return parse_simple_stmt_body();
    }
    std::string name = VD_TRY(consume_ident());
    if (at(TokKind::LParen)) {
        advance();
        CallArgs args = VD_TRY(parse_call_args());
        VD_CHECK(expect_tok(TokKind::RParen));
        std::string written = written_if_refusable_call(name, first);
        Stmt::Call call{std::move(name), std::move(args.args), std::move(written)};
        call.arg_names = std::move(args.names);
        return Stmt(std::move(call));
    }
    if (!at(TokKind::Dot)) {
        std::string written = written_if_refusable_call(name, first);
        return Stmt(Stmt::Call{std::move(name), {}, std::move(written)});
    }
    advance();
    const size_t method_at = token_index();
    std::string method = VD_TRY(consume_ident());
    if (method == "remove" || method == "add") return parse_collection_method_stmt(std::move(name), method);
    // Call c.Offset(ColumnOffset:=1).ClearContents, Call c.Offset(1, 0).Clear:
    // named arguments, empty positions or members after the arguments make
    // the chain the statement without Call makes.
    auto chain = [&] { return parse_member_chain_stmt(Expr(Expr::SheetVar{name}), method_at, false); };
    if (member_args_need_chain()) return chain();
    // Call h.Kid.Go(1): a method of the object a member path reaches.
    if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
        std::vector<std::string> path{std::move(method)};
        while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            path.push_back(advance().text);
        }
        MemberStep call{path.back(), {}, {}, false};
        if (at(TokKind::LParen)) {
            advance();
            call.parens = true;
            VD_CHECK(parse_step_args(call, true));
        }
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) return chain();
        if (!at_stmt_end() && !is_ident("else")) return failf("expected end of statement, got {}", render(cur()));
        std::string text = fmt::format("'Call {}.{}'", name, join_path(path));
        return target_skip(std::move(text), std::move(name), std::move(path), first, std::move(call));
    }
    const bool paren_args = at(TokKind::LParen);
    ExprList args = VD_TRY(parse_method_call_args(true));
    if (paren_args && ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen))) return chain();
    std::string written = written_if_refused(name, method, first);
    return Stmt(Stmt::MethodCall{std::move(name), std::move(method), std::move(args), false, std::move(written)});
}

bool Parser::closes_first_argument() const {
    switch (cur().kind) {
        case TokKind::Comma:
        case TokKind::Plus:
        case TokKind::Minus:
        case TokKind::Star:
        case TokKind::Slash:
        case TokKind::Backslash:
        case TokKind::Caret:
        case TokKind::Amp:
        case TokKind::Ne:
        case TokKind::Lt:
        case TokKind::Le:
        case TokKind::Gt:
        case TokKind::Ge: return true;
        default: return is_ident("mod") || is_ident("and") || is_ident("or") || is_ident("xor");
    }
}

Result<ExprList> Parser::parse_method_call_args(bool after_call, bool* lone_in_parens) {
    if (at(TokKind::LParen)) {
        const size_t lparen = pos_;
        advance();
        ExprList args = VD_TRY(parse_arg_list());
        VD_CHECK(expect_tok(TokKind::RParen));
        // Without Call, obj.M (a), b: the parenthesis was the first argument's.
        if (after_call || !closes_first_argument()) {
            if (lone_in_parens) *lone_in_parens = !after_call && args.size() == 1;
            return args;
        }
        pos_ = lparen;
    }
    ExprList args;
    if (at_stmt_end()) return args;
    args.push_back(VD_TRY(parse_expr()));
    while (at(TokKind::Comma)) {
        advance();
        args.push_back(VD_TRY(parse_expr()));
    }
    return args;
}

}  // namespace parser
