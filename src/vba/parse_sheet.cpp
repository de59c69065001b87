// Sheets, workbooks, Application, and Rows/Columns: statements and reads.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vba/effects.h"
#include "vba/parser.h"
#include "types/unicode.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

Result<Expr> Parser::parse_sheet_key() {
    // Worksheets(Index:=1), Workbooks(Index:="Book.xlsx"): the collections'
    // one parameter, by its name.
    if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
        if (cur().text != "index") return failf("Named argument not found: {}", cur().text);
        advance();
        advance();
    }
    if (at(TokKind::Str) && at_k(1, TokKind::RParen)) return Expr(Expr::Str{advance().text});
    if (at(TokKind::Int) && at_k(1, TokKind::RParen)) return Expr(Expr::Int{advance().i});
    if (at(TokKind::RParen)) return failf("expected a sheet name or index, got {}", render(cur()));
    return parse_expr();
}

Expr Parser::sheet_qualifier(Expr key) {
    if (key.as<Expr::Str>() || key.as<Expr::Int>()) return key;
    ExprList args;
    args.push_back(std::move(key));
    return Expr(Expr::Call{"__sheet", std::move(args)});
}

Result<Stmt> Parser::parse_sheets_stmt() {
    advance();  // sheets / worksheets
    if (at(TokKind::Dot)) {
        advance();
        std::string member = VD_TRY(consume_ident());
        if (member == "add") return parse_sheets_add();
        std::vector<std::string> path{member};
        for (auto& m : rest_of_member_path()) path.push_back(std::move(m));
        return judged_skip(fmt::format("Sheets.{} is not implemented", member), std::move(path), stmt_first_);
    }
    VD_CHECK(expect_tok(TokKind::LParen));
    Expr key = VD_TRY(parse_sheet_key());
    VD_CHECK(expect_tok(TokKind::RParen));
    return parse_sheet_property_write(sheet_qualifier(std::move(key)));
}

// A sheet given to Sheets.Add's Before or After: Sheets(x) or Worksheets(x)
// (x a name or a position, any expression), the same after ThisWorkbook,
// ActiveSheet, or a Worksheet variable; kept as the expression
// resolve_sheet_expr reads.
Result<Expr> Parser::parse_sheet_ref_arg() {
    if ((is_ident("thisworkbook") || is_ident("activeworkbook")) && at_k(1, TokKind::Dot) &&
        (is_ident_at(2, "sheets") || is_ident_at(2, "worksheets"))) {
        advance();
        advance();
    }
    if ((is_ident("sheets") || is_ident("worksheets")) && at_k(1, TokKind::LParen)) {
        advance();
        advance();
        Expr key = VD_TRY(parse_sheet_key());
        VD_CHECK(expect_tok(TokKind::RParen));
        return key;
    }
    const bool alone = !at_k(1, TokKind::Dot) && !at_k(1, TokKind::LParen);
    if (is_ident("activesheet") && alone) {
        advance();
        return Expr(Expr::ActiveSheet{});
    }
    if (at(TokKind::Ident) && alone) return Expr(Expr::SheetVar{advance().text});
    return failf("Sheets.Add: Before and After take a sheet (Sheets(...), Worksheets(...), ActiveSheet or a "
                 "Worksheet variable), got {}",
                 render(cur()));
}

// Sheets.Add [Before:=s | After:=s | Count:=n] or Sheets.Add(...), then
// optionally .Name = v: the arguments are kept, by position or by name.
Result<MemberStep> Parser::parse_sheets_add_step(bool without_parens) {
    MemberStep add;
    add.name = "add";
    if (at(TokKind::LParen)) {
        advance();
        add.parens = true;
        VD_CHECK(parse_step_args(add, true, true));
    } else if (without_parens && !at(TokKind::Dot) && !at_stmt_end()) {
        VD_CHECK(parse_step_args(add, false, true));
    }
    return add;
}

Result<Stmt> Parser::parse_sheets_add() {
    MemberStep add = VD_TRY(parse_sheets_add_step(true));
    if (!at(TokKind::Dot)) {
        if (!at_stmt_end()) return failf("expected end of statement, got {}", render(cur()));
        return Stmt(Stmt::SheetsAdd{std::nullopt, std::move(add)});
    }
    if (is_ident_at(1, "name") && at_k(2, TokKind::Eq)) {
        advance();
        advance();
        advance();
        Expr name = VD_TRY(parse_expr());
        return Stmt(Stmt::SheetsAdd{std::move(name), std::move(add)});
    }
    std::vector<std::string> path = rest_of_member_path();
    std::string text = check::not_implemented_message("Sheets.Add(...)", "property/method", path.empty() ? "" : path[0]);
    Stmt::Skipped skip{std::move(text)};
    skip.kind = check::any_refused_member(path) ? SkipKind::Refused : SkipKind::Unsupported;
    if (skip.kind == SkipKind::Refused) skip.written = written_since(stmt_first_);
    return Stmt(std::move(skip));
}

