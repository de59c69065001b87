#include "formula/parser.h"

#include <limits>
#include <utility>

#include "types/address.h"
#include "types/number.h"
#include "types/unicode.h"

namespace formula::parser {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Status;

namespace {

constexpr char32_t END = 0xFFFFFFFF;  // never produced by the UTF-8 decoder

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }
bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }
char ascii_up(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c); }
bool is_sheet_char(char32_t c) {
    if (c < 0x80) return c == U'_' || is_ascii_letter(c) || is_ascii_digit(c);
    return verdamo_types::is_alphabetic(c) || verdamo_types::is_numeric(c);
}

// Base 26 with A = 1, stopping at the largest u32 instead of wrapping.
uint32_t column_number(std::string_view letters) {
    uint64_t v = 0;
    for (char ch : letters) {
        uint64_t d = (ch >= 'A' && ch <= 'Z') ? uint64_t(ch - 'A' + 1) : 0;
        v = v * 26 + d;
        if (v >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(v);
}

Result<uint32_t> row_number(std::string_view digits) {
    auto v = verdamo_types::parse_uint64(digits);
    if (!v || *v > std::numeric_limits<uint32_t>::max()) return fail("number too large to fit in target type");
    return static_cast<uint32_t>(*v);
}

// Column letters of at most column XFD and a row of at most 1,048,576: a cell
// of the grid. Anything past the grid reads as a name.
bool names_grid_cell(std::string_view letters, std::string_view digits) {
    if (letters.size() > 3 || column_number(letters) > verdamo_types::MAX_COLS) return false;
    if (letters.find('.') != std::string_view::npos) return false;
    auto row = verdamo_types::parse_uint64(digits);
    return row && *row <= verdamo_types::MAX_ROWS;
}

struct Corner {
    uint32_t col = 0, row = 0;
    bool col_abs = false, row_abs = false;
    Span span;
};

struct FormulaParser {
    std::u32string chars;
    size_t pos = 0;
    std::vector<RefOccurrence> refs;
    uint32_t depth = 0;

    char32_t peek(size_t off = 0) const { return pos + off < chars.size() ? chars[pos + off] : END; }
    bool at_end() const { return pos >= chars.size(); }
    void skip_blanks() {
        while (pos < chars.size() && is_blank(chars[pos])) ++pos;
    }
    std::string slice(size_t from, size_t to) const {
        return verdamo_types::u32_to_utf8(std::u32string_view(chars).substr(from, to - from));
    }
    verdamo_types::Failure unexpected_char(char32_t c) const {
        std::string s;
        verdamo_types::utf8_append(s, c);
        return failf("Unexpected character: '{}'", s);
    }

    Result<FormulaExpr> expression();
    Result<FormulaExpr> concatenation();
    Result<FormulaExpr> additive();
    Result<FormulaExpr> multiplicative();
    Result<FormulaExpr> unary();
    Result<FormulaExpr> primary();
    Result<FormulaExpr> text_literal();
    Result<FormulaExpr> number_literal();
    Result<FormulaExpr> ident_or_ref();
    Result<FormulaExpr> after_sheet_prefix(SheetQualifier q);
    Result<FormulaExpr> call_with_args(std::string name);
    Result<std::vector<FormulaExpr>> argument_list();
    Result<Corner> corner_in_range();
    Result<FormulaExpr> complete_reference(std::optional<SheetQualifier> sheet, Corner first);
    bool ref_error_literal_here() const;
};

Result<FormulaExpr> FormulaParser::expression() {
    FormulaExpr lhs = VD_TRY(concatenation());
    for (;;) {
        skip_blanks();
        BinaryOp op;
        char32_t c = peek();
        if (c == U'=') {
            op = BinaryOp::Eq;
            pos += 1;
        } else if (c == U'<') {
            if (peek(1) == U'=') {
                op = BinaryOp::Le;
                pos += 2;
            } else if (peek(1) == U'>') {
                op = BinaryOp::Ne;
                pos += 2;
            } else {
                op = BinaryOp::Lt;
                pos += 1;
            }
        } else if (c == U'>') {
            if (peek(1) == U'=') {
                op = BinaryOp::Ge;
                pos += 2;
            } else {
                op = BinaryOp::Gt;
                pos += 1;
            }
        } else {
            return lhs;
        }
        FormulaExpr rhs = VD_TRY(concatenation());
        lhs = make_binop(op, std::move(lhs), std::move(rhs));
    }
}

Result<FormulaExpr> FormulaParser::concatenation() {
    FormulaExpr lhs = VD_TRY(additive());
    for (;;) {
        skip_blanks();
        if (peek() != U'&') return lhs;
        ++pos;
        FormulaExpr rhs = VD_TRY(additive());
        lhs = make_binop(BinaryOp::Concat, std::move(lhs), std::move(rhs));
    }
}

Result<FormulaExpr> FormulaParser::additive() {
    FormulaExpr lhs = VD_TRY(multiplicative());
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        if (c != U'+' && c != U'-') return lhs;
        ++pos;
        FormulaExpr rhs = VD_TRY(multiplicative());
        lhs = make_binop(c == U'+' ? BinaryOp::Add : BinaryOp::Sub, std::move(lhs), std::move(rhs));
    }
}

Result<FormulaExpr> FormulaParser::multiplicative() {
    FormulaExpr lhs = VD_TRY(unary());
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        if (c != U'*' && c != U'/') return lhs;
        ++pos;
        FormulaExpr rhs = VD_TRY(unary());
        lhs = make_binop(c == U'*' ? BinaryOp::Mul : BinaryOp::Div, std::move(lhs), std::move(rhs));
    }
}

