#pragma once
// Project-level questions over parsed modules: which Sub a run starts at, the
// names the interpreter cannot tell apart, and which bare statements are calls.
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vba/ast.h"
#include "types/keyed_hash.h"

namespace parser {

// The Sub to run for `requested` ("main" or "module.main"), or null.
const ast::SubDef* resolve_entrypoint(const ast::Project& modules, std::string_view requested);

// Type names declared more than once in one module, sorted, each once.
std::vector<std::string> find_type_collisions(const ast::Program& program);

// (procedure name, module names) for every Sub (Function) name declared more
// than once across the standard modules.
std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_sub_collisions(
    const ast::Project& modules);
std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_func_collisions(
    const ast::Project& modules);

// (name, module names) for every module-level Const whose name another
// standard module also gives a Const or a variable: the modules' names share
// one namespace here, so one would read the other's value.
std::vector<std::pair<std::string, std::vector<std::string>>> find_cross_module_const_collisions(
    const ast::Project& modules);

// Turns every bare statement `Name [args]` whose name is in `procedures` into
// a call; the others stay skipped statements. Nested bodies are included.
void resolve_bare_calls(ast::Program& program, const verdamo_types::TextSet& procedures);

// The same for a whole project: a module's own Subs and Functions and those of
// every standard module count.
void resolve_project_bare_calls(ast::Project& modules);

}  // namespace parser
