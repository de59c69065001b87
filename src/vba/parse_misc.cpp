// Collection Add/Remove, Err.Clear/Err.Raise, On Error, MsgBox and the
// WorksheetFunction call forms.
#include <array>

#include <fmt/format.h>

#include "vba/builtins.h"
#include "vba/named_args.h"
#include "vba/parser.h"
#include "vba/refusals.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

// Builds the syntax nodes for Collection Add and Remove, Err, On Error and MsgBox statements and
// for worksheet function calls. Each parser consumes tokens from the shared cursor, and a failed
// VD_TRY or VD_CHECK leaves it at once with the error. The Add and Remove parser starts after the
// method word, and its target is empty when a With block supplies the object. Err.Raise and MsgBox
// put named arguments into declared order through bind_arguments, while Add fills its own slots.
// The WorksheetFunction and Application forms meet in parse_wsf_tail, which tells them apart by
// the prefix of the called name.
Result<Stmt> Parser::parse_collection_method_stmt(std::optional<std::string> target,
                                                  const std::string& method) {
    bool paren = false;
    if (at(TokKind::LParen)) {
        advance();
        paren = true;
    }
    // Any method word other than "remove" is parsed as Add, so callers must pass only these two,
    // in lower case.
    if (method == "remove") {
        if (is_ident("index") && at_k(1, TokKind::ColonEq)) {
            advance();
            advance();
        }
        Expr key = VD_TRY(parse_expr());
        if (paren) VD_CHECK(expect_tok(TokKind::RParen));
        return Stmt(Stmt::CollectionRemove{std::move(target), std::move(key)});
    }
    // Names.Add Name:=..., RefersTo:=..., and .Add Name:=... in With Names:
    // no Collection's Add takes these.
    const bool names_args = target ? *target == "names" && !is_ident("item") && !is_ident("key") &&
                                         !is_ident("before") && !is_ident("after")
                                   : is_ident("name") || is_ident("refersto") || is_ident("referstor1c1");
    // Only the first argument decides. A Collection variable that is itself called names still
    // reaches the Add parsing below when that argument is item, key, before or after. Without a
    // target the subject is unknown here, so just the three Names words count.
    if (names_args && at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
        skip_to_stmt_end();
        return Stmt(Stmt::Skipped{std::string(check::NAMES_ADD_REFUSAL), std::nullopt, SkipKind::Unsupported});
    }
    std::array<std::optional<Expr>, 4> slots;  // item, key, before, after
    size_t counter = 0;
    bool named_key_item = false;
    while (true) {
        if (paren && at(TokKind::RParen)) break;
        if (at_stmt_end()) break;
        // A comma met here marks an empty position: in c.Add x, , 1 the counter goes from 0 to 2
        // and the 1 lands in slot 2, before.
        if (at(TokKind::Comma)) {
            advance();
            ++counter;
            continue;
        }
        size_t slot;
        if (at(TokKind::Ident) && at_k(1, TokKind::ColonEq)) {
            std::string name = advance().text;
            advance();
            if (name == "item") slot = 0;
            else if (name == "key") slot = 1;
            else if (name == "before") slot = 2;
            else if (name == "after") slot = 3;
            else return failf("Collection.Add: unknown argument '{}'", name);
            // Records that item or key was written by name, which the slots alone no longer show.
            if (slot < 2) named_key_item = true;
        } else {
            // Must come before the slot is used: a fifth position would index past the four slots.
            if (counter > 3) return fail("Collection.Add: too many arguments");
            slot = counter;
        }
        // Named arguments advance the counter too, so Add Key:="k", 5 puts the 5 at position 1,
        // where key already sits, and fails here.
        if (slots[slot]) return fail("Collection.Add: duplicate argument");
        slots[slot] = VD_TRY(parse_expr());
        if (!at(TokKind::Comma)) break;
        advance();
        ++counter;
    }
    if (paren) VD_CHECK(expect_tok(TokKind::RParen));
    // Names.Add(...).Visible = False: only the workbook's names give a member there.
    if (paren && target && *target == "names" && at(TokKind::Dot)) {
        skip_to_stmt_end();
        return Stmt(Stmt::Skipped{std::string(check::NAMES_ADD_REFUSAL), std::nullopt, SkipKind::Unsupported});
    }
    // Add with no arguments, or with an empty first position, gets this far; the check must
    // precede the dereference of slots[0].
    if (!slots[0]) return fail("Collection.Add requires an item");
    return Stmt(Stmt::CollectionAdd{std::move(target), std::move(*slots[0]), std::move(slots[1]),
                                    std::move(slots[2]), std::move(slots[3]), named_key_item});
}

