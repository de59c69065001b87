// The locals of a procedure: every name its body declares (Dim, Const, a
// ReDim of a name it shares with nothing), assigns or reads, less what it
// shares with the module and what the call binds itself. Each call of the
// procedure starts them afresh, so it neither sees nor changes its caller's
// variables of the same names. Its Static variables are the exception: they
// become variables of the module under names of their own.
#include "vba/locals.h"

#include <algorithm>
#include <unordered_map>

#include "vba/builtins.h"
#include "vba/compile_check.h"
#include "types/keyed_hash.h"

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
    bool kept = false;           // declared by a Static line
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
    verdamo_types::TextMap<Use> uses;
    // Where the body holds each name it uses, and its Static lines.
    std::vector<const std::string*> sites;
    std::vector<const Stmt::DimList*> static_lists;

private:
    bool in_static_ = false;

    Use& use(const std::string& name) {
        sites.push_back(&name);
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
        if (in_static_) u.kept = true;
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
        if (k.constant) declare(k.name, k.type.empty() ? LocalName::Init::Empty : LocalName::Init::Typed, k.type);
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
        if (k.is_static) static_lists.push_back(&k);
        in_static_ = k.is_static;
        for (const auto& item : k.items) std::visit([&](const auto& d) { names_of(d); }, item.v);
        in_static_ = false;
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
    void names_of(const Stmt::MemberChain& k) {
        if (k.object) object(*k.object);
    }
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

// Names the call binds itself or that are no variable of the procedure.
bool not_its_own(const std::string& name, const std::vector<std::string>& params, const std::string& own) {
    return name == own || name == "me" || name.rfind("__", 0) == 0 ||
           std::find(params.begin(), params.end(), name) != params.end();
}

// Gives the procedure's Static variables their names of their own (`prefix`
// and the name) throughout its body: a name of the module, which no other
// procedure names, so recursion shares it and no caller's variable meets it.
// A Static procedure keeps every variable it declares or assigns. Idempotent:
// a kept name is found kept the next time.
void keep_statics(Body& body, const std::vector<std::string>& params, const std::string& own, bool whole,
                  const std::string& prefix, const LocalScope& scope) {
    Collector c;
    c.body(body);
    verdamo_types::TextMap<std::string> kept;
    for (const std::string& name : c.order) {
        if (not_its_own(name, params, own) || is_static_name(name)) continue;
        const Use& u = c.uses.at(name);
        const bool made_here = u.assigned || u.written || u.redim;
        if (u.kept || (whole && (u.declared || (made_here && !in(scope.shared, name) && !in(scope.members, name) &&
                                                 !in(scope.functions, name))))) {
            kept.emplace(name, prefix + name);
        }
    }
    // The tree is the caller's own, held here through the collector's read-only walk.
    for (const std::string* site : c.sites) {
        if (auto it = kept.find(*site); it != kept.end()) const_cast<std::string&>(*site) = it->second;
    }
    // Each call runs them as Dim lines: a variable that holds its value keeps it.
    for (const Stmt::DimList* d : c.static_lists) const_cast<Stmt::DimList*>(d)->is_static = false;
}

// Gives the locals the procedure declares and the parameters it takes under
// a module-level variable's name their names of their own (`prefix` and the
// name), in its body and its list of parameters: a name resolves where the
// code is written, so a procedure it calls, which does not declare the name,
// sees the module's variable. A call binds its arguments by position, so the
// renamed parameter takes them as before. Idempotent, as above.
void own_shadows(Body& body, std::vector<std::string>& params, const std::string& own, const std::string& prefix,
                 const LocalScope& scope) {
    if (!scope.shared || scope.shared->empty()) return;
    Collector c;
    c.body(body);
    verdamo_types::TextMap<std::string> renamed;
    for (const std::string& name : params)
        if (in(scope.shared, name)) renamed.emplace(name, prefix + name);
    for (const std::string& name : c.order) {
        if (not_its_own(name, params, own) || is_static_name(name) || !in(scope.shared, name)) continue;
        if (c.uses.at(name).declared) renamed.emplace(name, prefix + name);
    }
    if (renamed.empty()) return;
    for (std::string& name : params)
        if (auto it = renamed.find(name); it != renamed.end()) name = it->second;
    for (const std::string* site : c.sites) {
        if (auto it = renamed.find(*site); it != renamed.end()) const_cast<std::string&>(*site) = it->second;
    }
}

// Renames the array fields (`fields`: field -> its name of its own) the
// body uses as the class's, not declaring them itself.
void rename_fields(Body& body, const std::vector<std::string>& params, const std::string& own,
                   const verdamo_types::TextMap<std::string>& fields) {
    Collector c;
    c.body(body);
    verdamo_types::TextMap<std::string> renamed;
    for (const auto& [name, to] : fields) {
        auto u = c.uses.find(name);
        if (u == c.uses.end() || u->second.declared || not_its_own(name, params, own)) continue;
        renamed.emplace(name, to);
    }
    if (renamed.empty()) return;
    for (const std::string* site : c.sites) {
        if (auto it = renamed.find(*site); it != renamed.end()) const_cast<std::string&>(*site) = it->second;
    }
}

std::string procedure_label(const std::string& name) { return name; }
std::string procedure_label(const PropertyDef& p) {
    static constexpr const char* KINDS[] = {"get", "let", "set"};
    return std::string(KINDS[size_t(p.kind)]) + " " + p.name;
}

// The module's name (when it has one), the procedure's and `name`, joined by `sep`.
std::string own_name(std::string_view module, std::string_view label, std::string_view name, char sep) {
    std::string out;
    if (!module.empty()) out.append(module) += sep;
    out.append(label) += sep;
    return out.append(name);
}

template <typename Proc>
void assign_locals(Proc& p, const std::string& label, std::string_view module, bool per_instance,
                   const LocalScope& scope) {
    keep_statics(p.body, p.params, p.name, p.is_static, own_name(module, label, "", '.'), scope);
    own_shadows(p.body, p.params, p.name, shadow_name(module, label, ""), scope);
    p.locals = procedure_locals(p.body, p.params, p.name, scope);
    p.locals.per_instance = per_instance;
}

}  // namespace

