// Object expressions (Set right-hand sides, With subjects, Union items), With
// blocks and the statements inside them that start with a dot.
#include <fmt/format.h>

#include "vba/effects.h"
#include "vba/named_args.h"
#include "vba/parser.h"
#include "types/unicode.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

Parser::ObjResult Parser::parse_object_expr() {
    using Out = std::variant<ObjectExpr, Unmodelled>;
    skip_application_range_set();
    if (application_member_ahead()) advance();
    if (at(TokKind::Ident)) {
        const std::string w = cur().text;
        // A variable named like a word of the object model is the variable.
        const bool variable = names_variable(w);
        if (w == "new") {
            advance();
            std::string cls = VD_TRY(consume_qualified_type_name());
            if (cls == "scripting.dictionary") return Out(ObjectExpr(ObjectExpr::NewDictionary{}));
            if (cls == "collection") return Out(ObjectExpr(ObjectExpr::NewCollection{}));
            return Out(ObjectExpr(ObjectExpr::NewClass{std::move(cls)}));
        }
        if (!variable && w == "range") {
            // Range("A1") alone or with Areas and SpecialCells has its own
            // kinds; Range(cell1, cell2) and any other member make a chain.
            const bool literal = at_k(1, TokKind::LParen) && at_k(2, TokKind::Str) && at_k(3, TokKind::RParen);
            const bool plain_suffix = (!at_k(4, TokKind::Dot) && !at_k(4, TokKind::LParen)) || is_ident_at(5, "areas") ||
                                      is_ident_at(5, "specialcells");
            if (!literal || !plain_suffix) {
                Expr chain = VD_TRY(parse_member_chain_expr(Expr(Expr::ActiveSheet{}), token_index(), false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
            }
            advance();
            VD_CHECK(expect_tok(TokKind::LParen));
            std::string addr = VD_TRY(range_address());
            VD_CHECK(expect_tok(TokKind::RParen));
            ObjectExpr base(ObjectExpr::RangeAddress{verdamo_types::ascii_upper(addr)});
            return Out(VD_TRY(parse_object_suffix(std::move(base))));
        }
        // Cells(r, c) of the active sheet, as ActiveSheet.Cells(r, c); Cells,
        // Rows and Columns with members after them, or Rows and Columns
        // alone, make a chain: Set r = Cells(Rows.Count, 1).End(xlUp).
        if (!variable && (w == "cells" || w == "rows" || w == "columns")) {
            const size_t from = token_index();
            auto chain = [&]() -> ObjResult {
                Expr e = VD_TRY(parse_member_chain_expr(Expr(Expr::ActiveSheet{}), from, false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(e)}));
            };
            if (w != "cells" || !at_k(1, TokKind::LParen) || named_args_ahead(2)) return chain();
            advance();
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) return chain();
            return Out(ObjectExpr(ObjectExpr::Method{"cells", std::move(args), std::string("activesheet")}));
        }
        if (!variable && w == "union") {
            // Union(...).Find(...), Union(...).Offset(1): a chain from the
            // union, as an expression reads it (Areas and SpecialCells below).
            const size_t k = after_parens_at(1);
            if (at_k(1, TokKind::LParen) && at_k(k, TokKind::Dot) && at_k(k + 1, TokKind::Ident) &&
                !is_ident_at(k + 1, "areas") && !is_ident_at(k + 1, "specialcells")) {
                Expr e = VD_TRY(parse_expr());
                if (!e.as<Expr::MemberChain>()) return Out(Unmodelled{});
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(e)}));
            }
            advance();
            VD_CHECK(expect_tok(TokKind::LParen));
            VD_CHECK(enter(Nest::Expr));
            DepthGuard g{*this};
            std::vector<ObjectExpr> items;
            while (true) {
                auto item = VD_TRY(parse_object_expr());
                auto* o = std::get_if<ObjectExpr>(&item);
                if (!o) return Out(Unmodelled{});
                items.push_back(std::move(*o));
                if (!at(TokKind::Comma)) break;
                advance();
            }
            VD_CHECK(expect_tok(TokKind::RParen));
            return Out(VD_TRY(parse_object_suffix(ObjectExpr(ObjectExpr::Union{std::move(items)}))));
        }
        // ThisWorkbook.Worksheets.Add(...) is Worksheets.Add(...).
        if (!variable && (w == "thisworkbook" || w == "activeworkbook") && at_k(1, TokKind::Dot) &&
            (is_ident_at(2, "worksheets") || is_ident_at(2, "sheets")) && at_k(3, TokKind::Dot) && is_ident_at(4, "add")) {
            advance();
            advance();
        }
        if (!variable && (is_ident("sheets") || is_ident("worksheets")) && at_k(1, TokKind::Dot) &&
            is_ident_at(2, "add")) {
            advance();
            advance();
            advance();
            return Out(ObjectExpr(ObjectExpr::SheetsAdd{VD_TRY(parse_sheets_add_step(false))}));
        }
        if (!variable && (w == "sheets" || w == "worksheets")) {
            advance();
            VD_CHECK(expect_tok(TokKind::LParen));
            Expr key = VD_TRY(parse_sheet_key());
            VD_CHECK(expect_tok(TokKind::RParen));
            // Set r = Worksheets("S").Range("A1:B3"): a chain from the sheet.
            if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
                Expr chain = VD_TRY(parse_member_chain_expr(sheet_qualifier(std::move(key)), token_index() + 1, false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
            }
            ExprList args;
            args.push_back(std::move(key));
            return Out(ObjectExpr(ObjectExpr::Method{w, std::move(args), std::string("thisworkbook")}));
        }
        if ((w == "getobject" || w == "createobject") && at_k(1, TokKind::LParen)) {
            return Out(Unmodelled{});
        }
        std::string name = advance().text;
        if (at(TokKind::Dot) && (is_ident_at(1, "specialcells") || is_ident_at(1, "areas"))) {
            return Out(VD_TRY(parse_object_suffix(ObjectExpr(ObjectExpr::Name{std::move(name)}))));
        }
        // Set x = c.Item(RowIndex:=2, ColumnIndex:=1): names make a chain.
        if (at(TokKind::Dot) && is_ident_at(1, "item") && at_k(2, TokKind::LParen) && named_args_ahead(3)) {
            Expr chain = VD_TRY(parse_member_chain_expr(Expr(Expr::SheetVar{name}), token_index() + 1, false));
            return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
        }
        if (at(TokKind::Dot) && is_ident_at(1, "item") && at_k(2, TokKind::LParen)) {
            advance();
            const size_t item_at = token_index();
            advance();
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            // Set x = c.Item(1).Child, d.Item("k")(2): a chain from the item.
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
                Expr chain = VD_TRY(parse_member_chain_expr(Expr(Expr::SheetVar{name}), item_at, false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
            }
            if (args.size() == 1) return Out(ObjectExpr(ObjectExpr::Item{std::move(name), std::move(args[0])}));
            return Out(ObjectExpr(ObjectExpr::Method{"item", std::move(args), std::move(name)}));
        }
        if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
            advance();
            const size_t member_at = token_index();
            std::string member = advance().text;
            auto chained = [&]() -> ObjResult {
                // r.Offset(1, 0).Resize(2), ws.UsedRange.Rows(1): a chain from the variable.
                Expr chain = VD_TRY(parse_member_chain_expr(Expr(Expr::SheetVar{name}), member_at, false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
            };
            if (!at(TokKind::LParen)) {
                if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) return chained();
                return Out(ObjectExpr(ObjectExpr::Member{std::move(member), std::move(name)}));
            }
            // r.Find(What:="x", LookIn:=xlValues): named arguments are walked too.
            if (named_args_ahead(1)) return chained();
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) return chained();
            return Out(ObjectExpr(ObjectExpr::Method{std::move(member), std::move(args), std::move(name)}));
        }
        if (at(TokKind::LParen)) {
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            // Set x = c(1).Offset(1, 0), d("k")("j"), F().Resize(2): a chain
            // from the object name(...) gives.
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
                const size_t after = token_index();
                // Set ws = Workbooks(1).Worksheets(1): a chain from the workbook.
                Expr base = !variable && name == "workbooks" && args.size() == 1
                                ? workbook_object(std::move(args[0]))
                                : Expr(Expr::Call{std::move(name), std::move(args)});
                Expr chain = VD_TRY(parse_member_chain_expr(std::move(base), after, true));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(chain)}));
            }
            if (args.size() == 1) return Out(ObjectExpr(ObjectExpr::Item{std::move(name), std::move(args[0])}));
            return Out(ObjectExpr(ObjectExpr::Indexed{std::move(name), std::move(args)}));
        }
        return Out(VD_TRY(parse_object_suffix(ObjectExpr(ObjectExpr::Name{std::move(name)}))));
    }
    if (at(TokKind::Dot)) {
        // .Item(k) alone; .Item(r, c) and names make a chain below.
        if (is_ident_at(1, "item") && at_k(2, TokKind::LParen) && !named_args_ahead(3) && one_argument_at(2)) {
            advance();
            const size_t from = token_index();
            advance();
            advance();
            Expr index = VD_TRY(parse_expr());
            VD_CHECK(expect_tok(TokKind::RParen));
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) {
                Expr e = VD_TRY(parse_member_chain_expr(std::nullopt, from, false));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(e)}));
            }
            return Out(ObjectExpr(ObjectExpr::Item{std::nullopt, std::move(index)}));
        }
        if (at_k(1, TokKind::Ident)) {
            // A member of the With subject with named arguments or members
            // after it (.Find(What:="x"), .Cells.Find("x")): a chain from it.
            const size_t from = token_index();
            auto chain = [&]() -> ObjResult {
                Expr e = VD_TRY(parse_member_chain_expr(std::nullopt, from, true));
                return Out(ObjectExpr(ObjectExpr::Chain{std::move(e)}));
            };
            if (at_k(2, TokKind::LParen) && named_args_ahead(3)) return chain();
            advance();
            std::string member = advance().text;
            if (!at(TokKind::LParen)) {
                if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) return chain();
                return Out(ObjectExpr(ObjectExpr::Member{std::move(member), std::nullopt}));
            }
            advance();
            ExprList args = VD_TRY(parse_arg_list());
            VD_CHECK(expect_tok(TokKind::RParen));
            if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || at(TokKind::LParen)) return chain();
            return Out(ObjectExpr(ObjectExpr::Method{std::move(member), std::move(args), std::nullopt}));
        }
        return Out(Unmodelled{});
    }
    return Out(Unmodelled{});
}

