// Statement dispatch, bodies and the block statements: If, For, For Each,
// Do ... Loop, While ... Wend, Select Case and Exit.
#include <fmt/format.h>

#include "vba/parser.h"
#include "types/unicode.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

// Reads one statement together with its end. An empty optional means there was nothing to run (a
// blank line, a separating colon, an attribute line), which parse_stmts skips without adding a
// statement.
Result<std::optional<Stmt>> Parser::parse_stmt() {
    if (application_member_ahead()) advance();
    const Tok& t = cur();
    if (t.kind == TokKind::Newline || t.kind == TokKind::Eof) return std::optional<Stmt>{};
    // A colon left after a block's end (Next: x = 1, End If: ...) separates
    // statements on the line like any other.
    if (t.kind == TokKind::Colon) {
        while (at(TokKind::Colon)) advance();
        return std::optional<Stmt>{};
    }
    // A statement that starts with a dot acts on the object of the enclosing With.
    if (t.kind == TokKind::Dot) {
        Stmt s = VD_TRY(parse_with_dot_stmt());
        VD_CHECK(eat_stmt_end());
        return std::optional<Stmt>(std::move(s));
    }
    if (t.kind != TokKind::Ident) return failf("unexpected token starting statement: {}", render(t));
    // Attribute T.VB_ProcData.VB_Invoke_Func = "U\n14": the VBA editor writes
    // these into procedures it exports (a shortcut key, a description); they
    // are no statements.
    if (is_attribute_line()) {
        skip_to_eol();
        return std::optional<Stmt>{};
    }
    // Tested before the block words, so a variable named like one can still be assigned: with
    // select = 1 the word is a target, not the start of a Select Case.
    if (at_k(1, TokKind::Eq)) {
        Stmt s = VD_TRY(parse_ident_stmt());
        VD_CHECK(eat_stmt_end());
        return std::optional<Stmt>(std::move(s));
    }
    const std::string& w = t.text;
    // A placeholder that is read just when is_block stays true, and by then a block parser has
    // replaced it.
    Result<Stmt> block = fail("");
    bool is_block = true;
    if (w == "do") block = parse_do();
    else if (w == "if") block = parse_if();
    else if (w == "for") block = is_ident_at(1, "each") ? parse_for_each() : parse_for();
    else if (w == "with") block = parse_with();
    else if (w == "while") block = parse_while();
    else if (w == "select") block = parse_select();
    else is_block = false;
    // The block parsers consume their own closing word and what ends the line, so no eat_stmt_end
    // follows here as it does for simple statements.
    if (is_block) {
        if (!block.ok()) return std::move(block).failure();
        return std::optional<Stmt>(std::move(block).value());
    }
    Stmt s = VD_TRY(parse_simple_stmt_no_eol());
    VD_CHECK(eat_stmt_end());
    return std::optional<Stmt>(std::move(s));
}

// Looks ahead without consuming: the closing word stays for the block parser that opened the body.
// IfArm also stops at ElseIf and Else, ElseArm just at End If, so a second Else in one block If
// falls through to check_misplaced_block_word and is reported there.
bool Parser::stop_holds(Stop stop) const {
    switch (stop) {
        case Stop::EndSub: return is_ident("end") && is_ident_at(1, "sub");
        case Stop::EndFunction: return is_ident("end") && is_ident_at(1, "function");
        case Stop::EndProperty: return is_ident("end") && is_ident_at(1, "property");
        case Stop::Loop: return is_ident("loop");
        case Stop::Next: return is_ident("next");
        case Stop::CaseArm: return is_ident("case") || is_end_kw("select");
        case Stop::IfArm: return is_ident("elseif") || is_ident("else") || is_end_kw("if");
        case Stop::ElseArm: return is_end_kw("if");
        case Stop::Wend: return is_ident("wend");
        case Stop::EndWith: return is_end_kw("with");
    }
    return true;
}