// At most one sign, binding tighter than every operator.
Result<FormulaExpr> FormulaParser::unary() {
    skip_blanks();
    char32_t c = peek();
    if (c == U'+' || c == U'-') {
        ++pos;
        FormulaExpr operand = VD_TRY(primary());
        if (c == U'-') return make_neg(std::move(operand));
        return operand;
    }
    return primary();
}

bool FormulaParser::ref_error_literal_here() const {
    static constexpr char lit[] = "#REF!";
    for (size_t i = 0; i < 5; ++i) {
        char32_t c = peek(i);
        if (c == END || ascii_up(c) != lit[i]) return false;
    }
    return true;
}

Result<FormulaExpr> FormulaParser::primary() {
    skip_blanks();
    if (at_end()) return fail("Unexpected end of formula");
    const char32_t c = chars[pos];

    if (c == U'\'') {
        size_t i = pos + 1;
        std::string name;
        for (;;) {
            if (i >= chars.size()) return fail("Unterminated sheet name (missing closing ')");
            if (chars[i] == U'\'') {
                if (i + 1 < chars.size() && chars[i + 1] == U'\'') {
                    name += '\'';
                    i += 2;
                    continue;
                }
                break;
            }
            verdamo_types::utf8_append(name, chars[i]);
            ++i;
        }
        // i is the closing quote.
        if (i + 1 < chars.size() && chars[i + 1] == U'!') {
            SheetQualifier q{slice(pos, i + 1), std::move(name), uint32_t(pos), uint32_t(i + 1)};
            pos = i + 2;
            return after_sheet_prefix(std::move(q));
        }
        return unexpected_char(c);
    }

    if (c == U'_' || is_ascii_letter(c) || (c >= 0x80 && verdamo_types::is_alphabetic(c))) {
        size_t i = pos;
        while (i < chars.size() && is_sheet_char(chars[i])) ++i;
        if (i < chars.size() && chars[i] == U'!') {
            std::string raw = slice(pos, i);
            SheetQualifier q{raw, raw, uint32_t(pos), uint32_t(i)};
            pos = i + 1;
            return after_sheet_prefix(std::move(q));
        }
    }

    if (c == U'"') return text_literal();
    if (c == U'(') {
        if (depth >= MAX_NESTING) return failf(limits::FORMULA_NESTING.message, MAX_NESTING);
        ++pos;
        ++depth;
        auto inner = expression();
        --depth;
        if (!inner) return inner;
        skip_blanks();
        if (peek() != U')') return fail("Expected ')'");
        ++pos;
        return inner;
    }
    if (is_ascii_digit(c)) return number_literal();
    if (is_ascii_letter(c) || c == U'$') return ident_or_ref();
    if (c == U'#' && ref_error_literal_here()) {
        pos += 5;
        return FormulaExpr(RefError{});
    }
    return unexpected_char(c);
}

