// LET, LAMBDA, ISOMITTED and the higher-order functions (MAP, SCAN, REDUCE,
// BYROW, BYCOL, MAKEARRAY); installs the evaluator's hooks for bound names and
// LAMBDA invocations.
#include "formula/functions/lambda.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/functions/element_shape.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Binds names to values and applies LAMBDAs while a formula is evaluated. LET fills one scope step
// by step. Applying a LAMBDA pushes a scope of its parameters, evaluates the body and pops the
// scope from a destructor, so early returns unwind too. The higher-order functions flatten their
// input, apply their function argument through LambdaApplier and shape the results again. Hooks
// and applier meet in apply_parts, which enforces the argument count, the work tick and the depth
// limit. Evaluating can push scopes and move this vector's elements, so no pointer into it may be
// held across an evaluation.
thread_local std::vector<Scope> BINDINGS;
// LAMBDA bodies being evaluated on this thread.
thread_local size_t LAMBDA_DEPTH = 0;

// Declare it right after the matching push: its destructor removes whatever scope is on top at
// that moment.
struct PopOnExit {
    PopOnExit() = default;
    PopOnExit(const PopOnExit&) = delete;
    PopOnExit& operator=(const PopOnExit&) = delete;
    ~PopOnExit() { pop_bindings(); }
};

// Created only after the depth check has passed, so a refused application is not counted.
struct LambdaDepthGuard {
    LambdaDepthGuard() { ++LAMBDA_DEPTH; }
    LambdaDepthGuard(const LambdaDepthGuard&) = delete;
    LambdaDepthGuard& operator=(const LambdaDepthGuard&) = delete;
    ~LambdaDepthGuard() { --LAMBDA_DEPTH; }
};

// Searches from the innermost scope outward, so an inner name hides an outer one of the same name.
// The pointer leads into BINDINGS and is good only until the stack or that scope changes.
const BindingValue* find_binding(std::string_view name) {
    for (auto it = BINDINGS.rbegin(); it != BINDINGS.rend(); ++it) {
        if (const BindingValue* b = it->find(name)) return b;
    }
    return nullptr;
}

// Returns a copy, so the result stays usable after the scope is popped.
Variant read_binding(const BindingValue& b) {
    switch (b.kind) {
    case BindingValue::Kind::Value: return b.value;
    case BindingValue::Kind::Omitted: return Variant();
    case BindingValue::Kind::Lambda: return Variant(std::string("#LAMBDA"));
    }
    return Variant();
}

bool is_lambda_call(const FormulaExpr& e) {
    const Call* c = e.get_if<Call>();
    return c && verdamo_types::ascii_iequals(c->name, "LAMBDA");
}

// A name on its own is held as a Call without arguments, so this is also true of a call written
// with empty parentheses if it parses to the same node.
bool is_bare_name(const FormulaExpr& e) {
    const Call* c = e.get_if<Call>();
    return c && c->args.empty();
}

// The LAMBDA expression `e` stands for (written in place, or a name bound to
// one), or nullptr.
const FormulaExpr* lambda_of(const FormulaExpr& e) {
    if (is_lambda_call(e)) return &e;
    // Only the innermost binding counts: if x is a value in the inner scope and a LAMBDA further
    // out, x is not callable here. The returned node belongs to the formula tree, not to the
    // scope, so it survives changes to the stack.
    if (is_bare_name(e) && !BINDINGS.empty()) {
        const BindingValue* b = find_binding(e.as<Call>().name);
        if (b && b->kind == BindingValue::Kind::Lambda) return b->lambda;
    }
    return nullptr;
}

// Call arguments as binding values: a left-out argument is omitted, a LAMBDA
// stays callable, anything else is evaluated in order (first failure wins).
Result<std::vector<BindingValue>> binding_args(std::span<const FormulaExpr> args, const CellMap& cells) {
    std::vector<BindingValue> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, args.size()));
    for (const auto& a : args) {
        if (a.kind() == FormulaExpr::Kind::Empty) {
            out.push_back(BindingValue::omitted());
        } else if (const FormulaExpr* lam = lambda_of(a)) {
            out.push_back(BindingValue::of_lambda(lam));
        } else {
            // An omitted parameter passed on by name is evaluated like any other expression and
            // bound as a value, so ISOMITTED is false for it in the called LAMBDA.
            out.push_back(BindingValue::of(VD_TRY(evaluate(a, cells))));
        }
    }
    return out;
}