Result<Stmt> Parser::parse_sheet_property_write(Expr sheet) {
    VD_CHECK(expect_tok(TokKind::Dot));
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_stmt(std::move(sheet), from, false); };
    std::string member = VD_TRY(consume_ident());
    if ((member == "name" || member == "visible") && at(TokKind::Eq)) {
        VD_CHECK(expect_tok(TokKind::Eq));
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::SheetPropertyWrite{std::move(sheet), std::move(member), std::move(value)});
    }
    if (member == "cells" && row_col_ahead()) {
        advance();
        auto [row, col] = VD_TRY(parse_row_col_close());
        if (at(TokKind::Dot) && is_ident_at(1, "value") && at_k(2, TokKind::Eq)) {
            advance();
            advance();
        }
        if (!at(TokKind::Eq)) return chain();
        VD_CHECK(expect_tok(TokKind::Eq));
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::SheetCellWrite{std::move(sheet), std::move(row), std::move(col), std::move(value)});
    }
    if (member == "range" && at(TokKind::LParen)) {
        advance();
        if (!(at(TokKind::Str) && at_k(1, TokKind::RParen))) return chain();
        std::string addr = VD_TRY(range_address());
        VD_CHECK(expect_tok(TokKind::RParen));
        bool formula = false;
        if (at(TokKind::Dot) && (is_ident_at(1, "value") || is_ident_at(1, "formula")) && at_k(2, TokKind::Eq)) {
            advance();
            formula = advance().text == "formula";
        }
        if (!at(TokKind::Eq)) return chain();
        VD_CHECK(expect_tok(TokKind::Eq));
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::SheetRangeWrite{std::move(sheet), std::move(addr), std::move(value), formula});
    }
    if ((member == "activate" || member == "select") && at_stmt_end()) {
        return Stmt(Stmt::SheetActivate{std::move(sheet)});
    }
    if (member == "delete" && at_stmt_end()) return Stmt(Stmt::SheetDelete{std::move(sheet)});
    if (member == "protect" || member == "unprotect") {
        std::optional<Expr> ui_only;
        while (!at_line_end()) {
            if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
                std::string name = advance().text;
                advance();
                Expr v = VD_TRY(parse_expr());
                if (name == "userinterfaceonly") ui_only = std::move(v);
                if (at(TokKind::Comma)) advance();
            } else {
                advance();
            }
        }
        return Stmt(Stmt::SheetProtect{std::move(sheet), std::move(ui_only), member == "protect"});
    }
    return chain();
}

Result<Expr> Parser::parse_sheet_cell_read() {
    advance();  // sheets / worksheets
    VD_CHECK(expect_tok(TokKind::LParen));
    Expr key = VD_TRY(parse_sheet_key());
    VD_CHECK(expect_tok(TokKind::RParen));
    return parse_sheet_property_read(sheet_qualifier(std::move(key)));
}

Result<Expr> Parser::parse_sheet_property_read(Expr sheet) {
    // Worksheets("Data") alone: the sheet itself, as an argument takes it.
    if (!at(TokKind::Dot)) {
        ExprList args;
        args.push_back(std::move(sheet));
        return Expr(Expr::Call{"__sheet", std::move(args)});
    }
    advance();
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_expr(std::move(sheet), from, false); };
    std::string member = VD_TRY(consume_ident());
    if ((member == "name" || member == "index" || member == "visible") && !at(TokKind::Dot)) {
        eat_empty_parens();
        ExprList args;
        args.push_back(std::move(sheet));
        return Expr(Expr::Call{fmt::format("__worksheet_{}", member), std::move(args)});
    }
    // Cells(r, c) and Range("a"), alone or with .Value, have kinds of their
    // own; h.Cells(2) and a default member after them make a chain.
    if (member == "cells" && row_col_ahead()) {
        advance();
        auto [row, col] = VD_TRY(parse_row_col_close());
        if (at(TokKind::LParen)) return chain();
        if (at(TokKind::Dot) && !(is_ident_at(1, "value") && plain_read_at(2))) return chain();
        const bool bare = !at(TokKind::Dot);
        if (!bare) {
            advance();
            advance();
            eat_empty_parens();
        }
        return Expr(Expr::SheetCellValue{Box<Expr>(std::move(sheet)), Box<Expr>(std::move(row)),
                                         Box<Expr>(std::move(col)), bare});
    }
    if (member == "range" && at(TokKind::LParen)) {
        advance();
        if (!(at(TokKind::Str) && at_k(1, TokKind::RParen))) return chain();
        std::string addr = verdamo_types::ascii_upper(VD_TRY(range_address()));
        VD_CHECK(expect_tok(TokKind::RParen));
        if (at(TokKind::LParen)) return chain();
        if (at(TokKind::Dot) && !(is_ident_at(1, "value") && plain_read_at(2))) return chain();
        const bool bare = !at(TokKind::Dot);
        if (!bare) {
            advance();
            advance();
            eat_empty_parens();
        }
        return Expr(Expr::SheetRangeValue{Box<Expr>(std::move(sheet)), std::move(addr), bare});
    }
    return chain();
}

