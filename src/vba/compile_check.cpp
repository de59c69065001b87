#include "vba/compile_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "vba/builtins.h"
#include "vba/effects.h"
#include "vba/parser.h"
#include "types/keyed_hash.h"

namespace check {

using namespace parser::ast;

namespace {

using Exprs = std::vector<const Expr*>;

void add(Exprs& out, const Expr& e) { out.push_back(&e); }
void add(Exprs& out, const Box<Expr>& e) {
    if (e) out.push_back(e.get());
}
void add(Exprs& out, const std::optional<Expr>& e) {
    if (e) out.push_back(&*e);
}
void add(Exprs& out, const ExprList& list) {
    for (const auto& e : list) out.push_back(&e);
}
void add(Exprs& out, const std::vector<ArrayDim>& dims) {
    for (const auto& d : dims) {
        add(out, d.lower);
        add(out, d.upper);
    }
}
void add(Exprs& out, const ObjectExpr& o) { collect_object_exprs(o, out); }

// Direct children of an expression, left to right.
void expr_children(const Expr& e, Exprs& out) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, Expr::BinOp>) {
                add(out, k.left);
                add(out, k.right);
            } else if constexpr (std::is_same_v<K, Expr::Neg> || std::is_same_v<K, Expr::Not>) {
                add(out, k.operand);
            } else if constexpr (std::is_same_v<K, Expr::CellsValue> || std::is_same_v<K, Expr::CellsEnd>) {
                add(out, k.row);
                add(out, k.col);
            } else if constexpr (std::is_same_v<K, Expr::Call> || std::is_same_v<K, Expr::MemberCall>) {
                add(out, k.args);
            } else if constexpr (std::is_same_v<K, Expr::CallMember>) {
                add(out, k.args);
                add(out, k.member_args);
            } else if constexpr (std::is_same_v<K, Expr::Index>) {
                add(out, k.base);
                add(out, k.args);
            } else if constexpr (std::is_same_v<K, Expr::SheetCellValue>) {
                add(out, k.sheet);
                add(out, k.row);
                add(out, k.col);
            } else if constexpr (std::is_same_v<K, Expr::SheetRangeValue>) {
                add(out, k.sheet);
            } else if constexpr (std::is_same_v<K, Expr::WorkbookSheet>) {
                add(out, k.workbook);
                add(out, k.sheet);
            } else if constexpr (std::is_same_v<K, Expr::ItemAccess>) {
                add(out, k.key);
            } else if constexpr (std::is_same_v<K, Expr::MemberChain>) {
                add(out, k.base);
                for (const auto& step : k.steps) add(out, step.args);
            }
        },
        e.v);
}

void add_with_member(Exprs& out, const WithMember& m) {
    if (auto* c = std::get_if<WithMember::Cells>(&m.v)) {
        add(out, c->row);
        add(out, c->col);
    }
}

void add_with_target(Exprs& out, const WithTarget& t) {
    if (auto* o = std::get_if<WithTarget::Object>(&t.v)) add(out, o->object);
    else if (auto* c = std::get_if<WithTarget::Cells>(&t.v)) {
        add(out, c->row);
        add(out, c->col);
    }
}

}  // namespace

void collect_object_exprs(const ObjectExpr& obj, Exprs& out) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, ObjectExpr::Item>) {
                add(out, k.index);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Indexed> || std::is_same_v<K, ObjectExpr::Method>) {
                add(out, k.args);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Union>) {
                for (const auto& item : k.items) collect_object_exprs(item, out);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Areas>) {
                if (k.base) collect_object_exprs(*k.base, out);
                add(out, k.index);
            } else if constexpr (std::is_same_v<K, ObjectExpr::SpecialCells>) {
                if (k.base) collect_object_exprs(*k.base, out);
                add(out, k.cell_type);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, ObjectExpr::Chain>) {
                add(out, k.chain);
            } else if constexpr (std::is_same_v<K, ObjectExpr::SheetsAdd>) {
                add(out, k.add.args);
            }
        },
        obj.v);
}

