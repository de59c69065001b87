#include "formula/parser.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "types/address.h"
#include "types/number.h"
#include "types/small_stack.h"
#include "types/unicode.h"

namespace formula::parser {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Result;
using verdamo_types::Status;

namespace {

constexpr char32_t END = 0xFFFFFFFF;  // never produced by the UTF-8 decoder

// Line breaks are blanks too: formulas typed over several lines keep them.
bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }
char ascii_up(char32_t c) { return static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c); }
bool is_sheet_char(char32_t c) {
    if (c < 0x80) return c == U'_' || is_ascii_letter(c) || is_ascii_digit(c);
    return verdamo_types::is_alphabetic(c) || verdamo_types::is_numeric(c);
}
// What a defined name may hold after its first character: letters and digits
// (beyond ASCII too), "_", "." and backslashes (HSI\10_1\val).
bool is_name_char(char32_t c) { return is_sheet_char(c) || c == U'.' || c == U'\\'; }
// What a name may start with.
bool starts_name(char32_t c) {
    return c == U'_' || c == U'\\' || is_ascii_letter(c) || (c >= 0x80 && c != END && verdamo_types::is_alphabetic(c));
}
// A name's characters as the tree holds them: ASCII letters upper-cased.
void append_name_char(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += ascii_up(c);
    } else {
        verdamo_types::utf8_append(out, c);
    }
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

// The link number in "[N]" (digits only), as files name other workbooks;
// a row's number is read the same way, then checked by row_number.
Result<uint32_t> link_number(std::string_view digits) {
    auto v = verdamo_types::parse_uint64(digits);
    if (!v || *v > std::numeric_limits<uint32_t>::max()) return fail("number too large to fit in target type");
    return static_cast<uint32_t>(*v);
}

Result<uint32_t> row_number(std::string_view digits) {
    const uint32_t row = VD_TRY(link_number(digits));
    // Rows count from 1: A0 is neither a cell nor a name.
    if (row == 0) return fail("Row 0 is outside the grid");
    return row;
}

// Column letters of at most column XFD and a row of at most 1,048,576: a cell
// of the grid. Anything past the grid reads as a name.
bool names_grid_cell(std::string_view letters, std::string_view digits) {
    if (letters.size() > 3 || column_number(letters) > verdamo_types::MAX_COLS) return false;
    if (letters.find('.') != std::string_view::npos) return false;
    auto row = verdamo_types::parse_uint64(digits);
    return row && *row <= verdamo_types::MAX_ROWS;
}

verdamo_types::Failure workbook_by_name(std::string_view prefix) {
    return failf("A reference to another workbook by its file name cannot be entered: {}", prefix);
}

// A quoted sheet prefix's name: "[N]Sheet" names link N's sheet (`name`
// keeps the bracket, "[0]" is dropped: that is this workbook); any other
// bracket is a workbook named by its file, which only a link of a file can
// stand for.
Result<uint32_t> book_of_quoted(std::string& name) {
    if (name.find_first_of("[]") == std::string::npos) return 0;
    const size_t close = name.find(']');
    const std::string_view digits = std::string_view(name).substr(1, close == std::string::npos ? 0 : close - 1);
    const bool numbered = name.front() == '[' && close != std::string::npos && !digits.empty() &&
                          std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }) &&
                          name.find_first_of("[]", close + 1) == std::string::npos;
    if (!numbered) return workbook_by_name(name);
    const uint32_t book = VD_TRY(link_number(digits));
    if (book == 0) name.erase(0, close + 1);
    return book;
}

struct Corner {
    uint32_t col = 0, row = 0;
    bool col_abs = false, row_abs = false;
    Span span;
};

using verdamo_types::ExcelError;

// The error literals, matched in any case.
constexpr std::pair<std::string_view, ExcelError> ERROR_LITERALS[] = {
    {"#NULL!", ExcelError::Null},   {"#DIV/0!", ExcelError::DivZero}, {"#VALUE!", ExcelError::Value},
    {"#REF!", ExcelError::Ref},     {"#NAME?", ExcelError::Name},     {"#NUM!", ExcelError::Num},
    {"#N/A", ExcelError::NA},       {"#SPILL!", ExcelError::Spill},   {"#CALC!", ExcelError::Calc},
    {"#GETTING_DATA", ExcelError::GettingData},
};

// A number as an array element holds it: whole numbers as integers, as the
// evaluator turns a number literal into a value.
verdamo_types::Variant element_number(double v) {
    constexpr double EXACT = 9007199254740992.0;  // 2^53
    if (v > -EXACT && v < EXACT && double(int64_t(v)) == v) return verdamo_types::Variant(int64_t(v));
    return verdamo_types::Variant(v);
}

// Nodes that stand for references, as far as the text shows: the operands the
// intersection operator (a space) joins.
bool may_be_reference(const FormulaExpr& e) {
    switch (e.kind()) {
    case FormulaExpr::Kind::CellRef:
    case FormulaExpr::Kind::Range:
    case FormulaExpr::Kind::TableRef:
    case FormulaExpr::Kind::Call: return true;
    case FormulaExpr::Kind::BinOp: return is_reference_op(e.as<BinOp>().op);
    default: return false;
    }
}

// The special items of a structured reference, matched in any case.
constexpr std::pair<std::u32string_view, uint8_t> TABLE_ITEMS[] = {
    {U"#ALL", TableAll},         {U"#DATA", TableData},         {U"#HEADERS", TableHeaders},
    {U"#TOTALS", TableTotals},   {U"#THIS ROW", TableThisRow},
};

// Items a structured reference may combine, as files allow them.
bool allowed_table_rows(uint8_t rows) {
    return rows == TableHeaders || rows == TableData || rows == TableTotals || rows == TableAll ||
           rows == TableThisRow || rows == (TableHeaders | TableData) || rows == (TableData | TableTotals);
}

