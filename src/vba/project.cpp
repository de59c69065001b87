/*
 * Answers name questions over a parsed project and turns bare statements into calls. The entry
 * point lookup and the collision searches only read the modules, while the call resolution
 * rewrites statements in place. Class modules are left out of the lookup and the cross-module
 * searches, and their procedures count only within themselves. Names are compared as exact text,
 * so those in the parsed modules must already have the form fold_name gives.
 */
#include "vba/project.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "types/unicode.h"
#include "vba/effects.h"
#include "vba/token.h"
#include "types/keyed_hash.h"

namespace parser {

using namespace ast;

// Only the request is folded here. It is split at its last dot, so "Module1.Main" looks for "main"
// in "module1", and a qualified request never falls back to other modules. Without a dot the first
// match in the project's order wins. The pointer refers into `modules` and lasts only while that
// Sub stays in place.
const SubDef* resolve_entrypoint(const Project& modules, std::string_view requested) {
    std::string name = fold_name(requested);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        std::string module = name.substr(0, dot);
        std::string sub = name.substr(dot + 1);
        for (const auto& [mod_name, prog] : modules) {
            if (prog.is_class || mod_name != module) continue;
            for (const auto& s : prog.subs)
                if (s.name == sub) return &s;
            return nullptr;
        }
        return nullptr;
    }
    for (const auto& [mod_name, prog] : modules) {
        if (prog.is_class) continue;
        for (const auto& s : prog.subs)
            if (s.name == name) return &s;
    }
    return nullptr;
}

// The ordered map gives the sorted result: types b, a, b count as a=1, b=2, and only b is
// returned.
std::vector<std::string> find_type_collisions(const Program& program) {
    std::map<std::string, size_t> counts;
    for (const auto& t : program.types) ++counts[t.name];
    std::vector<std::string> out;
    for (const auto& [name, n] : counts)
        if (n > 1) out.push_back(name);
    return out;
}

