// Logical worksheet functions: IF, IFS, SWITCH, IFERROR, IFNA, AND, OR, XOR,
// NOT, TRUE and FALSE. They evaluate their arguments themselves, in their own
// order, and work element by element on an array-valued condition or value.
#include <algorithm>
#include <optional>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/functions/element_shape.h"
#include "types/unicode.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

// Each function below uses this test to choose between its plain path, which evaluates only the
// arguments it needs, and its element-by-element path.
bool array_valued(const Variant& v) { return v.is_array() || v.is_vba_array(); }

// Callers take this as the n of their loops and then index the list variant_values makes of the
// same value, so the two lengths have to agree.
size_t element_count(const Variant& v) {
    if (v.is_array()) return v.as_array().values.size();
    if (v.is_vba_array()) return v.as_vba_array().elements.size();
    return 1;
}

// Element i of `list` taken against `n` positions: its only element, its
// element i when it has n, else nullptr (the whole result becomes #VALUE!).
const Variant* broadcast(const std::vector<Variant>& list, size_t n, size_t i) {
    // The one-element test comes first, so a single value serves every position. With n = 3, a
    // list of 1 repeats, a list of 3 gives its element i, and a list of 2 gives nullptr. The
    // pointer refers into `list`, so it must not outlive it.
    if (list.size() == 1) return &list[0];
    if (list.size() == n) return &list[i];
    return nullptr;
}

Variant value_error() { return Variant::error(ExcelError::Value); }

// A plain condition evaluates only the branch it picks. An array condition evaluates each given
// branch once and then picks per element. The function is reached through ref_if, which passes on
// array conditions only.
Result<Variant> func_if(const CallContext& ctx) {
    const size_t argc = ctx.argc();
    if (argc != 2 && argc != 3) return fail("IF requires 2 or 3 arguments");
    Variant cond = VD_TRY(ctx.eval(0));
    if (cond.is_error()) return cond;
    if (!array_valued(cond)) {
        cond = logical_value(cond);
        if (cond.is_error()) return cond;
        if (cond.as_bool()) return ctx.eval(1);
        // A two-argument IF whose condition is false answers FALSE.
        return argc == 3 ? ctx.eval(2) : Result<Variant>(Variant(false));
    }
    // The count and the shape are read before the next line moves the condition away.
    const size_t n = element_count(cond);
    const Shape shape = element_shape(cond, n);
    const std::vector<Variant> conds = variant_values(std::move(cond));
    const std::vector<Variant> when_true = variant_values(VD_TRY(ctx.eval(1)));
    // A missing third argument becomes a one-element list, which broadcast repeats as FALSE at
    // every false position.
    const std::vector<Variant> when_false =
        argc == 3 ? variant_values(VD_TRY(ctx.eval(2))) : std::vector<Variant>{Variant(false)};
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, n));
    for (size_t i = 0; i < n; ++i) {
        const Variant c = logical_value(conds[i]);
        // An error in the condition fills its own position only; the other positions are still
        // computed.
        if (c.is_error()) {
            out.push_back(c);
            continue;
        }
        // Only the list this element picks has its length checked. With conditions
        // {TRUE,FALSE,TRUE}, a when_true of two elements makes the whole result #VALUE!; with
        // conditions that are all false, its length never matters.
        const Variant* v = broadcast(c.as_bool() ? when_true : when_false, n, i);
        if (!v) return value_error();
        out.push_back(*v);
    }
    return shaped_array(std::move(out), shape);
}

// IF gives the reference its chosen branch names, so ROWS(IF(c,A1:A3,B1:B9))
// and SUM(IF(c,A:A,B:B)) read ranges.
Result<Operand> ref_if(const CallContext& ctx) {
    const size_t argc = ctx.argc();
    if (argc != 2 && argc != 3) return fail("IF requires 2 or 3 arguments");
    const Variant cond = VD_TRY(ctx.eval(0));
    if (cond.is_error()) return Operand{std::nullopt, cond};
    // func_if starts again from argument 0, so an array condition is asked for a second time here.
    // The result is a value, not a reference.
    if (array_valued(cond)) return Operand{std::nullopt, VD_TRY(func_if(ctx))};
    const Variant truth = logical_value(cond);
    if (truth.is_error()) return Operand{std::nullopt, truth};
    // Asking for the operand instead of evaluating the argument is what keeps a reference a
    // reference.
    if (truth.as_bool()) return ctx.operand(1);
    if (argc == 3) return ctx.operand(2);
    return Operand{std::nullopt, Variant(false)};
}

