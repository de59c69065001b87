#include "formula/eval/dispatch.h"

#include <cmath>

#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"

namespace formula::eval {

namespace {

// A failure that is an error condition becomes its error value; a limit
// stays a failure.
Result<Variant> as_error_value(Result<Variant> r) {
    if (r.ok()) return r;
    if (auto e = failure_value(r.error())) return Variant::error(*e);
    return r;
}

// A number that is not finite is #NUM! where a function returns it, so the
// enclosing formula sees an error (ISERROR(EXP(1000)) is TRUE), inside
// arrays too.
void finite_or_num(Variant& v) {
    if (v.is_float()) {
        if (!std::isfinite(v.as_float())) v = Variant::error(ExcelError::Num);
    } else if (v.is_array()) {
        for (Variant& e : v.as_array().values)
            if (e.is_float() && !std::isfinite(e.as_float())) e = Variant::error(ExcelError::Num);
    }
}

}  // namespace

Result<Variant> CallContext::eval(size_t i) const { return as_error_value(evaluate(args[i], cells)); }

Result<double> CallContext::number(size_t i) const {
    const Variant v = VD_TRY(eval(i));
    return to_float(v);
}

Registry::Registry() : impls_(static_cast<size_t>(Op::NumberOfOps), nullptr) {}

void Registry::add(Op op, FunctionImpl fn) {
    const auto i = static_cast<size_t>(op);
    if (i >= impls_.size() || op == Op::Unsupported) return;
    if (impls_[i]) duplicates_.push_back(op);
    impls_[i] = fn;
}

FunctionImpl Registry::get(Op op) const {
    const auto i = static_cast<size_t>(op);
    return i < impls_.size() ? impls_[i] : nullptr;
}

const Registry& registry() {
    // Built once, then only read: the function set is fixed for the process.
    static const Registry REGISTRY = [] {
        Registry r;
        register_core_functions(r);
        register_lambda_functions(r);
        register_logical_functions(r);
        register_info_functions(r);
        register_math_functions(r);
        register_stats_functions(r);
        register_distributions_functions(r);
        register_engineering_functions(r);
        register_lookup_functions(r);
        register_arrays_functions(r);
        register_criteria_functions(r);
        register_text_functions(r);
        register_text_periphery_functions(r);
        register_dates_functions(r);
        register_finance_functions(r);
        return r;
    }();
    return REGISTRY;
}

Result<Variant> eval_func(std::string_view name, std::span<const ast::FormulaExpr> args, const CellMap& cells) {
    const FunctionEntry* entry = find_function(name);
    if (!entry) return Variant::error(ExcelError::Name);
    if (entry->op == Op::Unsupported) return Variant::error(ExcelError::NA);
    FunctionImpl impl = registry().get(entry->op);
    // A recognised name whose family has not landed yet.
    if (!impl) return Variant::error(ExcelError::NA);
    const CallContext ctx{entry->name, args, cells, entry->sel};
    Result<Variant> r = as_error_value(impl(ctx));
    if (r.ok()) finite_or_num(r.value());
    return r;
}

}  // namespace formula::eval