Result<ObjectExpr> Parser::parse_object_suffix(ObjectExpr base) {
    // Each suffix wraps the base one level deeper.
    uint32_t entered = 0;
    struct Release {
        Parser& p;
        uint32_t& n;
        ~Release() {
            for (uint32_t i = 0; i < n; ++i) p.leave();
        }
    } release{*this, entered};
    while (at(TokKind::Dot) && (is_ident_at(1, "areas") || is_ident_at(1, "specialcells"))) {
        VD_CHECK(enter(Nest::Expr));
        ++entered;
        advance();
        std::string m = advance().text;
        VD_CHECK(expect_tok(TokKind::LParen));
        if (m == "areas") {
            Expr index = VD_TRY(parse_expr());
            VD_CHECK(expect_tok(TokKind::RParen));
            base = ObjectExpr(ObjectExpr::Areas{Box<ObjectExpr>(std::move(base)), std::move(index)});
            continue;
        }
        // SpecialCells(Type, [Value]), by position or by name in any order.
        CallArgs written = VD_TRY(parse_call_arguments(true));
        VD_CHECK(expect_tok(TokKind::RParen));
        ExprList args = VD_TRY(bind_arguments(std::move(written.args), written.names, {"type", "value"}));
        if (args.size() > 2) return fail("Wrong number of arguments or invalid property assignment");
        if (args.empty() || args[0].as<Expr::Omitted>()) return fail("Argument not optional: specialcells");
        std::optional<Expr> value;
        if (args.size() > 1 && !args[1].as<Expr::Omitted>()) value = std::move(args[1]);
        base = ObjectExpr(ObjectExpr::SpecialCells{Box<ObjectExpr>(std::move(base)), std::move(args[0]),
                                                   std::move(value)});
    }
    return base;
}