Result<Stmt> Parser::parse_err_stmt() {
    VD_CHECK(expect_ident("err"));
    VD_CHECK(expect_tok(TokKind::Dot));
    if (is_ident("clear")) {
        advance();
        return Stmt(Stmt::ErrClear{});
    }
    // Anything after Err. other than clear must be raise, or the statement fails to parse.
    VD_CHECK(expect_ident("raise"));
    // Number, [Source], [Description], [HelpFile], [HelpContext]: by
    // position, or by name in any order.
    CallArgs written = VD_TRY(parse_call_arguments(false));
    ExprList args = VD_TRY(bind_arguments(std::move(written.args), written.names,
                                          {"number", "source", "description", "helpfile", "helpcontext"}));
    // This limit also protects the loop below, where a sixth argument would index past the four
    // optional slots.
    if (args.size() > 5) return fail("Wrong number of arguments or invalid property assignment");
    if (args.empty() || args[0].as<Expr::Omitted>()) return fail("Argument not optional: Err.Raise");
    Stmt::ErrRaise raise{std::move(args[0]), {}, {}, {}, {}};
    // The order must match the names bound above, shifted by one because number is stored already:
    // description is argument 2 and goes to slots[1]. The pointers refer into raise, so it may be
    // moved only after the loop.
    std::optional<Expr>* slots[] = {&raise.source, &raise.description, &raise.help_file, &raise.help_context};
    for (size_t i = 1; i < args.size(); ++i) {
        if (!args[i].as<Expr::Omitted>()) *slots[i - 1] = std::move(args[i]);
    }
    return Stmt(std::move(raise));
}

Result<Stmt> Parser::parse_on_error() {
    VD_CHECK(expect_ident("on"));
    VD_CHECK(expect_ident("error"));
    if (is_ident("resume")) {
        advance();
        VD_CHECK(expect_ident("next"));
        return Stmt(Stmt::OnError{true});
    }
    if (is_ident("goto")) {
        advance();
        if (at(TokKind::Int) && cur().i == 0) {
            advance();
            return Stmt(Stmt::OnError{false});
        }
        // The label is kept as text; whether it exists is not checked here.
        if (at(TokKind::Ident)) return Stmt(Stmt::OnErrorGoTo{advance().text});
        advance();
        return Stmt(Stmt::OnError{false});
    }
    return failf("unexpected On Error action: {}", render(cur()));
}

// MsgBox Prompt, Buttons, Title, HelpFile, Context, by position or by name;
// only the prompt is kept.
Result<Stmt> Parser::parse_msgbox() {
    VD_CHECK(expect_ident("msgbox"));
    CallArgs args = VD_TRY(parse_call_arguments(false));
    // Binding by name puts the prompt first however it was written: MsgBox Title:="t", Prompt:="p"
    // keeps "p".
    ExprList bound = VD_TRY(bind_arguments(std::move(args.args), args.names, vm::builtin_param_names("msgbox")));
    if (bound.empty() || bound[0].as<Expr::Omitted>()) return fail("Argument not optional: msgbox");
    return Stmt(Stmt::MsgBox{std::move(bound[0])});
}

// From the function name on: name(args) as the call of "wsf_" + name, or of
// "application." + name for Application.Name(args), which returns a
// worksheet error where WorksheetFunction.Name raises it.
Result<Expr> Parser::parse_wsf_tail(bool application) {
    std::string name = VD_TRY(consume_ident());
    VD_CHECK(expect_tok(TokKind::LParen));
    CallArgs args = VD_TRY(parse_call_args());
    VD_CHECK(expect_tok(TokKind::RParen));
    const std::string_view prefix = application ? vm::APPLICATION_PREFIX : vm::WSF_PREFIX;
    Expr::Call call{std::string(prefix) + name, std::move(args.args)};
    // Names travel with the call instead of being bound here, unlike in Err.Raise and MsgBox.
    call.arg_names = std::move(args.names);
    return Expr(std::move(call));
}

Result<Expr> Parser::parse_wsf_expr() {
    // The word is optional, so the cursor may also start on the dot.
    if (is_ident("worksheetfunction")) advance();
    VD_CHECK(expect_tok(TokKind::Dot));
    return parse_wsf_tail();
}

Result<Expr> Parser::parse_application_wsf_expr() {
    VD_CHECK(expect_ident("application"));
    VD_CHECK(expect_tok(TokKind::Dot));
    // The parenthesis directly after the name is what separates a function call from a property
    // read.
    if (!is_ident("worksheetfunction") && at(TokKind::Ident) && at_k(1, TokKind::LParen)) {
        // Application.<function>(args) is the worksheet function of that name.
        return parse_wsf_tail(true);
    }
    if (is_ident("worksheetfunction") && at_k(1, TokKind::Dot)) {
        advance();
        advance();
        return parse_wsf_tail();
    }
    // Application.EnableEvents, Application.Path: a property the run reads
    // (or refuses, naming it).
    std::string path = VD_TRY(consume_ident());
    // Further members join into one dotted string, so Application.A.B passes a single path
    // argument to __application.
    while (at(TokKind::Dot) && at_k(1, TokKind::Ident)) {
        advance();
        path += "." + advance().text;
    }
    ExprList args;
    args.push_back(Expr(Expr::Str{std::move(path)}));
    return Expr(Expr::Call{"__application", std::move(args)});
}

Result<Stmt> Parser::parse_wsf_call_stmt() {
    Expr call = VD_TRY(parse_wsf_expr());
    // A call standing as a statement becomes an assignment to "_", which cannot clash with a VBA
    // variable because VBA names start with a letter.
    return Stmt(Stmt::Assign{"_", std::move(call)});
}

}  // namespace parser
