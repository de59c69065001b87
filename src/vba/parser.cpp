// The token cursor, the module loop and procedure headers.
#include "vba/parser.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include <fmt/format.h>

#include "vba/deep_stack.h"
#include "vba/effects.h"
#include "types/unicode.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Failure;

namespace {

// peek and advance return this by reference when the cursor has run off the tokens, so it needs
// static lifetime. It lets a lookahead of any distance go without a bounds check of its own.
const Tok EOF_TOK = Tok::simple(TokKind::Eof);

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

// Words that can begin an object expression. declare_variable uses the list to decide which
// declared names matter to parsing, and call_of_chain to decide whether Call is followed by a
// member chain.
bool is_object_word(std::string_view w) {
    return one_of(w, {"range", "cells", "rows", "columns", "sheets", "worksheets", "workbooks", "application",
                      "activesheet", "thisworkbook", "activeworkbook", "worksheetfunction", "union", "intersect"});
}

// Only names that collide with an object word are kept: Dim rows is recorded, Dim total is not,
// since nothing would parse differently for it. Module names stay for the whole parse, while
// parse_procedure empties the other set around each body.
void Parser::declare_variable(const std::string& name, bool module_level) {
    if (!is_object_word(name)) return;
    (module_level ? module_variables_ : procedure_variables_).insert(name);
}

// Members that mean the same with or without Application in front. Union and Intersect are not
// among them: skip_application_range_set handles those, and only before an opening parenthesis.
bool application_gives(std::string_view member) {
    return one_of(member, {"activesheet", "activeworkbook", "thisworkbook", "worksheets", "sheets", "range", "cells",
                           "rows", "columns", "workbooks"});
}

namespace {

// The modules of VBA's library, written between VBA. and a name of theirs
// (VBA.Strings.Left).
bool vba_library_module(std::string_view name) {
    return one_of(name, {"strings", "conversion", "datetime", "math", "interaction", "information", "filesystem",
                         "financial", "constants", "globals"});
}

// The library qualifiers real code writes in front of names it could write
// alone: VBA.Left(s, 2) is Left(s, 2), Excel.Application is Application,
// Application.ActiveSheet is ActiveSheet, and Interaction.Shell is Shell (a
// module holding effects outside the workbook, before one of them). They are
// dropped before parsing, so every form reads the name alone; a name after a
// dot (obj.VBA.x) stays.
void drop_library_qualifiers(TokenList& toks) {
    // The list is compacted in place: i reads, out writes and never passes i. Tokens and spans
    // must move together, because the parser indexes both with the same position.
    std::vector<Tok>& in = toks.tokens;
    std::vector<SourceSpan>& spans = toks.spans;
    auto ident = [&](size_t i, std::string_view w) {
        return i < in.size() && in[i].kind == TokKind::Ident && in[i].text == w;
    };
    size_t out = 0;
    // Where the qualifiers dropped before the next token began: the token's
    // span starts there, so a statement quoted as written keeps them.
    std::optional<uint32_t> dropped_from;
    for (size_t i = 0; i < in.size();) {
        // The test looks at the last token kept, not the last one read, so that qualifiers can be
        // stacked. In Excel.Application.ActiveSheet, Excel and its dot go first; out is still 0,
        // so Application qualifies in its turn and ActiveSheet alone remains.
        const bool qualifies = in[i].kind == TokKind::Ident && i + 2 < in.size() && in[i + 1].kind == TokKind::Dot &&
                               in[i + 2].kind == TokKind::Ident && (out == 0 || in[out - 1].kind != TokKind::Dot);
        if (qualifies && (ident(i, "vba") || (ident(i, "excel") && ident(i + 2, "application")) ||
                          (ident(i, "application") && application_gives(in[i + 2].text)) ||
                          (check::is_effect_library(in[i].text) && check::is_refused_statement(in[i + 2].text)))) {
            // Only the first qualifier of a run sets the start; a later one must not move it
            // forward.
            if (!dropped_from && i < spans.size()) dropped_from = spans[i].start;
            // VBA.Strings.Left loses four tokens (VBA, dot, Strings, dot) and VBA.Left two. The
            // module name is dropped only when a dot and another name follow it; otherwise it is
            // itself the name that stays.
            const bool module = ident(i, "vba") && vba_library_module(in[i + 2].text) && i + 4 < in.size() &&
                                in[i + 3].kind == TokKind::Dot && in[i + 4].kind == TokKind::Ident;
            i += module ? 4 : 2;
            continue;
        }
        // Until something has been dropped both indices are equal, and moving a token onto itself
        // could lose its text.
        if (out != i) {
            in[out] = std::move(in[i]);
            if (i < spans.size()) spans[out] = spans[i];
        }
        // For VBA.Left the span of Left now begins at the V of VBA. The reset that follows keeps
        // later tokens from inheriting that start.
        if (dropped_from && out < spans.size()) spans[out].start = *dropped_from;
        dropped_from.reset();
        ++out;
        ++i;
    }
    // Cuts off the moved-from tokens left behind the write position. The spans are only ever
    // shortened, so a list that was already shorter than the tokens gains no invented entries.
    in.resize(out);
    if (spans.size() > out) spans.resize(out);
}

// Worksheets.Item(n), Sheets.Item("S") and Workbooks.Item(1) are the same
// objects as Worksheets(n), Sheets("S") and Workbooks(1): Item is the
// collections' default member. `.Item` is dropped before parsing, so every
// form that reads the short one (reads, writes, Set, With, chains after a
// workbook) reads the long one too.
void drop_collection_items(TokenList& toks) {
    std::vector<Tok>& in = toks.tokens;
    std::vector<SourceSpan>& spans = toks.spans;
    auto collection = [&](const Tok& t) {
        return t.kind == TokKind::Ident && (t.text == "worksheets" || t.text == "sheets" || t.text == "workbooks");
    };
    // The same in-place compaction as above, but no span is widened. The dropped dot and Item lie
    // between two kept tokens, so a quote cut from the source between the outer spans still
    // contains them.
    size_t out = 0;
    for (size_t i = 0; i < in.size();) {
        // The opening parenthesis is required: Worksheets.Item(2) becomes Worksheets(2), while an
        // Item without arguments is left for the parser to judge.
        const bool item = out > 0 && collection(in[out - 1]) && in[i].kind == TokKind::Dot && i + 2 < in.size() &&
                          in[i + 1].kind == TokKind::Ident && in[i + 1].text == "item" &&
                          in[i + 2].kind == TokKind::LParen;
        if (item) {
            i += 2;
            continue;
        }
        if (out != i) {
            in[out] = std::move(in[i]);
            if (i < spans.size()) spans[out] = spans[i];
        }
        ++out;
        ++i;
    }
    in.resize(out);
    if (spans.size() > out) spans.resize(out);
}

}  // namespace

Parser::Parser(TokenList toks) {
    // Both passes must finish before the cursor is used. From here on positions index the
    // shortened lists, and the tokens are not altered again while parsing.
    drop_library_qualifiers(toks);
    drop_collection_items(toks);
    tokens_ = std::move(toks.tokens);
    spans_ = std::move(toks.spans);
}

// k counts from the cursor, 0 being the current token. The reference points into tokens_ and stays
// valid when the cursor moves, which parse_program relies on when it holds the first word of a
// line across advance.
const Tok& Parser::peek(size_t k) const {
    size_t i = pos_ + k;
    return i < tokens_.size() ? tokens_[i] : EOF_TOK;
}

const Tok& Parser::advance() {
    // The Eof token is never consumed, so the cursor stays on it however often this is called. A
    // loop that skips tokens must therefore test for Eof itself, or it would not end.
    if (pos_ >= tokens_.size() || tokens_[pos_].kind == TokKind::Eof) return EOF_TOK;
    return tokens_[pos_++];
}

void Parser::skip_nl() {
    while (at(TokKind::Newline)) ++pos_;
}

bool Parser::is_ident_at(size_t k, std::string_view word) const {
    const Tok& t = peek(k);
    return t.kind == TokKind::Ident && t.text == word;
}

// On a mismatch the cursor does not move: parse_here takes the position of the error from the
// token the cursor is on.
Status Parser::expect_tok(TokKind k) {
    if (at(k)) {
        advance();
        return {};
    }
    return failf("expected {}, got {}", kind_name(k), render(cur()));
}

Status Parser::expect_ident(std::string_view word) {
    if (is_ident(word)) {
        advance();
        return {};
    }
    return failf("expected '{}', got {}", word, render(cur()));
}

// A wrong token is left in place, so the failure points at it.
Result<std::string> Parser::consume_ident() {
    if (!at(TokKind::Ident)) return failf("expected identifier, got {}", render(cur()));
    return advance().text;
}

Result<std::string> Parser::consume_str() {
    if (!at(TokKind::Str)) return failf("expected string literal, got {}", render(cur()));
    return advance().text;
}

// The closing parenthesis is checked by lookahead but left for the caller. It is what tells a lone
// literal from an expression: Range("A1") gives A1, while Range("A" & n) and Range("A1", "B2")
// fail because another token follows the string.
Result<std::string> Parser::range_address() {
    if (at(TokKind::Str) && at_k(1, TokKind::RParen)) return advance().text;
    return fail("Range(...) with an address other than one string literal is not supported");
}

namespace {

// Excel.Range, VBA.Collection: the library's name says where the type comes
// from, and the type is the one named alone. Scripting.Dictionary keeps its
// whole name, as does a module's Type (Module1.Point).
std::string without_library(std::string name) {
    // The dot belongs to the prefix, so a type called simply excel is not cut. Names arrive here
    // in lower case: excel.range becomes range, and scripting.dictionary matches neither prefix.
    for (std::string_view library : {"excel.", "vba."})
        if (name.starts_with(library)) return name.substr(library.size());
    return name;
}

}  // namespace

// Reads one name or two joined by a dot, and fails if no name follows the dot. Any further dot is
// left unread.
Result<std::string> Parser::consume_qualified_type_name() {
    std::string name = VD_TRY(consume_ident());
    if (at(TokKind::Dot)) {
        advance();
        name += "." + VD_TRY(consume_ident());
    }
    return without_library(std::move(name));
}

// Consumes the newline too, leaving the cursor on the first token of the next line. Colons are
// passed over, so everything else on the line goes with it, unlike skip_to_stmt_end.
void Parser::skip_to_eol() {
    while (!at(TokKind::Eof)) {
        if (advance().kind == TokKind::Newline) return;
    }
}

// Eof counts as an end and is not consumed. A run of colons is taken as one separator, but a
// newline after it stays, so callers that want the next statement still have to skip blank lines.
Status Parser::eat_stmt_end() {
    if (at(TokKind::Eof)) return {};
    if (at(TokKind::Newline)) {
        advance();
        return {};
    }
    if (at(TokKind::Colon)) {
        while (at(TokKind::Colon)) advance();
        return {};
    }
    return failf("expected newline, got {}", render(cur()));
}

// A property read may carry an empty argument list (`Range("A1").Value()`);
// it reads the same as without one. Only an empty list is dropped, so a list
// with arguments still reaches whatever rejects it.
void Parser::eat_empty_parens() {
    if (at(TokKind::LParen) && at_k(1, TokKind::RParen)) {
        advance();
        advance();
    }
}

// True when the token at k does not carry the member access further. After Value, an equals sign
// or an empty () is still a plain read, while .Value(1) or a following dot is not.
bool Parser::plain_read_at(size_t k) const {
    return !at_k(k, TokKind::Dot) && !(at_k(k, TokKind::LParen) && !at_k(k + 1, TokKind::RParen));
}

// Stops in front of the colon or newline, which the caller's statement loop still has to eat. It
// ends at Eof as well, where at_stmt_end holds.
void Parser::skip_to_stmt_end() {
    while (!at_stmt_end()) advance();
}

// Tokens carry no blanks, so the gap between spans decides. In Fill .Range the name ends at 4 and
// the dot starts at 5, so the dot opens an argument; in r.Copy both are 1 and it is a member
// access. Without a span for the dot it is read as a member access.
bool Parser::argument_dot() const {
    if (!at(TokKind::Dot) || pos_ == 0 || pos_ >= spans_.size()) return false;
    const uint32_t before = spans_[pos_ - 1].end, at_dot = spans_[pos_].start;
    if (at_dot <= before) return false;
    // A line continuation carries the member access on to the next line.
    return lines_.empty() || lines_.line_of(before) == lines_.line_of(at_dot);
}

// Looks only at the innermost With. Inside With Application, .ActiveSheet counts because
// application_gives lists it and .ScreenUpdating does not; inside With on a library every member
// counts.
bool Parser::application_member_ahead() const {
    if (with_subjects_.empty() || !at(TokKind::Dot) || !at_k(1, TokKind::Ident)) return false;
    switch (with_subjects_.back()) {
        case WithSubject::Application: return application_gives(peek(1).text);
        case WithSubject::Library: return true;
        case WithSubject::Other: break;
    }
    return false;
}

// The equals sign is what makes it an attribute line, so a variable named attribute remains
// usable. In Attribute Run.VB_Description = "x" the loop moves k from 2 to 4, where the sign
// stands.
bool Parser::is_attribute_line() const {
    if (!is_ident("attribute") || !at_k(1, TokKind::Ident)) return false;
    size_t k = 2;
    while (at_k(k, TokKind::Dot) && at_k(k + 1, TokKind::Ident)) k += 2;
    return at_k(k, TokKind::Eq);
}

// Moves the cursor past Application and its dot, so the statement is read as if it began with
// Union or Intersect. stmt_first_ is not touched, so a quote from the start of the statement still
// has the qualifier.
void Parser::skip_application_range_set() {
    if (is_ident("application") && at_k(1, TokKind::Dot) && (is_ident_at(2, "union") || is_ident_at(2, "intersect")) &&
        at_k(3, TokKind::LParen)) {
        advance();
        advance();
    }
}

// Pure lookahead from k: the cursor does not move, and the caller chooses between a member chain
// and a plain argument list. In r.Offset(, 1) the comma follows the member's own parenthesis and
// the answer is true; in r.Offset(f(, 1)) it stands at depth 2 and is ignored.
bool Parser::member_args_need_chain(size_t k) const {
    // A position is empty where a comma follows the start of the arguments,
    // another comma or the member's own opening parenthesis, or where the
    // member's closing parenthesis follows a comma. Deeper parentheses belong
    // to the values, whose calls read their own empty positions. A name
    // with `:=` counts at the same levels: r.Offset(ColumnOffset:=1).Value.
    bool own_parens = at_k(k, TokKind::LParen);
    int depth = 0;
    // This is why Move , 2 counts as having an empty first position although no parenthesis
    // precedes the comma.
    TokKind prev = TokKind::Comma;  // the start reads as a comma before the first argument
    for (;; ++k) {
        const TokKind t = peek(k).kind;
        if (t == TokKind::Colon || t == TokKind::Newline || t == TokKind::Eof) return false;
        const bool level = depth == 0 || (depth == 1 && own_parens);
        if (level && t == TokKind::ColonEq) return true;
        if (level && t == TokKind::Comma && (prev == TokKind::Comma || prev == TokKind::LParen)) return true;
        if (level && depth == 1 && t == TokKind::RParen && prev == TokKind::Comma) return true;
        if (t == TokKind::LParen) ++depth;
        // Once the member's own parentheses close, depth 1 belongs to some later call, as in
        // r.Offset(1, 0).Item(, 2), whose empty position must not count here.
        if (t == TokKind::RParen && --depth == 0) own_parens = false;
        prev = t;
    }
}

// Else is not an end here. Inside a single-line If it closes the statement too, so code that can
// stand there, such as parse_bare_stmt, tests for it separately.
bool Parser::at_stmt_end() const {
    TokKind k = cur().kind;
    return k == TokKind::Colon || k == TokKind::Newline || k == TokKind::Eof;
}

// A colon does not count, unlike in at_stmt_end.
bool Parser::at_line_end() const {
    TokKind k = cur().kind;
    return k == TokKind::Newline || k == TokKind::Eof;
}

// Spans count code points, while source_ is indexed in bytes: after a leading é, code point 1 is
// byte 2. The cursor remembers the last answer, so going forward costs only the distance moved,
// and this const method changes it on each call. A position beyond the text gives the end of the
// text.
size_t Parser::byte_offset(uint32_t cp) const {
    if (cp < cursor_cp_) {
        // Back to the start of the statement (a call inside it was written
        // first), or, never in source order, to the start of the text.
        if (cp >= mark_cp_) {
            cursor_cp_ = mark_cp_;
            cursor_byte_ = mark_byte_;
        } else {
            cursor_cp_ = cursor_byte_ = 0;
        }
    }
    // cursor_cp_ and cursor_byte_ must always describe the same place, so they are advanced
    // together.
    while (cursor_cp_ < cp && cursor_byte_ < source_.size()) {
        verdamo_types::utf8_next(source_, cursor_byte_);
        ++cursor_cp_;
    }
    return cursor_byte_;
}

// stmt_first_ is set before the early return, because refusals quote from it even when there is no
// source text.
void Parser::mark_statement_start() {
    stmt_first_ = pos_;
    if (source_.empty() || pos_ >= spans_.size()) return;
    // Called for its side effect: it brings the cursor to the statement's first character, and the
    // mark then copies that place so that byte_offset can return to it without rereading the text.
    byte_offset(spans_[pos_].start);
    mark_cp_ = cursor_cp_;
    mark_byte_ = cursor_byte_;
}

// Quotes from token first up to the last token consumed, so it has to be called after the
// statement has been read. When nothing has been consumed since first, the result is empty.
std::string Parser::written_since(size_t first) const {
    if (first >= pos_ || pos_ > spans_.size()) return {};
    // Without source text the quote is put together from the tokens instead.
    if (source_.empty()) return tokens_text(first, pos_);
    // The start is looked up before the end so that the offset cursor moves forward between the
    // two.
    const size_t from = byte_offset(spans_[first].start);
    const size_t to = byte_offset(spans_[pos_ - 1].end);
    const std::string_view raw = source_.substr(from, to - from);
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Line breaks never reach the result, so the quote is always a single line.
        if (c == '\r' || c == '\n') continue;
        // An underscore is a continuation only if nothing but blanks stands between it and the
        // line break; in my_name it is copied like any character.
        if (c == '_') {
            // A line continuation: the mark, its blanks and the line break.
            size_t j = i + 1;
            while (j < raw.size() && (raw[j] == ' ' || raw[j] == '\t')) ++j;
            if (j < raw.size() && (raw[j] == '\r' || raw[j] == '\n')) {
                while (j < raw.size() && (raw[j] == '\r' || raw[j] == '\n' || raw[j] == ' ' || raw[j] == '\t')) ++j;
                // The blank in front of the mark has usually been copied already, so one is added
                // only if missing: a call broken after its name comes out with one blank before
                // its argument.
                if (out.empty() || out.back() != ' ') out.push_back(' ');
                // The loop's own increment then lands on j, the first character after the break
                // and the indentation.
                i = j - 1;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// With the cursor past the last token the last span is used, so an error at the end of the text
// still has a place to point at.
ast::SourceSpan Parser::current_span() const {
    if (pos_ < spans_.size()) return spans_[pos_];
    return spans_.empty() ? ast::SourceSpan{} : spans_.back();
}

uint32_t Parser::span_start() const {
    if (pos_ < spans_.size()) return spans_[pos_].start;
    return spans_.empty() ? 0 : spans_.back().start;
}

// Blocks and expressions share one depth counter and one limit; the kind only selects the message.
Failure Parser::depth_failure(Nest kind) {
    return kind == Nest::Block
               ? failf(limits::VBA_BLOCK_NESTING.message, MAX_NESTING_DEPTH)
               : failf(limits::VBA_EXPRESSION_NESTING.message, MAX_NESTING_DEPTH);
}

// On failure depth_ is not raised, so there is nothing to undo for this level. depth_failed_ tells
// code that tries a parse and backs out, such as parse_bare_stmt, that this failure must be passed
// on rather than taken for arguments that do not parse.
Status Parser::enter(Nest kind) {
    if (depth_ + 1 > MAX_NESTING_DEPTH) {
        depth_failed_ = true;
        return depth_failure(kind);
    }
    ++depth_;
    // peak_ keeps the deepest level reached even after depth_ falls again. Trial parses save it
    // and put it back.
    if (depth_ > peak_) peak_ = depth_;
    return {};
}

// ---------------------------------------------------------------------------
// Module level

std::vector<std::string> Parser::declared_names_ahead(size_t k) const {
    // Collects the first name after the start and after each comma outside parentheses, without
    // moving the cursor. a(1, 2) As Long, b gives a and b: the comma inside the parentheses is at
    // depth 1, and As and Long come while no name is expected.
    std::vector<std::string> out;
    int depth = 0;
    bool expect_name = true;
    for (;; ++k) {
        const Tok& t = peek(k);
        if (t.kind == TokKind::Newline || t.kind == TokKind::Eof || (t.kind == TokKind::Colon && depth == 0)) return out;
        if (t.kind == TokKind::LParen) ++depth;
        if (t.kind == TokKind::RParen) --depth;
        // WithEvents leaves expect_name set, so the name after it is the one taken.
        if (expect_name && t.kind == TokKind::Ident && t.text != "withevents") {
            out.push_back(t.text);
            expect_name = false;
        }
        if (t.kind == TokKind::Comma && depth == 0) expect_name = true;
    }
}

Status Parser::parse_module_const(Program& prog, Visibility vis) {
    VD_CHECK(expect_ident("const"));
    while (true) {
        // Taken anew for each declarator, so in Const A = 1, B = 2 the span of B covers only its
        // own part.
        const uint32_t start = span_start();
        ConstDeclarator d = VD_TRY(parse_const_declarator());
        // VBA compiles no Public constant in a class module either.
        if (vis == Visibility::Public && prog.is_class) {
            return failf("Constants, fixed-length strings, arrays, user-defined types and Declare statements not "
                         "allowed as Public members of object modules: declare the constant '{}' Private",
                         d.name);
        }
        // The end of the last token consumed, which is the last one of the value. If that token
        // has no span, the range is empty at start.
        const uint32_t end = pos_ > 0 && pos_ - 1 < spans_.size() ? spans_[pos_ - 1].end : start;
        // Has to come before the next line, which moves the name away.
        declare_variable(d.name, true);
        ConstDef c{std::move(d.name), std::move(d.type), std::move(d.value), vis, SourceSpan{start, end}};
        prog.constants.push_back(std::move(c));
        if (!at(TokKind::Comma)) break;
        advance();
    }
    return eat_stmt_end();
}

// The line is skipped first, so the warning's span runs from start to the beginning of whatever
// follows. The caller must have taken start before it consumed anything.
void Parser::warn_line(Program& prog, std::string text, uint32_t start) {
    skip_to_eol();
    prog.warnings.emplace_back(std::move(text), SourceSpan{start, span_start()});
}

Result<Program> Parser::parse_program() {
    Program prog;
    skip_nl();
    while (true) {
        const Tok& t = cur();
        if (t.kind == TokKind::Eof) break;
        if (t.kind == TokKind::Newline) {
            advance();
            continue;
        }
        uint32_t start = span_start();
        if (t.kind != TokKind::Ident) {
            warn_line(prog, "Module-level statement is not recognized and was skipped", start);
            continue;
        }
        const std::string& w = t.text;
        // The header of a class file, with Class as its third token. It sets is_class, which the
        // Begin branch needs and which makes Public constants and arrays an error further on.
        if (w == "version" && is_ident_at(2, "class")) {
            prog.is_class = true;
            skip_to_eol();
        } else if (w == "begin" && prog.is_class) {
            skip_to_eol();
            // Skips the header block up to the line that starts with End. Its property lines would
            // otherwise each be reported as unrecognized statements.
            while (!at(TokKind::Eof)) {
                if (is_ident("end")) {
                    skip_to_eol();
                    break;
                }
                skip_to_eol();
            }
        } else if (w == "attribute") {
            // Only VB_Name is read, and only if a string follows the equals sign; other attributes
            // are passed over without a warning.
            if (is_ident_at(1, "vb_name") && at_k(2, TokKind::Eq)) {
                advance();
                advance();
                advance();
                if (at(TokKind::Str)) prog.module_name = cur().text;
            }
            skip_to_eol();
        } else if (w == "option") {
            advance();
            if (is_ident("compare") && at_k(1, TokKind::Ident)) {
                const std::string& mode = peek(1).text;
                // Database is treated like Text. A later Option Compare line overrides an earlier
                // one, and an unknown mode changes nothing.
                if (mode == "text" || mode == "database") prog.compare_text = true;
                if (mode == "binary") prog.compare_text = false;
            }
            if (is_ident("base")) {
                advance();
                if (at(TokKind::Int)) prog.option_base = cur().i;
            }
            if (is_ident("explicit")) prog.option_explicit = true;
            skip_to_eol();
        } else if (w == "private" || w == "public" || w == "friend" || w == "static") {
            // Static without a visibility word falls into the last case and is Public, as a
            // procedure with no word at all is.
            Visibility vis = w == "private"  ? Visibility::Private
                             : w == "friend" ? Visibility::Friend
                                             : Visibility::Public;
            advance();
            // Static Sub, Private Static Function: every variable of the procedure is Static.
            bool is_static = w == "static";
            if (!is_static && is_ident("static") &&
                (is_ident_at(1, "sub") || is_ident_at(1, "function") || is_ident_at(1, "property"))) {
                advance();
                is_static = true;
            }
            if (is_ident("sub") || is_ident("function") || is_ident("property")) {
                VD_CHECK(parse_procedure(prog, vis, is_static));
            } else if (is_ident("declare")) {
                parse_declare(prog);
            } else if (is_ident("enum")) {
                return enum_refused();
            } else if (is_ident("type")) {
                VD_CHECK(parse_type_block(prog));
            } else if (is_ident("const")) {
                // Public Const names a constant for the whole project; Private
                // (and Friend, which VBA refuses here) one for the module.
                const Visibility const_vis = vis == Visibility::Public ? Visibility::Public : Visibility::Private;
                VD_CHECK(parse_module_const(prog, const_vis));
            } else {
                // Whatever follows the visibility word and is none of the kinds above is read as a
                // list of fields, as in Private x As Long.
                VD_CHECK(parse_module_fields(vis, prog));
            }
        } else if (w == "dim") {
            advance();
            VD_CHECK(parse_module_fields(Visibility::Private, prog));
        } else if (w == "sub" || w == "function" || w == "property") {
            VD_CHECK(parse_procedure(prog, Visibility::Public));
        } else if (w == "type") {
            VD_CHECK(parse_type_block(prog));
        } else if (w == "declare") {
            parse_declare(prog);
        } else if (w == "enum") {
            return enum_refused();
        } else if (w == "const" || (w == "global" && is_ident_at(1, "const"))) {
            // Global Const: the older spelling of Public Const; Const alone is Private.
            const bool global = w == "global";
            if (global) advance();
            VD_CHECK(parse_module_const(prog, global ? Visibility::Public : Visibility::Private));
        } else if (w == "implements") {
            advance();
            auto name = consume_ident();
            if (name.ok()) prog.implements.push_back(std::move(name).value());
            else return std::move(name).failure();
            skip_to_eol();
        } else {
            warn_line(prog,
                      fmt::format("Module-level statement starting with '{}' is not recognized "
                                  "and was skipped",
                                  w),
                      start);
        }
    }
    return prog;
}

// Declare [PtrSafe] Sub|Function name Lib ...: a procedure of outside code,
// which a call refuses. A line of another shape is skipped with a warning.
void Parser::parse_declare(Program& prog) {
    const uint32_t start = span_start();
    advance();
    if (is_ident("ptrsafe")) advance();
    if ((is_ident("sub") || is_ident("function")) && at_k(1, TokKind::Ident)) {
        advance();
        std::string name = advance().text;
        // From here on is_refused_call answers true for this name, so calls in bodies parsed later
        // keep their written text for the refusal. The set takes a copy because the next line
        // moves the name into the program.
        declared_.insert(name);
        prog.declares.push_back(std::move(name));
        skip_to_eol();
        return;
    }
    warn_line(prog, "Module-level statement starting with 'declare' is not recognized and was skipped", start);
}

// An Enum block would give names the macro reads as empty variables: refused
// with its name rather than dropped.
verdamo_types::Failure Parser::enum_refused() {
    // Steps past Enum first, so that the failure is located at the name and not at the keyword.
    advance();
    if (at(TokKind::Ident)) return failf("Enum '{}' is not supported", cur().text);
    return failf("expected identifier, got {}", render(cur()));
}

// Stops in front of the closing parenthesis, which the caller checks; reaching Eof ends the loop
// too and lets that check fail.
Result<std::vector<Parser::Param>> Parser::parse_params() {
    std::vector<Param> params;
    while (!at(TokKind::RParen) && !at(TokKind::Eof)) {
        bool byval = false;
        // Without either word byval stays false, so a bare parameter is passed by reference.
        if (is_ident("byval") || is_ident("byref")) byval = advance().text == "byval";
        if (is_ident("optional")) return fail("parameter modifier 'Optional' is not supported");
        if (is_ident("paramarray")) return fail("parameter modifier 'ParamArray' is not supported");
        std::string name = VD_TRY(consume_ident());
        // An array parameter, a() As Double: the argument is the whole array.
        if (at(TokKind::LParen) && at_k(1, TokKind::RParen)) {
            advance();
            advance();
        }
        std::optional<std::string> type;
        if (is_ident("as")) {
            advance();
            type = VD_TRY(consume_qualified_type_name());
        }
        params.push_back(Param{std::move(name), std::move(type), byval});
        if (at(TokKind::Comma)) advance();
    }
    return params;
}

// Reads one declarator per round: name, optional dimensions, optional type. New is kept apart from
// the type name, so As New Collection gives the type collection with is_new set.
Status Parser::parse_module_fields(Visibility vis, Program& prog) {
    while (at(TokKind::Ident)) {
        ClassFieldDef field;
        field.name = advance().text;
        field.visibility = vis;
        field.array = at(TokKind::LParen);
        // VBA compiles no Public array in a class module; its rule names it.
        if (field.array && vis == Visibility::Public && prog.is_class) {
            return failf("Constants, fixed-length strings, arrays, user-defined types and Declare statements not "
                         "allowed as Public members of object modules: declare the array '{}' Private and give the "
                         "class a Property Get for its elements",
                         field.name);
        }
        if (field.array) {
            // Dim v(1 To 3): the dimensions, evaluated when a run declares it.
            const size_t open = pos_;
            auto dims = parse_field_dims();
            if (dims.ok()) {
                field.dims = std::move(dims).value();
            } else {
                // Dimensions that do not parse are no error: the field stays an array without
                // dimensions, and the loop below starts again at the parenthesis.
                pos_ = open;
            }
        }
        while (!at(TokKind::Comma) && !at_line_end()) {
            if (is_ident("as")) {
                advance();
                if (is_ident("new")) {
                    advance();
                    field.is_new = true;
                }
                if (at(TokKind::Ident)) {
                    // A dotted type (Scripting.Dictionary) is one name.
                    std::string type = advance().text;
                    // Any number of dotted parts is joined here, whereas
                    // consume_qualified_type_name takes two at most.
                    while (at(TokKind::Dot) && peek(1).kind == TokKind::Ident) {
                        advance();
                        type += '.';
                        type += advance().text;
                    }
                    field.type_name = without_library(std::move(type));
                }
            } else {
                advance();
            }
        }
        // Recorded before the field is moved into the program, and for the whole module, so that a
        // procedure using a field named cells reads it as the variable.
        declare_variable(field.name, true);
        prog.fields.push_back(std::move(field));
        if (!at(TokKind::Comma)) break;
        advance();
    }
    skip_to_eol();
    return {};
}

// An empty pair of parentheses is valid and gives an empty list, as for a dynamic array declared
// Dim v().
Result<std::vector<ArrayDim>> Parser::parse_field_dims() {
    VD_CHECK(expect_tok(TokKind::LParen));
    std::vector<ArrayDim> dims;
    if (!at(TokKind::RParen)) {
        dims.push_back(VD_TRY(parse_array_dim()));
        while (at(TokKind::Comma)) {
            advance();
            dims.push_back(VD_TRY(parse_array_dim()));
        }
    }
    VD_CHECK(expect_tok(TokKind::RParen));
    return dims;
}

// The cursor must be on Sub, Function or Property: anything that is not one of the first two is
// taken for Property.
Status Parser::parse_procedure(Program& prog, Visibility vis, bool is_static) {
    enum { SUB, FUNCTION, PROPERTY } which = is_ident("sub") ? SUB : is_ident("function") ? FUNCTION : PROPERTY;
    // The end is filled in after the parameters and the return type, so the span covers the header
    // only and not the body.
    SourceSpan header{span_start(), 0};
    advance();
    PropertyKind kind = PropertyKind::Get;
    if (which == PROPERTY) {
        if (is_ident("get")) kind = PropertyKind::Get;
        else if (is_ident("let")) kind = PropertyKind::Let;
        else if (is_ident("set")) kind = PropertyKind::Set;
        else return fail("expected Get, Let, or Set after Property");
        advance();
    }
    const size_t name_tok = pos_;
    std::string name = VD_TRY(consume_ident());
    // The token's text is the fallback; with source text at hand, the name is cut from it just as
    // the module spells it.
    std::string written = name;
    if (!source_.empty() && name_tok < spans_.size()) {
        // The start is stored first because both lookups move the same offset cursor, and the
        // order of operands in one expression could otherwise send it backwards.
        const size_t from = byte_offset(spans_[name_tok].start);
        written = std::string(source_.substr(from, byte_offset(spans_[name_tok].end) - from));
    }
    VD_CHECK(expect_tok(TokKind::LParen));
    auto params = VD_TRY(parse_params());
    VD_CHECK(expect_tok(TokKind::RParen));
    std::optional<std::string> return_type;
    if (which != SUB && is_ident("as")) {
        advance();
        return_type = VD_TRY(consume_qualified_type_name());
    }
    header.end = pos_ > 0 && pos_ - 1 < spans_.size() ? spans_[pos_ - 1].end : header.start;
    VD_CHECK(eat_stmt_end());
    const char* closing = which == SUB ? "sub" : which == FUNCTION ? "function" : "property";
    procedure_ = Procedure{which == SUB ? "Sub" : which == FUNCTION ? "Function" : "Property", name};
    // The parameters must be known before the body is parsed: with a parameter named rows, a
    // statement that starts with rows is about the variable and not the sheet's rows.
    procedure_variables_.clear();
    for (const auto& p : params) declare_variable(p.name);
    Body body = VD_TRY(parse_stmts(which == SUB        ? Stop::EndSub
                                   : which == FUNCTION ? Stop::EndFunction
                                                       : Stop::EndProperty));
    // Cleared again so that this procedure's names do not change how later module lines or
    // procedures are read.
    procedure_variables_.clear();
    // parse_stmts leaves the closing End unread, and both words are checked here, so a Sub closed
    // by End Function fails.
    VD_CHECK(expect_ident("end"));
    VD_CHECK(expect_ident(closing));
    skip_nl();

    std::vector<std::string> names;
    std::vector<std::optional<std::string>> types;
    std::vector<bool> byval;
    // Names, types and byval flags become three parallel lists: the same index in each describes
    // one parameter.
    for (auto& p : params) {
        names.push_back(std::move(p.name));
        types.push_back(std::move(p.type));
        byval.push_back(p.byval);
    }
    if (which == SUB) {
        prog.subs.push_back(SubDef{std::move(name), std::nullopt, std::move(names), std::move(types),
                                   std::move(byval), std::move(body), vis});
        prog.subs.back().is_static = is_static;
        prog.subs.back().span = header;
        prog.subs.back().written = std::move(written);
    } else if (which == FUNCTION) {
        prog.functions.push_back(FuncDef{std::move(name), std::nullopt, std::move(names),
                                         std::move(types), std::move(byval), std::move(return_type),
                                         std::move(body), vis});
        prog.functions.back().is_static = is_static;
        prog.functions.back().span = header;
        prog.functions.back().written = std::move(written);
    } else {
        prog.properties.push_back(PropertyDef{std::move(name), std::nullopt, std::move(names),
                                              std::move(types), std::move(byval), std::move(return_type),
                                              std::move(body), vis, kind});
        prog.properties.back().is_static = is_static;
        prog.properties.back().span = header;
        prog.properties.back().written = std::move(written);
    }
    return {};
}

Status Parser::parse_type_block(Program& prog) {
    uint32_t start = span_start();
    VD_CHECK(expect_ident("type"));
    TypeDef def;
    def.name = VD_TRY(consume_ident());
    VD_CHECK(eat_stmt_end());
    while (true) {
        skip_nl();
        // Needed to end the loop: at Eof skip_to_eol no longer moves, so a Type without its End
        // would go round forever.
        if (at(TokKind::Eof)) return failf("expected '{}', got {}", "end", render(cur()));
        // Both words are required, so a field that happens to be named end does not close the
        // block.
        if (is_ident("end") && is_ident_at(1, "type")) break;
        if (at(TokKind::Ident)) {
            std::string member = advance().text;
            // A field declared without As is a Variant, as in VBA.
            std::string type = "variant";
            if (is_ident("as")) {
                advance();
                type = VD_TRY(consume_qualified_type_name());
            }
            def.fields.emplace_back(std::move(member), std::move(type));
        }
        skip_to_eol();
    }
    advance();
    advance();
    def.span = SourceSpan{start, span_start()};
    skip_nl();
    prog.types.push_back(std::move(def));
    return {};
}

namespace {

// A tokenizer error sets error_at inside tokenize; a parse error takes it from where the cursor
// stopped. error_at may be null, in which case the position is dropped.
Result<Program> parse_here(std::string_view source, SourceSpan* error_at) {
    TokenList toks = VD_TRY(tokenize(source, error_at));
    Parser p(std::move(toks));
    // Set before parsing starts, since statements are quoted and procedure names spelled from this
    // text while it runs.
    p.set_source(source);
    auto parsed = p.parse_program();
    if (!parsed.ok()) {
        if (error_at) *error_at = p.current_span();
        return std::move(parsed).failure();
    }
    Program prog = std::move(parsed).value();
    // Each procedure carries its module's options into its calls.
    auto module_options = [&](auto& procs) {
        // Done once the whole module has been read, so every procedure gets the final option
        // values.
        for (auto& proc : procs) {
            proc.compare_text = prog.compare_text;
            proc.option_base = prog.option_base;
        }
    };
    module_options(prog.subs);
    module_options(prog.functions);
    module_options(prog.properties);
    // Without a VB_Name attribute the procedures keep no module name.
    if (prog.module_name) {
        for (auto& s : prog.subs) s.module = prog.module_name;
        for (auto& f : prog.functions) f.module = prog.module_name;
        for (auto& pr : prog.properties) pr.module = prog.module_name;
    }
    return prog;
}

// Carries input and output through the single void pointer that the callback takes. After the run
// either result or error is set, not both.
struct ParseJob {
    std::string_view source;
    SourceSpan* error_at;
    std::optional<Result<Program>> result;
    std::exception_ptr error;
};

void run_parse_job(void* p) {
    auto* job = static_cast<ParseJob*>(p);
    try {
        job->result.emplace(parse_here(job->source, job->error_at));
    } catch (...) {
        // The exception is caught on the deep stack and stored, so that it does not unwind through
        // call_with_deep_stack; parse throws it again on the caller's own stack.
        job->error = std::current_exception();
    }
}

}  // namespace

Result<Program> parse(std::string_view source, SourceSpan* error_at) {
    // The recursive descent may go 1000 levels deep; give it a stack of its own.
    ParseJob job{source, error_at, std::nullopt, nullptr};
    call_with_deep_stack(&run_parse_job, &job);
    // Has to come before result is read, which is empty when the job ended in an exception.
    if (job.error) std::rethrow_exception(job.error);
    return std::move(*job.result);
}

}  // namespace parser