Result<Variant> func_ifs(const CallContext& ctx) {
    const size_t argc = ctx.argc();
    if (argc < 2 || argc % 2 != 0) return fail("IFS requires an even number of arguments");
    const size_t pairs = argc / 2;
    // Every condition is evaluated before any value.
    std::vector<Variant> conds;
    VD_CHECK(verdamo_types::reserve_admitted(conds, pairs));
    for (size_t p = 0; p < pairs; ++p) conds.push_back(VD_TRY(ctx.eval(2 * p)));
    std::vector<bool> is_array(pairs);
    size_t n = 0;
    for (size_t p = 0; p < pairs; ++p) {
        is_array[p] = array_valued(conds[p]);
        // n is the length of the longest array condition; plain conditions have no say in it. With
        // arrays of 3 and 2 elements n is 3, and the shorter one gives #VALUE! as soon as an
        // element has to read it.
        if (is_array[p]) n = std::max(n, element_count(conds[p]));
    }
    // With plain conditions only, the first one that is true or an error decides, and no value but
    // the chosen one is evaluated. FALSE, #N/A, TRUE gives #N/A; an error value after the first
    // true condition is not looked at.
    if (std::none_of(is_array.begin(), is_array.end(), [](bool b) { return b; })) {
        for (size_t p = 0; p < pairs; ++p) {
            const Variant truth = logical_value(conds[p]);
            if (truth.is_error()) return truth;
            if (truth.as_bool()) return ctx.eval(2 * p + 1);
        }
        // No match is a failed Result here, while the array path below puts #N/A at the unmatched
        // position.
        return fail("IFS: no condition matched");
    }
    // This starting shape is always replaced: n is the largest count among the array conditions,
    // so at least one of them has exactly n elements. The first such condition gives the result
    // its shape.
    Shape shape{1, n};
    for (size_t p = 0; p < pairs; ++p) {
        if (is_array[p] && element_count(conds[p]) == n) {
            shape = element_shape(conds[p], n);
            break;
        }
    }
    std::vector<std::vector<Variant>> values(pairs), cond_lists(pairs);
    // Every value is evaluated once, even one that no element ends up choosing.
    for (size_t p = 0; p < pairs; ++p) values[p] = variant_values(VD_TRY(ctx.eval(2 * p + 1)));
    // Array conditions are moved out only now, because the shape search above still reads them.
    // Plain ones stay in conds, where the loop below reads them for every element.
    for (size_t p = 0; p < pairs; ++p)
        if (is_array[p]) cond_lists[p] = variant_values(std::move(conds[p]));
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, n));
    for (size_t i = 0; i < n; ++i) {
        const Variant* result = nullptr;
        std::optional<Variant> error;
        for (size_t p = 0; p < pairs && !result; ++p) {
            const Variant* c = is_array[p] ? broadcast(cond_lists[p], n, i) : &conds[p];
            if (!c) return value_error();
            Variant truth = logical_value(*c);
            // Unlike in the plain path, an error does not end the search: a later true condition
            // still wins. If none is true, the last error met is kept, since each one overwrites
            // the one before.
            if (truth.is_error()) {
                error = std::move(truth);
            } else if (truth.as_bool()) {
                result = broadcast(values[p], n, i);
                if (!result) return value_error();
            }
        }
        out.push_back(result ? *result : error ? *error : Variant::error(ExcelError::NA));
    }
    return shaped_array(std::move(out), shape);
}