Result<Body> Parser::parse_with_body(WithSubject subject) {
    with_subjects_.push_back(subject);
    Result<Body> parsed = parse_stmts(Stop::EndWith);
    with_subjects_.pop_back();
    Body body = VD_TRY(std::move(parsed));
    VD_CHECK(consume_end_kw("with"));
    skip_nl();
    return body;
}

Result<Stmt> Parser::parse_with() {
    VD_CHECK(expect_ident("with"));
    if (application_member_ahead()) advance();
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    const size_t subject_first = token_index();
    // A variable named like a word of the object model is the variable.
    const bool variable = at(TokKind::Ident) && names_variable(cur().text);
    auto unmodelled = [&]() -> Result<Stmt> {
        skip_to_stmt_end();
        std::string written = written_since(subject_first);
        skip_to_eol();
        Body body = VD_TRY(parse_with_body());
        return Stmt(Stmt::With{WithTarget{WithTarget::Unmodelled{std::move(written)}}, std::move(body)});
    };
    auto from_object = [&]() -> Result<Stmt> {
        auto obj = VD_TRY(parse_object_expr());
        auto* o = std::get_if<ObjectExpr>(&obj);
        // With New FileSystemObject: outside code, refused as written when it runs.
        if (const auto* n = o ? o->as<ObjectExpr::NewClass>() : nullptr; n && refused_class(n->class_name)) o = nullptr;
        if (o) return finish_with(WithTarget{WithTarget::Object{std::move(*o)}});
        return unmodelled();
    };
    if (!variable && is_ident("cells") && at_k(1, TokKind::LParen)) {
        const size_t from = token_index();
        advance();
        // With Cells(n), With Cells(RowIndex:=r, ColumnIndex:=c): the object
        // the chain names.
        if (!row_col_ahead()) {
            pos_ = from;
            return from_object();
        }
        advance();
        auto [row, col] = VD_TRY(parse_row_col_close());
        // With Cells(1, 1).Resize(2): the object the chain names.
        if (at(TokKind::Dot)) {
            pos_ = from;
            return from_object();
        }
        return finish_with(WithTarget{WithTarget::Cells{std::move(row), std::move(col)}});
    }
    if (!variable && (is_ident("range") || is_ident("union") || is_ident("new"))) return from_object();
    // With Cells, With Rows, With Columns: the active sheet's, as objects.
    if (!variable && (is_ident("cells") || is_ident("rows") || is_ident("columns")) &&
        (at_k(1, TokKind::Dot) || at_k(1, TokKind::Colon) || at_k(1, TokKind::Newline) || at_k(1, TokKind::Eof))) {
        return from_object();
    }
    // Its functions are called, never read as members of a subject.
    if (!variable && is_ident("worksheetfunction")) return unmodelled();
    // The workbook in front of its own sheets adds nothing: With
    // ThisWorkbook.Worksheets("S") is With Worksheets("S").
    if (!variable && (is_ident("thisworkbook") || is_ident("activeworkbook")) && at_k(1, TokKind::Dot) &&
        (is_ident_at(2, "worksheets") || is_ident_at(2, "sheets")) && at_k(3, TokKind::LParen)) {
        advance();
        advance();
    }
    const bool sheets = !variable && (is_ident("worksheets") || is_ident("sheets"));
    if (sheets && at_k(1, TokKind::Dot) && is_ident_at(2, "add")) return from_object();
    // With Worksheets("Data").Range("A1:B3"), With Worksheets(name), With
    // Sheets(2): the object the chain or the key names.
    if (sheets && at_k(1, TokKind::LParen) &&
        !(at_k(2, TokKind::Str) && at_k(3, TokKind::RParen) && !at_k(4, TokKind::Dot))) {
        return from_object();
    }
    if (sheets) {
        advance();
        if (!at(TokKind::LParen)) return unmodelled();
        advance();
        std::string name = verdamo_types::sheet_key(VD_TRY(consume_str()));
        VD_CHECK(expect_tok(TokKind::RParen));
        VD_CHECK(eat_stmt_end());
        Body body = VD_TRY(parse_with_body());
        return Stmt(Stmt::WithSheet{std::move(name), std::move(body)});
    }
    if (at(TokKind::Ident) && (at_k(1, TokKind::LParen) || (at_k(1, TokKind::Dot) && is_ident_at(2, "item") &&
                                                              at_k(3, TokKind::LParen)))) {
        return from_object();
    }
    // With ws.Range("A1"), With ws.UsedRange.Rows, With obj.Child: members
    // of a name, read as an object (the Application's members stay unmodelled).
    if (at(TokKind::Ident) && (variable || !is_ident("application")) && at_k(1, TokKind::Dot) &&
        at_k(2, TokKind::Ident)) {
        return from_object();
    }
    // Members of the enclosing With subject: With .Cells(2, 2), With
    // .Range("A1"), With .Item(1), With .UsedRange.Rows.
    if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) return from_object();
    if (at(TokKind::Ident) &&
        (at_k(1, TokKind::Colon) || at_k(1, TokKind::Newline) || at_k(1, TokKind::Eof))) {
        std::string name = advance().text;
        return finish_with(WithTarget{WithTarget::Name{std::move(name)}});
    }
    return unmodelled();
}

