// The worksheet function the dispatcher answers itself: T.
#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/tail.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

Result<Variant> func_t(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("T requires 1 argument");
    Variant v = VD_TRY(ctx.eval(0));
    // Text and error values pass through; anything else is the empty text.
    if (v.is_str() || v.is_error()) return v;
    return Variant(std::string());
}

}  // namespace

void register_core_functions(Registry& r) {
    r.add(Op::T, func_t);
}

}  // namespace formula::eval