Result<FormulaExpr> FormulaParser::text_literal() {
    size_t i = pos + 1;
    std::string s;
    for (;;) {
        if (i >= chars.size()) return fail("Unterminated string literal");
        if (chars[i] == U'"') {
            if (i + 1 < chars.size() && chars[i + 1] == U'"') {
                s += '"';
                i += 2;
                continue;
            }
            break;
        }
        verdamo_types::utf8_append(s, chars[i]);
        ++i;
    }
    pos = i + 1;
    return make_text(std::move(s));
}

Result<FormulaExpr> FormulaParser::number_literal() {
    size_t start = pos;
    while (is_ascii_digit(peek())) ++pos;
    if (peek() == U'.') {
        ++pos;
        while (is_ascii_digit(peek())) ++pos;
    }
    // A literal too long for a double is refused rather than read as infinity.
    auto v = verdamo_types::parse_number(slice(start, pos));
    if (!v) return fail("number too large to fit in target type");
    return make_number(*v);
}

Result<FormulaExpr> FormulaParser::ident_or_ref() {
    const size_t start = pos;
    bool col_abs = false;
    bool row_abs = false;
    if (peek() == U'$') {
        col_abs = true;
        ++pos;
        if (!is_ascii_letter(peek())) return fail("Expected column letters after '$'");
    }
    std::string name;
    while (is_ascii_letter(peek())) name += ascii_up(chars[pos++]);
    if (!col_abs) {
        // Dotted names such as NORM.S.DIST or F.DIST.2T.
        while (peek() == U'.' && is_ascii_alnum(peek(1))) {
            name += '.';
            ++pos;
            while (is_ascii_alnum(peek())) name += ascii_up(chars[pos++]);
        }
    }
    if (peek() == U'$') {
        row_abs = true;
        ++pos;
    }
    const size_t digits_start = pos;
    while (is_ascii_digit(peek())) ++pos;
    std::string digits = slice(digits_start, pos);

    if (col_abs || row_abs) {
        if (digits.empty()) return failf("Expected row number after '{}'", name);
        Corner k{column_number(name), VD_TRY(row_number(digits)), col_abs, row_abs,
                 Span{uint32_t(start), uint32_t(pos)}};
        return complete_reference(std::nullopt, k);
    }

    if (!digits.empty()) {
        // LOG10(, ATAN2(, DEC2BIN(, even A1 ( are function names.
        size_t j = pos;
        while (j < chars.size() && (is_ascii_alnum(chars[j]) || chars[j] == U'_')) ++j;
        size_t k = j;
        while (k < chars.size() && is_blank(chars[k])) ++k;
        if (k < chars.size() && chars[k] == U'(') {
            std::string fname = name + digits;
            for (size_t x = pos; x < j; ++x) fname += ascii_up(chars[x]);
            pos = k + 1;
            return call_with_args(std::move(fname));
        }
        // Letters and digits past the grid's last column or row are a name
        // (year2, ABCD1, total2024), never a reference; only as the corner
        // of a range ("XFE1:XFE3", as an edit may push one) do they stay a
        // reference, which evaluates to #REF!.
        size_t colon = pos;
        while (colon < chars.size() && is_blank(chars[colon])) ++colon;
        const bool range_corner = colon < chars.size() && chars[colon] == U':';
        if (!range_corner && !names_grid_cell(name, digits)) {
            for (size_t x = pos; x < j; ++x) digits += ascii_up(chars[x]);
            pos = j;
            return make_call(name + digits);
        }
        Corner corner{column_number(name), VD_TRY(row_number(digits)), false, false,
                      Span{uint32_t(start), uint32_t(pos)}};
        return complete_reference(std::nullopt, corner);
    }

    size_t k = pos;
    while (k < chars.size() && is_blank(chars[k])) ++k;
    if (k < chars.size() && chars[k] == U'(') {
        pos = k + 1;
        return call_with_args(std::move(name));
    }
    if (name == "TRUE") return make_bool(true);
    if (name == "FALSE") return make_bool(false);
    return make_call(std::move(name));
}