namespace {

// The closing words as messages show them. Both If stops give End If, since that is what finally
// closes the block whichever arm is open.
const char* closing_words(Parser::Stop stop) {
    switch (stop) {
        case Parser::Stop::EndSub: return "End Sub";
        case Parser::Stop::EndFunction: return "End Function";
        case Parser::Stop::EndProperty: return "End Property";
        case Parser::Stop::Loop: return "Loop";
        case Parser::Stop::Next: return "Next";
        case Parser::Stop::CaseArm: return "End Select";
        case Parser::Stop::IfArm:
        case Parser::Stop::ElseArm: return "End If";
        case Parser::Stop::Wend: return "Wend";
        case Parser::Stop::EndWith: return "End With";
    }
    return "End";
}

// Raises an ASCII first letter for messages, since the words compared here are lower case: "sub"
// gives "Sub". An empty word comes back empty.
std::string title(std::string_view word) {
    std::string out(word);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

}  // namespace

// A body never reads past the end of its procedure or over the start of the
// next one: a header, or an End of a block that is not open here, would
// otherwise be skipped as a statement and the procedures after it swallowed.
Status Parser::check_misplaced_block_word(Stop stop) const {
    // k is the index of the word after one optional modifier: 0 for Sub Foo, 1 for Private Sub
    // Foo. A Sub or Function counts as a header just when a name follows it.
    size_t k = 0;
    if (is_ident("public") || is_ident("private") || is_ident("friend") || is_ident("static")) k = 1;
    const bool header = ((is_ident_at(k, "sub") || is_ident_at(k, "function")) && at_k(k + 1, TokKind::Ident)) ||
                        (is_ident_at(k, "property") && (is_ident_at(k + 1, "get") || is_ident_at(k + 1, "let") ||
                                                        is_ident_at(k + 1, "set")));
    if (header) {
        // Property has Get, Let or Set before its name, so the name lies one token further: in
        // Private Property Get Total, k is 1 and the name is at 3.
        const size_t name_at = is_ident_at(k, "property") ? k + 2 : k + 1;
        return failf("{} '{}' starts inside {} '{}': {} is missing", title(peek(k).text), peek(name_at).text,
                     procedure_.kind, procedure_.name, closing_words(stop));
    }
    // The closing word of a block that is not open here (the open block's own
    // word stopped the body before this check).
    if (at(TokKind::Ident) && !at_k(1, TokKind::Eq)) {
        const std::string& w = cur().text;
        if (w == "next") return fail("Next without a matching For");
        if (w == "loop") return fail("Loop without a matching Do");
        if (w == "wend") return fail("Wend without a matching While");
        if (w == "elseif") return fail("ElseIf without a matching If");
        if (w == "else") return fail("Else without a matching If");
        if (w == "case") return fail("Case without a matching Select Case");
    }
    if (is_endif_word()) return fail("End If without a matching If");
    // End alone is a statement of its own, so it passes on to parse_stmt.
    if (!is_ident("end") || !at_k(1, TokKind::Ident)) return {};
    const std::string& word = peek(1).text;
    if (word == "sub" || word == "function" || word == "property") {
        // The stop tells whether the procedure's body itself is open or a block inside it. End Sub
        // directly in a Function closes the wrong kind of procedure; End Sub inside a For gives
        // "End Sub before the Next of an open block". The matching word does not get here, because
        // stop_holds ended the body first.
        if (stop == Stop::EndSub || stop == Stop::EndFunction || stop == Stop::EndProperty) {
            return failf("{} '{}' is closed by End {}", procedure_.kind, procedure_.name, title(word));
        }
        return failf("End {} before the {} of an open block", title(word), closing_words(stop));
    }
    if (word == "if" || word == "with" || word == "select" || word == "type" || word == "enum") {
        return failf("End {} without a matching {}", title(word), title(word));
    }
    return {};
}

// Reads statements until the stop holds and leaves the closing word unread. The end of the input
// ends the body too, without an error here: the caller then fails when it expects its closing
// word.
Result<Body> Parser::parse_stmts(Stop stop) {
    Body body;
    while (true) {
        skip_nl();
        if (at(TokKind::Eof) || stop_holds(stop)) break;
        // Has to follow the stop test, or the body's own closing word would be refused as
        // misplaced, and to come before parse_stmt, which could take a stray End Sub for a
        // statement.
        VD_CHECK(check_misplaced_block_word(stop));
        // Taken before the parse, so the span and the line belong to the statement's first token;
        // the second span_start() gives the end once the statement has been read.
        uint32_t start = span_start();
        auto s = VD_TRY(parse_stmt());
        if (s) body.push_back(SpannedStmt{std::move(*s), SourceSpan{start, span_start()}, line_at(start)});
    }
    return body;
}

// Else If in two words on one line counts as ElseIf, so it needs no End If of its own. With a
// colon between them (Else: If) it is a plain Else.
bool Parser::is_elseif() const {
    return is_ident("elseif") || (is_ident("else") && is_ident_at(1, "if"));
}

// EndIf in one word is End If, as the VBA editor reads it (an assignment to
// a variable of that name aside).
bool Parser::is_endif_word() const { return is_ident("endif") && !at_k(1, TokKind::Eq); }

bool Parser::is_end_kw(std::string_view second) const {
    if (second == "if" && is_endif_word()) return true;
    return is_ident("end") && is_ident_at(1, second);
}

// Accepts the same spellings as is_end_kw, so a body that stopped at EndIf can also be closed by
// it.
Status Parser::consume_end_kw(std::string_view second) {
    if (second == "if" && is_endif_word()) {
        advance();
        return {};
    }
    VD_CHECK(expect_ident("end"));
    return expect_ident(second);
}

// The else part of a block If: an ElseIf chain, an Else arm, or nothing.
Result<Body> Parser::parse_else_part() {
    // ElseIf goes first because its two-word form also starts with Else, which the next test would
    // take for a plain Else arm.
    if (is_elseif()) return parse_elseif_chain();
    if (is_ident("else")) {
        advance();
        VD_CHECK(eat_stmt_end());
        return parse_stmts(Stop::ElseArm);
    }
    return Body{};
}

// What follows Then decides the form: the end of the line or a colon opens a block If closed by
// End If, anything else makes it a single-line If that ends with the line.
Result<Stmt> Parser::parse_if() {
    VD_CHECK(expect_ident("if"));
    Expr cond = VD_TRY(parse_expr());
    VD_CHECK(expect_ident("then"));
    if (at(TokKind::Colon) || at_line_end()) {
        // enter comes before the guard, so a nesting level that is refused returns before a guard
        // exists for it. The other block parsers keep the same order.
        VD_CHECK(enter(Nest::Block));
        DepthGuard g{*this};
        VD_CHECK(eat_stmt_end());
        Body then_body = VD_TRY(parse_stmts(Stop::IfArm));
        Body else_body = VD_TRY(parse_else_part());
        // One End If closes the whole chain: parse_elseif_chain leaves it unread, however many
        // ElseIf arms there are.
        VD_CHECK(consume_end_kw("if"));
        skip_nl();
        return Stmt(Stmt::If{std::move(cond), std::move(then_body), std::move(else_body)});
    }
    // The line's end is consumed here once, after all branches; the branch parsers leave it alone
    // because a nested single-line If shares it.
    Stmt s = VD_TRY(parse_single_line_if_rest(std::move(cond)));
    VD_CHECK(eat_stmt_end());
    return s;
}

// The branches of a single-line If after Then; an Else belongs to the
// nearest If before it, so a nested one takes it first.
Result<Stmt> Parser::parse_single_line_if_rest(Expr cond) {
    Body then_body = VD_TRY(parse_single_line_if_branch_list());
    Body else_body;
    if (is_ident("else")) {
        advance();
        else_body = VD_TRY(parse_single_line_if_branch_list());
    }
    return Stmt(Stmt::If{std::move(cond), std::move(then_body), std::move(else_body)});
}

// If a, ElseIf b, Else becomes If a with an else-body of one statement, If b, which holds the Else
// arm as its own. The recursion through parse_else_part keeps each guard alive until the arms
// after it are read, so a long chain uses one nesting level per ElseIf.
Result<Body> Parser::parse_elseif_chain() {
    // Each ElseIf arm is an If nested in the else-body of the one before it.
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    // Taken before the keyword is consumed, so the nested If's span starts at ElseIf and not at
    // its condition.
    uint32_t start = span_start();
    if (is_ident("elseif")) {
        advance();
    } else {
        // Two tokens for Else If, against one for ElseIf above.
        advance();
        advance();
    }
    Expr cond = VD_TRY(parse_expr());
    VD_CHECK(expect_ident("then"));
    VD_CHECK(eat_stmt_end());
    Body then_body = VD_TRY(parse_stmts(Stop::IfArm));
    Body else_body = VD_TRY(parse_else_part());
    Body out;
    out.push_back(SpannedStmt{Stmt(Stmt::If{std::move(cond), std::move(then_body), std::move(else_body)}),
                              SourceSpan{start, span_start()}, line_at(start)});
    return out;
}

// Reads one or more statements separated by colons. The first is required, so a Then with no
// statement after it fails in the branch parser.
Result<Body> Parser::parse_single_line_if_branch_list() {
    Body body;
    body.push_back(VD_TRY(parse_single_line_if_branch()));
    while (at(TokKind::Colon)) {
        while (at(TokKind::Colon)) advance();
        // Colons may trail before Else or the line's end: in If a Then x = 1: Else y = 2 the list
        // stops after x = 1 and leaves Else to the caller.
        if (at_line_end() || is_ident("else")) break;
        body.push_back(VD_TRY(parse_single_line_if_branch()));
    }
    return body;
}

Result<SpannedStmt> Parser::parse_single_line_if_branch() {
    uint32_t start = span_start();
    Stmt s;
    // The test for = keeps an assignment to a variable of that name from being read as a nested
    // If.
    if (is_ident("if") && !at_k(1, TokKind::Eq)) {
        // If a Then x = 1 Else If b Then x = 2 Else x = 3: a single-line If
        // as a branch. A block If cannot start there.
        VD_CHECK(enter(Nest::Block));
        DepthGuard g{*this};
        advance();
        Expr cond = VD_TRY(parse_expr());
        VD_CHECK(expect_ident("then"));
        if (at(TokKind::Colon) || at_line_end()) {
            return fail("a block If cannot start after Then or Else of a single-line If: put it on a line of its own");
        }
        s = VD_TRY(parse_single_line_if_rest(std::move(cond)));
    } else if (at(TokKind::Ident)) {
        s = VD_TRY(parse_simple_stmt_no_eol());
    } else if (at(TokKind::Dot)) {
        s = VD_TRY(parse_with_dot_stmt());
    } else {
        // A line number after Then is a jump; nothing else may stand here.
        return failf("single-line 'If ... Then ...' branch isn't a recognized statement shape: {}", render(cur()));
    }
    // Branches carry spans and lines of their own, so those after Else are told apart from the If
    // around them although they share its line.
    return SpannedStmt{std::move(s), SourceSpan{start, span_start()}, line_at(start)};
}

// The bounds and the step are kept as expressions. Without Step the field stays empty, which tells
// the default apart from a written Step 1.
Result<Stmt> Parser::parse_for() {
    VD_CHECK(expect_ident("for"));
    std::string var = VD_TRY(consume_ident());
    VD_CHECK(expect_tok(TokKind::Eq));
    Expr start = VD_TRY(parse_expr());
    VD_CHECK(expect_ident("to"));
    Expr end = VD_TRY(parse_expr());
    std::optional<Expr> step;
    if (is_ident("step")) {
        advance();
        step = VD_TRY(parse_expr());
    }
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    VD_CHECK(eat_stmt_end());
    Body body = VD_TRY(parse_stmts(Stop::Next));
    VD_CHECK(expect_ident("next"));
    // The variable's name after Next is optional.
    if (at(TokKind::Ident)) advance();
    skip_nl();
    return Stmt(Stmt::For{std::move(var), std::move(start), std::move(end), std::move(step), std::move(body)});
}

// The source of For Each. Range("a"), a name and the members read on the way
// (t.Items, wb.Worksheets) and a Dictionary's Keys have forms of their own;
// any other source is kept as an expression the run walks where the loop
// starts, so one the object model here lacks fails there, naming itself.
Result<ForEachSource> Parser::parse_for_each_source() {
    if (application_member_ahead()) advance();
    // Remembered because the chain parser restarts from a token index given to it, and because the
    // source's written text starts here.
    const size_t first = token_index();
    // The short forms below count only when nothing follows them. The check peeks from the current
    // token, so when it fails nothing has been consumed and the general path starts from the same
    // place.
    auto ends_here = [&](size_t k) {
        const TokKind t = peek(k).kind;
        return t == TokKind::Newline || t == TokKind::Colon || t == TokKind::Eof;
    };
    ForEachSource source;
    // A variable named like a word of the object model is the variable.
    const bool variable = at(TokKind::Ident) && names_variable(cur().text);
    if (!variable && is_ident("range") && at_k(1, TokKind::LParen) && at_k(2, TokKind::Str) &&
        at_k(3, TokKind::RParen)) {
        // Range("a").Cells visits the same cells as Range("a").
        const bool cells = at_k(4, TokKind::Dot) && is_ident_at(5, "cells");
        // Range("a1:b2") is four tokens, indexes 0 to 3, and .Cells adds two more. If anything
        // else follows, as in Range("a1:b2").Rows, the source is read as a member chain further
        // down.
        if (ends_here(cells ? 6 : 4)) {
            // The address is stored in upper case: "a1:b2" becomes "A1:B2".
            source.v = ForEachSource::Range{verdamo_types::ascii_upper(peek(2).text)};
            for (size_t i = 0; i < (cells ? 6u : 4u); ++i) advance();
            return source;
        }
    }
    if (at(TokKind::Ident) && !at_k(1, TokKind::LParen) && (variable || (!is_ident("range") && !is_ident("cells")))) {
        // Starts just past the name and steps over a dot and a member at a time: for
        // t.Counts.Keys, k goes 1, 3, 5, and the form holds if the source ends at 5.
        size_t k = 1;
        while (at_k(k, TokKind::Dot) && at_k(k + 1, TokKind::Ident)) k += 2;
        if (ends_here(k)) {
            std::string name = advance().text;
            // For Each ws In ThisWorkbook.Worksheets is For Each ws In Worksheets.
            if ((name == "thisworkbook" || name == "activeworkbook") && at(TokKind::Dot) &&
                (is_ident_at(1, "worksheets") || is_ident_at(1, "sheets"))) {
                // Skips the dot and puts the collection's name in place of the workbook's, so both
                // spellings give the same source.
                advance();
                name = advance().text;
            }
            // t.Items, t.Counts.Keys: the members that lead to the object.
            std::vector<std::string> members;
            while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
                advance();
                members.push_back(advance().text);
            }
            // A last Keys or Cells picks the kind of source and is dropped from the path:
            // t.Counts.Keys gives DictionaryKeys with name t and members {counts}, and r.Cells
            // gives a Collection with its flag set and no members.
            if (!members.empty() && members.back() == "keys") {
                members.pop_back();
                source.v = ForEachSource::DictionaryKeys{std::move(name), std::move(members)};
            } else if (!members.empty() && members.back() == "cells") {
                members.pop_back();
                source.v = ForEachSource::Collection{std::move(name), true, std::move(members)};
            } else {
                source.v = ForEachSource::Collection{std::move(name), false, std::move(members)};
            }
            return source;
        }
    }
    // The general case, chosen by the first tokens. Where a chain is built, the index passed on is
    // that of its first member name, so leading_dot is false throughout.
    auto source_expr = [&]() -> Result<Expr> {
        // Without a base the chain starts from the With object, and first + 1 steps over the dot.
        if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) return parse_member_chain_expr(std::nullopt, first + 1, false);
        if (!variable && (is_ident("range") || is_ident("cells") || is_ident("rows") || is_ident("columns")) &&
            (at_k(1, TokKind::LParen) || at_k(1, TokKind::Dot))) {
            // An unqualified Range, Cells, Rows or Columns is a member of the active sheet, so the
            // word itself is the first step and the chain starts at first.
            return parse_member_chain_expr(Expr(Expr::ActiveSheet{}), first, false);
        }
        if (!variable && (is_ident("sheets") || is_ident("worksheets")) && at_k(1, TokKind::LParen)) {
            // Steps over the word and its opening parenthesis to the sheet's key.
            advance();
            advance();
            Expr key = VD_TRY(parse_sheet_key());
            VD_CHECK(expect_tok(TokKind::RParen));
            if (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
                return parse_member_chain_expr(sheet_qualifier(std::move(key)), token_index() + 1, false);
            }
            // With no member after it the sheet itself is the source, so it becomes a __sheet call
            // on the key instead of a chain without steps.
            ExprList args;
            args.push_back(std::move(key));
            return Expr(Expr::Call{"__sheet", std::move(args)});
        }
        if (at(TokKind::Ident) && at_k(1, TokKind::Dot) && at_k(2, TokKind::Ident)) {
            // The name becomes the base, and first + 2 skips it and the dot.
            return parse_member_chain_expr(Expr(Expr::SheetVar{cur().text}), first + 2, false);
        }
        return parse_expr();
    };
    // Parsed before the Object is built, since written_since(first) needs the parser to stand past
    // the source.
    Expr e = VD_TRY(source_expr());
    source.v = ForEachSource::Object{std::move(e), written_since(first)};
    return source;
}

