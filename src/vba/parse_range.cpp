// Range and Cells on the active sheet: the write and read shapes the parser
// lowers to dedicated kinds (the rest are member chains), and the A1 cell
// reader.
#include <cctype>

#include <fmt/format.h>

#include "vba/parser.h"
#include "types/number.h"
#include "types/unicode.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

std::optional<std::pair<uint32_t, uint32_t>> parse_cell_addr(std::string_view text) {
    std::string s = verdamo_types::ascii_upper(verdamo_types::trim_ws(text));
    size_t digit = s.find_first_of("0123456789");
    if (digit == std::string::npos || digit == 0) return std::nullopt;
    uint32_t col = 0;
    for (size_t i = 0; i < digit; ++i) {
        col = col * 26u + static_cast<uint32_t>(static_cast<unsigned char>(s[i]) - 64u);
    }
    uint32_t row = 0;
    for (size_t i = digit; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t next = uint64_t{row} * 10 + static_cast<uint64_t>(c - '0');
        if (next > UINT32_MAX) return std::nullopt;
        row = static_cast<uint32_t>(next);
    }
    return std::make_pair(col, row);
}

Result<Stmt> Parser::parse_range_stmt() {
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_stmt(Expr(Expr::ActiveSheet{}), from, false); };
    VD_CHECK(expect_ident("range"));
    VD_CHECK(expect_tok(TokKind::LParen));
    // Range(cell1, cell2) and an address given by an expression are walked.
    if (!(at(TokKind::Str) && at_k(1, TokKind::RParen))) return chain();
    std::string addr = VD_TRY(range_address());
    VD_CHECK(expect_tok(TokKind::RParen));
    if (at(TokKind::Eq)) {
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::RangeWrite{std::move(addr), std::move(value), false});
    }
    // Range("a") = v, .Value = v and .Formula = v have their own kind; every
    // other member (Offset, Copy, Sort, AutoFilter, Delete, ...) is walked as
    // a chain, so one function per operation serves every way a range is named.
    if (at(TokKind::Dot) && (is_ident_at(1, "value") || is_ident_at(1, "formula")) && at_k(2, TokKind::Eq)) {
        advance();
        const bool formula = advance().text == "formula";
        advance();
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::RangeWrite{std::move(addr), std::move(value), formula});
    }
    return chain();
}

std::string Parser::tokens_text(size_t from, size_t to) const {
    std::string out;
    for (size_t i = from; i < to && i < tokens_.size(); ++i) {
        const Tok& t = tokens_[i];
        switch (t.kind) {
            case TokKind::Int: out += fmt::format("{}", t.i); break;
            case TokKind::Float: out += verdamo_types::format_number(t.f); break;
            case TokKind::Date: out += "#" + verdamo_types::format_number(t.f) + "#"; break;
            case TokKind::Str: out += "\"" + t.text + "\""; break;
            case TokKind::Ident:
                if (!out.empty() && (std::isalnum(static_cast<unsigned char>(out.back())) || out.back() == '_'))
                    out.push_back(' ');
                out += t.text;
                break;
            case TokKind::Eq: out += "="; break;
            case TokKind::Ne: out += "<>"; break;
            case TokKind::Lt: out += "<"; break;
            case TokKind::Le: out += "<="; break;
            case TokKind::Gt: out += ">"; break;
            case TokKind::Ge: out += ">="; break;
            case TokKind::Plus: out += "+"; break;
            case TokKind::Minus: out += "-"; break;
            case TokKind::Star: out += "*"; break;
            case TokKind::Slash: out += "/"; break;
            case TokKind::Amp: out += "&"; break;
            case TokKind::Backslash: out += "\\"; break;
            case TokKind::Caret: out += "^"; break;
            case TokKind::LParen: out += "("; break;
            case TokKind::RParen: out += ")"; break;
            case TokKind::Comma: out += ", "; break;
            case TokKind::Dot: out += "."; break;
            case TokKind::ColonEq: out += ":="; break;
            case TokKind::Colon: out += ":"; break;
            default: break;
        }
    }
    return out;
}

