#pragma once
// Compact text forms of VBA syntax trees, so tests can state a whole tree in
// one string: Add(Int(1), Mul(Var(a), Int(2))).
#include <string>

#include "vba/ast.h"

namespace vba_test {

std::string dump(const parser::ast::Expr& e);
std::string dump(const parser::ast::ObjectExpr& o);
std::string dump(const parser::ast::Stmt& s);
std::string dump(const parser::ast::Body& body);

}  // namespace vba_test