// The source is read before the nesting level is entered, so just the body counts as nested.
Result<Stmt> Parser::parse_for_each() {
    VD_CHECK(expect_ident("for"));
    VD_CHECK(expect_ident("each"));
    std::string var = VD_TRY(consume_ident());
    VD_CHECK(expect_ident("in"));
    ForEachSource source = VD_TRY(parse_for_each_source());
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    VD_CHECK(eat_stmt_end());
    Body body = VD_TRY(parse_stmts(Stop::Next));
    VD_CHECK(expect_ident("next"));
    if (at(TokKind::Ident)) advance();
    skip_nl();
    return Stmt(Stmt::ForEach{std::move(var), std::move(source), std::move(body)});
}

// The caller has already seen While or Until: whatever is not Until is taken as While, and the
// word is consumed unchecked.
Result<Stmt::LoopCond> Parser::parse_do_cond() {
    bool until = is_ident("until");
    advance();
    Expr cond = VD_TRY(parse_expr());
    return Stmt::LoopCond{until, std::move(cond)};
}

// A condition after Do goes to pre and one after Loop to post, which keeps a loop tested before
// its first pass apart from one tested after it. With neither, the loop has no condition of its
// own and relies on a statement such as Exit Do to leave it.
Result<Stmt> Parser::parse_do() {
    VD_CHECK(expect_ident("do"));
    std::optional<Stmt::LoopCond> pre, post;
    if (is_ident("while") || is_ident("until")) pre = VD_TRY(parse_do_cond());
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    VD_CHECK(eat_stmt_end());
    Body body = VD_TRY(parse_stmts(Stop::Loop));
    VD_CHECK(expect_ident("loop"));
    if (is_ident("while") || is_ident("until")) post = VD_TRY(parse_do_cond());
    skip_nl();
    return Stmt(Stmt::DoLoop{std::move(pre), std::move(post), std::move(body)});
}

