// Range and Cells on the active sheet: the statement and read shapes the
// parser lowers to dedicated kinds, and the sort key's address.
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

std::optional<uint32_t> sort_key_column(std::string_view address) {
    std::string s;
    for (char c : address)
        if (c != '$') s.push_back(c);
    std::string_view v = verdamo_types::trim_ws(s);
    // The first cell (or column) of the first area.
    size_t cut = v.find_first_of(":,");
    if (cut != std::string_view::npos) v = v.substr(0, cut);
    v = verdamo_types::trim_ws(v);
    uint64_t col = 0;
    size_t i = 0;
    for (; i < v.size(); ++i) {
        char c = v[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
        if (col > 16384) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return std::nullopt;
    return static_cast<uint32_t>(col);
}

namespace {

const char* shift_word(ShiftDirection d) {
    switch (d) {
        case ShiftDirection::Up: return "xlUp";
        case ShiftDirection::Left: return "xlToLeft";
        case ShiftDirection::Down: return "xlDown";
        case ShiftDirection::Right: return "xlToRight";
    }
    return "";
}

}  // namespace

// The Shift argument of Range(...).Delete / .Insert, named or first
// positional; every other argument is read and ignored. Insert's arguments run
// to the line end, Delete's to the statement end.
Result<std::optional<ShiftDirection>> Parser::parse_shift_args(bool insert) {
    std::optional<ShiftDirection> shift;
    auto read_shift = [&]() -> verdamo_types::Status {
        std::optional<ShiftDirection> d;
        if (at(TokKind::Ident)) {
            const std::string& w = cur().text;
            if (w == "xlup" || w == "xlshiftup") d = ShiftDirection::Up;
            else if (w == "xltoleft" || w == "xlshifttoleft") d = ShiftDirection::Left;
            else if (w == "xldown" || w == "xlshiftdown") d = ShiftDirection::Down;
            else if (w == "xltoright" || w == "xlshifttoright") d = ShiftDirection::Right;
        } else if (at(TokKind::Minus) && at_k(1, TokKind::Int)) {
            int64_t n = peek(1).i;
            if (n == 4162) d = ShiftDirection::Up;
            else if (n == 4159) d = ShiftDirection::Left;
            else if (n == 4121) d = ShiftDirection::Down;
            else if (n == 4161) d = ShiftDirection::Right;
            if (d) advance();
        }
        bool fits = d && (insert ? (*d == ShiftDirection::Down || *d == ShiftDirection::Right)
                                 : (*d == ShiftDirection::Up || *d == ShiftDirection::Left));
        if (!fits) {
            ShiftDirection a = insert ? ShiftDirection::Down : ShiftDirection::Up;
            ShiftDirection b = insert ? ShiftDirection::Right : ShiftDirection::Left;
            return failf("Range.{}: Shift must be {} or {}, got {}", insert ? "Insert" : "Delete",
                         shift_word(a), shift_word(b), render(cur()));
        }
        advance();
        shift = d;
        return {};
    };
    bool first = true;
    while (!at_stmt_end()) {
        if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
            std::string name = advance().text;
            advance();
            if (name == "shift") {
                VD_CHECK(read_shift());
            } else {
                VD_TRY(parse_expr());
            }
        } else if (first && !at(TokKind::Comma)) {
            VD_CHECK(read_shift());
        } else if (!at(TokKind::Comma)) {
            VD_TRY(parse_expr());
        }
        first = false;
        if (!at(TokKind::Comma)) break;
        advance();
    }
    // Insert drops whatever else stands on its line.
    if (insert) {
        while (!at_line_end()) advance();
    }
    return shift;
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
    VD_CHECK(expect_tok(TokKind::Dot));
    std::string member = VD_TRY(consume_ident());
    if ((member == "value" || member == "formula") && at(TokKind::Eq)) {
        VD_CHECK(expect_tok(TokKind::Eq));
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::RangeWrite{std::move(addr), std::move(value), member == "formula"});
    }
    if (member == "offset") {
        // Offset(r, c).Value = v has its own kind; any other chain is walked.
        if (!at(TokKind::LParen)) return chain();
        advance();
        Expr r = VD_TRY(parse_expr());
        if (!at(TokKind::Comma)) return chain();
        advance();
        Expr c = VD_TRY(parse_expr());
        if (!(at(TokKind::RParen) && at_k(1, TokKind::Dot) && is_ident_at(2, "value") && at_k(3, TokKind::Eq))) {
            return chain();
        }
        advance();
        advance();
        advance();
        VD_CHECK(expect_tok(TokKind::Eq));
        Expr value = VD_TRY(parse_expr());
        return Stmt(Stmt::RangeOffsetWrite{verdamo_types::ascii_upper(addr), std::move(r), std::move(c),
                                           std::move(value)});
    }
    if (member == "copy") {
        // A destination other than Range("a") is walked as a chain.
        if (!plain_copy_args(0)) return chain();
        std::optional<std::string> dest;
        if (is_ident("destination")) {
            advance();
            VD_CHECK(expect_tok(TokKind::ColonEq));
            VD_CHECK(expect_ident("range"));
            VD_CHECK(expect_tok(TokKind::LParen));
            dest = VD_TRY(range_address());
            VD_CHECK(expect_tok(TokKind::RParen));
        }
        return Stmt(Stmt::RangeCopy{std::move(addr), std::move(dest)});
    }
    if (member == "paste") return Stmt(Stmt::RangePaste{std::move(addr), std::nullopt});
    if (member == "pastespecial") {
        std::optional<Expr> transpose;
        while (!at_line_end()) {
            if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
                std::string name = advance().text;
                advance();
                Expr v = VD_TRY(parse_expr());
                if (name == "transpose") transpose = std::move(v);
                if (at(TokKind::Comma)) advance();
            } else {
                advance();
            }
        }
        return Stmt(Stmt::RangePaste{std::move(addr), std::move(transpose)});
    }
    if (member == "clear" || member == "clearcontents") {
        return Stmt(Stmt::RangeClear{std::move(addr), member == "clearcontents"});
    }
    if (member == "delete") {
        auto shift = VD_TRY(parse_shift_args(false));
        return Stmt(Stmt::RangeDelete{std::move(addr), false, shift});
    }
    if (member == "insert") {
        auto shift = VD_TRY(parse_shift_args(true));
        return Stmt(Stmt::RangeInsert{std::move(addr), false, shift});
    }
    if (member == "entirerow" || member == "entirecolumn") {
        bool cols = member == "entirecolumn";
        if (!(at(TokKind::Dot) && at_k(1, TokKind::Ident))) return chain();
        advance();
        std::string second = VD_TRY(consume_ident());
        if (second == "delete") {
            auto shift = VD_TRY(parse_shift_args(false));
            return Stmt(Stmt::RangeDelete{std::move(addr), cols, shift, true});
        }
        if (second == "insert") {
            auto shift = VD_TRY(parse_shift_args(true));
            return Stmt(Stmt::RangeInsert{std::move(addr), cols, shift, true});
        }
        return chain();
    }
    if (member == "sort") return parse_range_sort(std::move(addr));
    if (member == "autofilter") {
        std::optional<Expr> field, criteria;
        while (!at_line_end()) {
            if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
                std::string name = advance().text;
                advance();
                Expr v = VD_TRY(parse_expr());
                if (name == "field") field = std::move(v);
                else if (name == "criteria1") criteria = std::move(v);
                if (at(TokKind::Comma)) advance();
            } else {
                advance();
            }
        }
        return Stmt(Stmt::RangeAutoFilter{std::move(addr), std::move(field), std::move(criteria)});
    }
    // Every other member, and a name given by an expression, is walked as a chain.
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