struct FormulaParser {
    std::u32string chars;
    size_t pos = 0;
    std::vector<RefOccurrence> refs;
    std::vector<TableOccurrence> tables;
    std::vector<NameOccurrence> names;
    std::vector<DeletedOccurrence> deleted;
    std::vector<PlainName> plain_names;
    std::vector<Span> called;
    std::vector<Span> literals;
    size_t table_start = 0;  // where the table reference being read starts
    uint32_t depth = 0;

    char32_t peek(size_t off = 0) const { return pos + off < chars.size() ? chars[pos + off] : END; }
    char32_t at(size_t i) const { return i < chars.size() ? chars[i] : END; }
    bool at_end() const { return pos >= chars.size(); }
    void skip_blanks() {
        while (pos < chars.size() && is_blank(chars[pos])) ++pos;
    }
    size_t after_blanks(size_t i) const {
        while (i < chars.size() && is_blank(chars[i])) ++i;
        return i;
    }
    std::string slice(size_t from, size_t to) const {
        return verdamo_types::u32_to_utf8(std::u32string_view(chars).substr(from, to - from));
    }
    verdamo_types::Failure unexpected_char(char32_t c) const {
        std::string s;
        verdamo_types::utf8_append(s, c);
        return failf("Unexpected character: '{}'", s);
    }
    Status enter() {
        if (depth >= MAX_NESTING) return failf(limits::FORMULA_NESTING.message, MAX_NESTING);
        ++depth;
        return {};
    }

    Result<FormulaExpr> expression();
    Result<FormulaExpr> concatenation();
    Result<FormulaExpr> additive();
    Result<FormulaExpr> multiplicative();
    Result<FormulaExpr> power();
    Result<FormulaExpr> percent();
    Result<FormulaExpr> unary();
    Result<FormulaExpr> intersection();
    Result<FormulaExpr> range_operand();
    Result<FormulaExpr> primary();
    Result<FormulaExpr> parenthesized();
    Result<FormulaExpr> text_literal();
    Result<FormulaExpr> number_literal();
    Result<FormulaExpr> array_literal();
    Result<FormulaExpr> ident_or_ref();
    Result<FormulaExpr> after_sheet_prefix(SheetQualifier q);
    Result<std::optional<SheetQualifier>> book_prefix();
    Result<FormulaExpr> after_book_prefix(SheetQualifier q);
    Result<FormulaExpr> qualified_name(SheetQualifier q);
    Result<FormulaExpr> call_with_args(std::string name, std::optional<SheetQualifier> sheet, Span name_span);
    Result<FormulaExpr> name_or_call(std::optional<SheetQualifier> sheet, std::string name, size_t start);
    FormulaExpr bare_name(std::string name, size_t start);
    Result<std::vector<FormulaExpr>> argument_list();
    Result<Corner> corner_in_range();
    std::optional<Corner> corner_at(size_t i, size_t& end) const;
    bool qualified_name_at(size_t i) const;
    Result<FormulaExpr> complete_reference(std::optional<SheetQualifier> sheet, Corner first);
    Result<FormulaExpr> whole_lines(std::optional<SheetQualifier> sheet, RangeShape shape);
    bool whole_lines_at(size_t i, RangeShape shape) const;
    std::optional<ExcelError> error_literal_at(size_t i, size_t& len) const;
    Status room_for_reference() const;
    Result<FormulaExpr> record(RefOccurrence occ, FormulaExpr node);
    Result<FormulaExpr> table_reference(size_t start, std::string table);
    Result<std::string> table_column(Span& span);
    Status table_columns(TableRef& t, TableOccurrence& occ);
    std::optional<uint8_t> table_item();
};

// Each level below keeps its operand in the Result it got, so an operand
// without an operator after it passes up without being moved at every level.