Result<Stmt> Parser::parse_workbook_qualified_stmt() {
    VD_CHECK(expect_ident("workbooks"));
    VD_CHECK(expect_tok(TokKind::LParen));
    Expr wb = VD_TRY(parse_sheet_key());
    VD_CHECK(expect_tok(TokKind::RParen));
    VD_CHECK(expect_tok(TokKind::Dot));
    if ((is_ident("worksheets") || is_ident("sheets")) && at_k(1, TokKind::LParen)) {
        advance();
        VD_CHECK(expect_tok(TokKind::LParen));
        Expr sheet = VD_TRY(parse_sheet_key());
        VD_CHECK(expect_tok(TokKind::RParen));
        return parse_sheet_property_write(
            Expr(Expr::WorkbookSheet{Box<Expr>(std::move(wb)), Box<Expr>(std::move(sheet))}));
    }
    // Workbooks(1).Worksheets.Add, .ActiveSheet.Range("A1").Value = v: the
    // workbook's sheets, walked as a Workbook variable's are.
    if (is_ident("worksheets") || is_ident("sheets") || is_ident("activesheet")) {
        return parse_member_chain_stmt(workbook_object(std::move(wb)), token_index(), false);
    }
    std::vector<std::string> path;
    if (at(TokKind::Ident)) path.push_back(advance().text);
    for (auto& m : rest_of_member_path()) path.push_back(std::move(m));
    return judged_skip("Workbooks(...) is only supported followed by .Worksheets(...)/.Sheets(...)", std::move(path),
                       stmt_first_);
}

// Workbooks.Count, and any other member of the collection read as a value:
// the count (one workbook here), or a call that fails where the run reaches
// it, naming the member (refused as outside code where it is: Workbooks.Open).
Result<Expr> Parser::parse_workbooks_member_read() {
    const size_t first = token_index();
    const bool template_file = workbooks_add_template_at(0);
    VD_CHECK(expect_ident("workbooks"));
    VD_CHECK(expect_tok(TokKind::Dot));
    std::string member = VD_TRY(consume_ident());
    if (member == "count" && !at(TokKind::Dot)) {
        eat_empty_parens();
        return Expr(Expr::Call{"__workbooks_count", {}});
    }
    std::vector<std::string> path{member};
    while (true) {
        if (at(TokKind::LParen)) {
            advance();
            VD_TRY(parse_call_args());
            VD_CHECK(expect_tok(TokKind::RParen));
        } else if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            path.push_back(advance().text);
        } else {
            break;
        }
    }
    ExprList args;
    args.push_back(Expr(Expr::Str{member}));
    std::string written = template_file || check::any_refused_member(path) ? written_since(first) : std::string();
    return Expr(Expr::Call{"__workbooks_member", std::move(args), std::move(written)});
}

Result<Expr> Parser::parse_workbook_qualified_read() {
    if (at_k(1, TokKind::Dot)) return parse_workbooks_member_read();
    VD_CHECK(expect_ident("workbooks"));
    VD_CHECK(expect_tok(TokKind::LParen));
    Expr wb = VD_TRY(parse_sheet_key());
    VD_CHECK(expect_tok(TokKind::RParen));
    VD_CHECK(expect_tok(TokKind::Dot));
    if (is_ident("name")) {
        advance();
        eat_empty_parens();
        ExprList args;
        args.push_back(std::move(wb));
        return Expr(Expr::Call{"__workbook_name", std::move(args)});
    }
    if ((is_ident("worksheets") || is_ident("sheets")) && at_k(1, TokKind::LParen)) {
        advance();
        VD_CHECK(expect_tok(TokKind::LParen));
        Expr sheet = VD_TRY(parse_sheet_key());
        VD_CHECK(expect_tok(TokKind::RParen));
        return parse_sheet_property_read(
            Expr(Expr::WorkbookSheet{Box<Expr>(std::move(wb)), Box<Expr>(std::move(sheet))}));
    }
    // Workbooks(1).Worksheets.Count, .ActiveSheet.Name, .Path: walked from
    // the workbook as a Workbook variable's members are, so what the model
    // lacks fails where the run reaches it, naming itself.
    if (at(TokKind::Ident)) return parse_member_chain_expr(workbook_object(std::move(wb)), token_index(), false);
    return failf("expected Worksheets(...)/Sheets(...) after Workbooks(...), got {}", render(cur()));
}