Result<Variant> apply_parts(const LambdaParts& parts, std::vector<BindingValue> args, const CellMap& cells) {
    if (args.size() > parts.params.size())
        return failf("LAMBDA: expected at most {} args, got {}", parts.params.size(), args.size());
    // Every application is a unit of the running job: recursion and the
    // higher-order functions all come through here.
    VD_CHECK(verdamo_types::work_tick());
    // Scopes are dynamic, so a bound LAMBDA can call itself without end.
    if (LAMBDA_DEPTH >= MAX_LAMBDA_DEPTH) {
        // Only the first message is kept: a text already recorded is not overwritten by later
        // hits.
        if (std::string* hit = eval_env().limit_hit; hit && hit->empty())
            *hit = fmt::format(limits::LAMBDA_DEPTH.message, MAX_LAMBDA_DEPTH);
        // The limit gives an error value, not a failure, so the surrounding formula goes on and
        // can handle #NUM! like any other cell error.
        return Variant::error(ExcelError::Num);
    }
    Scope scope;
    scope.names.reserve(parts.params.size());
    // Parameters without an argument are bound as omitted, not skipped; otherwise a lookup could
    // find the same name in an outer scope. With LAMBDA(x,[y],...) applied to 5 alone, x is 5 and
    // y is omitted. If a parameter name is repeated, the last one wins.
    for (size_t i = 0; i < parts.params.size(); ++i)
        scope.bind(parts.params[i], i < args.size() ? std::move(args[i]) : BindingValue::omitted());
    push_bindings(std::move(scope));
    // Placed after the push, so there is a scope to remove on every path out of the body,
    // including a failed evaluation.
    PopOnExit pop;
    LambdaDepthGuard depth;
    return evaluate(*parts.body, cells);
}

// Answers nullopt when the name is not bound, leaving the call to the evaluator. A failure is
// returned as a filled optional, so it is not mistaken for an unbound name.
std::optional<Result<Variant>> bound_call_hook(const Call& call, const CellMap& cells) {
    if (BINDINGS.empty()) return std::nullopt;
    const BindingValue* b = find_binding(call.name);
    if (!b) return std::nullopt;
    // A bound LAMBDA named without arguments is not run; it reads as its "#LAMBDA" text.
    if (call.args.empty()) return Result<Variant>(read_binding(*b));
    // A bound value called with arguments is an ordinary function name.
    if (b->kind != BindingValue::Kind::Lambda) return std::nullopt;
    // The node pointer is copied out first because evaluating the arguments may push scopes and
    // leave b dangling.
    const FormulaExpr* lam = b->lambda;
    auto args = binding_args(call.args, cells);
    if (!args) return Result<Variant>(std::move(args).failure());
    return call_lambda_bindings(*lam, std::move(*args), cells);
}

// Handles a LAMBDA applied in place, such as LAMBDA(x,x+1)(5). The arguments are evaluated before
// the callee is taken apart, so a failing argument is reported ahead of a malformed LAMBDA. The
// callee must be a written LAMBDA, since bound names are not resolved on this path.
Result<Variant> lambda_call_hook(const LambdaCall& call, const CellMap& cells) {
    if (!call.callee) return fail("expected a LAMBDA expression");
    std::vector<BindingValue> args = VD_TRY(binding_args(call.args, cells));
    return call_lambda_bindings(*call.callee, std::move(args), cells);
}

// ---- LET, LAMBDA, ISOMITTED ----

Result<Variant> func_let(const CallContext& ctx) {
    const size_t n = ctx.argc();
    if (n < 3 || n % 2 == 0) return fail("LET requires an odd number of arguments: LET(name, val, ..., result)");
    // Each value sees the names bound before it in the same LET.
    const size_t at = BINDINGS.size();
    push_bindings(Scope{});
    PopOnExit pop;
    // Walks the name and value pairs and leaves the last argument for the result.
    // LET(x,1,y,x+1,x+y) has n = 5: i = 0 binds x to 1, i = 2 binds y to 2, and argument 4 gives
    // 3.
    for (size_t i = 0; i + 1 < n; i += 2) {
        if (!is_bare_name(ctx.arg(i))) return fail("LET: name arguments must be identifiers");
        const std::string_view name = ctx.arg(i).as<Call>().name;
        BindingValue v;
        // A LAMBDA is stored unevaluated. Its body looks names up when it is applied, so it can
        // find its own name in this scope and recurse.
        if (const FormulaExpr* lam = lambda_of(ctx.arg(i + 1))) {
            v = BindingValue::of_lambda(lam);
        } else {
            v = BindingValue::of(VD_TRY(ctx.eval(i + 1)));
        }
        // Binding comes after the value is evaluated, so LET(x,1,x,x+1,x) reads the old x and
        // gives 2.
        BINDINGS[at].bind(name, std::move(v));
    }
    return ctx.eval(n - 1);
}

