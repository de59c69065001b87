#pragma once
// The checks a module must pass before a macro runs: GoTo and On Error GoTo
// labels exist, every called name resolves, and calls of the module's own Subs
// and Functions pass as many arguments as they declare.
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vba/ast.h"

namespace check {

struct CompileError {
    std::string message;
    parser::ast::SourceSpan span;  // of the statement that holds the fault
};

// The first compile error of `program`, or nothing. `other_module_names` holds
// the Subs and Functions of the project's other standard modules.
std::optional<CompileError> compile_check_errors(const parser::ast::Program& program,
                                                 const std::unordered_set<std::string>& other_module_names);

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
void mark_external_calls(parser::ast::Program& program, const std::unordered_set<std::string>& names);

}  // namespace check