void collect_stmt_exprs(const Stmt& stmt, Exprs& out) {
    using S = Stmt;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, S::Assign> || std::is_same_v<K, S::ApplicationSetting> ||
                          std::is_same_v<K, S::RangeWrite> || std::is_same_v<K, S::ObjectPropertyAssign> ||
                          std::is_same_v<K, S::FieldChainAssign>) {
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::CellWrite>) {
                add(out, k.row);
                add(out, k.col);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::SetObject>) {
                add(out, k.object);
            } else if constexpr (std::is_same_v<K, S::CollectionAdd>) {
                add(out, k.item);
                add(out, k.key);
                add(out, k.before);
                add(out, k.after);
            } else if constexpr (std::is_same_v<K, S::CollectionRemove>) {
                add(out, k.key);
            } else if constexpr (std::is_same_v<K, S::SheetActivate> || std::is_same_v<K, S::SheetDelete>) {
                add(out, k.sheet);
            } else if constexpr (std::is_same_v<K, S::SheetProtect>) {
                add(out, k.sheet);
                add(out, k.user_interface_only);
            } else if constexpr (std::is_same_v<K, S::SheetCellWrite>) {
                add(out, k.sheet);
                add(out, k.row);
                add(out, k.col);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::SheetRangeWrite> || std::is_same_v<K, S::SheetPropertyWrite>) {
                add(out, k.sheet);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::ForEach>) {
                if (const auto* o = std::get_if<ForEachSource::Object>(&k.source.v)) add(out, o->expr);
            } else if constexpr (std::is_same_v<K, S::For>) {
                add(out, k.start);
                add(out, k.end);
                add(out, k.step);
            } else if constexpr (std::is_same_v<K, S::If>) {
                add(out, k.cond);
            } else if constexpr (std::is_same_v<K, S::DoLoop>) {
                if (k.pre) add(out, k.pre->cond);
                if (k.post) add(out, k.post->cond);
            } else if constexpr (std::is_same_v<K, S::SelectCase>) {
                add(out, k.selector);
                for (const auto& arm : k.cases) {
                    for (const auto& m : arm.matches) {
                        if (auto* v = std::get_if<CaseMatch::Value>(&m.v)) add(out, v->value);
                        else if (auto* r = std::get_if<CaseMatch::Range>(&m.v)) {
                            add(out, r->lo);
                            add(out, r->hi);
                        } else add(out, std::get<CaseMatch::Is>(m.v).value);
                    }
                }
            } else if constexpr (std::is_same_v<K, S::ErrRaise>) {
                add(out, k.number);
                add(out, k.source);
                add(out, k.description);
                add(out, k.help_file);
                add(out, k.help_context);
            } else if constexpr (std::is_same_v<K, S::Call> || std::is_same_v<K, S::MethodCall>) {
                add(out, k.args);
            } else if constexpr (std::is_same_v<K, S::SetProperty>) {
                add(out, k.args);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::MemberCallAssign>) {
                add(out, k.args);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::SetArrayItem>) {
                add(out, k.indices);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::DimArray> || std::is_same_v<K, S::ReDim> ||
                                 std::is_same_v<K, S::DimObjectArray>) {
                add(out, k.dims);
            } else if constexpr (std::is_same_v<K, S::DimObject>) {
                add(out, k.init);
            } else if constexpr (std::is_same_v<K, S::ArrayAssign>) {
                add(out, k.indices);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::With>) {
                add_with_target(out, k.target);
            } else if constexpr (std::is_same_v<K, S::WithAssign>) {
                add_with_member(out, k.member);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::MsgBox>) {
                add(out, k.prompt);
            } else if constexpr (std::is_same_v<K, S::DimList>) {
                for (const auto& item : k.items) collect_stmt_exprs(item, out);
            } else if constexpr (std::is_same_v<K, S::ArrayItemFieldAssign>) {
                add(out, k.indices);
                add(out, k.value);
            } else if constexpr (std::is_same_v<K, S::MemberChain>) {
                add(out, k.base);
                for (const auto& step : k.steps) add(out, step.args);
                add(out, k.value);
                if (k.object) add(out, *k.object);
            } else if constexpr (std::is_same_v<K, S::SheetsAdd>) {
                add(out, k.name);
                add(out, k.add.args);
            } else if constexpr (std::is_same_v<K, S::Skipped>) {
                if (k.call) add(out, k.call->args);
            }
        },
        stmt.v);
}

void collect_sub_exprs(const Expr& expr, Exprs& out) {
    Exprs work{&expr};
    Exprs kids;
    while (!work.empty()) {
        const Expr* e = work.back();
        work.pop_back();
        out.push_back(e);
        kids.clear();
        expr_children(*e, kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(*it);
    }
}

void collect_func_calls(const Expr& expr, std::vector<const Expr::Call*>& out) {
    Exprs all;
    collect_sub_exprs(expr, all);
    for (const Expr* e : all)
        if (auto* c = e->as<Expr::Call>()) out.push_back(c);
}

std::vector<const Body*> nested_bodies(const Stmt& s) {
    std::vector<const Body*> out;
    if (auto* k = s.as<Stmt::If>()) {
        out.push_back(&k->then_body);
        out.push_back(&k->else_body);
    } else if (auto* k = s.as<Stmt::SelectCase>()) {
        for (const auto& arm : k->cases) out.push_back(&arm.body);
        out.push_back(&k->else_body);
    } else if (auto* k = s.as<Stmt::For>()) {
        out.push_back(&k->body);
    } else if (auto* k = s.as<Stmt::ForEach>()) {
        out.push_back(&k->body);
    } else if (auto* k = s.as<Stmt::DoLoop>()) {
        out.push_back(&k->body);
    } else if (auto* k = s.as<Stmt::With>()) {
        out.push_back(&k->body);
    } else if (auto* k = s.as<Stmt::WithSheet>()) {
        out.push_back(&k->body);
    }
    return out;
}

namespace {

using Names = verdamo_types::TextSet;

void collect_declared_name(const Stmt& s, Names& out) {
    using S = Stmt;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, S::Assign> || std::is_same_v<K, S::SetObject> ||
                          std::is_same_v<K, S::DimVar> || std::is_same_v<K, S::DimArray> ||
                          std::is_same_v<K, S::ReDim> || std::is_same_v<K, S::DimNamedType> ||
                          std::is_same_v<K, S::DimObject> || std::is_same_v<K, S::DimObjectArray> ||
                          std::is_same_v<K, S::SetArrayItem> || std::is_same_v<K, S::ArrayAssign> ||
                          std::is_same_v<K, S::ArrayItemFieldAssign>) {
                out.insert(k.name);
            } else if constexpr (std::is_same_v<K, S::ObjectPropertyAssign> || std::is_same_v<K, S::FieldChainAssign>) {
                out.insert(k.object);
            } else if constexpr (std::is_same_v<K, S::For> || std::is_same_v<K, S::ForEach>) {
                out.insert(k.var);
            } else if constexpr (std::is_same_v<K, S::With>) {
                if (auto* n = std::get_if<WithTarget::Name>(&k.target.v)) out.insert(n->name);
            } else if constexpr (std::is_same_v<K, S::DimList>) {
                for (const auto& item : k.items) collect_declared_name(item, out);
            }
        },
        s.v);
}