Result<Stmt> Parser::parse_range_sort(std::string address) {
    Stmt::RangeSort sort;
    sort.address = std::move(address);
    auto word_arg = [&]() -> Result<std::string> {
        if (at(TokKind::Ident)) return advance().text;
        VD_TRY(parse_expr());
        return std::string();
    };
    while (!at_line_end()) {
        if (!(at(TokKind::Ident) && at_k(1, TokKind::ColonEq))) {
            advance();
            continue;
        }
        std::string name = advance().text;
        advance();
        if (name == "key1") {
            std::string key;
            std::optional<uint32_t> col;
            if (is_ident("range") && at_k(1, TokKind::LParen)) {
                advance();
                advance();
                key = VD_TRY(consume_str());
                VD_CHECK(expect_tok(TokKind::RParen));
                while (!key.empty() && key.front() == '"') key.erase(key.begin());
                while (!key.empty() && key.back() == '"') key.pop_back();
                col = sort_key_column(key);
            } else {
                size_t from = pos_;
                Expr e = VD_TRY(parse_expr());
                if (auto* sr = e.as<Expr::SheetRangeValue>()) {
                    key = sr->address;
                    col = sort_key_column(key);
                } else {
                    key = tokens_text(from, pos_);
                }
            }
            sort.key_column = col;
            sort.key_text = std::move(key);
        } else if (name == "order1") {
            sort.descending = VD_TRY(word_arg()).find("descend") != std::string::npos;
        } else if (name == "header") {
            sort.header = VD_TRY(word_arg()).find("yes") != std::string::npos;
        } else {
            VD_TRY(parse_expr());
        }
        if (at(TokKind::Comma)) advance();
    }
    return Stmt(std::move(sort));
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
    if (!at(TokKind::LParen)) return parse_member_chain_stmt(Expr(Expr::ActiveSheet{}), from, false);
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
    if (!at(TokKind::Dot)) {
        // The Range built-in: its messages quote the address as written.
        ExprList args;
        args.push_back(Expr(Expr::Str{std::move(written)}));
        return Expr(Expr::Call{"range", std::move(args)});
    }
    std::string addr = verdamo_types::ascii_upper(written);
    advance();
    std::string member = VD_TRY(consume_ident());
    if (member == "value" && !at(TokKind::Dot)) {
        eat_empty_parens();
        return Expr(Expr::RangeValue{std::move(addr)});
    }
    if (member == "offset" && at(TokKind::LParen)) {
        advance();
        Expr r = VD_TRY(parse_expr());
        if (!at(TokKind::Comma)) return chain();
        advance();
        Expr c = VD_TRY(parse_expr());
        const size_t after = at_k(3, TokKind::LParen) && at_k(4, TokKind::RParen) ? 5 : 3;
        if (!(at(TokKind::RParen) && at_k(1, TokKind::Dot) && is_ident_at(2, "value")) ||
            at_k(after, TokKind::Dot) || at_k(after, TokKind::LParen)) {
            return chain();
        }
        advance();
        advance();
        advance();
        eat_empty_parens();
        return Expr(Expr::RangeOffsetValue{std::move(addr), Box<Expr>(std::move(r)), Box<Expr>(std::move(c))});
    }
    return chain();
}

