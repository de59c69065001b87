// The worksheet functions the dispatcher answers itself: T and COUNTA.
#include <algorithm>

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
    for (const auto& v : values) {
        if (v.is_empty()) continue;
        if (has_tail(v)) {
            each_run(v.as_array(), [&n](const Variant& e, uint64_t k) {
                if (!e.is_empty()) n += int64_t(k);
                return true;
            });
        } else if (v.is_array() || v.is_vba_array()) {
            const auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
            n += std::count_if(items.begin(), items.end(), [](const Variant& e) { return !e.is_empty(); });
        } else {
            ++n;
        }
    }
    return Variant(n);
}

}  // namespace

void register_core_functions(Registry& r) {
    r.add(Op::T, func_t);
    r.add(Op::Counta, func_counta);
}

}  // namespace formula::eval