// Reached when a LAMBDA is evaluated as a plain value instead of being applied; the text matches
// what read_binding gives for a bound one.
Result<Variant> func_lambda(const CallContext&) { return Variant(std::string("#LAMBDA")); }

Result<Variant> func_isomitted(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("ISOMITTED requires 1 argument");
    // The argument is inspected as an expression and not evaluated, because an omitted parameter
    // would evaluate to the same Empty as a blank value.
    const FormulaExpr& a = ctx.arg(0);
    if (a.kind() == FormulaExpr::Kind::Empty) return Variant(true);
    if (is_bare_name(a)) return Variant(binding_is_omitted(a.as<Call>().name));
    return Variant(false);
}

// ---- higher-order functions ----

// The LAMBDA's answer for one element or line of MAP, BYROW and BYCOL: an
// array of one value is that value; an array of several is no value of a
// cell (#CALC!).
Variant one_value(Variant v) {
    // {7} becomes 7 and {1,2} becomes #CALC!, while an empty array passes through unchanged.
    if (!v.is_array() || v.as_array().values.empty()) return v;
    if (v.as_array().values.size() > 1) return Variant::error(ExcelError::Calc);
    return Variant(v.as_array().values.front());
}

Result<Variant> func_map(const CallContext& ctx) {
    const size_t n = ctx.argc();
    if (n < 2) return fail("MAP requires at least 2 arguments");
    std::vector<ShapedValues> lists;
    lists.reserve(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) lists.push_back(VD_TRY(collect_shaped(ctx.arg(i), ctx.cells)));
    const size_t len = lists[0].values.size();
    // Only the number of values must agree, not the shape: a 2x3 and a 3x2 input pair up by
    // position, and the result takes the shape of the first.
    for (const auto& l : lists)
        if (l.values.size() != len) return fail("MAP: all array arguments must have equal length");
    LambdaApplier fn(ctx.arg(n - 1), ctx.cells);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, len));
    for (size_t i = 0; i < len; ++i) {
        std::vector<BindingValue> args;
        args.reserve(lists.size());
        // Each value is used once, so it can be moved out of its list.
        for (auto& l : lists) args.push_back(BindingValue::of(std::move(l.values[i])));
        // One value per element.
        out.push_back(one_value(VD_TRY(fn.apply(std::move(args)))));
    }
    return wrap_shaped(std::move(out), lists[0].shape);
}

// The accumulator starts as the first argument and is replaced by each answer. For initial 0,
// array {1,2,3} and LAMBDA(a,x,a+x), SCAN gives 1, 3, 6 and REDUCE gives 6. SCAN does not emit the
// initial value; REDUCE returns it when there are no elements.
Result<Variant> scan_or_reduce(const CallContext& ctx, bool scan) {
    if (ctx.argc() < 3) {
        return fail(scan ? "SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))"
                         : "REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))");
    }
    Variant acc = VD_TRY(ctx.eval(0));
    ShapedValues xs = VD_TRY(collect_shaped(ctx.arg(1), ctx.cells));
    LambdaApplier fn(ctx.arg(2), ctx.cells);
    std::vector<Variant> out;
    if (scan) VD_CHECK(verdamo_types::reserve_admitted(out, xs.values.size()));
    for (auto& x : xs.values) {
        std::vector<BindingValue> args;
        args.reserve(2);
        if (scan) {
            args.push_back(BindingValue::of(acc));
        } else {
            // Moving avoids copying an accumulator that may be a large array; it is assigned again
            // from the answer before anything reads it.
            args.push_back(BindingValue::of(std::move(acc)));
        }
        args.push_back(BindingValue::of(std::move(x)));
        acc = VD_TRY(fn.apply(std::move(args)));
        if (scan) out.push_back(acc);
    }
    if (!scan) return acc;
    return wrap_shaped(std::move(out), xs.shape);
}

Result<Variant> func_scan(const CallContext& ctx) { return scan_or_reduce(ctx, true); }
Result<Variant> func_reduce(const CallContext& ctx) { return scan_or_reduce(ctx, false); }

