#pragma once
// Argument reading shared by the distribution functions: numbers through
// to_float, cumulative flags by their truth value (an error value counts as
// FALSE there), all read left to right before any domain check.
#include "formula/eval/dispatch.h"

namespace formula::eval {

inline Result<bool> flag_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.eval(i));
    return is_truthy(v);
}

}  // namespace formula::eval