Result<Variant> func_switch(const CallContext& ctx) {
    const size_t argc = ctx.argc();
    if (argc < 3) return fail("SWITCH requires at least 3 arguments");
    // Case p is argument 1 + 2p and its result 2 + 2p; an even argc leaves one last argument over
    // as the default. Six arguments make (6 - 1) / 2 = 2 pairs and a default, five make 2 pairs
    // and none.
    const size_t pairs = (argc - 1) / 2;
    const bool has_default = argc % 2 == 0;
    Variant expr = VD_TRY(ctx.eval(0));
    if (expr.is_error()) return expr;
    if (!array_valued(expr)) {
        // Cases are evaluated one at a time, so nothing after the first match is evaluated except
        // its result.
        for (size_t p = 0; p < pairs; ++p) {
            const Variant c = VD_TRY(ctx.eval(1 + 2 * p));
            if (formula_equal(expr, c)) return ctx.eval(2 + 2 * p);
        }
        if (has_default) return ctx.eval(argc - 1);
        return fail("SWITCH: no match found");
    }
    const size_t n = element_count(expr);
    const Shape shape = element_shape(expr, n);
    const std::vector<Variant> items = variant_values(std::move(expr));
    // A case, result or default list of the wrong length spoils the whole result.
    auto fits = [n](const std::vector<Variant>& list) { return list.size() == 1 || list.size() == n; };
    // An empty entry means the position is still undecided. Once filled it is never compared
    // again, so the earliest matching pair wins.
    std::vector<std::optional<Variant>> out(n);
    std::vector<bool> matched(n);
    for (size_t p = 0; p < pairs; ++p) {
        const std::vector<Variant> cases = variant_values(VD_TRY(ctx.eval(1 + 2 * p)));
        if (!fits(cases)) return value_error();
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            // Cleared before either `continue` below; otherwise a match left from an earlier pair
            // would let this pair's result overwrite a settled position.
            matched[i] = false;
            if (out[i]) continue;
            // There is at least one pair, so the first pass settles every error element with its
            // own error, before any default is considered.
            if (items[i].is_error()) {
                out[i] = items[i];
                continue;
            }
            const Variant& c = *broadcast(cases, n, i);
            if (formula_equal(items[i], c)) matched[i] = any = true;
        }
        // A result that no element needs is neither evaluated nor checked for its length.
        if (!any) continue;
        const std::vector<Variant> results = variant_values(VD_TRY(ctx.eval(2 + 2 * p)));
        if (!fits(results)) return value_error();
        for (size_t i = 0; i < n; ++i)
            if (matched[i]) out[i] = *broadcast(results, n, i);
    }
    // The default is evaluated only if some position is still undecided. Without one, a
    // one-element #N/A list fills the gaps.
    if (std::any_of(out.begin(), out.end(), [](const auto& v) { return !v.has_value(); })) {
        std::vector<Variant> fallback{Variant::error(ExcelError::NA)};
        if (has_default) fallback = variant_values(VD_TRY(ctx.eval(argc - 1)));
        if (!fits(fallback)) return value_error();
        for (size_t i = 0; i < n; ++i)
            if (!out[i]) out[i] = *broadcast(fallback, n, i);
    }
    std::vector<Variant> values;
    VD_CHECK(verdamo_types::reserve_admitted(values, n));
    // Every entry holds a value by now, as the fallback filled those the pairs left empty, so
    // dereferencing is valid.
    for (auto& v : out) values.push_back(std::move(*v));
    return shaped_array(std::move(values), shape);
}

// IFERROR (every error value) and IFNA (#N/A only). A limit is no error
// value: it aborts the formula.
Result<Variant> if_error(const CallContext& ctx, bool na_only) {
    if (ctx.argc() != 2) return fail(na_only ? "IFNA requires 2 arguments" : "IFERROR requires 2 arguments");
    Variant v = VD_TRY(ctx.eval(0));
    auto caught = [na_only](const Variant& x) {
        return x.is_error() && (!na_only || x.as_error() == ExcelError::NA);
    };
    // For a single value the fallback is evaluated only when it is needed. An error IFNA does not
    // catch passes through unchanged on the next line.
    if (caught(v)) return ctx.eval(1);
    if (!array_valued(v)) return v;
    const size_t n = element_count(v);
    const Shape shape = element_shape(v, n);
    std::vector<Variant> items = variant_values(std::move(v));
    // For an array the fallback is evaluated, and its length checked, even when no element holds a
    // caught error.
    const std::vector<Variant> fallback = variant_values(VD_TRY(ctx.eval(1)));
    if (fallback.size() != 1 && fallback.size() != n) return value_error();
    for (size_t i = 0; i < n; ++i)
        if (caught(items[i])) items[i] = *broadcast(fallback, n, i);
    return shaped_array(std::move(items), shape);
}

Result<Variant> func_iferror(const CallContext& ctx) { return if_error(ctx, false); }
Result<Variant> func_ifna(const CallContext& ctx) { return if_error(ctx, true); }

enum class Combine { And, Or, Xor };

