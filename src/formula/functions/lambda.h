#pragma once
// LET and LAMBDA name bindings: the per-thread stack of scopes that the
// evaluator consults for bare names and for calls of a name bound to a LAMBDA,
// and the application of a LAMBDA to argument values.
//
// Scopes are dynamic: a LAMBDA body sees its parameters first, then every
// scope on the stack where it is applied (the LET around a MAP call, say).
// Every scope pushed while a formula evaluates is removed before that
// evaluation returns, on success and failure alike.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/ast.h"
#include "formula/cell_map.h"
#include "formula/eval/value.h"

namespace formula::eval {

// What a name is bound to: a value, a LAMBDA parameter that received no
// argument (reads as Empty; ISOMITTED detects it), or a LAMBDA expression
// (reads as the text "#LAMBDA" and can be called by the name).
struct BindingValue {
    enum class Kind : uint8_t { Value, Omitted, Lambda };
    Kind kind = Kind::Omitted;
    Variant value;
    // The LAMBDA call node in the formula tree, which outlives every scope
    // that refers to it.
    const ast::FormulaExpr* lambda = nullptr;

    static BindingValue of(Variant v) { return {Kind::Value, std::move(v), nullptr}; }
    static BindingValue omitted() { return {}; }
    static BindingValue of_lambda(const ast::FormulaExpr* e) { return {Kind::Lambda, Variant(), e}; }
};

// One scope: names (pointing into the formula tree) with their bindings; a
// name bound again replaces its earlier binding.
struct Scope {
    std::vector<std::pair<std::string_view, BindingValue>> names;
    void bind(std::string_view name, BindingValue v);
    const BindingValue* find(std::string_view name) const;
};

// Operations on the current thread's stack (BINDINGS).
void push_bindings(Scope scope);
void pop_bindings();
// Number of scopes on this thread's stack (0 between evaluations).
size_t bindings_depth();
// The innermost binding of `name`: a copy of its value, Empty when omitted,
// "#LAMBDA" for a LAMBDA; nullopt when no scope holds it.
std::optional<Variant> lookup_binding(std::string_view name);
// True only when the innermost scope holding `name` binds it as omitted.
bool binding_is_omitted(std::string_view name);

// LAMBDA invocations nested deeper than this give #NUM!.
inline constexpr size_t MAX_LAMBDA_DEPTH = limits::LAMBDA_DEPTH.value;

struct LambdaParts {
    std::vector<std::string_view> params;
    const ast::FormulaExpr* body = nullptr;
};

// Takes LAMBDA(p1, ..., body) apart (LAMBDA(body) has no parameters; [p] is
// an optional one): "expected a LAMBDA expression", "LAMBDA requires at
// least 1 argument", "LAMBDA: parameter names must be identifiers".
Result<LambdaParts> extract_lambda(const ast::FormulaExpr& expr);

// The LAMBDA that `expr` designates where a function is expected: a written
// LAMBDA(...) call, or a bare name bound to one; else `expr` itself (which
// extract_lambda then refuses).
const ast::FormulaExpr& resolve_lambda(const ast::FormulaExpr& expr);

// Binds the parameters to `args` (missing ones omitted) in one scope and
// evaluates the body. Fails with "LAMBDA: expected at most {} args, got {}"
// when given more values than parameters.
Result<Variant> call_lambda_bindings(const ast::FormulaExpr& lambda, std::vector<BindingValue> args,
                                     const CellMap& cells);

// Applies one function argument of a higher-order function many times,
// taking the LAMBDA apart once, at the first application.
class LambdaApplier {
public:
    LambdaApplier(const ast::FormulaExpr& fn, const CellMap& cells) : fn_(fn), cells_(cells) {}
    Result<Variant> apply(std::vector<BindingValue> args);
    // How many parameters the LAMBDA names; nothing when it is no LAMBDA.
    std::optional<size_t> param_count();

private:
    const ast::FormulaExpr& fn_;
    const CellMap& cells_;
    std::optional<Result<LambdaParts>> parts_;
};

}  // namespace formula::eval
