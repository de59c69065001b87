// The locals of a procedure: every name its body declares (Dim, Const, a
// ReDim of a name it shares with nothing), assigns or reads, less what it
// shares with the module and what the call binds itself. Each call of the
// procedure starts them afresh, so it neither sees nor changes its caller's
// variables of the same names.
#include "vba/locals.h"

#include <algorithm>
#include <unordered_map>

#include "vba/builtins.h"
#include "vba/compile_check.h"

namespace parser {

using namespace ast;

namespace {

// What a body does with one name.
struct Use {
    bool declared = false;       // Dim, Const, Dim As <type>, Dim ... As New
    LocalName::Init init = LocalName::Init::Hidden;
    std::string type;            // with Init::Typed
    bool redim = false;          // ReDim, which declares a name the module does not have
    bool assigned = false;       // x = v, For x: a scalar the procedure makes
    bool written = false;        // Set x, x(i) = v, x.f = v, For Each x: stored under the name
    bool set = false;            // Set x = obj
    bool read = false;           // read as a variable or an object
    bool called = false;         // name(...) only
};

class Collector {
public:
    void body(const Body& b) {
        std::vector<const Body*> work{&b};
        while (!work.empty()) {
            const Body* cur = work.back();
            work.pop_back();
            for (const auto& sp : *cur) {
                stmt(sp.stmt);
                for (const Body* nb : check::nested_bodies(sp.stmt)) work.push_back(nb);
            }
        }
    }

    std::vector<std::string> order;
    std::unordered_map<std::string, Use> uses;

private:
    Use& use(const std::string& name) {
        auto [it, fresh] = uses.try_emplace(name);
        if (fresh) order.push_back(name);
        return it->second;
    }
    void read(const std::string& name) { use(name).read = true; }
    void read(const std::optional<std::string>& name) {
        if (name) read(*name);
    }
    void written(const std::string& name) { use(name).written = true; }
    void declare(const std::string& name, LocalName::Init init, const std::string& type = {}) {
        Use& u = use(name);
        if (u.declared) return;
        u.declared = true;
        u.init = init;
        u.type = type;
    }

    void stmt(const Stmt& s) {
        std::visit([&](const auto& k) { names_of(k); }, s.v);
        std::vector<const Expr*> exprs;
        check::collect_stmt_exprs(s, exprs);
        std::vector<const Expr*> all;
        for (const Expr* e : exprs) check::collect_sub_exprs(*e, all);
        for (const Expr* e : all) std::visit([&](const auto& k) { expr_names(k); }, e->v);
    }

    // ---- Names a statement holds itself ----
    void names_of(const Stmt::Assign& k) {
        if (k.constant) declare(k.name, LocalName::Init::Empty);
        else use(k.name).assigned = true;
    }
    void names_of(const Stmt::For& k) { use(k.var).assigned = true; }
    void names_of(const Stmt::ForEach& k) {
        written(k.var);
        if (const auto* c = std::get_if<ForEachSource::Collection>(&k.source.v)) read(c->name);
        if (const auto* d = std::get_if<ForEachSource::DictionaryKeys>(&k.source.v)) read(d->name);
    }
    void names_of(const Stmt::DimVar& k) {
        declare(k.name, k.type.empty() ? LocalName::Init::Empty : LocalName::Init::Typed, k.type);
    }
    void names_of(const Stmt::DimArray& k) { declare(k.name, LocalName::Init::Empty); }
    // A named type may be a built-in one the parser does not list (LongPtr),
    // a Type or an object: the interpreter decides what it starts at.
    void names_of(const Stmt::DimNamedType& k) { declare(k.name, LocalName::Init::Typed, k.type_name); }
    void names_of(const Stmt::DimObject& k) {
        declare(k.name, LocalName::Init::Hidden);
        object(k.init);
    }
    void names_of(const Stmt::DimObjectArray& k) { declare(k.name, LocalName::Init::Hidden); }
    void names_of(const Stmt::DimList& k) {
        for (const auto& item : k.items) std::visit([&](const auto& d) { names_of(d); }, item.v);
    }
    void names_of(const Stmt::ReDim& k) { use(k.name).redim = true; }
    void names_of(const Stmt::Erase& k) { read(k.name); }
    void names_of(const Stmt::SetObject& k) {
        written(k.name);
        use(k.name).set = true;
        object(k.object);
    }
    void names_of(const Stmt::SetArrayItem& k) {
        written(k.name);
        object(k.value);
    }
    void names_of(const Stmt::SetProperty& k) {
        read(k.object);
        object(k.value);
    }
    void names_of(const Stmt::ArrayAssign& k) { written(k.name); }
    void names_of(const Stmt::ArrayItemFieldAssign& k) { written(k.name); }
    void names_of(const Stmt::FieldChainAssign& k) { written(k.object); }
    void names_of(const Stmt::ObjectPropertyAssign& k) { read(k.object); }
    void names_of(const Stmt::MemberCallAssign& k) { read(k.object); }
    void names_of(const Stmt::MethodCall& k) { read(k.object); }
    void names_of(const Stmt::CollectionAdd& k) { read(k.target); }
    void names_of(const Stmt::CollectionRemove& k) { read(k.target); }
    void names_of(const Stmt::Call& k) { use(k.name).called = true; }
    void names_of(const Stmt::With& k) {
        if (const auto* n = std::get_if<WithTarget::Name>(&k.target.v)) written(n->name);
        if (const auto* o = std::get_if<WithTarget::Object>(&k.target.v)) object(o->object);
    }
    void names_of(const Stmt::Skipped& k) { read(k.object); }
    template <typename K>
    void names_of(const K&) {}