Result<Stmt> Parser::finish_with(WithTarget target) {
    VD_CHECK(eat_stmt_end());
    const auto* name = std::get_if<WithTarget::Name>(&target.v);
    WithSubject subject = WithSubject::Other;
    if (name && name->name == "application") subject = WithSubject::Application;
    // With VBA: .Shell "x" is Shell "x", and .Left(s, 1) is Left(s, 1).
    if (name && check::is_effect_library(name->name)) subject = WithSubject::Library;
    Body body = VD_TRY(parse_with_body(subject));
    return Stmt(Stmt::With{std::move(target), std::move(body)});
}

std::vector<std::string> Parser::parse_dot_field_chain() {
    std::vector<std::string> out;
    while (at(TokKind::Dot) && at_k(1, TokKind::Ident) && !argument_dot()) {
        advance();
        out.push_back(advance().text);
    }
    return out;
}

Result<Stmt> Parser::parse_with_dot_stmt() {
    mark_statement_start();
    advance();  // the leading dot
    if (!at(TokKind::Ident)) {
        skip_to_stmt_end();
        return Stmt(Stmt::Skipped{"With-block dotted statement is not recognized and was skipped", {}});
    }
    const std::string w = cur().text;
    if (w == "add" || w == "remove") {
        advance();
        return parse_collection_method_stmt(std::nullopt, w);
    }
    const size_t from = token_index();
    // A member with arguments after .Cells(r, c) or .Range("a") makes a chain.
    // and so does a method called after them (.Range("A1").ClearContents).
    auto then_call = [&](bool has_path) {
        return at(TokKind::LParen) || (!at(TokKind::Eq) && (!at_stmt_end() || has_path));
    };
    if (w == "cells" && at_k(1, TokKind::LParen)) {
        advance();
        // .Cells(n) = v: the n-th cell of the sheet, through a chain.
        if (!row_col_ahead()) return parse_member_chain_stmt(std::nullopt, from, false);
        advance();
        auto [row, col] = VD_TRY(parse_row_col_close());
        auto path = parse_dot_field_chain();
        if (then_call(!path.empty())) return parse_member_chain_stmt(std::nullopt, from, false);
        return finish_with_dot(WithMember{WithMember::Cells{std::move(row), std::move(col), std::move(path)}},
                               "cells");
    }
    if (w == "range" && at_k(1, TokKind::LParen) && at_k(2, TokKind::Str) && at_k(3, TokKind::RParen)) {
        advance();
        advance();
        std::string addr = VD_TRY(range_address());
        VD_CHECK(expect_tok(TokKind::RParen));
        auto path = parse_dot_field_chain();
        if (then_call(!path.empty())) return parse_member_chain_stmt(std::nullopt, from, false);
        return finish_with_dot(WithMember{WithMember::Range{std::move(addr), std::move(path)}}, "range");
    }
    TokKind next = peek(1).kind;
    if (next == TokKind::Eq || next == TokKind::Dot || next == TokKind::Colon ||
        next == TokKind::Newline || next == TokKind::Eof) {
        std::vector<std::string> path{advance().text};
        auto more = parse_dot_field_chain();
        path.insert(path.end(), more.begin(), more.end());
        // .EntireRow.Resize(2).Value = v, .Rows.Item(1).ClearContents: a chain.
        if (at(TokKind::LParen)) return parse_member_chain_stmt(std::nullopt, from, false);
        if (path.size() == 1 && at_stmt_end()) {
            std::string written = written_if_refused_member(path[0], stmt_first_);
            return Stmt(Stmt::MethodCall{std::nullopt, std::move(path[0]), {}, true, std::move(written)});
        }
        std::string text;
        for (size_t i = 0; i < path.size(); ++i) text += (i ? "." : "") + path[i];
        return finish_with_dot(WithMember{WithMember::Path{std::move(path)}}, text);
    }
    // .Sort Key1:=..., .AutoFilter Field:=1, .Open f, , True: named arguments
    // or empty positions make a chain.
    if (member_args_need_chain(1)) return parse_member_chain_stmt(std::nullopt, from, false);
    std::string member = advance().text;
    bool lone_in_parens = false;
    const bool paren_args = at(TokKind::LParen);
    ExprList args = VD_TRY(parse_method_call_args(false, &lone_in_parens));
    // .Resize(2, 2).Value = v, .Items(2)(1) = v: walked member by member at run time.
    if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (paren_args && at(TokKind::LParen))) {
        return parse_member_chain_stmt(std::nullopt, from, false);
    }
    if (at(TokKind::Eq)) {
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::MemberCallAssign{std::nullopt, std::move(member), std::move(args), std::move(value)});
    }
    // .M (a): the lone argument is a value.
    if (lone_in_parens) mark_in_parens(args[0]);
    std::string written = written_if_refused_member(member, stmt_first_);
    return Stmt(Stmt::MethodCall{std::nullopt, std::move(member), std::move(args), false, std::move(written)});
}

Result<Stmt> Parser::finish_with_dot(WithMember member, const std::string& text) {
    if (at(TokKind::Eq)) {
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::WithAssign{std::move(member), std::move(value)});
    }
    // A read or a method on the With subject, judged by what the subject is.
    std::vector<std::string> path;
    if (std::holds_alternative<WithMember::Cells>(member.v)) path.push_back("cells");
    if (std::holds_alternative<WithMember::Range>(member.v)) path.push_back("range");
    for (auto& m : std::visit([](auto& k) -> std::vector<std::string>& { return k.path; }, member.v)) {
        path.push_back(std::move(m));
    }
    std::optional<MemberStep> call;
    if (std::holds_alternative<WithMember::Path>(member.v) && !path.empty()) call = VD_TRY(path_call_args(path.back()));
    for (auto& m : rest_of_member_path()) path.push_back(std::move(m));
    return target_skip(fmt::format("With-block '.{}' read without assignment has no effect", text), std::nullopt,
                       std::move(path), stmt_first_, std::move(call));
}

}  // namespace parser
