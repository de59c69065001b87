#pragma once
// Arguments given by name (Left(String:=s, Length:=2), Area(h:=3, w:=4))
// put at the positions of the parameters they name, once the callee is known:
// the module's own procedures by their declared names, the project's other
// modules' likewise, the built-ins by the names VBA documents.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vba/ast.h"
#include "vba/compile_check.h"
#include "types/result.h"
#include "types/keyed_hash.h"

namespace parser {

// `args` as written (names beside them; empty when none is named) in the
// order of `params`; a parameter no argument fills is Expr::Omitted. Fails
// with VBA's compile errors "Named argument not found: {}" and "Named
// argument already specified: {}".
verdamo_types::Result<ast::ExprList> bind_arguments(ast::ExprList args, const std::vector<std::string>& names,
                                                    const std::vector<std::string>& params);

// Procedure name to its parameter names.
using ParamNames = verdamo_types::TextMap<std::vector<std::string>>;

// Binds every call of `program` that names its arguments and whose callee is
// one of its own Subs and Functions, one of `others` (the project's other
// standard modules'), or a built-in with documented names; a call of any
// other name keeps its names, and the run refuses the callee where it
// reaches it. The first failure, with its statement's span.
std::optional<check::CompileError> bind_named_arguments(ast::Program& program, const ParamNames& others = {});

// The same for every module of a project.
std::optional<check::CompileError> bind_project_named_arguments(ast::Project& modules);

}  // namespace parser