// There is no node for While ... Wend: it becomes a DoLoop with a While condition in front, so
// While n > 0 ... Wend gives the same tree as Do While n > 0 ... Loop.
Result<Stmt> Parser::parse_while() {
    VD_CHECK(expect_ident("while"));
    Expr cond = VD_TRY(parse_expr());
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    VD_CHECK(eat_stmt_end());
    Body body = VD_TRY(parse_stmts(Stop::Wend));
    VD_CHECK(expect_ident("wend"));
    skip_nl();
    return Stmt(Stmt::DoLoop{Stmt::LoopCond{false, std::move(cond)}, std::nullopt, std::move(body)});
}

Result<Stmt> Parser::parse_select() {
    VD_CHECK(expect_ident("select"));
    VD_CHECK(expect_ident("case"));
    Expr selector = VD_TRY(parse_expr());
    VD_CHECK(enter(Nest::Block));
    DepthGuard g{*this};
    VD_CHECK(eat_stmt_end());
    // Blank lines may stand between the header and the first Case. Any other statement there fails
    // in the loop below, because it belongs to no arm.
    skip_nl();
    std::vector<Stmt::CaseArm> cases;
    Body else_body;
    while (!is_end_kw("select")) {
        // At the end of the input the loop stops, and consume_end_kw reports the missing End
        // Select.
        if (at(TokKind::Eof)) break;
        if (!is_ident("case")) return failf("expected 'Case' in Select Case, got {}", render(cur()));
        advance();
        // Tested before the match list, which would read Else as an expression. Its body is kept
        // apart from the other arms, which stay in source order.
        if (is_ident("else")) {
            advance();
            VD_CHECK(eat_stmt_end());
            else_body = VD_TRY(parse_stmts(Stop::CaseArm));
        } else {
            auto matches = VD_TRY(parse_case_match_list());
            VD_CHECK(eat_stmt_end());
            Body arm = VD_TRY(parse_stmts(Stop::CaseArm));
            cases.push_back(Stmt::CaseArm{std::move(matches), std::move(arm)});
        }
    }
    VD_CHECK(consume_end_kw("select"));
    skip_nl();
    return Stmt(Stmt::SelectCase{std::move(selector), std::move(cases), std::move(else_body)});
}

