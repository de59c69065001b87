/*
 * Puts named arguments at the positions of the parameters they name, rewriting the syntax tree in
 * place. The project entry point first gathers the parameter names of the standard modules' Subs
 * and Functions, then binds module by module, because a call may name a procedure of a later
 * module. Within a module a Binder walks the bodies statement by statement, nested ones included,
 * and hands calls that carry names to bind_arguments. A bound call has its names cleared, so a
 * second pass skips it. The first failure ends the walk and leaves the calls bound before it
 * rewritten.
 */
#include "vba/named_args.h"

#include <algorithm>

#include <fmt/format.h>

#include "vba/builtins.h"

namespace parser {

using namespace ast;
using verdamo_types::failf;
using verdamo_types::Result;

// Positional arguments must come before named ones, as the parser ensures: a taken slot is noticed
// just for a named argument. With params {string, length}, Length:=2, String:=s fills slot 1, then
// slot 0, and gives {s, 2}.
Result<ExprList> bind_arguments(ExprList args, const std::vector<std::string>& names,
                                const std::vector<std::string>& params) {
    // The larger of the two counts keeps surplus positional arguments, which land past the last
    // parameter instead of being dropped.
    std::vector<std::optional<Expr>> slots(std::max(params.size(), args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
        size_t at = i;
        if (i < names.size() && !names[i].empty()) {
            const auto it = std::find(params.begin(), params.end(), names[i]);
            if (it == params.end()) return failf("Named argument not found: {}", names[i]);
            at = static_cast<size_t>(it - params.begin());
            // A name given a position the call already filled.
            if (slots[at]) return failf("Named argument already specified: {}", names[i]);
        }
        slots[at] = std::move(args[i]);
    }
    ExprList out;
    out.reserve(slots.size());
    for (auto& s : slots) out.push_back(s ? std::move(*s) : Expr(Expr::Omitted{}));
    return out;
}

namespace {

// Holds others_ by reference, so that table must outlive the Binder; own_ is a copy.
class Binder {
public:
    Binder(const Program& program, const ParamNames& others) : others_(others) {
        for (const auto& s : program.subs) own_.try_emplace(s.name, s.params);
        for (const auto& f : program.functions) own_.try_emplace(f.name, f.params);
    }

    // A statement's own expressions are bound before its nested bodies, so an error carries the
    // span of the innermost statement that holds the call. The const_cast is sound because the
    // helper's pointers lead into the mutable body passed in.
    std::optional<check::CompileError> body(Body& body) {
        for (auto& sp : body) {
            if (auto m = stmt(sp.stmt)) return check::CompileError{std::move(*m), sp.span};
            for (const Body* nested : check::nested_bodies(sp.stmt)) {
                if (auto e = this->body(*const_cast<Body*>(nested))) return e;
            }
        }
        return std::nullopt;
    }

private:
    std::optional<std::string> stmt(Stmt& s) {
        std::vector<const Expr*> direct, all;
        check::collect_stmt_exprs(s, direct);
        for (const Expr* e : direct) check::collect_sub_exprs(*e, all);
        // Innermost first: binding a call moves its arguments, so a call
        // inside them is bound before its node moves.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            auto* call = const_cast<Expr*>(*it)->as<Expr::Call>();
            if (!call || call->arg_names.empty()) continue;
            if (auto m = bind(call->name, call->args, call->arg_names)) return m;
        }
        // The statement's own call comes last: binding it moves its arguments, and the pointers
        // gathered above may point into them.
        if (auto* call = s.as<Stmt::Call>(); call && !call->arg_names.empty()) {
            return bind(call->name, call->args, call->arg_names);
        }
        return std::nullopt;
    }

    // Returns the error message, or nothing when the call is bound or left alone. The module's own
    // procedures win over other modules', and both win over a built-in of the same name.
    std::optional<std::string> bind(const std::string& name, ExprList& args, std::vector<std::string>& names) {
        const std::vector<std::string>* params = nullptr;
        std::vector<std::string> builtin;
        bool procedure = true;
        if (auto it = own_.find(name); it != own_.end()) {
            params = &it->second;
        } else if (auto other = others_.find(name); other != others_.end()) {
            params = &other->second;
        } else {
            builtin = vm::builtin_param_names(name);
            // A callee whose parameters are not known here keeps the names.
            if (builtin.empty()) return std::nullopt;
            params = &builtin;
            procedure = false;
        }
        auto bound = bind_arguments(std::move(args), names, *params);
        if (!bound.ok()) return std::move(bound).failure().message;
        args = std::move(bound).value();
        names.clear();
        // A procedure keeps an Omitted entry for each parameter left out, so positions still match
        // its declaration. The trimming below is for built-ins.
        if (procedure) return std::nullopt;
        // A built-in's optional parameters left out at the end take their defaults.
        while (!args.empty() && args.back().as<Expr::Omitted>()) args.pop_back();
        // InStr's optional start comes first: without it the call is InStr(s1, s2).
        if (name == "instr" && args.size() == 3 && args[0].as<Expr::Omitted>()) args.erase(args.begin());
        return std::nullopt;
    }

    ParamNames own_;
    const ParamNames& others_;
};

}  // namespace

std::optional<check::CompileError> bind_named_arguments(Program& program, const ParamNames& others) {
    Binder binder(program, others);
    for (auto& s : program.subs)
        if (auto e = binder.body(s.body)) return e;
    for (auto& f : program.functions)
        if (auto e = binder.body(f.body)) return e;
    for (auto& p : program.properties)
        if (auto e = binder.body(p.body)) return e;
    return std::nullopt;
}

// A class module's procedures are no callees here, yet its bodies are bound in the second loop
// like the others. When two modules declare the same name, try_emplace keeps the first one met.
std::optional<check::CompileError> bind_project_named_arguments(Project& modules) {
    ParamNames shared;
    for (const auto& [name, prog] : modules) {
        if (prog.is_class) continue;
        for (const auto& s : prog.subs) shared.try_emplace(s.name, s.params);
        for (const auto& f : prog.functions) shared.try_emplace(f.name, f.params);
    }
    for (auto& [name, prog] : modules)
        if (auto e = bind_named_arguments(prog, shared)) return e;
    return std::nullopt;
}

}  // namespace parser