// Evaluates every argument (no short circuit); the first error value wins
// over every truth value. A value given on its own counts as logical_value
// reads it, except the empty text, which is skipped as an empty cell is
// (OR("",TRUE) is TRUE, AND("1",1) #VALUE!). A reference (a single cell
// included) or an array contributes only its Boolean and number elements
// (text and empty cells are skipped), and when the arguments leave nothing
// counted at all but something was skipped or read, the result is #VALUE!.
Result<Variant> combine(const CallContext& ctx, Combine how) {
    // `count` is how many truth values were taken and `trues` how many of them were true; these
    // two totals are all the final switch needs.
    uint64_t count = 0, trues = 0;
    bool from_ranges = false;
    std::optional<Variant> error;
    // `k` alike values (a tail's, counted at once).
    auto take = [&](const Variant& x, uint64_t k) {
        if (x.is_error()) {
            // Only the first error is kept, but the remaining arguments are still evaluated.
            if (!error) error = x;
            return;
        }
        count += k;
        if (x.as_bool()) trues += k;
    };
    auto take_element = [&](const Variant& x, uint64_t k) {
        if (x.is_error() || x.is_bool() || is_number(x)) take(logical_value(x), k);
        return true;
    };
    for (size_t i = 0; i < ctx.argc(); ++i) {
        if (reads_cells(ctx.arg(i))) {
            from_ranges = true;
            for (const Variant& e : VD_TRY(collect_values(ctx.arg(i), ctx.cells, Blanks::Skipped))) take_element(e, 1);
            continue;
        }
        Variant v;
        {
            // The scope is closed right after the evaluation, so only this argument may come back
            // with a tail.
            const TailsScope tails(true);
            v = VD_TRY(ctx.eval(i));
        }
        // Tested before array_valued, so that a run of alike elements is counted in one step with
        // its length as k.
        if (has_tail(v)) {
            from_ranges = true;
            each_run(v.as_array(), take_element);
        } else if (array_valued(v)) {
            from_ranges = true;
            for (const Variant& e : variant_values(v)) take_element(e, 1);
        } else if (ctx.arg(i).get_if<ast::CellRef>()) {
            from_ranges = true;  // one cell is a reference like any range
            take_element(v, 1);
        } else if (v.is_str() && v.as_str().empty()) {
            from_ranges = true;  // skipped, as a blank cell is
        } else {
            take(logical_value(v), 1);
        }
    }
    if (error) return std::move(*error);
    // An argument list that yields only skipped text and blanks ends here: a lone cell holding
    // text leaves count at 0 with from_ranges set.
    if (from_ranges && count == 0) return value_error();
    switch (how) {
    case Combine::And: return Variant(trues == count);
    case Combine::Or: return Variant(trues > 0);
    // True for an odd number of true values: three give 3 % 2 = 1, so TRUE, and two give FALSE.
    case Combine::Xor: return Variant(trues % 2 == 1);
    }
    return Variant(false);
}

Result<Variant> func_and(const CallContext& ctx) { return combine(ctx, Combine::And); }
Result<Variant> func_or(const CallContext& ctx) { return combine(ctx, Combine::Or); }

Result<Variant> func_xor(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("XOR requires at least 1 argument");
    return combine(ctx, Combine::Xor);
}

// The negation of logical_value, element by element over an array.
Result<Variant> func_not(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("NOT requires 1 argument");
    Variant v = VD_TRY(ctx.eval(0));
    // An error is handed back as it is, so in an array it stays at its own position while the
    // others are negated.
    auto negated = [](const Variant& x) {
        Variant t = logical_value(x);
        return t.is_error() ? t : Variant(!t.as_bool());
    };
    if (!array_valued(v)) return negated(v);
    const size_t n = element_count(v);
    const Shape shape = element_shape(v, n);
    std::vector<Variant> items = variant_values(std::move(v));
    for (auto& e : items) e = negated(e);
    return shaped_array(std::move(items), shape);
}

// One implementation serves both constants: the registry's selector carries the value to return,
// and the call's name goes into the message.
Result<Variant> func_boolean_constant(const CallContext& ctx) {
    if (ctx.argc() != 0) return failf("{} takes no arguments", ctx.name);
    return Variant(ctx.sel.flag);
}

}  // namespace

void register_logical_functions(Registry& r) {
    // IF is registered with its operand-returning form, so that a chosen branch can remain a
    // reference; the others return plain values.
    r.add(Op::If, ref_if);
    r.add(Op::Ifs, func_ifs);
    r.add(Op::Switch, func_switch);
    r.add(Op::Iferror, func_iferror);
    r.add(Op::Ifna, func_ifna);
    r.add(Op::And, func_and);
    r.add(Op::Or, func_or);
    r.add(Op::Xor, func_xor);
    r.add(Op::Not, func_not);
    r.add(Op::BooleanConstant, func_boolean_constant);
}

}  // namespace formula::eval