// Case 1, 3 To 5, Is > 10 gives three matches in that order: a Value, a Range and an Is.
Result<std::vector<CaseMatch>> Parser::parse_case_match_list() {
    std::vector<CaseMatch> out;
    out.push_back(VD_TRY(parse_case_match()));
    while (at(TokKind::Comma)) {
        advance();
        out.push_back(VD_TRY(parse_case_match()));
    }
    return out;
}

// Is must be followed by a comparison operator. Without Is the first expression is read before the
// form is known: a To after it makes it the lower bound of a Range, otherwise it stands as a
// Value. The bounds are stored as written, with no check of their order.
Result<CaseMatch> Parser::parse_case_match() {
    if (is_ident("is")) {
        advance();
        BinOp op;
        switch (cur().kind) {
            case TokKind::Eq: op = BinOp::Eq; break;
            case TokKind::Ne: op = BinOp::Ne; break;
            case TokKind::Lt: op = BinOp::Lt; break;
            case TokKind::Le: op = BinOp::Le; break;
            case TokKind::Gt: op = BinOp::Gt; break;
            case TokKind::Ge: op = BinOp::Ge; break;
            default: return failf("expected comparison operator, got {}", render(cur()));
        }
        advance();
        Expr value = VD_TRY(parse_expr());
        return CaseMatch{CaseMatch::Is{op, std::move(value)}};
    }
    Expr first = VD_TRY(parse_expr());
    if (is_ident("to")) {
        advance();
        Expr hi = VD_TRY(parse_expr());
        return CaseMatch{CaseMatch::Range{std::move(first), std::move(hi)}};
    }
    return CaseMatch{CaseMatch::Value{std::move(first)}};
}

// Leaves the end of the statement unread, as a branch of a single-line If needs. Whether a
// matching loop or procedure encloses the Exit is not checked here.
Result<Stmt> Parser::parse_exit() {
    VD_CHECK(expect_ident("exit"));
    std::string target = VD_TRY(consume_ident());
    if (target == "do") return Stmt(Stmt::ExitDo{});
    if (target == "for") return Stmt(Stmt::ExitFor{});
    if (target == "sub") return Stmt(Stmt::ExitSub{});
    if (target == "function") return Stmt(Stmt::ExitFunction{});
    return failf("unknown exit target: {}", target);
}

}  // namespace parser