Result<Variant> by_line(const CallContext& ctx, bool by_row) {
    const char* name = by_row ? "BYROW" : "BYCOL";
    if (ctx.argc() < 2) return failf("{} requires 2 arguments", name);
    LambdaApplier fn(ctx.arg(1), ctx.cells);
    // The LAMBDA takes a whole line as its one parameter.
    if (auto n = fn.param_count(); n && *n != 1) return Variant::error(ExcelError::Value);
    // A range or an array, row by row.
    ShapedValues got = VD_TRY(collect_shaped(ctx.arg(0), ctx.cells));
    const uint64_t rows = got.shape.rows, cols = got.shape.cols;
    // For a 2x3 input, BYROW takes 2 lines of 3 values and BYCOL takes 3 lines of 2.
    const uint64_t lines = by_row ? rows : cols, per_line = by_row ? cols : rows;
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, lines));
    for (uint64_t i = 0; i < lines; ++i) {
        std::vector<Variant> line;
        VD_CHECK(verdamo_types::reserve_admitted(line, per_line));
        for (uint64_t j = 0; j < per_line; ++j) {
            const uint64_t r = by_row ? i : j, c = by_row ? j : i;
            // Values lie row by row, so column 1 (counting from 0) of a 2x3 input is read from
            // positions 1 and 4. Each position belongs to exactly one line, which makes the move
            // possible.
            line.push_back(std::move(got.values[r * cols + c]));
        }
        std::vector<BindingValue> args;
        // A line of one value is passed as that plain value, not as a 1x1 array. Longer lines keep
        // their direction: a row is 1 high, a column 1 wide.
        args.push_back(BindingValue::of(per_line == 1 ? std::move(line.front())
                                                      : shaped_array(std::move(line), by_row ? Shape{1, per_line}
                                                                                             : Shape{per_line, 1})));
        // One value per line.
        out.push_back(one_value(VD_TRY(fn.apply(std::move(args)))));
    }
    return wrap_shaped(std::move(out), by_row ? Shape{lines, 1} : Shape{1, lines});
}

Result<Variant> func_byrow(const CallContext& ctx) { return by_line(ctx, true); }
Result<Variant> func_bycol(const CallContext& ctx) { return by_line(ctx, false); }

constexpr uint64_t MAKEARRAY_MAX_ELEMENTS = limits::MAKEARRAY_ELEMENTS.value;

Result<Variant> func_makearray(const CallContext& ctx) {
    if (ctx.argc() != 3) return fail("MAKEARRAY requires 3 arguments");
    // Whole numbers: a fraction is truncated.
    const double rows = VD_TRY(to_float(VD_TRY(ctx.whole(0))));
    const double cols = VD_TRY(to_float(VD_TRY(ctx.whole(1))));
    for (double d : {rows, cols}) {
        // The finiteness test also stops NaN, which the comparison with 1 would let through.
        if (!std::isfinite(d) || d < 1 || d != std::trunc(d)) return fail("MAKEARRAY dimensions must be positive integers");
    }
    constexpr double TWO_64 = 18446744073709551616.0;
    std::optional<uint64_t> count;
    // Converting a double of 2^64 or more to uint64_t is undefined, so the range is tested first.
    // The product is checked separately: 2^40 by 2^40 passes the range test but does not fit in 64
    // bits.
    if (rows < TWO_64 && cols < TWO_64) count = verdamo_types::checked_mul_u64(uint64_t(rows), uint64_t(cols));
    if (!count || *count > MAKEARRAY_MAX_ELEMENTS) return fail(std::string(limits::MAKEARRAY_ELEMENTS.message));
    const uint64_t r = uint64_t(rows), c = uint64_t(cols);
    LambdaApplier fn(ctx.arg(2), ctx.cells);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, *count));
    // Indices passed to the LAMBDA start at 1, row first. The column runs fastest, so results come
    // out row by row as the final shape expects.
    for (uint64_t i = 1; i <= r; ++i) {
        for (uint64_t j = 1; j <= c; ++j) {
            std::vector<BindingValue> args;
            args.reserve(2);
            args.push_back(BindingValue::of(Variant(int64_t(i))));
            args.push_back(BindingValue::of(Variant(int64_t(j))));
            out.push_back(VD_TRY(fn.apply(std::move(args))));
        }
    }
    return wrap_shaped(std::move(out), Shape{r, c});
}

}  // namespace

// Replaces in place when the name is already held, ignoring ASCII case, so a scope has at most one
// entry per name. The view is stored without copying the text, which must outlive the scope.
void Scope::bind(std::string_view name, BindingValue v) {
    for (auto& [n, b] : names) {
        if (verdamo_types::ascii_iequals(n, name)) {
            b = std::move(v);
            return;
        }
    }
    names.emplace_back(name, std::move(v));
}