// Walks every statement of a body and of the bodies nested in it.
template <typename F>
void walk(const Body& body, F&& f) {
    std::vector<const Body*> work{&body};
    while (!work.empty()) {
        const Body* b = work.back();
        work.pop_back();
        for (const auto& sp : *b) {
            f(sp.stmt);
            for (const Body* nb : nested_bodies(sp.stmt)) work.push_back(nb);
        }
    }
}

// The same, with each declarator of a Dim list (Dim a, b(3)) on its own.
template <typename F>
void walk_declarators(const Body& body, F&& f) {
    walk(body, [&](const Stmt& s) {
        if (const auto* list = s.as<Stmt::DimList>()) {
            for (const auto& item : list->items) f(item);
        } else {
            f(s);
        }
    });
}

void collect_declared_names(const Body& body, Names& out) {
    walk(body, [&](const Stmt& s) { collect_declared_name(s, out); });
}

// ---- Option Explicit ----

// The names one declaration statement declares: Dim (any form, each
// declarator of a list), Static, Const, and Private or Public inside a
// procedure. ReDim is left out: it sizes what a Dim declared.
std::vector<std::string_view> names_declared_by(const Stmt& s) {
    std::vector<std::string_view> out;
    auto one = [&](const Stmt& d) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                using S = Stmt;
                if constexpr (std::is_same_v<K, S::DimVar> || std::is_same_v<K, S::DimArray> ||
                              std::is_same_v<K, S::DimNamedType> || std::is_same_v<K, S::DimObject> ||
                              std::is_same_v<K, S::DimObjectArray>) {
                    out.push_back(k.name);
                } else if constexpr (std::is_same_v<K, S::Assign>) {
                    if (k.constant) out.push_back(k.name);
                } else if constexpr (std::is_same_v<K, S::Nop>) {
                    out.insert(out.end(), k.declares.begin(), k.declares.end());
                }
            },
            d.v);
    };
    if (const auto* list = s.as<Stmt::DimList>()) {
        for (const auto& item : list->items) one(item);
    } else {
        one(s);
    }
    return out;
}

// The names a procedure declares: Dim (any form), ReDim, Const and Static,
// wherever in its body they stand.
void collect_explicit_declarations(const Body& body, Names& out) {
    walk(body, [&](const Stmt& s) {
        if (const auto* r = s.as<Stmt::ReDim>()) out.insert(r->name);
        for (std::string_view n : names_declared_by(s)) out.insert(std::string(n));
    });
}

CompileError duplicate_declaration(std::string_view name, SourceSpan at) {
    return CompileError{fmt::format("Duplicate declaration in current scope: '{}'", name), at};
}

// A name a procedure declares twice, or declares as one of its parameters
// too, wherever in its body (a procedure is one scope): VBA's compile error,
// at the later declaration.
std::optional<CompileError> duplicate_in(const Body& body, Names& seen) {
    for (const auto& sp : body) {
        for (std::string_view n : names_declared_by(sp.stmt)) {
            if (!seen.insert(std::string(n)).second) return duplicate_declaration(n, sp.span);
        }
        for (const Body* nb : nested_bodies(sp.stmt))
            if (auto e = duplicate_in(*nb, seen)) return e;
    }
    return std::nullopt;
}

using Uses = std::vector<std::string_view>;

// Every name an expression reads as a variable or an object.
void expr_uses(const Expr& root, Uses& out) {
    Exprs work{&root};
    Exprs kids;
    while (!work.empty()) {
        const Expr* e = work.back();
        work.pop_back();
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                using E = Expr;
                // A call's name that nothing defines is "not found" (checked
                // below), not an undeclared variable.
                if constexpr (std::is_same_v<K, E::Var> || std::is_same_v<K, E::CallMember> ||
                              std::is_same_v<K, E::IsNothing> || std::is_same_v<K, E::SheetVar>) {
                    out.push_back(k.name);
                } else if constexpr (std::is_same_v<K, E::Field> || std::is_same_v<K, E::FieldChain>) {
                    out.push_back(k.object);
                } else if constexpr (std::is_same_v<K, E::ItemAccess> || std::is_same_v<K, E::MemberCall>) {
                    if (k.object) out.push_back(*k.object);
                }
            },
            e->v);
        kids.clear();
        expr_children(*e, kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(*it);
    }
}

