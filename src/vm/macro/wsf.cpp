// The WorksheetFunction bridge: the 19 worksheet functions macros reach as
// WorksheetFunction.X or Application.X, computed on the interpreter's own
// values. The criteria matcher of SUMIF and COUNTIF, wildcard matching and
// the XLOOKUP binary search are borrowed from the formula engine.
#include <cmath>
#include <limits>

#include "vba/builtins.h"
#include "formula/functions/criteria.h"
#include "formula/functions/lookup.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vm/macro/builtins.h"
#include "vm/macro/interp.h"

namespace vm {

namespace vt = verdamo_types;
using interp::fail;
using interp::failf;

std::span<const Variant> spread_one(const Variant& v) {
    if (v.is_array()) return v.as_array().values;
    if (v.is_vba_array()) return v.as_vba_array().elements;
    return {&v, 1};
}

std::optional<double> wsf_number(const Variant& v) {
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    if (v.is_integer()) return static_cast<double>(v.as_int());
    if (v.is_float()) return v.as_float();
    // Texts skip the failure message the conversion would build.
    if (v.is_str()) return vt::parse_number(v.as_str());
    auto d = to_f64(v);
    if (!d.ok()) return std::nullopt;
    return *d;
}

namespace {

// A Boolean as 1 or 0, anything else by the number conversion, whose
// failure ends the call.
Result<double> single_number(const Variant& v) {
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    return to_f64(v);
}

using Args = BuiltinArgs;

Result<Variant> wsf_sum(Vm&, Args& args) {
    double s = -0.0;
    flat_nums(args, 0, [&](double d) { s += d; });
    return number_result(s);
}

Result<Variant> extreme(Args& args, bool max, const char* message) {
    std::optional<double> best;
    flat_nums(args, 0, [&](double d) { best = !best ? d : max ? std::fmax(*best, d) : std::fmin(*best, d); });
    if (!best) return fail(message);
    return number_result(*best);
}

Result<Variant> wsf_max(Vm&, Args& args) { return extreme(args, true, "WorksheetFunction.Max: no values"); }
Result<Variant> wsf_min(Vm&, Args& args) { return extreme(args, false, "WorksheetFunction.Min: no values"); }

Result<Variant> wsf_average(Vm&, Args& args) {
    double s = -0.0;
    uint64_t n = 0;
    flat_nums(args, 0, [&](double d) {
        s += d;
        ++n;
    });
    if (n == 0) return fail("WorksheetFunction.Average: no values");
    return number_result(s / static_cast<double>(n));
}

template <typename Pred>
Result<Variant> count_where(const Args& args, Pred pred) {
    int64_t n = 0;
    flat_all(args, 0, [&](const Variant& v) { n += pred(v) ? 1 : 0; });
    return Variant(n);
}

Result<Variant> wsf_count(Vm&, Args& args) {
    return count_where(args, [](const Variant& v) { return v.is_integer() || v.is_float(); });
}
Result<Variant> wsf_counta(Vm&, Args& args) {
    return count_where(args, [](const Variant& v) { return !v.is_empty(); });
}
Result<Variant> wsf_countblank(Vm&, Args& args) {
    return count_where(args, [](const Variant& v) { return v.is_empty(); });
}

Result<Variant> wsf_abs(Vm&, Args& args) { return number_result(std::fabs(VD_TRY(single_number(args[0])))); }
Result<Variant> wsf_sqrt(Vm&, Args& args) { return Variant(std::sqrt(VD_TRY(single_number(args[0])))); }

Result<Variant> wsf_log(Vm&, Args& args) {
    const double x = VD_TRY(single_number(args[0]));
    if (args.size() < 2) return Variant(std::log(x));
    const double base = VD_TRY(single_number(args[1]));
    return Variant(std::log(x) / std::log(base));
}

Result<Variant> wsf_power(Vm&, Args& args) {
    const double base = VD_TRY(single_number(args[0]));
    const double exponent = VD_TRY(single_number(args[1]));
    return number_result(std::pow(base, exponent));
}

// Halves away from zero; negative digits round to tens, hundreds...
Result<Variant> wsf_round(Vm&, Args& args) {
    const double x = VD_TRY(single_number(args[0]));
    int32_t digits = 0;
    if (args.size() >= 2) digits = vt::sat_f64_to_i32(VD_TRY(single_number(args[1])));
    const double p = vt::pow10_int(digits);
    const double scaled = x * p;
    // Beyond a double's reach the scaling would give inf / inf or 0 / 0.
    if (std::isfinite(x) && !std::isfinite(scaled)) return number_result(x);
    if (std::isfinite(x) && p == 0) return Variant(int64_t{0});
    return number_result(std::round(scaled) / p);
}

// SumIf and CountIf select as the worksheet's SUMIF and COUNTIF do (one
// criteria matcher: wildcards, "<>", ">=5", numbers written as text,
// Booleans); SumIf adds the numbers and dates it selects, never texts or
// Booleans, and an error value it selects is its result.
Result<Variant> wsf_sumif(Vm&, Args& args) {
    const std::span<const Variant> keys = spread_one(args[0]);
    const std::span<const Variant> values = args.size() >= 3 ? spread_one(args[2]) : keys;
    const formula::eval::ParsedCriteria c = formula::eval::parse_criteria(args[1]);
    double s = -0.0;
    const size_t n = std::min(keys.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        if (!formula::eval::matches_parsed(keys[i], c)) continue;
        const Variant& v = values[i];
        if (v.is_error()) return v;
        if (v.is_integer() || v.is_float() || v.is_date()) s += VD_TRY(to_f64(v));
    }
    return number_result(s);
}

Result<Variant> wsf_countif(Vm&, Args& args) {
    const formula::eval::ParsedCriteria c = formula::eval::parse_criteria(args[1]);
    int64_t n = 0;
    for (const Variant& v : spread_one(args[0])) n += formula::eval::matches_parsed(v, c) ? 1 : 0;
    return Variant(n);
}

Result<Variant> wsf_match(Vm&, Args& args) {
    const std::span<const Variant> data = spread_one(args[1]);
    for (size_t i = 0; i < data.size(); ++i)
        if (loose_eq(data[i], args[0])) return Variant(static_cast<int64_t>(i) + 1);
    return Variant(vt::ExcelError::NA);
}

Result<Variant> wsf_index(Vm&, Args& args) {
    const std::span<const Variant> data = spread_one(args[0]);
    const uint64_t n = vt::sat_f64_to_u64(VD_TRY(single_number(args[1])));
    const uint64_t pos = n == 0 ? 0 : n - 1;
    if (pos >= data.size()) return Variant(vt::ExcelError::Ref);
    return data[pos];
}

// The search of XMatch and XLookup over `data`: modes from the arguments at
// `mode_at` and `mode_at + 1`, a 0-based position or none.
Result<std::optional<size_t>> x_search(Vm& vm, std::string_view fn, std::span<const Variant> data,
                                       const Variant& wanted, const Args& args, size_t mode_at) {
    const double match = args.size() > mode_at ? VD_TRY(single_number(args[mode_at])) : 0.0;
    const double search = args.size() > mode_at + 1 ? VD_TRY(single_number(args[mode_at + 1])) : 1.0;
    if ((match != 0 && match != 2) || (search != 1 && search != -1 && search != 2 && search != -2)) {
        return failf("WorksheetFunction.{} supports exact/wildcard match and search_mode 1/-1/2/-2", fn);
    }
    const bool wildcard = match == 2;
    if (search == 2 || search == -2) {
        if (wildcard) return failf("WorksheetFunction.{} wildcard match is incompatible with binary search", fn);
        return formula::eval::xlookup_binary_index(data, wanted, search == 2, 0);
    }
    const bool reverse = search == -1;
    const std::string pattern = wildcard ? vba_to_str(wanted) : std::string();
    // A long wildcard match answers to the run's deadline.
    const formula::eval::WildcardCheck deadline = [&vm] { return interp::probe_deadline_now(vm); };
    for (size_t k = 0; k < data.size(); ++k) {
        const size_t i = reverse ? data.size() - 1 - k : k;
        bool hit = false;
        if (!wildcard) {
            hit = loose_eq(data[i], wanted);
        } else if (data[i].is_str()) {
            hit = VD_TRY(formula::eval::wildcard_match(data[i].as_str(), pattern, deadline));
        } else {
            hit = VD_TRY(formula::eval::wildcard_match(vba_to_str(data[i]), pattern, deadline));
        }
        if (hit) return std::optional<size_t>(i);
    }
    return std::optional<size_t>();
}

Result<Variant> wsf_xmatch(Vm& vm, Args& args) {
    if (args.size() > 4) return fail("WorksheetFunction.XMatch requires 2 to 4 arguments");
    const auto pos = VD_TRY(x_search(vm, "XMatch", spread_one(args[1]), args[0], args, 2));
    if (!pos) return Variant(vt::ExcelError::NA);
    return Variant(static_cast<int64_t>(*pos) + 1);
}

Result<Variant> wsf_xlookup(Vm& vm, Args& args) {
    if (args.size() > 6) return fail("WorksheetFunction.XLookup requires 3 to 6 arguments");
    const std::span<const Variant> keys = spread_one(args[1]);
    const std::span<const Variant> results = spread_one(args[2]);
    if (keys.size() != results.size()) return fail("WorksheetFunction.XLookup lookup and return arrays differ in size");
    const auto pos = VD_TRY(x_search(vm, "XLookup", keys, args[0], args, 4));
    if (pos) return results[*pos];
    if (args.size() >= 4) return args.take(3);
    return Variant(vt::ExcelError::NA);
}

Result<Variant> wsf_textjoin(Vm& vm, Args& args) {
    const std::string delim = vba_to_str(args[0]);
    const bool ignore_empty = is_truthy(args[1]);
    // Measured first, built after the string budget allows it.
    uint64_t total = 0, parts = 0;
    flat_all(args, 2, [&](const Variant& v) {
        const size_t n = v.is_str() ? v.as_str().size() : vba_to_str(v).size();
        if (ignore_empty && n == 0) return;
        total += n;
        ++parts;
    });
    if (parts > 1) total += (parts - 1) * uint64_t(delim.size());
    VD_CHECK(check_result_bytes(vm, total));
    std::string out;
    out.reserve(total);
    bool first = true;
    flat_all(args, 2, [&](const Variant& v) {
        const std::string scratch = v.is_str() ? std::string() : vba_to_str(v);
        const std::string& text = v.is_str() ? v.as_str() : scratch;
        if (ignore_empty && text.empty()) return;
        if (!first) out += delim;
        first = false;
        out += text;
    });
    return Variant(std::move(out));
}

struct WsfImpl {
    const char* name;
    BuiltinFn fn;
    const char* shown;  // as VBA's messages spell it
};

const WsfImpl WSF_IMPLS[] = {
    {"sum", wsf_sum, "Sum"},
    {"max", wsf_max, "Max"},
    {"min", wsf_min, "Min"},
    {"average", wsf_average, "Average"},
    {"count", wsf_count, "Count"},
    {"counta", wsf_counta, "CountA"},
    {"countblank", wsf_countblank, "CountBlank"},
    {"abs", wsf_abs, "Abs"},
    {"sqrt", wsf_sqrt, "Sqrt"},
    {"log", wsf_log, "Log"},
    {"power", wsf_power, "Power"},
    {"round", wsf_round, "Round"},
    {"sumif", wsf_sumif, "SumIf"},
    {"countif", wsf_countif, "CountIf"},
    {"match", wsf_match, "Match"},
    {"index", wsf_index, "Index"},
    {"xmatch", wsf_xmatch, "XMatch"},
    {"xlookup", wsf_xlookup, "XLookup"},
    {"textjoin", wsf_textjoin, "TextJoin"},
};

}  // namespace

Result<Variant> eval_wsf(Vm& vm, std::string_view name, BuiltinArgs& args) {
    for (const WsfImpl& impl : WSF_IMPLS) {
        if (name != impl.name) continue;
        const BuiltinDecl* decl = find_wsf_builtin(name);
        if (!decl) break;
        if (args.size() < decl->min_args) return fail(decl->message);
        Variant result = VD_TRY(impl.fn(vm, args));
        // The worksheet's #NUM! (a root of -1, a sum past a double's range):
        // VBA raises error 1004 for it, and no cell ever holds NaN or inf.
        if (result.is_float() && !std::isfinite(result.as_float()))
            return failf("Unable to get the {} property of the WorksheetFunction class", impl.shown);
        return result;
    }
    return failf("WorksheetFunction.{} is not implemented", name);
}

}  // namespace vm