    // ---- Names inside an object expression (its expressions are walked as the statement's) ----
    void object(const ObjectExpr& o) {
        std::vector<const ObjectExpr*> work{&o};
        while (!work.empty()) {
            const ObjectExpr* cur = work.back();
            work.pop_back();
            if (const auto* k = cur->as<ObjectExpr::Item>()) read(k->target);
            else if (const auto* k = cur->as<ObjectExpr::Indexed>()) read(k->name);
            else if (const auto* k = cur->as<ObjectExpr::Name>()) read(k->name);
            else if (const auto* k = cur->as<ObjectExpr::Member>()) read(k->target);
            else if (const auto* k = cur->as<ObjectExpr::Method>()) read(k->target);
            else if (const auto* k = cur->as<ObjectExpr::Union>()) {
                for (const auto& item : k->items) work.push_back(&item);
            } else if (const auto* k = cur->as<ObjectExpr::Areas>()) {
                if (k->base) work.push_back(k->base.get());
            } else if (const auto* k = cur->as<ObjectExpr::SpecialCells>()) {
                if (k->base) work.push_back(k->base.get());
            }
        }
    }

    // ---- Names an expression holds ----
    void expr_names(const Expr::Var& k) { read(k.name); }
    void expr_names(const Expr::Call& k) { use(k.name).called = true; }
    void expr_names(const Expr::SheetVar& k) { read(k.name); }
    void expr_names(const Expr::IsNothing& k) { read(k.name); }
    void expr_names(const Expr::ItemAccess& k) { read(k.object); }
    void expr_names(const Expr::MemberCall& k) { read(k.object); }
    void expr_names(const Expr::Field& k) { read(k.object); }
    void expr_names(const Expr::FieldChain& k) { read(k.object); }
    void expr_names(const Expr::CallMember& k) { use(k.name).called = true; }
    template <typename K>
    void expr_names(const K&) {}
};

bool in(const NameSet* set, const std::string& name) { return set && set->count(name); }

}  // namespace

Locals procedure_locals(const Body& body, const std::vector<std::string>& params, const std::string& own,
                        const LocalScope& scope) {
    Collector c;
    c.body(body);
    Locals out;
    if (auto it = c.uses.find(own); it != c.uses.end()) out.sets_result = it->second.set;
    for (const std::string& name : c.order) {
        const Use& u = c.uses.at(name);
        if (name == own || name == "me" || name.rfind("__", 0) == 0) continue;
        if (std::find(params.begin(), params.end(), name) != params.end()) continue;
        const bool shared = in(scope.shared, name);
        if (u.declared) {
            out.names.push_back(LocalName{name, u.init, u.type});
        } else if (shared) {
            continue;  // the module's variable
        } else if (u.redim) {
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        } else if (in(scope.members, name)) {
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        } else if (u.assigned) {
            out.names.push_back(LocalName{name, LocalName::Init::Empty});
        } else if (u.written || u.read) {
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        } else if (u.called && !in(scope.procedures, name) && !vm::is_known_builtin_function(name)) {
            // name(...) of no procedure and no built-in: an array of the caller would answer.
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        }
    }
    return out;
}

void assign_module_locals(Program& program, const LocalScope& scope) {
    for (auto& s : program.subs) s.locals = procedure_locals(s.body, s.params, s.name, scope);
    for (auto& f : program.functions) f.locals = procedure_locals(f.body, f.params, f.name, scope);
    for (auto& p : program.properties) p.locals = procedure_locals(p.body, p.params, p.name, scope);
}

}  // namespace parser