// Called with the "(" consumed.
Result<FormulaExpr> FormulaParser::call_with_args(std::string name) {
    std::vector<FormulaExpr> args = VD_TRY(argument_list());
    const bool is_lambda = name == "LAMBDA";
    FormulaExpr call = make_call(std::move(name), std::move(args));
    if (!is_lambda) return call;
    size_t k = pos;
    while (k < chars.size() && is_blank(chars[k])) ++k;
    if (k >= chars.size() || chars[k] != U'(') return call;
    pos = k + 1;
    LambdaCall lc;
    lc.args = VD_TRY(argument_list());
    lc.callee = std::make_unique<FormulaExpr>(std::move(call));
    return FormulaExpr(std::move(lc));
}

Result<std::vector<FormulaExpr>> FormulaParser::argument_list() {
    std::vector<FormulaExpr> args;
    skip_blanks();
    if (peek() == U')') {
        ++pos;
        return args;
    }
    bool after_comma = false;
    for (;;) {
        skip_blanks();
        char32_t c = peek();
        if (c == U',') {
            args.emplace_back();
            ++pos;
            after_comma = true;
            continue;
        }
        if (c == U')') {
            if (after_comma) args.emplace_back();
            ++pos;
            return args;
        }
        if (depth >= MAX_NESTING) return failf(limits::FORMULA_NESTING.message, MAX_NESTING);
        ++depth;
        auto arg = expression();
        --depth;
        if (!arg) return std::move(arg).failure();
        args.push_back(std::move(arg).value());
        skip_blanks();
        c = peek();
        if (c == U')') {
            ++pos;
            return args;
        }
        if (c != U',') return fail("Expected ')' after arguments");
        ++pos;
        after_comma = true;
    }
}

Result<FormulaExpr> FormulaParser::after_sheet_prefix(SheetQualifier q) {
    // A deleted reference keeps no sheet: Data!#REF! is plain #REF!.
    if (ref_error_literal_here()) {
        pos += 5;
        return FormulaExpr(RefError{});
    }
    Corner first = VD_TRY(corner_in_range());
    return complete_reference(std::move(q), first);
}

Result<Corner> FormulaParser::corner_in_range() {
    Corner k;
    const size_t start = pos;
    if (peek() == U'$') {
        k.col_abs = true;
        ++pos;
    }
    std::string letters;
    while (is_ascii_letter(peek())) letters += ascii_up(chars[pos++]);
    if (letters.empty()) return fail("Expected column letters in range");
    if (peek() == U'$') {
        k.row_abs = true;
        ++pos;
    }
    const size_t digits_start = pos;
    while (is_ascii_digit(peek())) ++pos;
    if (pos == digits_start) return failf("Expected row number after '{}' in range", letters);
    k.col = column_number(letters);
    k.row = VD_TRY(row_number(slice(digits_start, pos)));
    k.span = Span{uint32_t(start), uint32_t(pos)};
    return k;
}