// The names an object expression names objects by (its expressions aside).
void object_expr_names(const ObjectExpr& o, Uses& out) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            using O = ObjectExpr;
            if constexpr (std::is_same_v<K, O::Name> || std::is_same_v<K, O::Indexed>) {
                out.push_back(k.name);
            } else if constexpr (std::is_same_v<K, O::Item> || std::is_same_v<K, O::Member> ||
                                 std::is_same_v<K, O::Method>) {
                if (k.target) out.push_back(*k.target);
            } else if constexpr (std::is_same_v<K, O::Union>) {
                for (const auto& item : k.items) object_expr_names(item, out);
            } else if constexpr (std::is_same_v<K, O::Areas> || std::is_same_v<K, O::SpecialCells>) {
                if (k.base) object_expr_names(*k.base, out);
            }
        },
        o.v);
}

// The names a statement uses as variables, in the order written: what it
// assigns or loops over, the objects whose members it uses, and what its
// expressions read. Nested bodies are not included.
Uses stmt_uses(const Stmt& s) {
    Uses out;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            using S = Stmt;
            if constexpr (std::is_same_v<K, S::Assign>) {
                if (!k.constant) out.push_back(k.name);
            } else if constexpr (std::is_same_v<K, S::SetObject>) {
                out.push_back(k.name);
                object_expr_names(k.object, out);
            } else if constexpr (std::is_same_v<K, S::SetArrayItem>) {
                out.push_back(k.name);
                object_expr_names(k.value, out);
            } else if constexpr (std::is_same_v<K, S::SetProperty>) {
                if (k.object) out.push_back(*k.object);
                object_expr_names(k.value, out);
            } else if constexpr (std::is_same_v<K, S::MemberChain>) {
                if (k.object) object_expr_names(*k.object, out);
            } else if constexpr (std::is_same_v<K, S::ArrayItemFieldAssign> || std::is_same_v<K, S::Erase>) {
                out.push_back(k.name);
            } else if constexpr (std::is_same_v<K, S::ArrayAssign>) {
                // Mid(s, 1, 1) = "x" is the Mid statement, not an array.
                if (k.name != "mid") out.push_back(k.name);
            } else if constexpr (std::is_same_v<K, S::For>) {
                out.push_back(k.var);
            } else if constexpr (std::is_same_v<K, S::ForEach>) {
                out.push_back(k.var);
                if (const auto* c = std::get_if<ForEachSource::Collection>(&k.source.v)) out.push_back(c->name);
                if (const auto* d = std::get_if<ForEachSource::DictionaryKeys>(&k.source.v)) out.push_back(d->name);
            } else if constexpr (std::is_same_v<K, S::ObjectPropertyAssign> || std::is_same_v<K, S::FieldChainAssign>) {
                out.push_back(k.object);
            } else if constexpr (std::is_same_v<K, S::MethodCall> || std::is_same_v<K, S::MemberCallAssign>) {
                if (k.object) out.push_back(*k.object);
            } else if constexpr (std::is_same_v<K, S::CollectionAdd> || std::is_same_v<K, S::CollectionRemove>) {
                if (k.target) out.push_back(*k.target);
            } else if constexpr (std::is_same_v<K, S::With>) {
                if (const auto* n = std::get_if<WithTarget::Name>(&k.target.v)) out.push_back(n->name);
                if (const auto* o = std::get_if<WithTarget::Object>(&k.target.v)) object_expr_names(o->object, out);
            } else if constexpr (std::is_same_v<K, S::DimObject>) {
                object_expr_names(k.init, out);
            } else if constexpr (std::is_same_v<K, S::Skipped>) {
                if (k.kind == SkipKind::ByTarget && k.object) out.push_back(*k.object);
            }
        },
        s.v);
    Exprs exprs;
    collect_stmt_exprs(s, exprs);
    for (const Expr* e : exprs) expr_uses(*e, out);
    return out;
}

// Names the object model and the language give every module.
bool is_language_name(std::string_view n) {
    static constexpr std::string_view WORDS[] = {
        "me",          "nothing",    "empty",     "null",      "true",       "false",          "thisworkbook",
        "activeworkbook", "activesheet", "application", "worksheetfunction", "err", "debug", "selection",
        "activecell",  "activewindow", "worksheets", "sheets",   "workbooks",  "range",          "cells",
        "rows",        "columns",    "vba",       "excel",     "scripting",
    };
    for (std::string_view w : WORDS)
        if (n == w) return true;
    return n.starts_with("__") || check::is_effect_library(n);
}

// Arrays whose size the declaration fixes, Dim a(1 To 3) (Static and
// object arrays too), which no ReDim may change: those the procedure declares,
// and the module's own unless the procedure declares the name itself or takes
// it as a parameter.
// The array a statement assigns whole: a = x, a() = x.
const std::string* whole_array_target(const Stmt& s) {
    if (const auto* a = s.as<Stmt::Assign>(); a && !a->constant) return &a->name;
    if (const auto* a = s.as<Stmt::ArrayAssign>(); a && a->indices.empty()) return &a->name;
    return nullptr;
}