Result<FormulaExpr> FormulaParser::expression() {
    Result<FormulaExpr> lhs = concatenation();
    while (lhs) {
        skip_blanks();
        BinaryOp op;
        const char32_t c = peek();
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
            break;
        }
        auto rhs = concatenation();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(op, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

Result<FormulaExpr> FormulaParser::concatenation() {
    Result<FormulaExpr> lhs = additive();
    while (lhs) {
        skip_blanks();
        if (peek() != U'&') break;
        ++pos;
        auto rhs = additive();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(BinaryOp::Concat, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

Result<FormulaExpr> FormulaParser::additive() {
    Result<FormulaExpr> lhs = multiplicative();
    while (lhs) {
        skip_blanks();
        const char32_t c = peek();
        if (c != U'+' && c != U'-') break;
        ++pos;
        auto rhs = multiplicative();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(c == U'+' ? BinaryOp::Add : BinaryOp::Sub, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

Result<FormulaExpr> FormulaParser::multiplicative() {
    Result<FormulaExpr> lhs = power();
    while (lhs) {
        skip_blanks();
        const char32_t c = peek();
        if (c != U'*' && c != U'/') break;
        ++pos;
        auto rhs = power();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(c == U'*' ? BinaryOp::Mul : BinaryOp::Div, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

// "^" binds tighter than "*" and looser than signs and "%": -2^2 is 4, 2^50%
// is 2^0.5, and 2^3^2 is (2^3)^2.
Result<FormulaExpr> FormulaParser::power() {
    Result<FormulaExpr> lhs = percent();
    while (lhs) {
        skip_blanks();
        if (peek() != U'^') break;
        ++pos;
        auto rhs = percent();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(BinaryOp::Pow, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

// Postfix "%", any number of times: x% is x/100.
Result<FormulaExpr> FormulaParser::percent() {
    Result<FormulaExpr> operand = unary();
    while (operand) {
        const size_t k = after_blanks(pos);
        if (at(k) != U'%') break;
        pos = k + 1;
        operand = make_binop(BinaryOp::Div, std::move(*operand), make_number(100));
    }
    return operand;
}

// Any run of signs: each "-" negates (--"3" is the number 3), "+" leaves its
// operand as it is.
Result<FormulaExpr> FormulaParser::unary() {
    skip_blanks();
    const char32_t c = peek();
    if (c != U'+' && c != U'-') return intersection();
    ++pos;
    VD_CHECK(enter());
    auto operand = unary();
    --depth;
    if (operand && c == U'-') operand = make_neg(std::move(*operand));
    return operand;
}

// The intersection operator is a space between two references.
Result<FormulaExpr> FormulaParser::intersection() {
    Result<FormulaExpr> lhs = range_operand();
    while (lhs) {
        const size_t k = after_blanks(pos);
        if (k == pos || !may_be_reference(*lhs)) break;
        const char32_t c = at(k);
        const bool starts_reference = c == U'$' || c == U'\'' || c == U'(' || c == U'[' || is_ascii_digit(c) || starts_name(c);
        if (!starts_reference) break;
        const size_t save = pos, saved_refs = refs.size(), saved_names = plain_names.size();
        const size_t saved_called = called.size(), saved_literals = literals.size();
        const uint32_t saved_depth = depth;
        pos = k;
        auto rhs = range_operand();
        if (!rhs || !may_be_reference(*rhs)) {
            // Not a reference after all (TRUE, a number): the text is read no
            // further here, and what follows is unexpected.
            pos = save;
            depth = saved_depth;
            refs.resize(saved_refs);
            plain_names.resize(saved_names);
            called.resize(saved_called);
            literals.resize(saved_literals);
            break;
        }
        lhs = make_binop(BinaryOp::Intersect, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

// The range operator ":" joins two references whose corners are not both
// plain cells (A1:INDEX(...), A1:B2:C3, name:name).
Result<FormulaExpr> FormulaParser::range_operand() {
    Result<FormulaExpr> lhs = primary();
    while (lhs) {
        const size_t k = after_blanks(pos);
        if (at(k) != U':') break;
        pos = k + 1;
        auto rhs = primary();
        if (!rhs) {
            lhs = std::move(rhs);
            break;
        }
        lhs = make_binop(BinaryOp::Range, std::move(*lhs), std::move(*rhs));
    }
    return lhs;
}

std::optional<ExcelError> FormulaParser::error_literal_at(size_t i, size_t& len) const {
    for (const auto& [text, code] : ERROR_LITERALS) {
        bool match = true;
        for (size_t j = 0; j < text.size() && match; ++j) {
            const char32_t c = at(i + j);
            match = c != END && ascii_up(c) == text[j];
        }
        if (match) {
            len = text.size();
            return code;
        }
    }
    return std::nullopt;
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
            // A sheet name never holds brackets: '[1]My Sheet' is another
            // workbook's sheet.
            const uint32_t book = VD_TRY(book_of_quoted(name));
            // Nor ":", so one inside the quotes spans sheets.
            std::string last;
            if (const size_t colon = name.find(':'); colon != std::string::npos) {
                last = name.substr(colon + 1);
                name.resize(colon);
                if (name.empty() || last.empty()) return unexpected_char(c);
            }
            SheetQualifier q{slice(pos, i + 1), std::move(name), uint32_t(pos), uint32_t(i + 1), std::move(last), book};
            pos = i + 2;
            return after_sheet_prefix(std::move(q));
        }
        return unexpected_char(c);
    }

    if (c == U'[') {
        if (auto q = VD_TRY(book_prefix())) return after_book_prefix(std::move(*q));
        return table_reference(pos, std::string());
    }
    if (c == U'_' || c == U'\\' || is_ascii_letter(c) || (c >= 0x80 && verdamo_types::is_alphabetic(c))) {
        // A name followed at once by "[" is a table's: Sales[Amount].
        size_t j = pos;
        while (j < chars.size() && (is_sheet_char(chars[j]) || chars[j] == U'.' || chars[j] == U'\\')) ++j;
        if (at(j) == U'[') {
            const size_t start = pos;
            std::string table = slice(pos, j);
            pos = j;
            return table_reference(start, std::move(table));
        }
    }
    if (c == U'_' || is_ascii_letter(c) || (c >= 0x80 && verdamo_types::is_alphabetic(c))) {
        size_t i = pos;
        while (i < chars.size() && is_sheet_char(chars[i])) ++i;
        if (at(i) == U'!') {
            std::string raw = slice(pos, i);
            SheetQualifier q{raw, raw, uint32_t(pos), uint32_t(i), {}};
            pos = i + 1;
            return after_sheet_prefix(std::move(q));
        }
        // First:Last! spans the sheets between two.
        if (at(i) == U':' && (at(i + 1) == U'_' || is_sheet_char(at(i + 1)))) {
            size_t j = i + 1;
            while (j < chars.size() && is_sheet_char(chars[j])) ++j;
            if (at(j) == U'!') {
                SheetQualifier q{slice(pos, j), slice(pos, i), uint32_t(pos), uint32_t(j), slice(i + 1, j)};
                pos = j + 1;
                return after_sheet_prefix(std::move(q));
            }
        }
    }

    if (c == U'@') {
        // Implicit intersection asked for by hand: files store it as SINGLE.
        ++pos;
        VD_CHECK(enter());
        auto operand = range_operand();
        --depth;
        if (!operand) return operand;
        std::vector<FormulaExpr> args;
        args.push_back(std::move(*operand));
        return make_call("SINGLE", std::move(args));
    }
    if (c == U'"') return text_literal();
    if (c == U'(') return parenthesized();
    if (c == U'{') return array_literal();
    if (is_ascii_digit(c)) {
        size_t k = pos;
        while (is_ascii_digit(at(k))) ++k;
        if (at(after_blanks(k)) == U':' && whole_lines_at(pos, RangeShape::Rows))
            return whole_lines(std::nullopt, RangeShape::Rows);
        return number_literal();
    }
    if (c == U'.' && is_ascii_digit(peek(1))) return number_literal();
    if (c == U'$' && is_ascii_digit(peek(1)) && whole_lines_at(pos, RangeShape::Rows))
        return whole_lines(std::nullopt, RangeShape::Rows);
    if (is_ascii_letter(c) || c == U'$') return ident_or_ref();
    if (starts_name(c)) {
        // Names may start with "_", a backslash or a letter beyond ASCII;
        // files keep the prefixes of functions they do not know (_xlfn.NEWFUNC).
        const size_t start = pos;
        std::string name;
        while (is_name_char(peek())) append_name_char(name, chars[pos++]);
        return name_or_call(std::nullopt, std::move(name), start);
    }
    if (c == U'#') {
        size_t len = 0;
        if (auto code = error_literal_at(pos, len)) {
            literals.push_back(Span{uint32_t(pos), uint32_t(pos + len)});
            pos += len;
            return FormulaExpr(ErrorLit{*code});
        }
    }
    return unexpected_char(c);
}

// "(" expression ")", or the union of references "(A1:A3,C1:C3)".
Result<FormulaExpr> FormulaParser::parenthesized() {
    VD_CHECK(enter());
    ++pos;
    auto inner = expression();
    while (inner) {
        skip_blanks();
        if (peek() != U',') break;
        ++pos;
        auto next = expression();
        if (!next) {
            inner = std::move(next);
            break;
        }
        inner = make_binop(BinaryOp::Union, std::move(inner).value(), std::move(next).value());
    }
    --depth;
    if (!inner) return inner;
    skip_blanks();
    if (peek() != U')') return fail("Expected ')'");
    ++pos;
    return inner;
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

// Digits with an optional fraction (".5", "2.") and exponent ("1.5E+3").
Result<FormulaExpr> FormulaParser::number_literal() {
    size_t start = pos;
    while (is_ascii_digit(peek())) ++pos;
    if (peek() == U'.') {
        ++pos;
        while (is_ascii_digit(peek())) ++pos;
    }
    if (peek() == U'e' || peek() == U'E') {
        size_t k = pos + 1;
        if (at(k) == U'+' || at(k) == U'-') ++k;
        if (is_ascii_digit(at(k))) {
            pos = k;
            while (is_ascii_digit(peek())) ++pos;
        }
    }
    // A literal too long for a double is refused rather than read as infinity.
    auto v = verdamo_types::parse_number(slice(start, pos));
    if (!v) return fail("number too large to fit in target type");
    return make_number(*v);
}

// {1,2;3,4}: "," between columns, ";" between rows.
Result<FormulaExpr> FormulaParser::array_literal() {
    ++pos;
    std::vector<verdamo_types::Variant> values;
    uint64_t cols = 0, in_row = 0, rows = 1;
    for (;;) {
        skip_blanks();
        const char32_t c = peek();
        bool negative = false;
        size_t k = pos;
        while (at(k) == U'+' || at(k) == U'-') {
            negative ^= at(k) == U'-';
            k = after_blanks(k + 1);
        }
        const bool signed_ = k != pos;
        pos = k;
        const char32_t d = peek();
        if (is_ascii_digit(d) || (d == U'.' && is_ascii_digit(peek(1)))) {
            FormulaExpr n = VD_TRY(number_literal());
            const double v = n.as<Number>().value;
            values.push_back(element_number(negative ? -v : v));
        } else if (signed_) {
            return fail("Array constant elements are numbers, texts, TRUE, FALSE or error values");
        } else if (c == U'"') {
            FormulaExpr t = VD_TRY(text_literal());
            values.emplace_back(std::move(t.as<Text>().value));
        } else if (c == U'#') {
            size_t len = 0;
            auto code = error_literal_at(pos, len);
            if (!code) return fail("Array constant elements are numbers, texts, TRUE, FALSE or error values");
            literals.push_back(Span{uint32_t(pos), uint32_t(pos + len)});
            pos += len;
            values.push_back(verdamo_types::Variant::error(*code));
        } else if (is_ascii_letter(c)) {
            size_t e = pos;
            std::string word;
            while (is_ascii_letter(at(e))) word += ascii_up(chars[e++]);
            if (word != "TRUE" && word != "FALSE")
                return fail("Array constant elements are numbers, texts, TRUE, FALSE or error values");
            literals.push_back(Span{uint32_t(pos), uint32_t(e)});
            pos = e;
            values.emplace_back(word == "TRUE");
        } else if (c == END) {
            return fail("Unterminated array constant (missing closing })");
        } else {
            return fail("Array constant elements are numbers, texts, TRUE, FALSE or error values");
        }
        ++in_row;
        skip_blanks();
        const char32_t sep = peek();
        if (sep == U',') {
            ++pos;
            continue;
        }
        if (sep != U';' && sep != U'}') {
            if (sep == END) return fail("Unterminated array constant (missing closing })");
            return unexpected_char(sep);
        }
        if (rows == 1) cols = in_row;
        if (in_row != cols) return fail("Array constant rows have different lengths");
        in_row = 0;
        ++pos;
        if (sep == U'}') break;
        ++rows;
    }
    return FormulaExpr(ArrayLit{verdamo_types::Array::shaped(rows, cols, std::move(values))});
}

// At `i`: "$"? letters ":" "$"? letters (whole columns) or "$"? digits ":"
// "$"? digits (whole rows), both within the grid, and nothing after that
// would make it a cell or a name.
bool FormulaParser::whole_lines_at(size_t i, RangeShape shape) const {
    // Runs for every name and number: no allocation, and out at the first
    // character that rules it out.
    auto part = [&](size_t& k, uint64_t& value) {
        if (at(k) == U'$') ++k;
        const size_t from = k;
        value = 0;
        if (shape == RangeShape::Columns) {
            while (is_ascii_letter(at(k)) && k - from < 4) value = value * 26 + uint64_t(ascii_up(chars[k++]) - 'A' + 1);
            return k > from && k - from <= 3 && !is_ascii_letter(at(k)) && value <= verdamo_types::MAX_COLS;
        }
        while (is_ascii_digit(at(k)) && k - from < 8) value = value * 10 + uint64_t(chars[k++] - U'0');
        return k > from && !is_ascii_digit(at(k)) && value >= 1 && value <= verdamo_types::MAX_ROWS;
    };
    size_t k = i;
    uint64_t a = 0, b = 0;
    if (!part(k, a)) return false;
    k = after_blanks(k);
    if (at(k) != U':') return false;
    k = after_blanks(k + 1);
    if (!part(k, b)) return false;
    const char32_t next = at(k);
    return !(is_ascii_alnum(next) || next == U'_' || next == U'.' || next == U'(' || next == U'$' || next == U'!');
}

Result<FormulaExpr> FormulaParser::whole_lines(std::optional<SheetQualifier> sheet, RangeShape shape) {
    auto part = [&](bool& abs, uint32_t& value, Span& span) {
        span.start = uint32_t(pos);
        abs = peek() == U'$';
        if (abs) ++pos;
        std::string text;
        if (shape == RangeShape::Columns) {
            while (is_ascii_letter(peek())) text += ascii_up(chars[pos++]);
            value = column_number(text);
        } else {
            while (is_ascii_digit(peek())) text += char(chars[pos++]);
            value = uint32_t(verdamo_types::parse_uint64(text).value_or(1));
        }
        span.end = uint32_t(pos);
    };
    RefOccurrence occ;
    occ.kind = RefOccurrence::Kind::Range;
    occ.shape = shape;
    occ.sheet = sheet;
    const bool cols = shape == RangeShape::Columns;
    bool abs1 = false, abs2 = false;
    uint32_t v1 = 0, v2 = 0;
    part(abs1, v1, occ.start_span);
    skip_blanks();
    ++pos;  // ":"
    skip_blanks();
    part(abs2, v2, occ.end_span);
    occ.span = Span{occ.start_span.start, occ.end_span.end};
    Range r;
    r.sheet = std::move(sheet);
    r.shape = shape;
    if (cols) {
        r.start_col = v1, r.end_col = v2, r.start_col_abs = abs1, r.end_col_abs = abs2;
        r.start_row = 1, r.end_row = verdamo_types::MAX_ROWS;
    } else {
        r.start_row = v1, r.end_row = v2, r.start_row_abs = abs1, r.end_row_abs = abs2;
        r.start_col = 1, r.end_col = verdamo_types::MAX_COLS;
    }
    occ.start_col = r.start_col, occ.start_row = r.start_row, occ.end_col = r.end_col, occ.end_row = r.end_row;
    occ.start_col_abs = r.start_col_abs, occ.start_row_abs = r.start_row_abs;
    occ.end_col_abs = r.end_col_abs, occ.end_row_abs = r.end_row_abs;
    return record(std::move(occ), std::move(r));
}

Result<FormulaExpr> FormulaParser::ident_or_ref() {
    const size_t start = pos;
    bool col_abs = false;
    bool row_abs = false;
    {
        // Letters and then ":" may be whole columns (A:C).
        size_t k = pos + (peek() == U'$' ? 1 : 0);
        while (is_ascii_letter(at(k))) ++k;
        if (at(after_blanks(k)) == U':' && whole_lines_at(pos, RangeShape::Columns))
            return whole_lines(std::nullopt, RangeShape::Columns);
    }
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
        size_t k = after_blanks(j);
        if (at(k) == U'(') {
            std::string fname = name + digits;
            for (size_t x = pos; x < j; ++x) fname += ascii_up(chars[x]);
            pos = k + 1;
            return call_with_args(std::move(fname), std::nullopt, Span{uint32_t(start), uint32_t(j)});
        }
        // Letters and digits past the grid's last column or row are a name
        // (year2, ABCD1, total2024), never a reference; only as the corner
        // of a range ("XFE1:XFE3", as an edit may push one) do they stay a
        // reference, which evaluates to #REF!.
        size_t end_corner = 0;
        const bool range_corner = at(after_blanks(pos)) == U':' &&
                                  corner_at(after_blanks(after_blanks(pos) + 1), end_corner).has_value();
        if (j > pos || is_name_char(peek()) || (!range_corner && !names_grid_cell(name, digits))) {
            name += digits;
            while (is_name_char(peek())) append_name_char(name, chars[pos++]);
            return bare_name(std::move(name), start);
        }
        Corner corner{column_number(name), VD_TRY(row_number(digits)), false, false,
                      Span{uint32_t(start), uint32_t(pos)}};
        return complete_reference(std::nullopt, corner);
    }

    // Names go on with digits, "_", "." and backslashes (my_name, tax_2024).
    while (is_name_char(peek())) append_name_char(name, chars[pos++]);
    if (name == "TRUE" || name == "FALSE") {
        if (at(after_blanks(pos)) != U'(') {
            literals.push_back(Span{uint32_t(start), uint32_t(pos)});
            return make_bool(name == "TRUE");
        }
    }
    return name_or_call(std::nullopt, std::move(name), start);
}

// A name read from `start` up to pos: a call when "(" follows, else the bare
// name, which a sheet prefix makes that sheet's defined name (Defines!Rate).
Result<FormulaExpr> FormulaParser::name_or_call(std::optional<SheetQualifier> sheet, std::string name, size_t start) {
    if (sheet) {
        VD_CHECK(room_for_reference());
        names.push_back(NameOccurrence{*sheet, Span{sheet->start, uint32_t(pos)}});
    }
    const size_t k = after_blanks(pos);
    if (at(k) == U'(') {
        const Span name_span{uint32_t(start), uint32_t(pos)};
        pos = k + 1;
        return call_with_args(std::move(name), std::move(sheet), name_span);
    }
    if (!sheet) return bare_name(std::move(name), start);
    FormulaExpr call = make_name(std::move(name));
    call.as<Call>().sheet = std::move(*sheet);
    return call;
}

// A name without a sheet prefix or "(", read from `start` up to pos.
FormulaExpr FormulaParser::bare_name(std::string name, size_t start) {
    plain_names.push_back(PlainName{Span{uint32_t(start), uint32_t(pos)}, false});
    return make_name(std::move(name));
}

// Called with the "(" consumed.
Result<FormulaExpr> FormulaParser::call_with_args(std::string name, std::optional<SheetQualifier> sheet,
                                                 Span name_span) {
    if (!sheet) called.push_back(name_span);
    std::vector<FormulaExpr> args = VD_TRY(argument_list());
    if (args.empty() && !sheet) plain_names.push_back(PlainName{Span{}, true});
    const bool is_lambda = name == "LAMBDA" && !sheet;
    FormulaExpr call = make_call(std::move(name), std::move(args));
    if (sheet) call.as<Call>().sheet = std::move(*sheet);
    if (!is_lambda) return call;
    size_t k = after_blanks(pos);
    if (at(k) != U'(') return call;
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
        VD_CHECK(enter());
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
        // A ';' is the separator of other locales (and of an array
        // constant's rows): say which one a formula here takes.
        if (c == U';')
            return failf("Expected ')' after arguments: found ';' at position {}; arguments are separated by ','",
                         pos);
        if (c != U',') return fail("Expected ')' after arguments");
        ++pos;
        after_comma = true;
    }
}

Result<FormulaExpr> FormulaParser::after_sheet_prefix(SheetQualifier q) {
    // A deleted reference keeps no sheet: Data!#REF! is plain #REF!.
    size_t len = 0;
    if (error_literal_at(pos, len) == ExcelError::Ref) {
        literals.push_back(Span{uint32_t(pos), uint32_t(pos + len)});
        pos += len;
        deleted.push_back(DeletedOccurrence{q, Span{q.start, uint32_t(pos)}});
        return FormulaExpr(ErrorLit{ExcelError::Ref});
    }
    if (whole_lines_at(pos, RangeShape::Columns)) return whole_lines(std::move(q), RangeShape::Columns);
    if (whole_lines_at(pos, RangeShape::Rows)) return whole_lines(std::move(q), RangeShape::Rows);
    if (qualified_name_at(pos)) return qualified_name(std::move(q));
    Corner first = VD_TRY(corner_in_range());
    return complete_reference(std::move(q), first);
}

// At a "[" that starts another workbook's sheet or name, as files write
// them: "[N]Sheet!" or "[N]!" (its qualifier, pos past the "!"); nothing at
// any other "[" (a table's column, [Amount]). A workbook named by its file
// ("[Book2.xlsx]Sheet1!A1") is refused.
Result<std::optional<SheetQualifier>> FormulaParser::book_prefix() {
    size_t close = pos + 1;
    while (close < chars.size() && chars[close] != U']' && chars[close] != U'[') ++close;
    if (at(close) != U']') return std::optional<SheetQualifier>();
    size_t bang = close + 1;
    while (is_sheet_char(at(bang))) ++bang;
    if (at(bang) != U'!') return std::optional<SheetQualifier>();
    // The prefix read as a quoted one: no bracket follows the "]" (none is a
    // sheet character), so only the bracket's digits decide.
    std::string raw = slice(pos, bang);
    std::string name = raw;
    const uint32_t book = VD_TRY(book_of_quoted(name));
    SheetQualifier q{std::move(raw), std::move(name), uint32_t(pos), uint32_t(bang), {}, book};
    pos = bang + 1;
    return std::optional<SheetQualifier>(std::move(q));
}

// After "[N]Sheet!" as after any sheet's prefix; after "[N]!" only a name of
// that workbook.
Result<FormulaExpr> FormulaParser::after_book_prefix(SheetQualifier q) {
    if (!q.book_sheet().empty()) return after_sheet_prefix(std::move(q));
    if (!qualified_name_at(pos)) return failf("Expected a defined name after '{}!'", q.raw);
    return qualified_name(std::move(q));
}

// The name (or call) at pos, where qualified_name_at holds, under the prefix `q`.
Result<FormulaExpr> FormulaParser::qualified_name(SheetQualifier q) {
    std::string name;
    while (is_name_char(peek())) append_name_char(name, chars[pos++]);
    const size_t start = q.start;
    return name_or_call(std::move(q), std::move(name), start);
}

// A sheet's defined name at `i` (after "Sheet!"): a run of name characters
// that is no cell of the grid (Defines!NR_To_A1, Data!total2024), except a
// corner past the grid that starts a range (Data!XFE1:XFE3 stays a reference).
bool FormulaParser::qualified_name_at(size_t i) const {
    if (!starts_name(at(i))) return false;
    size_t j = i;
    while (is_name_char(at(j))) ++j;
    if (at(j) == U'$') return false;  // B$1: a corner
    size_t k = i;
    while (k < j && is_ascii_letter(chars[k])) ++k;
    const size_t letters_end = k;
    while (k < j && is_ascii_digit(chars[k])) ++k;
    if (k != j || letters_end == i || letters_end == j) return true;
    std::string letters, digits;
    for (size_t x = i; x < letters_end; ++x) letters += ascii_up(chars[x]);
    for (size_t x = letters_end; x < j; ++x) digits += char(chars[x]);
    if (names_grid_cell(letters, digits)) return false;
    size_t end = 0;
    const size_t colon = after_blanks(j);
    return !(at(colon) == U':' && corner_at(after_blanks(colon + 1), end));
}

// A corner ("$"? letters "$"? digits) at `i`, without moving; `end` is set
// past it.
std::optional<Corner> FormulaParser::corner_at(size_t i, size_t& end) const {
    Corner k;
    size_t p = i;
    if (at(p) == U'$') {
        k.col_abs = true;
        ++p;
    }
    const size_t letters_start = p;
    uint64_t col = 0;
    while (is_ascii_letter(at(p))) {
        col = std::min<uint64_t>(col * 26 + uint64_t(ascii_up(chars[p++]) - 'A' + 1), UINT32_MAX);
    }
    if (p == letters_start) return std::nullopt;
    if (at(p) == U'$') {
        k.row_abs = true;
        ++p;
    }
    const size_t digits_start = p;
    uint64_t row = 0;
    while (is_ascii_digit(at(p))) {
        row = row * 10 + uint64_t(chars[p++] - U'0');
        if (row > UINT32_MAX) return std::nullopt;
    }
    if (p == digits_start) return std::nullopt;
    // A name or a call that starts like a cell (A1B, LOG10(): not a corner.
    const char32_t next = at(p);
    if (is_name_char(next) || next == U'(' || next == U'!') return std::nullopt;
    k.col = uint32_t(col);
    k.row = uint32_t(row);
    k.span = Span{uint32_t(i), uint32_t(p)};
    end = p;
    return k;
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

// Cell references and table references count toward one limit.
Status FormulaParser::room_for_reference() const {
    if (refs.size() + tables.size() + names.size() >= MAX_REFERENCES)
        return failf(limits::FORMULA_REFERENCES.message, MAX_REFERENCES);
    return {};
}

Result<FormulaExpr> FormulaParser::record(RefOccurrence occ, FormulaExpr node) {
    VD_CHECK(room_for_reference());
    refs.push_back(std::move(occ));
    return node;
}

// "#All", "#This Row", ... at pos, with "]" after it: the item's rows, pos
// past the "]".
std::optional<uint8_t> FormulaParser::table_item() {
    for (const auto& [text, rows] : TABLE_ITEMS) {
        size_t k = 0;
        while (k < text.size() && at(pos + k) < 0x80 && char32_t(ascii_up(at(pos + k))) == text[k]) ++k;
        if (k == text.size() && at(pos + k) == U']') {
            pos += k + 1;
            return rows;
        }
    }
    return std::nullopt;
}

// A column name up to its closing "]" (consumed); "'" takes the next
// character as it is, so names may hold brackets, "#" and "'".
Result<std::string> FormulaParser::table_column(Span& span) {
    std::string name;
    span.start = uint32_t(pos);
    for (;;) {
        const char32_t c = peek();
        if (c == END) return fail("Unterminated table reference (missing closing ])");
        if (c == U']') break;
        if (c == U'[') return failf("Invalid table reference at position {}", table_start);
        if (c == U'\'') {
            ++pos;
            if (at_end()) return fail("Unterminated table reference (missing closing ])");
        }
        verdamo_types::utf8_append(name, chars[pos++]);
    }
    span.end = uint32_t(pos);
    ++pos;
    return name;
}

// "[" column "]", optionally ":" "[" column "]", at pos.
Status FormulaParser::table_columns(TableRef& t, TableOccurrence& occ) {
    ++pos;  // "["
    Span span;
    t.first_col = VD_TRY(table_column(span));
    occ.columns.push_back(span);
    const size_t k = after_blanks(pos);
    if (at(k) == U':' && at(after_blanks(k + 1)) == U'[') {
        pos = after_blanks(k + 1) + 1;
        t.last_col = VD_TRY(table_column(span));
        occ.columns.push_back(span);
    }
    return {};
}

// At the "[" after a table's name (or at a reference's own "[" inside a
// table): Sales[Amount], Sales[], Sales[#Totals], Sales[@Amount],
// Sales[@[Unit Price]], Sales[[#Headers],[#Data],[Jan]:[Mar]].
Result<FormulaExpr> FormulaParser::table_reference(size_t start, std::string table) {
    TableOccurrence occ;
    occ.table = Span{uint32_t(start), uint32_t(pos)};
    TableRef t;
    t.table = std::move(table);
    auto invalid = [&]() { return failf("Invalid table reference at position {}", start); };
    table_start = start;
    ++pos;  // "["
    if (at(after_blanks(pos)) == U'[') pos = after_blanks(pos);
    const char32_t c = peek();
    if (c == U']') {
        ++pos;
    } else if (c == U'@') {
        // The formula's own row: of every column, of one, or of a span.
        ++pos;
        t.rows = TableThisRow;
        if (peek() == U']') {
            ++pos;
        } else if (peek() == U'[') {
            VD_CHECK(table_columns(t, occ));
            if (peek() != U']') return invalid();
            ++pos;
        } else {
            Span span;
            t.first_col = VD_TRY(table_column(span));
            occ.columns.push_back(span);
        }
    } else if (c == U'#') {
        const auto rows = table_item();
        if (!rows) return invalid();
        t.rows = *rows;
    } else if (c == U'[') {
        // Items first, each once, then at most one column or span.
        uint8_t rows = 0;
        bool columns = false;
        for (;;) {
            pos = after_blanks(pos);
            if (peek() != U'[' || columns) return invalid();
            if (at(pos + 1) == U'#') {
                ++pos;
                const auto item = table_item();
                if (!item || (rows & *item)) return invalid();
                rows |= *item;
            } else {
                VD_CHECK(table_columns(t, occ));
                columns = true;
            }
            pos = after_blanks(pos);
            if (peek() == U',') {
                ++pos;
                continue;
            }
            if (peek() != U']') return peek() == END ? fail("Unterminated table reference (missing closing ])") : invalid();
            ++pos;
            break;
        }
        if (rows != 0) {
            if (!allowed_table_rows(rows)) return invalid();
            t.rows = rows;
        }
    } else {
        Span span;
        t.first_col = VD_TRY(table_column(span));
        occ.columns.push_back(span);
    }
    occ.span = Span{uint32_t(start), uint32_t(pos)};
    occ.rows = t.rows;
    VD_CHECK(room_for_reference());
    tables.push_back(std::move(occ));
    return FormulaExpr(std::move(t));
}

Result<FormulaExpr> FormulaParser::complete_reference(std::optional<SheetQualifier> sheet, Corner first) {
    RefOccurrence occ;
    occ.sheet = sheet;
    occ.start_col = first.col;
    occ.start_row = first.row;
    occ.start_col_abs = first.col_abs;
    occ.start_row_abs = first.row_abs;
    occ.start_span = first.span;
    // A plain cell after ":" completes a range; anything else there is the
    // range operator's other operand.
    const size_t colon = after_blanks(pos);
    size_t end = 0;
    std::optional<Corner> second;
    if (at(colon) == U':') second = corner_at(after_blanks(colon + 1), end);
    if (second) {
        if (second->row == 0) return fail("Row 0 is outside the grid");
        pos = end;
        occ.kind = RefOccurrence::Kind::Range;
        occ.end_col = second->col;
        occ.end_row = second->row;
        occ.end_col_abs = second->col_abs;
        occ.end_row_abs = second->row_abs;
        occ.end_span = second->span;
        occ.span = Span{first.span.start, second->span.end};
        Range r;
        r.sheet = std::move(sheet);
        r.start_col = first.col;
        r.start_row = first.row;
        r.end_col = second->col;
        r.end_row = second->row;
        r.start_col_abs = first.col_abs;
        r.start_row_abs = first.row_abs;
        r.end_col_abs = second->col_abs;
        r.end_row_abs = second->row_abs;
        return record(std::move(occ), std::move(r));
    }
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
    FormulaExpr cell = VD_TRY(record(std::move(occ), std::move(c)));
    // "A1#": the range the formula anchored at A1 spills into, which files
    // store as ANCHORARRAY(A1).
    if (at(pos) == U'#') {
        ++pos;
        refs.back().spilled = true;
        std::vector<FormulaExpr> args;
        args.push_back(std::move(cell));
        return make_call("ANCHORARRAY", std::move(args));
    }
    return cell;
}

}  // namespace

std::string_view formula_body(std::string_view text) {
    std::string_view body = verdamo_types::trim_ws(text);
    // One "=" starts a formula; a second is no formula ("==1").
    if (!body.empty() && body.front() == '=') body.remove_prefix(1);
    return body;
}

namespace {

Result<Parsed> parse_body(std::string_view text, bool top_level_union) {
    const std::string_view body = formula_body(text);
    if (body.size() > MAX_FORMULA_BYTES)
        return failf(limits::FORMULA_BYTES.message, body.size(), MAX_FORMULA_BYTES);
    FormulaParser p;
    p.chars = verdamo_types::utf8_to_u32(body);
    FormulaExpr expr = VD_TRY(p.expression());
    p.skip_blanks();
    while (top_level_union && p.peek() == U',') {
        ++p.pos;
        FormulaExpr next = VD_TRY(p.expression());
        expr = make_binop(BinaryOp::Union, std::move(expr), std::move(next));
        p.skip_blanks();
    }
    if (!p.at_end())
        return failf("Unexpected input at position {}: '{}'", p.pos, p.slice(p.pos, p.chars.size()));
    uint64_t nodes = 0;
    VD_CHECK(validate_expr_shape(expr, 0, nodes));
    return Parsed{std::move(expr),          std::move(p.refs),   std::move(p.tables),  std::move(p.names),
                  std::move(p.deleted),     std::move(p.plain_names), std::move(p.called), std::move(p.literals)};
}

}  // namespace

Result<Parsed> parse_with_refs(std::string_view text) { return parse_body(text, false); }

Result<FormulaExpr> parse(std::string_view text) {
    Parsed p = VD_TRY(parse_with_refs(text));
    return std::move(p.expr);
}

Result<Parsed> parse_name_with_refs(std::string_view text) { return parse_body(text, true); }

Result<FormulaExpr> parse_name(std::string_view text) {
    Parsed p = VD_TRY(parse_name_with_refs(text));
    return std::move(p.expr);
}

std::optional<CellRef> lone_cell_ref(std::string_view text) {
    CellRef r;
    size_t i = 0;
    auto dollar = [&] { return i < text.size() && text[i] == '$' && (++i, true); };
    r.col_abs = dollar();
    const size_t letters = i;
    for (; i < text.size() && i - letters < 4 && is_ascii_letter(char32_t(text[i])); ++i)
        r.col = r.col * 26 + uint32_t(ascii_up(char32_t(text[i])) - U'A' + 1);
    if (i == letters || i - letters > 3 || r.col > verdamo_types::MAX_COLS) return std::nullopt;
    r.row_abs = dollar();
    // A leading zero or a row past the grid: parse() decides.
    if (i == text.size() || text[i] < '1' || text[i] > '9') return std::nullopt;
    const size_t digits = i;
    for (uint64_t row = 0; i < text.size(); ++i) {
        if (!is_ascii_digit(char32_t(text[i])) || i - digits >= 7) return std::nullopt;
        row = row * 10 + uint64_t(text[i] - '0');
        r.row = uint32_t(row);
    }
    if (r.row > verdamo_types::MAX_ROWS) return std::nullopt;
    return r;
}

Status validate_expr_shape(const FormulaExpr& expr, uint32_t depth, uint64_t& nodes) {
    // Run for every formula read: a usual tree allocates nothing.
    verdamo_types::SmallStack<std::pair<const FormulaExpr*, uint64_t>, 32> stack;
    stack.push({&expr, depth});
    while (!stack.empty()) {
        const auto top = stack.pop();
        const FormulaExpr* e = top.first;
        const uint64_t d = top.second;  // a plain local: lambdas below capture it
        if (nodes >= MAX_AST_NODES) return failf(limits::FORMULA_AST_NODES.message, MAX_AST_NODES);
        ++nodes;
        if (d > MAX_AST_DEPTH) return failf(limits::FORMULA_AST_DEPTH.message, MAX_AST_DEPTH);
        // Children pushed in reverse so they are visited in pre-order.
        auto push_list = [&](const std::vector<FormulaExpr>& v) {
            for (size_t i = v.size(); i-- > 0;) stack.push({&v[i], d + 1});
        };
        switch (e->kind()) {
        case FormulaExpr::Kind::BinOp: {
            // A chain of operators (A1+A2+...+An) is no nesting: its left
            // operands stand at its own depth, and every walk goes down them
            // in a loop (ast.h, left_chain).
            const auto& b = e->as<BinOp>();
            if (b.rhs) stack.push({b.rhs.get(), d + 1});
            if (b.lhs) stack.push({b.lhs.get(), b.lhs->kind() == FormulaExpr::Kind::BinOp ? d : d + 1});
            break;
        }
        case FormulaExpr::Kind::Neg:
            if (e->as<Neg>().operand) stack.push({e->as<Neg>().operand.get(), d + 1});
            break;
        case FormulaExpr::Kind::Call: push_list(e->as<Call>().args); break;
        case FormulaExpr::Kind::LambdaCall: {
            const auto& l = e->as<LambdaCall>();
            push_list(l.args);
            if (l.callee) stack.push({l.callee.get(), d + 1});
            break;
        }
        default: break;
        }
    }
    return {};
}

}  // namespace formula::parser