Result<Expr> Parser::parse_cells_expr() {
    const size_t from = token_index();
    auto chain = [&] { return parse_member_chain_expr(Expr(Expr::ActiveSheet{}), from, false); };
    VD_CHECK(expect_ident("cells"));
    if (at(TokKind::Dot) && is_ident_at(1, "find")) {
        advance();
        VD_CHECK(expect_ident("find"));
        VD_CHECK(expect_tok(TokKind::LParen));
        Expr what(Expr::Str{""});
        while (!at(TokKind::RParen) && !at(TokKind::Eof)) {
            std::string name = VD_TRY(consume_ident());
            VD_CHECK(expect_tok(TokKind::ColonEq));
            Expr v = VD_TRY(parse_expr());
            if (name == "what") what = std::move(v);
            if (at(TokKind::Comma)) advance();
        }
        VD_CHECK(expect_tok(TokKind::RParen));
        VD_CHECK(expect_tok(TokKind::Dot));
        std::string member = VD_TRY(consume_ident());
        eat_empty_parens();
        return Expr(Expr::CellsFind{member == "row", Box<Expr>(std::move(what))});
    }
    if (!at(TokKind::LParen)) return chain();
    advance();
    auto [row, col] = VD_TRY(parse_row_col_close());
    // Cells(r, c) alone in an expression is its default member, .Value.
    if (!at(TokKind::Dot)) return Expr(Expr::CellsValue{Box<Expr>(std::move(row)), Box<Expr>(std::move(col)), true});
    advance();
    std::string member = VD_TRY(consume_ident());
    if (member == "value" && !at(TokKind::Dot)) {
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
