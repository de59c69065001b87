#pragma once
// Argument reading shared by the distribution functions: numbers through
// to_float, cumulative flags by their truth value (an error value counts as
// FALSE there), all read left to right before any domain check.
#include <cmath>

#include "formula/eval/dispatch.h"

namespace formula::eval {

inline Result<bool> flag_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    return is_truthy(v);
}

// A count (successes, trials, a sample's size): the number truncated toward
// zero, as the common application documents for every such argument. A
// negative one stays as given, for the function to refuse: POISSON.DIST(-1E-6,
// 5,TRUE) is #NUM!, not the answer for 0.
inline Result<double> count_arg(const CallContext& ctx, size_t i) {
    const double x = VD_TRY(ctx.number(i));
    return x < 0 ? x : std::trunc(x);
}

}  // namespace formula::eval
