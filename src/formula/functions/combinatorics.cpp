// Counting (FACT to MULTINOMIAL), GCD and LCM, and the sums over lists
// SUMPRODUCT and SERIESSUM. Registered from register_math_functions.
//
// Counting is done in doubles, GCD and LCM in unsigned 64-bit integers. Every
// count is a whole number: a fraction is truncated toward zero (for the
// single-value parameters the dispatcher does it, parameter kind "w"). GCD,
// LCM and MULTINOMIAL, of the analysis add-in, refuse logical values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/tail.h"
#include "formula/functions/math_family.h"
#include "types/deadline.h"
#include "types/number.h"

namespace formula::eval {

using verdamo_types::fail;

namespace {

constexpr double TWO_POW_63 = 9223372036854775808.0;

Variant num_error() { return Variant::error(ExcelError::Num); }

int64_t truncated(double x) { return verdamo_types::sat_f64_to_i64(std::trunc(x)); }

// A count argument of PERMUTATIONA: finite, whole and not negative (minus
// zero passes).
bool valid_count(double x) { return std::isfinite(x) && x == std::trunc(x) && x >= 0; }

// A count argument of FACTDOUBLE, COMBINA and MULTINOMIAL: finite and not
// negative (-0.5 is refused, not truncated to 0), then truncated.
std::optional<double> count_argument(double x) {
    if (!std::isfinite(x) || x < 0) return std::nullopt;
    return std::trunc(x);
}

// Halves away from zero; an Integer when it fits.
Variant rounded_whole(double r) { return as_integer_if_whole(std::round(r)); }

// 1 * 2 * ... * k, k at most 170.
double factorial(int64_t k) {
    double r = 1;
    for (int64_t i = 2; i <= k; ++i) r *= double(i);
    return r;
}

// r * (t - i + 1) / i for i = 1..j. Once the product is +∞ it stays so (every
// later factor is positive), so the loop ends there: a count near 2^63 would
// otherwise run for centuries.
double counting_product(uint64_t t, uint64_t j) {
    double r = 1;
    for (uint64_t i = 1; i <= j && r != std::numeric_limits<double>::infinity(); ++i)
        r = r * double(t - i + 1) / double(i);
    return r;
}

Result<Variant> func_fact(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FACT requires 1 argument");
    const int64_t k = truncated(VD_TRY(ctx.number(0)));
    if (k < 0 || k > 170) return num_error();
    return as_integer_if_whole(factorial(k));
}

Result<Variant> func_factdouble(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("FACTDOUBLE requires 1 argument");
    const auto x = count_argument(VD_TRY(ctx.number(0)));
    // 301!! is past the double range.
    if (!x || *x > 300) return num_error();
    double r = 1;
    for (auto f = int64_t(*x); f >= 2; f -= 2) r *= double(f);
    if (!std::isfinite(r)) return num_error();
    return as_integer_if_whole(r);
}

// n and k truncated; #NUM! unless 0 <= k <= n.
struct Choose {
    int64_t n = 0, k = 0;
};
Result<std::optional<Choose>> choose_args(const CallContext& ctx, const char* message) {
    if (ctx.argc() != 2) return fail(message);
    const int64_t n = truncated(VD_TRY(ctx.number(0)));
    const int64_t k = truncated(VD_TRY(ctx.number(1)));
    if (k > n || n < 0 || k < 0) return std::optional<Choose>();
    return std::optional<Choose>(Choose{n, k});
}

Result<Variant> func_combin(const CallContext& ctx) {
    const auto c = VD_TRY(choose_args(ctx, "COMBIN requires 2 arguments"));
    if (!c) return num_error();
    // Always k steps (never switched to n - k): the rounding follows from it.
    double r = counting_product(uint64_t(c->n), uint64_t(c->k));
    if (c->k >= 1) r = std::round(r);
    return as_integer_if_whole(r);
}

Result<Variant> func_permut(const CallContext& ctx) {
    const auto c = VD_TRY(choose_args(ctx, "PERMUT requires 2 arguments"));
    if (!c) return num_error();
    // (n-k+1) * ... * n; ends at +∞ as counting_product does.
    double r = 1;
    for (int64_t i = 0; i < c->k && r != std::numeric_limits<double>::infinity(); ++i)
        r *= double(c->n - c->k + 1 + i);
    return as_integer_if_whole(r);
}

Result<Variant> func_combina(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("COMBINA requires 2 arguments");
    const auto nd = count_argument(VD_TRY(ctx.number(0)));
    const auto kd = count_argument(VD_TRY(ctx.number(1)));
    if (!nd || !kd) return num_error();
    // With repetition the number chosen may exceed the number: COMBINA(3,10)
    // is 66, C(12,10). Nothing to choose from is one way to choose nothing,
    // and no way (#NUM!) to choose something.
    const uint64_t n = verdamo_types::sat_f64_to_u64(*nd), k = verdamo_types::sat_f64_to_u64(*kd);
    if (n == 0) return k == 0 ? Variant(int64_t{1}) : num_error();
    const uint64_t sum = n > std::numeric_limits<uint64_t>::max() - k ? std::numeric_limits<uint64_t>::max() : n + k;
    const uint64_t t = sum - 1;
    if (t >= (uint64_t(1) << 63)) return num_error();
    const uint64_t j = std::min(k, k > t ? 0 : t - k);
    const double r = counting_product(t, j);
    if (!std::isfinite(r)) return num_error();
    return rounded_whole(r);
}

Result<Variant> func_permutationa(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("PERMUTATIONA requires 2 arguments");
    const double n = VD_TRY(ctx.number(0));
    const double k = VD_TRY(ctx.number(1));
    if (!valid_count(n) || !valid_count(k) || n > 1'000'000 || k > 1024) return num_error();
    const double r = std::pow(n, k);
    if (!std::isfinite(r)) return num_error();
    return as_integer_if_whole(r);
}

Result<Variant> func_multinomial(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("MULTINOMIAL requires at least 1 argument");
    // A blank counts 0, which changes nothing.
    const std::vector<Variant> values = VD_TRY(collect_all(ctx.args, ctx.cells, Blanks::Skipped));
    double total = 0, denominator = 1;
    for (const Variant& v : values) {
        const auto a = count_argument(VD_TRY(add_in_number(v)));
        if (!a) return num_error();
        total += *a;
        if (total > 170) return num_error();
        denominator *= factorial(int64_t(*a));
    }
    const double g = factorial(int64_t(total)) / denominator;
    if (!std::isfinite(g)) return num_error();
    return rounded_whole(g);
}

// Beyond 2^53 a double no longer holds every whole number: such an argument,
// and such a least common multiple, are #NUM!.
constexpr uint64_t DIVISOR_LIMIT = uint64_t(1) << 53;

// One value as a whole number below 2^53, or the error it stands for: #NUM!
// for a negative one (a fraction too: -0.5 is not truncated to 0) or one too
// large, #VALUE! for a text or a logical value; a blank is 0.
Result<std::optional<uint64_t>> divisor_operand(const Variant& v) {
    const double x = VD_TRY(add_in_number(v));
    if (!(x >= 0 && x < double(DIVISOR_LIMIT))) return std::optional<uint64_t>();
    return std::optional<uint64_t>(uint64_t(std::trunc(x)));
}

// GCD's and LCM's values, argument by argument and each in order, given to
// `take` until one decides the answer: an argument written empty is #N/A; a
// single cell referenced on its own is passed over when blank, a blank cell
// of a range is 0 (the blanks of a range past the sheet's used part as one
// 0, which is all either function can tell of them); no value left at all
// is #VALUE!.
template <typename Take>
Result<std::optional<Variant>> each_divisor(const CallContext& ctx, Take&& take) {
    bool any = false;
    for (size_t i = 0; i < ctx.argc(); ++i) {
        if (ctx.omitted(i)) return std::optional<Variant>(Variant::error(ExcelError::NA));
        Operand op = VD_TRY(ctx.operand(i));
        std::vector<Variant> values;
        if (op.is_ref()) {
            if (op.ref->single_area() && op.ref->areas.front().single()) {
                const Area& a = op.ref->areas.front();
                const Variant* v = area_cell(a, a.top, a.left);
                if (!v || v->is_empty()) continue;
            }
            values = VD_TRY(reference_values(*op.ref, Blanks::Skipped));
            uint64_t extent = 0;
            for (const Area& a : op.ref->areas) extent += a.rows() * a.cols();
            if (!op.ref->error && values.size() < extent) values.emplace_back();
        } else {
            values = variant_values(std::move(op.value));
        }
        for (const Variant& v : values) {
            any = true;
            const auto k = VD_TRY(divisor_operand(v));
            if (!k) return std::optional<Variant>(num_error());
            if (auto answer = take(*k)) return answer;
        }
    }
    if (!any) return std::optional<Variant>(Variant::error(ExcelError::Value));
    return std::optional<Variant>();
}

Result<Variant> func_gcd(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("GCD requires at least 1 argument");
    uint64_t g = 0;
    const auto answer = VD_TRY(each_divisor(ctx, [&](uint64_t k) {
        g = std::gcd(g, k);
        return std::optional<Variant>();
    }));
    return answer ? *answer : Variant(int64_t(g));
}

Result<Variant> func_lcm(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("LCM requires at least 1 argument");
    uint64_t l = 1;
    const auto answer = VD_TRY(each_divisor(ctx, [&](uint64_t k) -> std::optional<Variant> {
        if (k == 0) {
            // A second zero ends the scan: nothing after it is read.
            if (l == 0) return Variant(int64_t(0));
            l = 0;
            return std::nullopt;
        }
        // Both below 2^53, so the product fits in 128 bits.
        const unsigned __int128 product = (unsigned __int128)(l / std::gcd(l, k)) * k;
        if (product >= DIVISOR_LIMIT) return num_error();
        l = uint64_t(product);
        return std::nullopt;
    }));
    return answer ? *answer : Variant(int64_t(l));
}

// The number of one SUMPRODUCT element: numbers and dates count; every entry
// that is no number (text, numeric text too, Booleans, Empty, arrays) counts
// 0, which is why workbooks write --(A1:A9=3). Error values are handled before.
double product_factor(const Variant& v) {
    if (const auto d = as_f64(v)) return *d;
    return 0.0;
}

// Arguments of one shape (a single value is 1 x 1), else #VALUE!; the first
// error value, arguments in order, is the result.
// Arrays with tails (=SUMPRODUCT((A:A="x")*B:B)): the products of the rows
// kept one by one, then those of the tail's row once, times its length.
Result<Variant> sumproduct_with_tails(const std::vector<Variant>& arrays) {
    const verdamo_types::Array& first = arrays[0].as_array();
    for (const Variant& a : arrays)
        if (a.as_array().rows != first.rows || a.as_array().cols != first.cols) return Variant::error(ExcelError::Value);
    for (const Variant& a : arrays) {
        std::optional<Variant> error;
        each_run(a.as_array(), [&error](const Variant& v, uint64_t) {
            if (v.is_error()) error = v;
            return !error;
        });
        if (error) return std::move(*error);
    }
    std::vector<const Variant*> spread;
    for (const Variant& a : arrays) spread.push_back(&a);
    std::vector<Variant> owned;
    const TailPlan plan = VD_TRY(tail_plan(spread, owned));
    double sum = 0;
    VD_CHECK(walk_planned(plan, [&](uint64_t r, uint64_t c, uint64_t k) {
        double p = 1;
        for (const Variant* a : spread) {
            const Variant* e = spread_element(*a, r, c);
            p *= e ? product_factor(*e) : 0.0;
        }
        sum += p * double(k);
    }));
    return as_integer_if_whole(sum);
}

Result<Variant> func_sumproduct(const CallContext& ctx) {
    if (ctx.argc() == 0) return fail("SUMPRODUCT requires at least 1 argument");
    std::vector<Variant> arrays;
    arrays.reserve(ctx.argc());
    {
        const TailsScope tails(true);
        for (const auto& a : ctx.args) arrays.push_back(VD_TRY(collect_array(a, ctx.cells)));
    }
    if (std::any_of(arrays.begin(), arrays.end(), [](const Variant& a) { return has_tail(a); }))
        return sumproduct_with_tails(arrays);
    std::vector<ShapedValues> lists;
    lists.reserve(arrays.size());
    for (Variant& a : arrays) {
        verdamo_types::Array& x = a.as_array();
        lists.push_back(ShapedValues{std::move(x.values), Shape{x.rows, x.cols}});
    }
    for (const ShapedValues& l : lists) {
        if (l.shape != lists[0].shape || l.values.size() != lists[0].values.size())
            return Variant::error(ExcelError::Value);
    }
    for (const ShapedValues& l : lists)
        for (const Variant& v : l.values)
            if (v.is_error()) return v;
    const size_t n = lists[0].values.size();
    // One value each (single cells) is read as values, not arrays: a text
    // among them is #VALUE!, where in a longer array it would count 0.
    if (n == 1)
        for (const ShapedValues& l : lists)
            if (l.values[0].is_str()) return Variant::error(ExcelError::Value);
    double sum = 0;
    if (lists.size() == 2) {
        // The common case, without the inner loop.
        const auto& x = lists[0].values;
        const auto& y = lists[1].values;
        for (size_t i = 0; i < n; ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            sum += product_factor(x[i]) * product_factor(y[i]);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            VD_CHECK(verdamo_types::work_tick_at(i));
            double p = product_factor(lists[0].values[i]);
            for (size_t j = 1; j < lists.size(); ++j) p *= product_factor(lists[j].values[i]);
            sum += p;
        }
    }
    return as_integer_if_whole(sum);
}

Result<Variant> func_seriessum(const CallContext& ctx) {
    if (ctx.argc() != 4) return fail("SERIESSUM requires 4 arguments");
    // A logical value is no number here, typed in the call too.
    const double x = VD_TRY(add_in_number(VD_TRY(ctx.eval(0))));
    const double n = VD_TRY(add_in_number(VD_TRY(ctx.eval(1))));
    const double m = VD_TRY(add_in_number(VD_TRY(ctx.eval(2))));
    // One coefficient a cell, in place: a blank is 0, an error value the
    // answer, any other value that is no number #VALUE!.
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(3), ctx.cells));
    std::vector<double> coefficients;
    for (const Variant& v : values) {
        if (v.is_error()) return v;
        if (v.is_empty()) {
            coefficients.push_back(0);
        } else if (auto d = as_f64(v)) {
            coefficients.push_back(*d);
        } else {
            return Variant::error(ExcelError::Value);
        }
    }
    if (!std::isfinite(x) || !std::isfinite(n) || !std::isfinite(m)) return num_error();
    double sum = 0;
    for (size_t i = 0; i < coefficients.size(); ++i) {
        if (!std::isfinite(coefficients[i])) return num_error();
        const double power = n + double(i) * m;
        // 0^0 is no number, as POWER(0,0) is not.
        if (x == 0 && power == 0) return num_error();
        sum += coefficients[i] * std::pow(x, power);
    }
    if (!std::isfinite(sum)) return num_error();
    return as_integer_if_whole(sum);
}

}  // namespace

void register_combinatorics_functions(Registry& r) {
    r.add(Op::Fact, func_fact);
    r.add(Op::Factdouble, func_factdouble);
    r.add(Op::Combin, func_combin);
    r.add(Op::Combina, func_combina);
    r.add(Op::Permut, func_permut);
    r.add(Op::Permutationa, func_permutationa);
    r.add(Op::Multinomial, func_multinomial);
    r.add(Op::Gcd, func_gcd);
    r.add(Op::Lcm, func_lcm);
    r.add(Op::Sumproduct, func_sumproduct);
    r.add(Op::Seriessum, func_seriessum);
}

}  // namespace formula::eval