const BindingValue* Scope::find(std::string_view name) const {
    for (const auto& [n, b] : names)
        if (verdamo_types::ascii_iequals(n, name)) return &b;
    return nullptr;
}

void push_bindings(Scope scope) { BINDINGS.push_back(std::move(scope)); }

void pop_bindings() {
    if (!BINDINGS.empty()) BINDINGS.pop_back();
}

size_t bindings_depth() { return BINDINGS.size(); }

std::optional<Variant> lookup_binding(std::string_view name) {
    const BindingValue* b = find_binding(name);
    if (!b) return std::nullopt;
    return read_binding(*b);
}

bool binding_is_omitted(std::string_view name) {
    const BindingValue* b = find_binding(name);
    return b && b->kind == BindingValue::Kind::Omitted;
}

namespace {

// A parameter's name: a bare name, or one in brackets ([y], an optional
// parameter, which reads as a structured reference of no table). Scopes
// compare names ignoring ASCII case, as the tree upper-cases bare ones.
std::optional<std::string_view> parameter_name(const FormulaExpr& e) {
    if (is_bare_name(e)) return std::string_view(e.as<Call>().name);
    const TableRef* t = e.get_if<TableRef>();
    // Accepts [y] but not a reference with a table name or a column range.
    if (t && t->table.empty() && t->rows == TableData && !t->first_col.empty() && t->last_col.empty())
        return std::string_view(t->first_col);
    return std::nullopt;
}

}  // namespace

// Copies nothing from the tree: the parts hold views and a pointer into it and are usable only
// while it lives. LAMBDA(x,y,x+y) yields the parameters x and y and the third argument as body.
Result<LambdaParts> extract_lambda(const FormulaExpr& expr) {
    if (!is_lambda_call(expr)) return fail("expected a LAMBDA expression");
    const Call& c = expr.as<Call>();
    // LAMBDA(5) has no parameters: its body alone.
    if (c.args.empty()) return fail("LAMBDA requires at least 1 argument");
    LambdaParts parts;
    VD_CHECK(verdamo_types::reserve_admitted(parts.params, c.args.size() - 1));
    for (size_t i = 0; i + 1 < c.args.size(); ++i) {
        const auto name = parameter_name(c.args[i]);
        if (!name) return fail("LAMBDA: parameter names must be identifiers");
        parts.params.push_back(*name);
    }
    parts.body = &c.args.back();
    return parts;
}

const FormulaExpr& resolve_lambda(const FormulaExpr& expr) {
    const FormulaExpr* lam = lambda_of(expr);
    return lam ? *lam : expr;
}

// Takes the LAMBDA apart on each call; repeated application goes through LambdaApplier, which does
// it once.
Result<Variant> call_lambda_bindings(const FormulaExpr& lambda, std::vector<BindingValue> args,
                                     const CellMap& cells) {
    const LambdaParts parts = VD_TRY(extract_lambda(lambda));
    return apply_parts(parts, std::move(args), cells);
}

// Shares the cached parts with apply, so whichever is called first resolves the function argument,
// using the bindings in force at that moment.
std::optional<size_t> LambdaApplier::param_count() {
    if (!parts_) parts_.emplace(extract_lambda(resolve_lambda(fn_)));
    if (!parts_->ok()) return std::nullopt;
    return parts_->value().params.size();
}

Result<Variant> LambdaApplier::apply(std::vector<BindingValue> args) {
    if (!parts_) parts_.emplace(extract_lambda(resolve_lambda(fn_)));
    // A failed extraction is cached too, and each application reports the same error again.
    if (!parts_->ok()) return fail(parts_->error());
    return apply_parts(parts_->value(), std::move(args), cells_);
}

// Besides the named functions it sets two hooks: bound_call for names found on the scope stack and
// lambda_call for LAMBDA expressions applied in place.
void register_lambda_functions(Registry& r) {
    r.bound_call = bound_call_hook;
    r.lambda_call = lambda_call_hook;
    r.add(Op::Let, func_let);
    r.add(Op::Lambda, func_lambda);
    r.add(Op::Isomitted, func_isomitted);
    r.add(Op::Map, func_map);
    r.add(Op::Scan, func_scan);
    r.add(Op::Reduce, func_reduce);
    r.add(Op::Byrow, func_byrow);
    r.add(Op::Bycol, func_bycol);
    r.add(Op::Makearray, func_makearray);
}

}  // namespace formula::eval