Result<std::pair<Expr, Expr>> Parser::parse_row_col_close() {
    Expr row = VD_TRY(parse_expr());
    VD_CHECK(expect_tok(TokKind::Comma));
    Expr col = VD_TRY(parse_expr());
    VD_CHECK(expect_tok(TokKind::RParen));
    return std::make_pair(std::move(row), std::move(col));
}

Result<Stmt> Parser::parse_cell_write_stmt() {
    const size_t from = token_index();
    VD_CHECK(expect_ident("cells"));
    // Cells(n), the n-th cell of the sheet: a chain.
    if (!row_col_ahead()) return parse_member_chain_stmt(Expr(Expr::ActiveSheet{}), from, false);
    advance();
    auto [row, col] = VD_TRY(parse_row_col_close());
    // Cells(r, c) = v and Cells(r, c).Value = v have their own kind.
    if (at(TokKind::Dot) && is_ident_at(1, "value") && at_k(2, TokKind::Eq)) {
        advance();
        advance();
    }
    if (!at(TokKind::Eq)) return parse_member_chain_stmt(Expr(Expr::ActiveSheet{}), from, false);
    VD_CHECK(expect_tok(TokKind::Eq));
    Expr value = VD_TRY(parse_expr());
    return Stmt(Stmt::CellWrite{std::move(row), std::move(col), std::move(value)});
}

Result<Expr> Parser::parse_range_expr() {
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_expr(Expr(Expr::ActiveSheet{}), from, false); };
    VD_CHECK(expect_ident("range"));
    VD_CHECK(expect_tok(TokKind::LParen));
    if (!(at(TokKind::Str) && at_k(1, TokKind::RParen))) return chain();
    std::string written = VD_TRY(range_address());
    VD_CHECK(expect_tok(TokKind::RParen));
    // Range("A1:B2")(3): the range's default member, walked as a chain.
    if (at(TokKind::LParen)) return chain();
    if (!at(TokKind::Dot)) {
        // The Range built-in: its messages quote the address as written.
        ExprList args;
        args.push_back(Expr(Expr::Str{std::move(written)}));
        return Expr(Expr::Call{"range", std::move(args)});
    }
    std::string addr = verdamo_types::ascii_upper(written);
    advance();
    std::string member = VD_TRY(consume_ident());
    if (member == "value" && plain_read_here()) {
        eat_empty_parens();
        return Expr(Expr::RangeValue{std::move(addr)});
    }
    return chain();
}

Result<Expr> Parser::parse_cells_expr() {
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_expr(Expr(Expr::ActiveSheet{}), from, false); };
    VD_CHECK(expect_ident("cells"));
    if (!row_col_ahead()) return chain();
    advance();
    auto [row, col] = VD_TRY(parse_row_col_close());
    if (at(TokKind::LParen)) return chain();
    // Cells(r, c) alone in an expression is its default member, .Value.
    if (!at(TokKind::Dot)) return Expr(Expr::CellsValue{Box<Expr>(std::move(row)), Box<Expr>(std::move(col)), true});
    advance();
    std::string member = VD_TRY(consume_ident());
    if (member == "value" && plain_read_here()) {
        eat_empty_parens();
        return Expr(Expr::CellsValue{Box<Expr>(std::move(row)), Box<Expr>(std::move(col))});
    }
    // Cells(r, c).End(direction).Row / .Column has its own kind.
    if (member == "end" && at(TokKind::LParen) && at_k(1, TokKind::Ident) && at_k(2, TokKind::RParen) &&
        at_k(3, TokKind::Dot) && (is_ident_at(4, "row") || is_ident_at(4, "column")) &&
        !at_k(5, TokKind::Dot)) {
        advance();
        std::string dir = VD_TRY(consume_ident());
        uint8_t code;
        if (dir == "xlup") code = 0;
        else if (dir == "xldown") code = 1;
        else if (dir == "xltoleft") code = 2;
        else if (dir == "xltoright") code = 3;
        else return failf("unknown xl_dir: {}", dir);
        VD_CHECK(expect_tok(TokKind::RParen));
        VD_CHECK(expect_tok(TokKind::Dot));
        std::string m2 = VD_TRY(consume_ident());
        eat_empty_parens();
        return Expr(Expr::CellsEnd{code, m2 != "row", Box<Expr>(std::move(row)), Box<Expr>(std::move(col))});
    }
    return chain();
}

}  // namespace parser