Names fixed_size_arrays(const Program& program, const std::vector<std::string>& params, const Body& body) {
    Names fixed;
    Names local(params.begin(), params.end());
    auto note = [&](const Stmt& s) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                using S = Stmt;
                if constexpr (std::is_same_v<K, S::DimArray> || std::is_same_v<K, S::DimObjectArray>) {
                    local.insert(k.name);
                    if (!k.dims.empty()) fixed.insert(k.name);
                } else if constexpr (std::is_same_v<K, S::DimVar> || std::is_same_v<K, S::DimNamedType> ||
                                     std::is_same_v<K, S::DimObject>) {
                    local.insert(k.name);
                }
            },
            s.v);
    };
    walk_declarators(body, note);
    for (const auto& f : program.fields)
        if (f.array && !f.dims.empty() && !local.count(f.name)) fixed.insert(f.name);
    return fixed;
}

// ---- Declared types ----

// The built-in types that hold a value, never an object: Set on a variable
// of one does not compile.
bool is_scalar_type(std::string_view t) {
    return t == "longptr" || (parser::is_vba_builtin_type(t) && t != "variant" && t != "object");
}

// What a procedure declares each name as (lower case): "" for a Variant,
// ARRAY for an array, CONSTANT for an untyped Const, else the type. Its own
// declarations hide its parameters, which hide its Function result and the
// module's variables. A name absent is not declared.
using DeclaredTypes = verdamo_types::TextMap<std::string>;
constexpr std::string_view ARRAY = "()", CONSTANT = "const";

DeclaredTypes declared_types(const Program& program, const std::string& proc,
                             const std::optional<std::string>& result, const std::vector<std::string>& params,
                             const std::vector<std::optional<std::string>>& param_types, const Body& body) {
    DeclaredTypes out;
    for (const auto& f : program.fields) out[f.name] = f.array ? std::string(ARRAY) : f.type_name.value_or("");
    if (result) out[proc] = *result;
    for (size_t i = 0; i < params.size(); ++i) {
        out[params[i]] = i < param_types.size() && param_types[i] ? *param_types[i] : std::string();
    }
    auto declare = [&](const Stmt& s) {
        std::visit(
            [&](const auto& k) {
                using K = std::decay_t<decltype(k)>;
                using S = Stmt;
                if constexpr (std::is_same_v<K, S::DimVar>) {
                    out[k.name] = k.type;
                } else if constexpr (std::is_same_v<K, S::DimNamedType> || std::is_same_v<K, S::DimObject>) {
                    out[k.name] = k.type_name;
                } else if constexpr (std::is_same_v<K, S::DimArray> || std::is_same_v<K, S::DimObjectArray>) {
                    out[k.name] = std::string(ARRAY);
                } else if constexpr (std::is_same_v<K, S::Assign>) {
                    if (k.constant) out[k.name] = k.type.empty() ? std::string(CONSTANT) : k.type;
                }
            },
            s.v);
    };
    walk_declarators(body, declare);
    for (auto& [name, type] : out) {
        for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (type == "variant") type.clear();
        // LongPtr is LongLong here.
        if (type == "longptr") type = "longlong";
    }
    return out;
}

Names collect_labels(const Body& body) {
    Names out;
    walk(body, [&](const Stmt& s) {
        if (auto* l = s.as<Stmt::Label>()) out.insert(l->name);
    });
    return out;
}

Names class_scope_names(const Program& program, const std::string& proc_name,
                        const std::vector<std::string>& params, const Body& body) {
    Names scope(params.begin(), params.end());
    scope.insert(proc_name);
    collect_declared_names(body, scope);
    // Module-level variables: v(1) reads an element of the module's array.
    for (const auto& f : program.fields) scope.insert(f.name);
    if (program.is_class) scope.insert("me");
    return scope;
}

class Checker {
public:
    Checker(const Program& p, const Names& others, const ExplicitNames& explicit_names)
        : prog_(p), others_(others), explicit_(explicit_names) {}

    template <typename Def>
    std::optional<CompileError> procedure(const Def& def, const std::optional<std::string>& result) {
        const std::string& name = def.name;
        const std::vector<std::string>& params = def.params;
        const Body& body = def.body;
        Names seen;
        for (const auto& p : params)
            if (!seen.insert(p).second) return duplicate_declaration(p, def.span);
        if (auto e = duplicate_in(body, seen)) return e;
        types_ = declared_types(prog_, name, result, params, def.param_types, body);
        assigned_.clear();
        collect_declared_names(body, assigned_);
        scope_ = class_scope_names(prog_, name, params, body);
        labels_ = collect_labels(body);
        fixed_arrays_ = fixed_size_arrays(prog_, params, body);
        // The module's constants, where the procedure declares no name of its own over them.
        constants_.clear();
        if (!prog_.constants.empty()) {
            Names own(params.begin(), params.end());
            own.insert(name);
            collect_explicit_declarations(body, own);
            for (const auto& c : prog_.constants)
                if (!own.count(c.name)) constants_.insert(c.name);
        }
        if (prog_.option_explicit) {
            declared_ = Names(params.begin(), params.end());
            declared_.insert(name);
            collect_explicit_declarations(body, declared_);
            for (const auto& f : prog_.fields) declared_.insert(f.name);
            for (const auto& c : prog_.constants) declared_.insert(c.name);
        }
        return check_body_for_compile_errors(body);
    }

private:
    bool is_own_property(const std::string& n) const {
        for (const auto& p : prog_.properties)
            if (p.name == n) return true;
        return false;
    }

