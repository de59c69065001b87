#pragma once
// The checks a module must pass before a macro runs: GoTo and On Error GoTo
// labels exist, every called name resolves, and calls of the module's own Subs
// and Functions pass as many arguments as they declare.
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vba/ast.h"
#include "types/keyed_hash.h"

namespace check {

struct CompileError {
    std::string message;
    parser::ast::SourceSpan span;  // of the statement that holds the fault
};

// What a module under Option Explicit may name without declaring it, besides
// its own declarations and procedures: the other modules' module-level
// variables and constants, and the names the interpreter gives a value or
// an object by itself (vbTab, xlUp, a sheet's code name), which only it knows.
struct ExplicitNames {
    verdamo_types::TextSet other_module_variables;
    std::function<bool(const std::string&)> is_known_name;
};

// The first compile error of `program`, or nothing. `other_module_names` holds
// the Subs and Functions of the project's other standard modules. Under
// Option Explicit a name used as a variable that nothing declares is one:
// "Variable not defined: '{}'". So are Set on a variable declared with a
// built-in type ("Object required") and a variable passed to a ByRef
// parameter of the module's own procedure declared with another built-in
// type ("ByRef argument type mismatch").
std::optional<CompileError> compile_check_errors(const parser::ast::Program& program,
                                                 const verdamo_types::TextSet& other_module_names,
                                                 const ExplicitNames& explicit_names = {});

// Two procedures of one name in a module (a Property's Get, Let and Set
// apart): "Ambiguous name detected: '{}'", at the later one. The first check
// of compile_check_errors; a project's runner asks it first of each module.
std::optional<CompileError> ambiguous_name(const parser::ast::Program& program);

// The expressions a statement holds directly (not those of nested bodies).
void collect_stmt_exprs(const parser::ast::Stmt& stmt, std::vector<const parser::ast::Expr*>& out);
void collect_object_exprs(const parser::ast::ObjectExpr& obj, std::vector<const parser::ast::Expr*>& out);
// Every call node inside an expression, in source order.
void collect_func_calls(const parser::ast::Expr& expr, std::vector<const parser::ast::Expr::Call*>& out);
// The expression and every expression inside it, in source order.
void collect_sub_exprs(const parser::ast::Expr& expr, std::vector<const parser::ast::Expr*>& out);
// The bodies nested directly in a statement, in checking order.
std::vector<const parser::ast::Body*> nested_bodies(const parser::ast::Stmt& stmt);

// Calls of Declare'd procedures of other modules in `program` (Call and bare
// statements, calls in expressions) become refused calls, written as their
// name; the parser has marked those of the module's own Declare lines.
void mark_external_calls(parser::ast::Program& program, const verdamo_types::TextSet& names);

// Statements that use ActiveCell, Selection or ActiveWindow (unless the
// module or the procedure declares a variable of that name) become refusals
// where they stand:
// a workbook here has no active cell, selection or window, and a guess at
// one would write the wrong cells.
void mark_unmodelled_names(parser::ast::Program& program);

}  // namespace check