Locals procedure_locals(const Body& body, const std::vector<std::string>& params, const std::string& own,
                        const LocalScope& scope) {
    Collector c;
    c.body(body);
    Locals out;
    if (auto it = c.uses.find(own); it != c.uses.end()) out.sets_result = it->second.set;
    for (const std::string& name : c.order) {
        const Use& u = c.uses.at(name);
        if (not_its_own(name, params, own)) continue;
        if (is_static_name(name)) {
            const auto init = u.declared ? u.init : u.assigned ? LocalName::Init::Empty : LocalName::Init::Hidden;
            out.statics.push_back(LocalName{name, init, u.declared ? u.type : std::string()});
            continue;
        }
        const bool shared = in(scope.shared, name);
        if (u.declared) {
            out.names.push_back(LocalName{name, u.init, u.type});
        } else if (shared) {
            continue;  // the module's variable
        } else if (u.redim) {
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        } else if (in(scope.members, name)) {
            out.names.push_back(LocalName{name, LocalName::Init::Hidden});
        } else if (in(scope.functions, name)) {
            continue;  // a call of the Function, wherever it stands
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

std::string shadow_name(std::string_view module, std::string_view label, std::string_view name) {
    return own_name(module, label, name, ':');
}

std::string array_field_name(std::string_view cls, std::string_view field) {
    std::string out(cls);
    out += ':';
    return out.append(field);
}

void name_array_fields(Program& program, std::string_view cls) {
    verdamo_types::TextMap<std::string> fields;
    for (const auto& f : program.fields)
        if (f.array) fields.emplace(f.name, array_field_name(cls, f.name));
    if (fields.empty()) return;
    for (auto& s : program.subs) rename_fields(s.body, s.params, s.name, fields);
    for (auto& f : program.functions) rename_fields(f.body, f.params, f.name, fields);
    for (auto& p : program.properties) rename_fields(p.body, p.params, p.name, fields);
}

void assign_module_locals(Program& program, const LocalScope& scope, std::string_view module, bool per_instance) {
    for (auto& s : program.subs) assign_locals(s, procedure_label(s.name), module, per_instance, scope);
    for (auto& f : program.functions) assign_locals(f, procedure_label(f.name), module, per_instance, scope);
    for (auto& p : program.properties) assign_locals(p, procedure_label(p), module, per_instance, scope);
}

}  // namespace parser