    bool is_procedure(const std::string& n) const {
        return own_params(n) || others_.count(n) || is_declared(n) || is_own_property(n);
    }

    // Under Option Explicit: whether the name may stand where a variable
    // does without a declaration of its own.
    bool declared_or_known(const std::string& n) const {
        return declared_.count(n) || is_language_name(n) || is_procedure(n) ||
               explicit_.other_module_variables.count(n) || vm::is_known_builtin_function(n) ||
               vm::unsupported_vba_name(n) ||
               check::is_refused_statement(n) || (explicit_.is_known_name && explicit_.is_known_name(n));
    }

    std::optional<std::string> undeclared_in(const Stmt& s) const {
        for (std::string_view u : stmt_uses(s)) {
            const std::string n(u);
            if (!declared_or_known(n)) return fmt::format("Variable not defined: '{}'", n);
        }
        return std::nullopt;
    }

    bool is_pseudo(const std::string& n) const {
        return n == "__workbook_name" || n == "__worksheets_count" || n == "__worksheet_name" ||
               n == "__worksheet_index" || n == "__worksheet_visible" || n == "__sheet" ||
               n == "__is_nothing" || n == "__is" || n == "__like" || n == "__new" || n == "__application" ||
               n == "__workbooks_count" || n == "__workbooks_member" || n == "__workbook";
    }

    const std::vector<std::string>* own_params(const std::string& n) const {
        for (const auto& s : prog_.subs)
            if (s.name == n) return &s.params;
        for (const auto& f : prog_.functions)
            if (f.name == n) return &f.params;
        return nullptr;
    }

    bool is_declared(const std::string& n) const {
        return std::find(prog_.declares.begin(), prog_.declares.end(), n) != prog_.declares.end();
    }

    // Calls of outside code (Shell, Environ, a Declare'd procedure) resolve:
    // the run refuses them where they stand. So do WorksheetFunction members
    // this interpreter does not carry: VBA compiles them, so only a statement
    // that reaches one fails.
    // A Property Get answers in an expression (Groups("a")), never to Call.
    bool is_resolvable(const std::string& n, bool in_expression = false) const {
        return scope_.count(n) || own_params(n) || (in_expression && is_own_property(n)) || others_.count(n) ||
               is_pseudo(n) || vm::is_known_builtin_function(n) || n.starts_with(vm::WSF_PREFIX) ||
               check::is_refused_statement(n) || is_declared(n);
    }

    bool indexes_result(const std::string& n) const {
        if (scope_.count(n)) return false;
        for (const auto& f : prog_.functions)
            if (f.name == n) return f.params.empty();
        return false;
    }

    std::optional<std::string> arity(const std::string& n, size_t got) const {
        if (scope_.count(n)) return std::nullopt;
        const auto* params = own_params(n);
        if (params && params->size() != got) {
            return fmt::format("'{}' expects {} argument(s), got {}", n, params->size(), got);
        }
        return std::nullopt;
    }

