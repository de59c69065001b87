#pragma once
// The names a procedure keeps for itself while it runs (VBA declares its
// locals at procedure entry): found once, when a run registers the
// procedure, from what its body declares, assigns and reads.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vba/ast.h"
#include "types/keyed_hash.h"

namespace parser {

using NameSet = verdamo_types::TextSet;

// What a procedure sees besides its own names.
struct LocalScope {
    // Module-level variables: shared, unless the procedure declares the name.
    const NameSet* shared = nullptr;
    // Names that answer to the running class instance (its fields,
    // properties and procedures): an assignment reaches them, so they start
    // unbound unless declared.
    const NameSet* members = nullptr;
    // The project's Subs and Functions: a call of one is no variable.
    const NameSet* procedures = nullptr;
    // The project's Functions: named bare outside themselves they are calls
    // (F = v writes the default member of the object F gives), no variables.
    const NameSet* functions = nullptr;
};

// The locals of one procedure, in order of first appearance. `params` and
// `own` (a Function's or Property's result) are bound by the call itself
// and never among them.
ast::Locals procedure_locals(const ast::Body& body, const std::vector<std::string>& params, const std::string& own,
                             const LocalScope& scope);

// Fills the locals of every procedure of the module named `module` (empty
// when it has no name); its Static variables get their names of their own on
// the way. A class module's (`per_instance`) are kept with each instance.
void assign_module_locals(ast::Program& program, const LocalScope& scope, std::string_view module = {},
                          bool per_instance = false);

// A Static variable's name of its own: the module's name (when it has one),
// the procedure's ("get total" for Property Get Total) and the variable's,
// joined by dots, which no name in the source holds. Messages about the
// variable show it so: 'module1.count.n'.
inline bool is_static_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

// A local or a parameter declared under the name of a module-level variable
// gets a name of its own the same way, joined by colons ('module1:inner:n'),
// so a procedure it calls reaches the module's variable by that name, never
// the local. It is a local still: each call starts it afresh (a parameter:
// each call binds its argument to it, by position).
inline bool is_shadow_name(std::string_view name) { return name.find(':') != std::string_view::npos; }

// That name for `name` in the procedure `label` of the module `module`
// (empty when it has no name).
std::string shadow_name(std::string_view module, std::string_view label, std::string_view name);

// A class module's array field has a name of its own too: the class's and
// the field's, joined by one colon ('citems:vals'). Its instance moves the
// array into the variable tables under that name while a procedure of it
// runs, where no other module's code, and no other class's, meets it.
std::string array_field_name(std::string_view cls, std::string_view field);
// The name a message shows for a variable: one given a name of its own with
// a single colon (an array field, 'citems:vals') as the code writes it
// ('vals'), any other as it is.
inline std::string_view shown_name(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos || name.find(':', colon + 1) != std::string_view::npos) return name;
    return name.substr(colon + 1);
}

// Gives the array fields of the class module `cls` that name in every
// procedure that neither declares nor takes one of its own by that name.
// Idempotent, as the other renamings.
void name_array_fields(ast::Program& program, std::string_view cls);

}  // namespace parser