// Workbooks(key) as an object: the run checks that the key names the workbook.
Expr Parser::workbook_object(Expr key) {
    ExprList args;
    args.push_back(std::move(key));
    return Expr(Expr::Call{"__workbook", std::move(args)});
}

Result<Stmt> Parser::parse_application_stmt() {
    VD_CHECK(expect_ident("application"));
    VD_CHECK(expect_tok(TokKind::Dot));
    if (is_ident("worksheetfunction")) return parse_wsf_call_stmt();
    // Application.<function>(args) is the worksheet function of that name,
    // unless the member is one of the Application's own (Run, Wait, OnTime, ...).
    if (at(TokKind::Ident) && at_k(1, TokKind::LParen) && !check::is_refused_member(cur().text) &&
        !check::is_harmless_member(cur().text)) {
        Expr call = VD_TRY(parse_wsf_tail(true));
        return Stmt(Stmt::Assign{"_", std::move(call)});
    }
    std::string member = VD_TRY(consume_ident());
    // A named mode; any other value (a variable holding a saved mode) is a
    // setting whose value the run reads.
    if (member == "calculation" && at(TokKind::Eq) && at_k(1, TokKind::Ident) &&
        peek(1).text.starts_with("xlcalculation")) {
        VD_CHECK(expect_tok(TokKind::Eq));
        std::string mode = VD_TRY(consume_ident());
        return Stmt(Stmt::SetCalculation{mode.find("automatic") == std::string::npos});
    }
    // Application.a.b = v: the setting's path joined by dots.
    std::string setting = member;
    size_t save = pos_;
    while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
        advance();
        setting += "." + advance().text;
    }
    if (at(TokKind::Eq)) {
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::ApplicationSetting{std::move(setting), std::move(value)});
    }
    pos_ = save;
    // A method of the Application (Quit, Run "M", Calculate) or a path ending in one.
    if (at(TokKind::Dot)) {
        std::vector<std::string> path{member};
        for (auto& m : rest_of_member_path()) path.push_back(std::move(m));
        // The text first: arguments are built in no fixed order, and the path is moved.
        std::string text = fmt::format("Application.{} is not implemented", fmt::join(path, "."));
        return target_skip(std::move(text), "application", std::move(path), stmt_first_);
    }
    // Application.Goto Reference:=r, Scroll:=True: the reference alone counts.
    if (member == "goto" && at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
        MemberStep step;
        VD_CHECK(parse_step_args(step, false));
        ExprList args;
        for (size_t i = 0; i < step.args.size(); ++i) {
            if (step.arg_names[i] == "reference") args.push_back(std::move(step.args[i]));
        }
        return Stmt(Stmt::MethodCall{"application", std::move(member), std::move(args)});
    }
    // Application.Run Macro:="M", Arg1:=5 and Application.Run "M", , 2 read as
    // every member call reads its arguments; no method of the Application
    // carried here takes arguments by name, so only their values are kept.
    if (member_args_need_chain()) {
        MemberStep step;
        const bool parens = at(TokKind::LParen);
        if (parens) advance();
        VD_CHECK(parse_step_args(step, parens));
        std::string written = written_if_refused_member(member, stmt_first_);
        return Stmt(Stmt::MethodCall{"application", std::move(member), std::move(step.args), false, std::move(written)});
    }
    ExprList args = VD_TRY(parse_method_call_args());
    std::string written = written_if_refused_member(member, stmt_first_);
    return Stmt(Stmt::MethodCall{"application", std::move(member), std::move(args), false, std::move(written)});
}

// Rows(i).Delete, Columns("B:C").Insert, Rows.Count: chains on the active sheet.
Result<Stmt> Parser::parse_rows_cols_stmt() {
    return parse_member_chain_stmt(Expr(Expr::ActiveSheet{}), token_index(), false);
}

Result<Expr> Parser::parse_rows_cols_count(const char* word, Expr result) {
    VD_CHECK(expect_ident(word));
    VD_CHECK(expect_tok(TokKind::Dot));
    VD_CHECK(expect_ident("count"));
    return result;
}

}  // namespace parser