Result<FormulaExpr> FormulaParser::complete_reference(std::optional<SheetQualifier> sheet, Corner first) {
    const size_t save = pos;
    skip_blanks();
    RefOccurrence occ;
    occ.sheet = sheet;
    occ.start_col = first.col;
    occ.start_row = first.row;
    occ.start_col_abs = first.col_abs;
    occ.start_row_abs = first.row_abs;
    occ.start_span = first.span;
    FormulaExpr node;
    if (peek() == U':') {
        ++pos;
        skip_blanks();
        Corner second = VD_TRY(corner_in_range());
        occ.kind = RefOccurrence::Kind::Range;
        occ.end_col = second.col;
        occ.end_row = second.row;
        occ.end_col_abs = second.col_abs;
        occ.end_row_abs = second.row_abs;
        occ.end_span = second.span;
        occ.span = Span{first.span.start, second.span.end};
        Range r;
        r.sheet = std::move(sheet);
        r.start_col = first.col;
        r.start_row = first.row;
        r.end_col = second.col;
        r.end_row = second.row;
        r.start_col_abs = first.col_abs;
        r.start_row_abs = first.row_abs;
        r.end_col_abs = second.col_abs;
        r.end_row_abs = second.row_abs;
        node = std::move(r);
    } else {
        pos = save;
        occ.kind = RefOccurrence::Kind::Cell;
        occ.end_col = first.col;
        occ.end_row = first.row;
        occ.end_col_abs = first.col_abs;
        occ.end_row_abs = first.row_abs;
        occ.end_span = first.span;
        occ.span = first.span;
        CellRef c;
        c.sheet = std::move(sheet);
        c.col = first.col;
        c.row = first.row;
        c.col_abs = first.col_abs;
        c.row_abs = first.row_abs;
        node = std::move(c);
    }
    if (refs.size() >= MAX_REFERENCES)
        return failf(limits::FORMULA_REFERENCES.message, MAX_REFERENCES);
    refs.push_back(std::move(occ));
    return node;
}

}  // namespace

std::string_view formula_body(std::string_view text) {
    std::string_view body = verdamo_types::trim_ws(text);
    while (!body.empty() && body.front() == '=') body.remove_prefix(1);
    return body;
}

Result<Parsed> parse_with_refs(std::string_view text) {
    const std::string_view body = formula_body(text);
    if (body.size() > MAX_FORMULA_BYTES)
        return failf(limits::FORMULA_BYTES.message, body.size(), MAX_FORMULA_BYTES);
    FormulaParser p;
    p.chars = verdamo_types::utf8_to_u32(body);
    FormulaExpr expr = VD_TRY(p.expression());
    p.skip_blanks();
    if (!p.at_end())
        return failf("Unexpected input at position {}: '{}'", p.pos, p.slice(p.pos, p.chars.size()));
    uint64_t nodes = 0;
    VD_CHECK(validate_expr_shape(expr, 0, nodes));
    return Parsed{std::move(expr), std::move(p.refs)};
}

Result<FormulaExpr> parse(std::string_view text) {
    Parsed p = VD_TRY(parse_with_refs(text));
    return std::move(p.expr);
}

Status validate_expr_shape(const FormulaExpr& expr, uint32_t depth, uint64_t& nodes) {
    std::vector<std::pair<const FormulaExpr*, uint64_t>> stack;
    stack.emplace_back(&expr, depth);
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back().first;
        const uint64_t d = stack.back().second;  // a plain local: lambdas below capture it
        stack.pop_back();
        if (nodes >= MAX_AST_NODES) return failf(limits::FORMULA_AST_NODES.message, MAX_AST_NODES);
        ++nodes;
        if (d > MAX_AST_DEPTH) return failf(limits::FORMULA_AST_DEPTH.message, MAX_AST_DEPTH);
        // Children pushed in reverse so they are visited in pre-order.
        auto push_list = [&](const std::vector<FormulaExpr>& v) {
            for (size_t i = v.size(); i-- > 0;) stack.emplace_back(&v[i], d + 1);
        };
        switch (e->kind()) {
        case FormulaExpr::Kind::BinOp: {
            const auto& b = e->as<BinOp>();
            if (b.rhs) stack.emplace_back(b.rhs.get(), d + 1);
            if (b.lhs) stack.emplace_back(b.lhs.get(), d + 1);
            break;
        }
        case FormulaExpr::Kind::Neg:
            if (e->as<Neg>().operand) stack.emplace_back(e->as<Neg>().operand.get(), d + 1);
            break;
        case FormulaExpr::Kind::Call: push_list(e->as<Call>().args); break;
        case FormulaExpr::Kind::LambdaCall: {
            const auto& l = e->as<LambdaCall>();
            push_list(l.args);
            if (l.callee) stack.emplace_back(l.callee.get(), d + 1);
            break;
        }
        default: break;
        }
    }
    return {};
}

}  // namespace formula::parser