    // A position left empty: only a built-in's optional parameter may be
    // (the project's procedures and arrays take every argument). A name this
    // interpreter does not carry (InputBox) is refused where a run reaches it.
    std::optional<std::string> omitted_args(const std::string& name, const ExprList& args) const {
        const bool builtin = !scope_.count(name) && !own_params(name) && !others_.count(name);
        if (builtin && !vm::find_carried_builtin(name)) return std::nullopt;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].as<Expr::Omitted>() && !(builtin && vm::builtin_arg_omittable(name, i))) {
                return fmt::format("Argument not optional: {}", name);
            }
        }
        return std::nullopt;
    }

    // An assignment (or a loop) whose variable is one of the module's constants.
    std::optional<std::string> assigns_constant(const Stmt& s) const {
        if (constants_.empty()) return std::nullopt;
        const std::string* target = nullptr;
        if (const auto* a = s.as<Stmt::Assign>(); a && !a->constant) target = &a->name;
        if (const auto* f = s.as<Stmt::For>()) target = &f->var;
        if (const auto* f = s.as<Stmt::ForEach>()) target = &f->var;
        if (!target || !constants_.count(*target)) return std::nullopt;
        return fmt::format("Assignment to constant not permitted: '{}'", *target);
    }

    // Set x = ... where x holds a value of a built-in type.
    bool sets_a_value(const Stmt& s) const {
        const std::string* target = nullptr;
        if (const auto* o = s.as<Stmt::SetObject>()) target = &o->name;
        if (const auto* k = s.as<Stmt::Skipped>(); k && !k->set_target.empty()) target = &k->set_target;
        if (!target) return false;
        auto it = types_.find(*target);
        return it != types_.end() && is_scalar_type(it->second);
    }

    // The declared type of a variable named as an argument: "" for a
    // Variant (declared without a type, or not declared and assigned here);
    // none where the name may be no variable of this procedure (a constant,
    // a procedure, another module's variable, an array).
    std::optional<std::string> variable_type(const std::string& n) const {
        if (auto it = types_.find(n); it != types_.end()) {
            if (it->second == ARRAY || it->second == CONSTANT) return std::nullopt;
            return it->second;
        }
        if (assigned_.count(n) && !own_params(n) && !explicit_.other_module_variables.count(n)) return std::string();
        return std::nullopt;
    }

    // A variable passed to a ByRef parameter of the module's own procedure
    // declared with another built-in type: the parameter would alias a
    // variable of the wrong type, which VBA does not compile.
    std::optional<std::string> byref_mismatch(const std::string& callee, const ExprList& args) const {
        const std::vector<std::optional<std::string>>* types = nullptr;
        const std::vector<bool>* byval = nullptr;
        if (scope_.count(callee)) return std::nullopt;
        for (const auto& sub : prog_.subs)
            if (sub.name == callee) types = &sub.param_types, byval = &sub.param_byval;
        for (const auto& f : prog_.functions)
            if (!types && f.name == callee) types = &f.param_types, byval = &f.param_byval;
        if (!types) return std::nullopt;
        for (size_t i = 0; i < args.size() && i < types->size(); ++i) {
            const auto* v = args[i].as<Expr::Var>();
            if (!v || v->in_parens || !(*types)[i] || (i < byval->size() && (*byval)[i])) continue;
            std::string want = *(*types)[i];
            for (char& c : want) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (!is_scalar_type(want)) continue;
            if (want == "longptr") want = "longlong";
            const auto have = variable_type(v->name);
            if (have && *have != want) return std::string("ByRef argument type mismatch");
        }
        return std::nullopt;
    }

    std::optional<CompileError> check_body_for_compile_errors(const Body& body) {
        for (const auto& sp : body) {
            auto err = [&](std::string msg) { return CompileError{std::move(msg), sp.span}; };
            const Stmt& s = sp.stmt;
            if (prog_.option_explicit) {
                if (auto m = undeclared_in(s)) return err(std::move(*m));
            }
            if (sets_a_value(s)) return err("Object required");
            if (auto m = assigns_constant(s)) return err(std::move(*m));
            if (auto* g = s.as<Stmt::OnErrorGoTo>()) {
                if (!labels_.count(g->label)) return err(fmt::format("On Error GoTo: label '{}' not found", g->label));
            } else if (auto* g = s.as<Stmt::GoTo>()) {
                if (!labels_.count(g->label)) return err(fmt::format("GoTo: label '{}' not found", g->label));
            } else if (auto* r = s.as<Stmt::ReDim>(); r && fixed_arrays_.count(r->name)) {
                return err(fmt::format("Array already dimensioned: '{}'", r->name));
            } else if (const std::string* to = whole_array_target(s); to && fixed_arrays_.count(*to)) {
                // An array declared with its bounds takes no whole array.
                return err(fmt::format("Can't assign to array: '{}'", *to));
            } else if (auto* r = s.as<Stmt::Resume>(); r && r->label && !labels_.count(*r->label)) {
                return err(fmt::format("Resume: label '{}' not found", *r->label));
            } else if (auto* c = s.as<Stmt::Call>()) {
                if (!is_resolvable(c->name)) return err(fmt::format("Sub/Function '{}' not found", c->name));
                // VBA reads name(a, b) alone as the start of an assignment.
                if (c->parenthesized) {
                    return err(fmt::format("'{}(...)' with {} arguments in parentheses needs Call (VBA: Expected: =)",
                                           c->name, c->args.size()));
                }
                if (auto m = arity(c->name, c->args.size())) return err(std::move(*m));
                if (auto m = omitted_args(c->name, c->args)) return err(std::move(*m));
                if (auto m = byref_mismatch(c->name, c->args)) return err(std::move(*m));
            }
            Exprs exprs;
            collect_stmt_exprs(s, exprs);
            std::vector<const Expr::Call*> calls;
            for (const Expr* e : exprs) collect_func_calls(*e, calls);
            for (const Expr::Call* c : calls) {
                if (!is_resolvable(c->name, true)) {
                    auto m = vm::builtin_call_error(c->name);
                    return err(m ? *m : fmt::format("Unknown VBA function: '{}'", c->name));
                }
                // F(k) of a Function without parameters indexes what it gives.
                if (!indexes_result(c->name)) {
                    if (auto m = arity(c->name, c->args.size())) return err(std::move(*m));
                }
                if (auto m = omitted_args(c->name, c->args)) return err(std::move(*m));
                if (auto m = byref_mismatch(c->name, c->args)) return err(std::move(*m));
            }
            for (const Body* nb : nested_bodies(s)) {
                if (auto e = check_body_for_compile_errors(*nb)) return e;
            }
        }
        return std::nullopt;
    }

    const Program& prog_;
    const Names& others_;
    const ExplicitNames& explicit_;
    Names scope_;
    Names labels_;
    Names fixed_arrays_;  // declared with their bounds: no ReDim changes them
    Names constants_;     // the module's constants the procedure reads as they are
    Names declared_;  // under Option Explicit: what the procedure and its module declare
    DeclaredTypes types_;  // what the procedure's names are declared as
    Names assigned_;       // the names the procedure declares or assigns
};

}  // namespace

