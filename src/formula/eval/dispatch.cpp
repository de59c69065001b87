#include "formula/eval/dispatch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>

#include "formula/eval/collect.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/failures.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "types/deadline.h"

#include <optional>
#include <string>
#include <vector>

namespace formula::eval {

namespace {

// A failure that is an error condition becomes its error value; a limit
// stays a failure.
Result<Variant> as_error_value(Result<Variant> r) {
    if (r.ok()) return r;
    if (auto e = failure_value(r.error())) return Variant::error(*e);
    return r;
}

}  // namespace

void finite_or_num(Variant& v) {
    if (v.is_float()) {
        if (!std::isfinite(v.as_float())) v = Variant::error(ExcelError::Num);
    } else if (v.is_array()) {
        each_stored(v.as_array(), [](Variant& e) {
            if (e.is_float() && !std::isfinite(e.as_float())) e = Variant::error(ExcelError::Num);
        });
    }
}

Result<Variant> CallContext::eval(size_t i) const {
    if (preset && preset[i]) return *preset[i];
    return as_error_value(evaluate(args[i], cells));
}

Result<Operand> CallContext::operand(size_t i) const {
    if (preset && preset[i]) return Operand{std::nullopt, *preset[i]};
    return eval_operand(args[i], cells);
}

Result<double> CallContext::number(size_t i) const {
    const Variant v = VD_TRY(eval(i));
    return to_float(v);
}

Result<Variant> CallContext::value(size_t i) const {
    Variant v = VD_TRY(eval(i));
    if (v.is_error()) return verdamo_types::fail(std::string(verdamo_types::error_literal(v.as_error())));
    return v;
}

Result<Variant> CallContext::whole(size_t i) const {
    Variant v = VD_TRY(value(i));
    apply_parameter_kind('w', v, false, false);  // value() took the error already
    return v;
}

Result<bool> CallContext::flag(size_t i) const {
    Variant v = VD_TRY(value(i));
    if (auto e = apply_parameter_kind('f', v, false, false))
        return verdamo_types::fail(std::string(verdamo_types::error_literal(e->as_error())));
    return v.as_bool();
}

Registry::Registry()
    : impls_(static_cast<size_t>(Op::NumberOfOps), nullptr),
      ref_impls_(static_cast<size_t>(Op::NumberOfOps), nullptr),
      dates_(static_cast<size_t>(Op::NumberOfOps), false) {}

void Registry::add(Op op, FunctionImpl fn, Gives gives) {
    const auto i = static_cast<size_t>(op);
    if (i >= impls_.size() || op == Op::Unsupported) return;
    if (impls_[i] || ref_impls_[i]) duplicates_.push_back(op);
    impls_[i] = fn;
    dates_[i] = gives == Gives::Date;
}

void Registry::add(Op op, ReferenceImpl fn) {
    const auto i = static_cast<size_t>(op);
    if (i >= ref_impls_.size() || op == Op::Unsupported) return;
    if (impls_[i] || ref_impls_[i]) duplicates_.push_back(op);
    ref_impls_[i] = fn;
}

FunctionImpl Registry::get(Op op) const {
    const auto i = static_cast<size_t>(op);
    return i < impls_.size() ? impls_[i] : nullptr;
}

ReferenceImpl Registry::get_reference(Op op) const {
    const auto i = static_cast<size_t>(op);
    return i < ref_impls_.size() ? ref_impls_[i] : nullptr;
}

bool Registry::gives_date(Op op) const {
    const auto i = static_cast<size_t>(op);
    return i < dates_.size() && dates_[i];
}

bool function_gives_date(std::string_view upper_name) {
    const FunctionEntry* entry = find_function(upper_name);
    return entry && registry().gives_date(entry->op);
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

namespace {

// Runs one call of the function, as a reference or a value.
Result<Operand> run_call(const FunctionEntry& entry, const CallContext& ctx, bool takes_arrays) {
    std::optional<ArrayArgumentsScope> arrays;
    if (takes_arrays) arrays.emplace();
    const Registry& r = registry();
    if (ReferenceImpl ref = r.get_reference(entry.op)) {
        Result<Operand> got = ref(ctx);
        if (got.ok()) return got;
        if (auto e = failure_value(got.error())) return Operand{std::nullopt, Variant::error(*e)};
        return got;
    }
    FunctionImpl impl = r.get(entry.op);
    // A recognised name whose family has not landed yet.
    if (!impl) return Operand{std::nullopt, Variant::error(ExcelError::NA)};
    Variant v = VD_TRY(as_error_value(impl(ctx)));
    finite_or_num(v);
    return Operand{std::nullopt, std::move(v)};
}

// Calls a function. Its single-value parameters are evaluated first; when an
// array stands among them, the call maps over its elements (the branches of
// IF and its kin join in), each element's call giving one value of the
// result, which takes the spread shape.
Result<Operand> call_function(const FunctionEntry& entry, std::span<const ast::FormulaExpr> args,
                              const CellMap& cells) {
    const std::string_view kinds = parameter_kinds(entry);
    const bool takes_arrays = kinds.find('a') != std::string_view::npos;
    const size_t n = args.size();
    if (std::none_of(kinds.begin(), kinds.end(), single_value_kind) || n == 0) {
        const CallContext ctx{entry.name, args, cells, entry.sel};
        return run_call(entry, ctx, takes_arrays);
    }
    auto omitted = [&](size_t i) { return args[i].kind() == ast::FormulaExpr::Kind::Empty; };
    // The arguments of the usual calls stay on the stack: a call allocates
    // nothing for them.
    // Only the n values a call has are made (and unmade).
    constexpr size_t INLINE_ARGS = 6;
    alignas(Variant) unsigned char inline_storage[INLINE_ARGS * sizeof(Variant)];
    std::array<const Variant*, INLINE_ARGS> inline_preset{};
    std::array<char, INLINE_ARGS> inline_kinds{};
    std::vector<Variant> many_values;
    std::vector<const Variant*> many_preset;
    std::string many_kinds;
    const bool inline_args = n <= INLINE_ARGS;
    Variant* const held = inline_args ? reinterpret_cast<Variant*>(inline_storage) : nullptr;
    if (inline_args) {
        std::uninitialized_default_construct_n(held, n);
    } else {
        many_values.resize(n);
        many_preset.assign(n, nullptr);
        many_kinds.resize(n);
    }
    struct Unmake {
        Variant* v;
        size_t n;
        ~Unmake() {
            if (v) std::destroy_n(v, n);
        }
    } unmake{held, n};
    const std::span<Variant> values(inline_args ? held : many_values.data(), n);
    const std::span<const Variant*> preset(inline_args ? inline_preset.data() : many_preset.data(), n);
    char* const kind_of = inline_args ? inline_kinds.data() : many_kinds.data();
    for (size_t i = 0; i < n; ++i) kind_of[i] = parameter_kind(kinds, i);
    bool maps = false;
    {
        // The mapping below reads tails: a row (column) of a tail maps once.
        // The function itself is called once the scope is closed.
        bool tailed = false;
        for (const ast::FormulaExpr& a : args) tailed = tailed || may_keep_tail(a);
        const TailsScope tails(true, tailed);
        for (size_t i = 0; i < n; ++i) {
            if (!single_value_kind(kind_of[i]) || omitted(i)) continue;
            values[i] = VD_TRY(as_error_value(evaluate(args[i], cells)));
            preset[i] = &values[i];
            maps = maps || values[i].is_array();
        }
        for (size_t i = 0; maps && i < n; ++i) {
            if (kind_of[i] != 'b' || omitted(i)) continue;
            values[i] = VD_TRY(as_error_value(evaluate(args[i], cells)));
            preset[i] = &values[i];
        }
    }
    // The rule of each argument's kind, on the values one call receives: the
    // first error it gives, in argument order, is that call's answer.
    const bool has_rules = kinds.find_first_of("nwft") != std::string_view::npos;
    const bool add_in = has_rules && add_in_function(entry);
    auto kinds_answer = [&](std::span<Variant> given) -> std::optional<Variant> {
        for (size_t i = 0; has_rules && i < n; ++i) {
            if (!preset[i]) continue;
            const bool cell = add_in && given[i].is_bool() &&
                              (args[i].kind() == ast::FormulaExpr::Kind::CellRef || reads_cells(args[i]));
            if (auto e = apply_parameter_kind(kind_of[i], given[i], cell, add_in)) return e;
        }
        return std::nullopt;
    };
    const CallContext ctx{entry.name, args, cells, entry.sel, preset.data()};
    if (!maps) {
        if (auto e = kinds_answer(values)) return Operand{std::nullopt, std::move(*e)};
        return run_call(entry, ctx, takes_arrays);
    }

    std::vector<const Variant*> spread_over;
    for (const Variant* v : preset)
        if (v) spread_over.push_back(v);
    // Each call of RANDBETWEEN draws anew: none stands for others.
    if (entry.op == Op::Randbetween)
        for (Variant& v : values) VD_CHECK(write_out(v));
    std::vector<Variant> owned;
    const TailPlan plan = VD_TRY(tail_plan(spread_over, owned));
    // tail_plan may have written some out: the mapping reads its copies.
    for (size_t i = 0, k = 0; i < n; ++i)
        if (preset[i]) preset[i] = spread_over[k++];
    std::vector<const Variant*> whole(preset.begin(), preset.end());
    std::vector<Variant> element(n);
    // An array too short for the spread reads #N/A where it does not reach,
    // as operators read it; a branch not taken there leaves it unseen.
    const Variant na = Variant::error(ExcelError::NA);
    Variant out = VD_TRY(map_planned(plan, [&](uint64_t r, uint64_t c) -> Result<Variant> {
        // Each element is a whole call (a lookup, a search): a unit each.
        VD_CHECK(verdamo_types::work_tick());
        for (size_t i = 0; i < n; ++i) {
            if (!whole[i]) continue;
            const Variant* e = spread_element(*whole[i], r, c);
            element[i] = e ? *e : na;
            preset[i] = &element[i];
        }
        if (auto e = kinds_answer(element)) return std::move(*e);
        // What the call reads and makes (its ranges, again for each element)
        // is gone when it returns: one value is kept.
        const verdamo_types::MemoryMark made;
        Variant v = VD_TRY(operand_value(VD_TRY(run_call(entry, ctx, takes_arrays))));
        // One value per element: an array answer gives its first.
        if (v.is_array()) {
            const Variant* first = element_total(v) ? array_at(v.as_array(), 0, 0) : nullptr;
            v = first ? Variant(*first) : Variant();
        }
        return v;
    }));
    return Operand{std::nullopt, std::move(out)};
}

}  // namespace

Result<Variant> eval_func(std::string_view name, std::span<const ast::FormulaExpr> args, const CellMap& cells) {
    const FunctionEntry* entry = find_function(name);
    if (!entry) {
        // A LAMBDA name that calls itself reaches its own name here.
        const NameCalls* names = eval_env().names;
        const Registry& r = registry();
        if (names && r.lambda_call) {
            if (const ast::FormulaExpr* lambda = names->lambda(name)) {
                ast::LambdaCall call;
                call.args.assign(args.begin(), args.end());
                call.callee = std::make_unique<ast::FormulaExpr>(*lambda);
                return r.lambda_call(call, cells);
            }
        }
        return Variant::error(ExcelError::Name);
    }
    if (entry->op == Op::Unsupported) return Variant::error(ExcelError::NA);
    // Its one caller, evaluate(), writes out a tail the reader does not read.
    return operand_value(VD_TRY(call_function(*entry, args, cells)));
}

std::optional<Result<Operand>> reference_call(const ast::Call& call, const CellMap& cells) {
    const Registry& r = registry();
    const FunctionEntry* entry = call.bare ? nullptr : find_function(call.name);
    if (!entry || !r.get_reference(entry->op)) return std::nullopt;
    // A name bound by LET or LAMBDA holds a value, not a reference.
    if (r.bound_call) {
        if (auto bound = r.bound_call(call, cells)) {
            if (!*bound) return Result<Operand>(std::move(*bound).failure());
            return Result<Operand>(Operand{std::nullopt, std::move(bound->value())});
        }
    }
    return call_function(*entry, call.args, cells);
}

}  // namespace formula::eval
