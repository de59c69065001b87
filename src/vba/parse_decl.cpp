// Declarations inside procedures (Dim, ReDim, Erase, Const) and Set.
#include <fmt/format.h>

#include "vba/effects.h"
#include "vba/parser.h"

namespace parser {

using namespace ast;
using verdamo_types::fail;
using verdamo_types::failf;

// Compares the text exactly against lower-case spellings, so "long" matches and "Long" does not.
// The name must reach this function already in lower case.
bool is_vba_builtin_type(std::string_view t) {
    static const char* const names[] = {"long",    "date",    "byte",     "single", "double",
                                        "string",  "object",  "integer",  "boolean", "variant",
                                        "decimal", "longlong", "currency"};
    for (const char* n : names)
        if (t == n) return true;
    return false;
}

namespace {

// "object" is in the built-in list yet counts as an object type here. So does a name the list
// lacks: "collection" or a user's own class gives true, while "variant" and "long" give false.
bool is_object_type(const std::string& t) { return t == "object" || !is_vba_builtin_type(t); }

}  // namespace

// The comma loop lives here and parse_dim_declarator handles one name at a time. Dim a, b becomes
// a DimList of two statements in source order, while Dim a alone is returned bare, without a list
// around it.
Result<Stmt> Parser::parse_dim(bool is_static) {
    VD_CHECK(expect_ident(is_static ? "static" : "dim"));
    std::vector<Stmt> items;
    items.push_back(VD_TRY(parse_dim_declarator()));
    while (at(TokKind::Comma)) {
        advance();
        items.push_back(VD_TRY(parse_dim_declarator()));
    }
    // A Static line stays a list, even of one, to carry its mark.
    if (items.size() == 1 && !is_static) return std::move(items[0]);
    return Stmt(Stmt::DimList{std::move(items), is_static});
}

Result<Stmt> Parser::parse_dim_declarator() {
    // Stops in front of a comma or the statement end without consuming it, so the loop in
    // parse_dim can see whether another declarator follows.
    auto skip_declarator = [&] {
        while (!at(TokKind::Comma) && !at_stmt_end()) advance();
    };
    // A declarator that does not start with a name yields a Nop instead of an error, so the other
    // names on the line are still declared.
    if (!at(TokKind::Ident)) {
        skip_declarator();
        return Stmt(Stmt::Nop{});
    }
    // The name is registered before its bounds and type are read, and from the current token,
    // because both branches below advance past it.
    declare_variable(cur().text);
    // An opening parenthesis right after the name makes it an array. Dim a(1 To 3) As Long gives a
    // DimArray of type "long", Dim a(3) gives one with an empty type, and an object type gives a
    // DimObjectArray.
    if (at_k(1, TokKind::LParen)) {
        std::string name = advance().text;
        std::vector<ArrayDim> dims = VD_TRY(parse_field_dims());
        std::string type;
        if (is_ident("as")) {
            advance();
            type = VD_TRY(consume_qualified_type_name());
            if (is_object_type(type)) {
                return Stmt(Stmt::DimObjectArray{std::move(name), std::move(dims), std::move(type)});
            }
        }
        return Stmt(Stmt::DimArray{std::move(name), std::move(dims), std::move(type)});
    }
    std::string name = advance().text;
    std::string builtin;
    if (is_ident("as")) {
        advance();
        bool is_new = false;
        if (is_ident("new")) {
            advance();
            is_new = true;
        }
        std::string type = VD_TRY(consume_qualified_type_name());
        // The check applies to New alone: Dim f As FileSystemObject without New creates nothing
        // and goes on to DimNamedType below.
        if (is_new && refused_class(type)) return refused_to_stmt_end(stmt_first_, "New of an object of outside code");
        if (is_new) {
            ObjectExpr init;
            // Two class names have creation nodes of their own, and the comparison is with the
            // full lower-case text. Another name, a bare "dictionary" included, becomes a
            // NewClass. That node gets a copy of type, since type itself is moved into the
            // statement afterwards.
            if (type == "scripting.dictionary") init = ObjectExpr(ObjectExpr::NewDictionary{});
            else if (type == "collection") init = ObjectExpr(ObjectExpr::NewCollection{});
            else init = ObjectExpr(ObjectExpr::NewClass{type});
            return Stmt(Stmt::DimObject{std::move(name), std::move(type), std::move(init)});
        }
        // Without New an object type just records the declared type. Built-in value types fall
        // through to DimVar, where an empty type text means that no As clause was written.
        if (is_object_type(type)) return Stmt(Stmt::DimNamedType{std::move(name), std::move(type)});
        builtin = std::move(type);
    }
    // Passes over whatever remains of this declarator, so that parse_dim finds either its comma or
    // the statement end.
    skip_declarator();
    return Stmt(Stmt::DimVar{std::move(name), std::move(builtin)});
}

// New FileSystemObject, New Scripting.FileSystemObject: objects of outside code.
bool Parser::refused_class(const std::string& type) const {
    // A dotted name is split at its first dot and refused if either piece is. For
    // "scripting.filesystemobject" both "scripting" and "filesystemobject" are looked up, and a
    // name without a dot is looked up whole.
    const size_t dot = type.find('.');
    if (dot == std::string::npos) return is_refused_call(type);
    return is_refused_call(type.substr(0, dot)) || is_refused_call(type.substr(dot + 1));
}

// "to" is no operator of the expression grammar, so parse_expr stops in front of it. 1 To 5 gives
// the bounds 1 and 5, while a lone 5 is the upper bound with the lower one left unset.
Result<ArrayDim> Parser::parse_array_dim() {
    Expr first = VD_TRY(parse_expr());
    if (is_ident("to")) {
        advance();
        Expr upper = VD_TRY(parse_expr());
        return ArrayDim{std::move(first), std::move(upper)};
    }
    return ArrayDim{std::nullopt, std::move(first)};
}

Result<Stmt> Parser::parse_redim() {
    VD_CHECK(expect_ident("redim"));
    bool preserve = false;
    if (is_ident("preserve")) {
        advance();
        preserve = true;
    }
    std::string name = VD_TRY(consume_ident());
    // ReDim can introduce an array that no Dim has named, so the name is registered here too,
    // before the bounds are parsed.
    declare_variable(name);
    VD_CHECK(expect_tok(TokKind::LParen));
    std::vector<ArrayDim> dims;
    dims.push_back(VD_TRY(parse_array_dim()));
    while (at(TokKind::Comma)) {
        advance();
        dims.push_back(VD_TRY(parse_array_dim()));
    }
    VD_CHECK(expect_tok(TokKind::RParen));
    std::string type;
    if (is_ident("as")) {
        advance();
        type = VD_TRY(consume_qualified_type_name());
    }
    return Stmt(Stmt::ReDim{std::move(name), std::move(dims), preserve, std::move(type)});
}

Result<Stmt> Parser::parse_erase() {
    VD_CHECK(expect_ident("erase"));
    std::string name = VD_TRY(consume_ident());
    return Stmt(Stmt::Erase{std::move(name)});
}

Result<Parser::ConstDeclarator> Parser::parse_const_declarator() {
    std::string name = VD_TRY(consume_ident());
    std::string type;
    if (is_ident("as")) {
        advance();
        type = VD_TRY(consume_qualified_type_name());
    }
    VD_CHECK(expect_tok(TokKind::Eq));
    Expr value = VD_TRY(parse_expr());
    return ConstDeclarator{std::move(name), std::move(type), std::move(value)};
}

// Const a [As type] = v[, b = w ...]: several declarators run in order, as a Dim list's do.
Result<Stmt> Parser::parse_const() {
    VD_CHECK(expect_ident("const"));
    std::vector<Stmt> items;
    while (true) {
        ConstDeclarator d = VD_TRY(parse_const_declarator());
        // Must come before the next line, which moves the name out of d. The value has been parsed
        // by then, so in Const a = 1, b = a + 1 the name a is already registered when b's value is
        // read.
        declare_variable(d.name);
        items.push_back(Stmt(Stmt::Assign{std::move(d.name), std::move(d.value), NO_NAME_SLOT, true, std::move(d.type)}));
        if (!at(TokKind::Comma)) break;
        advance();
    }
    // Matches parse_dim: one constant is returned as a plain Assign, and several share a DimList
    // that keeps their order.
    if (items.size() == 1) return std::move(items[0]);
    return Stmt(Stmt::DimList{std::move(items)});
}

// Chooses among four left sides by the tokens after Set: .Member, name(...), name.Member and a
// bare name. The first three fail the parse if the right side is no object expression, while the
// bare name falls back to a skipped statement.
Result<Stmt> Parser::parse_set() {
    VD_CHECK(expect_ident("set"));
    // Gives an empty list both for a member without parentheses and for one with (), so .Kid and
    // .Kid() produce the same arguments.
    auto member_args = [&]() -> Result<ExprList> {
        if (!at(TokKind::LParen)) return ExprList{};
        advance();
        ExprList args = VD_TRY(parse_arg_list());
        VD_CHECK(expect_tok(TokKind::RParen));
        return args;
    };
    // Set d("k")("j") = x, Set items(i).Child = x, Set h.Kid.Child = x: the
    // last member of the object a chain reaches.
    auto chain = [&](std::optional<Expr> base, size_t from, bool leading_dot) -> Result<Stmt> {
        // Goes back to the first token of the chain and reads the members again as steps. What the
        // caller parsed from that point on is dropped, so from must be the member's name when
        // leading_dot is false, and the dot or parenthesis after the base when it is true.
        pos_ = from;
        std::vector<MemberStep> steps = VD_TRY(parse_member_steps(leading_dot));
        if (steps.empty()) return failf("expected identifier, got {}", render(cur()));
        VD_CHECK(expect_tok(TokKind::Eq));
        auto obj = VD_TRY(parse_object_expr());
        auto* o = std::get_if<ObjectExpr>(&obj);
        if (!o) return fail("Property Set requires an object expression");
        return Stmt(Stmt::MemberChain{std::move(base), std::move(steps), std::nullopt, std::move(*o)});
    };
    if (at(TokKind::Dot)) {
        advance();
        const size_t member_at = token_index();
        std::string member = VD_TRY(consume_ident());
        const bool parens = at(TokKind::LParen);
        ExprList args = VD_TRY(member_args());
        // Another .name or a second pair of parentheses means that the member just read is not the
        // last one. The chain then starts over at member_at, with no base because the object is
        // that of the With block.
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (parens && at(TokKind::LParen))) {
            return chain(std::nullopt, member_at, false);
        }
        VD_CHECK(expect_tok(TokKind::Eq));
        auto obj = VD_TRY(parse_object_expr());
        if (auto* o = std::get_if<ObjectExpr>(&obj)) {
            return Stmt(Stmt::SetProperty{std::nullopt, std::move(member), std::move(args), std::move(*o)});
        }
        return fail("Property Set requires an object expression");
    }
    std::string name = VD_TRY(consume_ident());
    if (at(TokKind::LParen)) {
        advance();
        ExprList indices = VD_TRY(parse_arg_list());
        VD_CHECK(expect_tok(TokKind::RParen));
        if (at(TokKind::LParen) || (at(TokKind::Dot) && at_k(1, TokKind::Ident))) {
            // Here the base is the call already parsed, so the steps begin at the current token.
            // Set d("k")("j") = x has the base d("k") and the single step ("j").
            return chain(Expr(Expr::Call{std::move(name), std::move(indices)}), token_index(), true);
        }
        VD_CHECK(expect_tok(TokKind::Eq));
        auto obj = VD_TRY(parse_object_expr());
        if (auto* o = std::get_if<ObjectExpr>(&obj)) {
            return Stmt(Stmt::SetArrayItem{std::move(name), std::move(indices), std::move(*o)});
        }
        return fail("object-array Set requires an object expression");
    }
    if (at(TokKind::Dot)) {
        advance();
        const size_t member_at = token_index();
        std::string member = VD_TRY(consume_ident());
        const bool parens = at(TokKind::LParen);
        ExprList args = VD_TRY(member_args());
        if ((at(TokKind::Dot) && at_k(1, TokKind::Ident)) || (parens && at(TokKind::LParen))) {
            return chain(Expr(Expr::SheetVar{std::move(name)}), member_at, false);
        }
        VD_CHECK(expect_tok(TokKind::Eq));
        auto obj = VD_TRY(parse_object_expr());
        if (auto* o = std::get_if<ObjectExpr>(&obj)) {
            return Stmt(Stmt::SetProperty{std::move(name), std::move(member), std::move(args), std::move(*o)});
        }
        return fail("Property Set requires an object expression");
    }
    VD_CHECK(expect_tok(TokKind::Eq));
    if (workbooks_add_template_at(0)) return refused_to_stmt_end(stmt_first_);
    // The first word of the right side is saved before parse_object_expr moves on. The fallback
    // below needs it for its message and to decide whether the statement is refused.
    std::string noted = at(TokKind::Ident) ? cur().text : std::string("<expression>");
    auto obj = VD_TRY(parse_object_expr());
    if (auto* o = std::get_if<ObjectExpr>(&obj)) {
        if (const auto* n = o->as<ObjectExpr::NewClass>(); n && refused_class(n->class_name)) {
            return refused_to_stmt_end(stmt_first_, "New of an object of outside code");
        }
        // Set wb = Workbooks.Open(...): a refused method of the application's own objects.
        const auto* m = o->as<ObjectExpr::Method>();
        // Both tests must hold: a refused method name and one of these five targets. A method of
        // the same name on another variable stays an ordinary SetObject.
        if (m && m->target && check::is_refused_member(m->method) &&
            (*m->target == "workbooks" || *m->target == "application" || *m->target == "thisworkbook" ||
             *m->target == "activeworkbook" || *m->target == "activesheet")) {
            Stmt::Skipped s{fmt::format("'Set {} = {}.{}(...)' is an effect outside the workbook", name, *m->target,
                                        m->method)};
            s.kind = SkipKind::Refused;
            s.written = written_since(stmt_first_);
            return Stmt(std::move(s));
        }
        return Stmt(Stmt::SetObject{std::move(name), std::move(*o)});
    }
    // A right side that is no object expression does not end the parse. The statement is skipped
    // as a whole and the variable's name kept in set_target, and it is marked refused if its first
    // word is a refused call.
    skip_to_stmt_end();
    Stmt::Skipped s{fmt::format("'Set {} = {} ...' targets an unmodeled object expression and was skipped", name, noted)};
    s.set_target = name;
    if (is_refused_call(noted)) {
        s.kind = SkipKind::Refused;
        s.written = written_since(stmt_first_);
    }
    return Stmt(std::move(s));
}

}  // namespace parser