namespace {

// `get` returns the names one module declares. Each declaration adds its module's name, so a Sub
// declared twice in module A yields (name, [A, A]) and is reported even if no other module has it.
template <typename Get>
std::vector<std::pair<std::string, std::vector<std::string>>> collisions(const Project& modules, Get get) {
    std::map<std::string, std::vector<std::string>> seen;
    for (const auto& [mod_name, prog] : modules) {
        if (prog.is_class) continue;
        for (const auto& name : get(prog)) seen[name].push_back(mod_name);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& [name, mods] : seen)
        if (mods.size() > 1) out.emplace_back(name, std::move(mods));
    return out;
}

void add_procedures(const Program& p, verdamo_types::TextSet& out) {
    for (const auto& s : p.subs) out.insert(s.name);
    for (const auto& f : p.functions) out.insert(f.name);
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_sub_collisions(
    const Project& modules) {
    return collisions(modules, [](const Program& p) {
        std::vector<std::string> names;
        for (const auto& s : p.subs) names.push_back(s.name);
        return names;
    });
}

std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_func_collisions(
    const Project& modules) {
    return collisions(modules, [](const Program& p) {
        std::vector<std::string> names;
        for (const auto& f : p.functions) names.push_back(f.name);
        return names;
    });
}

std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_const_collisions(
    const Project& modules) {
    std::map<std::string, std::pair<std::vector<std::string>, bool>> seen;  // modules; a Const among them
    for (const auto& [mod_name, prog] : modules) {
        if (prog.is_class) continue;
        // One entry per module and name: without this set, a Const and a variable of the same name
        // in one module would list that module twice and look like a collision.
        verdamo_types::TextSet names;
        for (const auto& c : prog.constants) {
            if (!names.insert(c.name).second) continue;
            seen[c.name].first.push_back(mod_name);
            // Two modules that share only a variable name leave this false and are not reported; a
            // Const in one and a variable in the other are.
            seen[c.name].second = true;
        }
        for (const auto& f : prog.fields)
            if (names.insert(f.name).second) seen[f.name].first.push_back(mod_name);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& [name, found] : seen)
        if (found.second && found.first.size() > 1) out.emplace_back(name, std::move(found.first));
    return out;
}

void resolve_bare_calls(Program& program, const verdamo_types::TextSet& procedures) {
    // A worklist stands in for recursion, so deep nesting does not use up the call stack. The
    // pointers stay valid because no body grows and only Skipped statements, which queue no body,
    // are replaced.
    std::vector<Body*> work;
    for (auto& s : program.subs) work.push_back(&s.body);
    for (auto& f : program.functions) work.push_back(&f.body);
    for (auto& p : program.properties) work.push_back(&p.body);
    while (!work.empty()) {
        Body* body = work.back();
        work.pop_back();
        for (auto& sp : *body) {
            Stmt& s = sp.stmt;
            if (auto* k = s.as<Stmt::Skipped>()) {
                // Calculate alone, where no procedure takes the name, is
                // Application.Calculate.
                if (k->bare_call && k->bare_call->name == "calculate" && k->bare_call->args.empty() &&
                    k->bare_call->args_error.empty() && !procedures.count("calculate")) {
                    s = Stmt(Stmt::MethodCall{std::string("application"), "calculate", {}});
                    continue;
                }
                // A name that is no procedure, no statement without effect here
                // and no outside code would do nothing: it fails as VBA's does.
                if (k->bare_call && !procedures.count(k->bare_call->name) && k->kind == SkipKind::Harmless &&
                    !check::is_harmless_statement(k->bare_call->name)) {
                    k->text = fmt::format("Sub/Function '{}' not found", k->bare_call->name);
                    k->kind = SkipKind::Unsupported;
                } else if (k->bare_call && procedures.count(k->bare_call->name)) {
                    // Moved out first, since `k` points into `s` and the assignment to `s` below
                    // destroys what it points to.
                    BareCall call = std::move(*k->bare_call);
                    if (!call.args_error.empty()) {
                        k->text = fmt::format("Calling '{}' with arguments that do not parse ({})", call.name,
                                              call.args_error);
                        k->kind = SkipKind::NotSupported;
                        // Its contents were moved into `call`, so the emptied record must not stay
                        // behind for a later pass to read.
                        k->bare_call.reset();
                    } else {
                        Stmt::Call c{std::move(call.name), std::move(call.args)};
                        c.arg_names = std::move(call.arg_names);
                        s = Stmt(std::move(c));
                    }
                }
            } else if (auto* k = s.as<Stmt::If>()) {
                work.push_back(&k->then_body);
                work.push_back(&k->else_body);
            } else if (auto* k = s.as<Stmt::For>()) {
                work.push_back(&k->body);
            } else if (auto* k = s.as<Stmt::ForEach>()) {
                work.push_back(&k->body);
            } else if (auto* k = s.as<Stmt::DoLoop>()) {
                work.push_back(&k->body);
            } else if (auto* k = s.as<Stmt::SelectCase>()) {
                for (auto& arm : k->cases) work.push_back(&arm.body);
                work.push_back(&k->else_body);
            } else if (auto* k = s.as<Stmt::With>()) {
                work.push_back(&k->body);
            } else if (auto* k = s.as<Stmt::WithSheet>()) {
                work.push_back(&k->body);
            }
        }
    }
}

void resolve_project_bare_calls(Project& modules) {
    // Collected from the standard modules before any body is resolved, so a call may name a
    // procedure in a module that comes later.
    verdamo_types::TextSet shared;
    for (const auto& [name, prog] : modules)
        if (!prog.is_class) add_procedures(prog, shared);
    for (auto& [name, prog] : modules) {
        // A fresh copy per module keeps a class's own procedures from becoming callable as bare
        // names in the modules after it.
        verdamo_types::TextSet names = shared;
        add_procedures(prog, names);
        resolve_bare_calls(prog, names);
    }
}

}  // namespace parser
