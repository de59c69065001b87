// The worksheet functions the dispatcher answers itself: T and COUNTA.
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

// Blank cells are passed over, and a tail's alike elements counted at once.
Result<Variant> func_counta(const CallContext& ctx) {
    const TailsScope tails(true);
    const std::vector<Variant> values = VD_TRY(collect_all(ctx.args, ctx.cells, Blanks::Skipped));
    int64_t n = 0;
    for (const auto& v : values) n += int64_t(count_elements(v, [](const Variant& e) { return !e.is_empty(); }));
    return Variant(n);
}

}  // namespace

void register_core_functions(Registry& r) {
    r.add(Op::T, func_t);
    r.add(Op::Counta, func_counta);
}

}  // namespace formula::eval