// Two procedures of one name in a module: VBA cannot tell which a call
// means. A Property's Get, Let and Set share their name; nothing else does.
std::optional<CompileError> ambiguous_name(const Program& program) {
    struct Seen {
        bool procedure = false;       // a Sub or Function
        bool property[3] = {false, false, false};
    };
    struct Def {
        const std::string* name;
        const std::string* written;
        SourceSpan span;
        int kind;  // -1: Sub or Function; else the PropertyKind
    };
    std::vector<Def> defs;
    for (const auto& s : program.subs) defs.push_back({&s.name, &s.written, s.span, -1});
    for (const auto& f : program.functions) defs.push_back({&f.name, &f.written, f.span, -1});
    for (const auto& p : program.properties) defs.push_back({&p.name, &p.written, p.span, int(p.kind)});
    // The later of the two is the one VBA points at.
    std::stable_sort(defs.begin(), defs.end(), [](const Def& a, const Def& b) { return a.span.start < b.span.start; });
    verdamo_types::TextMap<Seen> seen;
    for (const Def& d : defs) {
        Seen& s = seen[*d.name];
        const bool clash = d.kind < 0 ? s.procedure || s.property[0] || s.property[1] || s.property[2]
                                      : s.procedure || s.property[d.kind];
        // VBA quotes the name as the later procedure spells it.
        if (clash)
            return CompileError{fmt::format("Ambiguous name detected: '{}'", d.written->empty() ? *d.name : *d.written),
                                d.span};
        if (d.kind < 0) {
            s.procedure = true;
        } else {
            s.property[d.kind] = true;
        }
    }
    return std::nullopt;
}

std::optional<CompileError> compile_check_errors(const Program& program, const Names& other_module_names,
                                                 const ExplicitNames& explicit_names) {
    if (auto e = ambiguous_name(program)) return e;
    Checker c(program, other_module_names, explicit_names);
    for (const auto& s : program.subs)
        if (auto e = c.procedure(s, std::nullopt)) return e;
    for (const auto& f : program.functions)
        if (auto e = c.procedure(f, f.return_type)) return e;
    for (const auto& p : program.properties)
        if (auto e = c.procedure(p, p.kind == PropertyKind::Get ? p.return_type : std::nullopt)) return e;
    return std::nullopt;
}

void mark_external_calls(parser::ast::Program& program, const verdamo_types::TextSet& names) {
    using namespace parser::ast;
    if (names.empty()) return;
    std::vector<Body*> work;
    for (auto& s : program.subs) work.push_back(&s.body);
    for (auto& f : program.functions) work.push_back(&f.body);
    for (auto& p : program.properties) work.push_back(&p.body);
    std::vector<const Expr*> exprs;
    std::vector<const Expr::Call*> calls;
    while (!work.empty()) {
        Body* body = work.back();
        work.pop_back();
        for (auto& sp : *body) {
            Stmt& st = sp.stmt;
            if (auto* c = st.as<Stmt::Call>(); c && c->written.empty() && names.count(c->name)) {
                c->written = c->name;
            } else if (auto* k = st.as<Stmt::Skipped>(); k && k->bare_call && names.count(k->bare_call->name)) {
                k->kind = SkipKind::Refused;
                if (k->written.empty()) k->written = k->bare_call->name;
            }
            exprs.clear();
            calls.clear();
            collect_stmt_exprs(st, exprs);
            for (const Expr* e : exprs) collect_func_calls(*e, calls);
            // The tree is the caller's own, held here through the checker's read-only walk.
            for (const Expr::Call* c : calls) {
                if (c->written.empty() && names.count(c->name)) {
                    const_cast<Expr::Call*>(c)->written = c->name + "(...)";
                }
            }
            for (const Body* nb : nested_bodies(st)) work.push_back(const_cast<Body*>(nb));
        }
    }
}

void mark_unmodelled_names(parser::ast::Program& program) {
    using namespace parser::ast;
    static constexpr std::pair<std::string_view, std::string_view> UNMODELLED[] = {
        {"activecell", "ActiveCell"}, {"selection", "Selection"}, {"activewindow", "ActiveWindow"}};
    Names module_names;
    for (const auto& f : program.fields) module_names.insert(f.name);
    auto mark = [&](Body& body, const std::vector<std::string>& params) {
        Names declared = module_names;
        declared.insert(params.begin(), params.end());
        collect_explicit_declarations(body, declared);
        std::vector<Body*> work{&body};
        while (!work.empty()) {
            Body* b = work.back();
            work.pop_back();
            for (auto& sp : *b) {
                std::optional<std::string_view> found;
                for (std::string_view used : stmt_uses(sp.stmt)) {
                    for (const auto& [name, shown] : UNMODELLED)
                        if (used == name && !declared.count(std::string(name))) found = shown;
                    if (found) break;
                }
                if (found) {
                    sp.stmt.v = Stmt::Skipped{fmt::format("{} is not supported: a workbook here has no active cell, "
                                                          "selection or window", *found),
                                              std::nullopt, SkipKind::Unsupported};
                    continue;
                }
                // The tree is the caller's own, held here through the checker's read-only walk.
                for (const Body* nb : nested_bodies(sp.stmt)) work.push_back(const_cast<Body*>(nb));
            }
        }
    };
    for (auto& s : program.subs) mark(s.body, s.params);
    for (auto& f : program.functions) mark(f.body, f.params);
    for (auto& p : program.properties) mark(p.body, p.params);
}

}  // namespace check
