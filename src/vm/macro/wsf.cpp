// The WorksheetFunction bridge: the 19 worksheet functions macros reach as
// WorksheetFunction.X or Application.X, computed on the interpreter's own
// values. The criteria matcher of SUMIF and COUNTIF, MATCH's search,
// wildcard matching and the XLOOKUP binary search are borrowed from the
// formula engine. A worksheet error a function gives is raised by
// WorksheetFunction.X and returned by Application.X.
#include <cmath>
#include <limits>

#include "vba/builtins.h"
#include "formula/functions/criteria.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/lookup.h"
#include "types/number.h"
#include "types/unicode.h"
#include "vba/effects.h"
#include "vba/refusals.h"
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

// One call of a bridge function: its arguments, and the worksheet error the
// function gives itself. Index and XLookup may also return an error value
// they find in the data; that one is their result, not their error.
struct Call {
    BuiltinArgs& args;
    std::optional<vt::ExcelError> error = {};

    const Variant& operator[](size_t i) const { return args[i]; }
    size_t size() const { return args.size(); }
    Variant fails(vt::ExcelError e) {
        error = e;
        return Variant(e);
    }
};

// A Boolean as 1 or 0, any other value by the number conversion; an error
// value is itself the error, text that is no number #VALUE!.
Result<double> single_number(Call& c, size_t i, bool& failed) {
    const Variant& v = c[i];
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    if (v.is_error()) {
        c.fails(v.as_error());
        failed = true;
        return 0.0;
    }
    auto d = to_f64(v);
    if (!d) {
        c.fails(vt::ExcelError::Value);
        failed = true;
        return 0.0;
    }
    return *d;
}

// The first error value among the spread arguments: SUM, MAX, MIN and
// AVERAGE give it.
std::optional<vt::ExcelError> first_error(const BuiltinArgs& args) {
    std::optional<vt::ExcelError> out;
    flat_all(args, 0, [&](const Variant& v) {
        if (!out && v.is_error()) out = v.as_error();
    });
    return out;
}

Result<Variant> wsf_sum(Vm&, Call& c) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    double s = -0.0;
    flat_nums(c.args, 0, [&](double d) { s += d; });
    return number_result(s);
}

// No numbers give 0, as the worksheet's MAX and MIN do.
Result<Variant> extreme(Call& c, bool max) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    std::optional<double> best;
    flat_nums(c.args, 0, [&](double d) { best = !best ? d : max ? std::fmax(*best, d) : std::fmin(*best, d); });
    return number_result(best.value_or(0.0));
}

Result<Variant> wsf_max(Vm&, Call& c) { return extreme(c, true); }
Result<Variant> wsf_min(Vm&, Call& c) { return extreme(c, false); }

Result<Variant> wsf_average(Vm&, Call& c) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    double s = -0.0;
    uint64_t n = 0;
    flat_nums(c.args, 0, [&](double d) {
        s += d;
        ++n;
    });
    if (n == 0) return c.fails(vt::ExcelError::DivZero);
    return number_result(s / static_cast<double>(n));
}

template <typename Pred>
Result<Variant> count_where(const Call& c, Pred pred) {
    int64_t n = 0;
    flat_all(c.args, 0, [&](const Variant& v) { n += pred(v) ? 1 : 0; });
    return Variant(n);
}

Result<Variant> wsf_count(Vm&, Call& c) {
    return count_where(c, [](const Variant& v) { return v.is_integer() || v.is_float(); });
}
Result<Variant> wsf_counta(Vm&, Call& c) {
    return count_where(c, [](const Variant& v) { return !v.is_empty(); });
}
Result<Variant> wsf_countblank(Vm&, Call& c) {
    return count_where(c, [](const Variant& v) { return v.is_empty(); });
}

Result<Variant> wsf_abs(Vm&, Call& c) {
    bool failed = false;
    const double x = VD_TRY(single_number(c, 0, failed));
    if (failed) return Variant();
    return number_result(std::fabs(x));
}

Result<Variant> wsf_sqrt(Vm&, Call& c) {
    bool failed = false;
    const double x = VD_TRY(single_number(c, 0, failed));
    if (failed) return Variant();
    if (x < 0) return c.fails(vt::ExcelError::Num);
    return Variant(std::sqrt(x));
}

Result<Variant> wsf_log(Vm&, Call& c) {
    bool failed = false;
    const double x = VD_TRY(single_number(c, 0, failed));
    const double base = c.size() < 2 ? std::exp(1.0) : VD_TRY(single_number(c, 1, failed));
    if (failed) return Variant();
    if (!(x > 0) || !(base > 0)) return c.fails(vt::ExcelError::Num);
    if (base == 1) return c.fails(vt::ExcelError::DivZero);
    if (c.size() < 2) return Variant(std::log(x));
    return Variant(std::log(x) / std::log(base));
}

Result<Variant> wsf_power(Vm&, Call& c) {
    bool failed = false;
    const double base = VD_TRY(single_number(c, 0, failed));
    const double exponent = VD_TRY(single_number(c, 1, failed));
    if (failed) return Variant();
    if (base == 0 && exponent < 0) return c.fails(vt::ExcelError::DivZero);
    return number_result(std::pow(base, exponent));
}

// Halves away from zero; negative digits round to tens, hundreds...
Result<Variant> wsf_round(Vm&, Call& c) {
    bool failed = false;
    const double x = VD_TRY(single_number(c, 0, failed));
    int32_t digits = 0;
    if (c.size() >= 2) digits = vt::sat_f64_to_i32(VD_TRY(single_number(c, 1, failed)));
    if (failed) return Variant();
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
Result<Variant> wsf_sumif(Vm&, Call& c) {
    const std::span<const Variant> keys = spread_one(c[0]);
    const std::span<const Variant> values = c.size() >= 3 ? spread_one(c[2]) : keys;
    const formula::eval::ParsedCriteria crit = formula::eval::parse_criteria(c[1]);
    double s = -0.0;
    const size_t n = std::min(keys.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        if (!formula::eval::matches_parsed(keys[i], crit)) continue;
        const Variant& v = values[i];
        if (v.is_error()) return c.fails(v.as_error());
        if (v.is_integer() || v.is_float() || v.is_date()) s += VD_TRY(to_f64(v));
    }
    return number_result(s);
}

Result<Variant> wsf_countif(Vm&, Call& c) {
    const formula::eval::ParsedCriteria crit = formula::eval::parse_criteria(c[1]);
    int64_t n = 0;
    for (const Variant& v : spread_one(c[0])) n += formula::eval::matches_parsed(v, crit) ? 1 : 0;
    return Variant(n);
}

// The rows and columns of an argument: a range's block, a 2-D array, a 1-D
// array as one row, a single value as one cell; row-major values.
struct Grid {
    uint64_t rows = 1, cols = 1;
    std::span<const Variant> values;
};

Grid grid_of(const Variant& v) {
    const std::span<const Variant> values = spread_one(v);
    const formula::eval::Shape s = formula::eval::element_shape(v, values.size());
    return Grid{s.rows, s.cols, values};
}

// Match(lookup, array, [match_type]): type 1 (the default) the last value
// not above lookup in ascending data, 0 the first equal one, -1 the last not
// below it in descending data. A block of several rows and columns finds
// nothing.
Result<Variant> wsf_match(Vm&, Call& c) {
    int type = 1;
    if (c.size() >= 3) {
        bool failed = false;
        const double t = VD_TRY(single_number(c, 2, failed));
        if (failed) return Variant();
        type = t > 0 ? 1 : t < 0 ? -1 : 0;
    }
    const Grid g = grid_of(c[1]);
    if (g.rows > 1 && g.cols > 1) return c.fails(vt::ExcelError::NA);
    const Variant found = formula::eval::match_in(g.values, c[0], type);
    if (found.is_error()) return c.fails(found.as_error());
    return found;
}

// Index(array, row, [column]) of a block: the value at (row, column); one
// row or column takes a lone number along itself; row 0 is the whole column
// (an array of rows by one) and column 0 the whole row (an array of its
// values), both 0 the whole block.
Result<Variant> wsf_index(Vm& vm, Call& c) {
    const Grid g = grid_of(c[0]);
    bool failed = false;
    const double r = VD_TRY(single_number(c, 1, failed));
    const double k = c.size() >= 3 ? VD_TRY(single_number(c, 2, failed)) : 0.0;
    if (failed) return Variant();
    if (!(r >= 0) || !(k >= 0) || r > double(UINT32_MAX) || k > double(UINT32_MAX)) return c.fails(vt::ExcelError::Value);
    uint64_t row = uint64_t(r), col = uint64_t(k);
    if (c.size() < 3) {
        if (g.rows == 1) {
            col = row;
            row = 1;
        } else if (g.cols == 1) {
            col = 1;
        }
    }
    if (row > g.rows || col > g.cols) return c.fails(vt::ExcelError::Ref);
    if (row >= 1 && col >= 1) return g.values[(row - 1) * g.cols + (col - 1)];
    // A whole row, column or block, 1-based as VBA reads the result.
    const uint64_t rows = row ? 1 : g.rows, cols = col ? 1 : g.cols;
    VD_CHECK(check_result_elements(vm, rows * cols));
    std::vector<Variant> out;
    out.reserve(rows * cols);
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < cols; ++j) out.push_back(g.values[(row ? row - 1 : i) * g.cols + (col ? col - 1 : j)]);
    if (rows == 1) return Variant(vt::VbaArray{{{1, int64_t(cols)}}, std::move(out)});
    return Variant(vt::VbaArray{{{1, int64_t(rows)}, {1, int64_t(cols)}}, std::move(out)});
}

// The search of XMatch and XLookup over `data`: modes from the arguments at
// `mode_at` and `mode_at + 1`, a 0-based position or none.
Result<std::optional<size_t>> x_search(Vm& vm, std::string_view fn, std::span<const Variant> data,
                                       const Variant& wanted, const Call& c, size_t mode_at) {
    auto mode = [&](size_t i, double otherwise) -> Result<double> {
        if (c.size() <= i) return otherwise;
        if (c[i].is_bool()) return c[i].as_bool() ? 1.0 : 0.0;
        return to_f64(c[i]);
    };
    const double match = VD_TRY(mode(mode_at, 0.0));
    const double search = VD_TRY(mode(mode_at + 1, 1.0));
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

Result<Variant> wsf_xmatch(Vm& vm, Call& c) {
    if (c.size() > 4) return fail("WorksheetFunction.XMatch requires 2 to 4 arguments");
    const auto pos = VD_TRY(x_search(vm, "XMatch", spread_one(c[1]), c[0], c, 2));
    if (!pos) return c.fails(vt::ExcelError::NA);
    return Variant(static_cast<int64_t>(*pos) + 1);
}

Result<Variant> wsf_xlookup(Vm& vm, Call& c) {
    if (c.size() > 6) return fail("WorksheetFunction.XLookup requires 3 to 6 arguments");
    const std::span<const Variant> keys = spread_one(c[1]);
    const std::span<const Variant> results = spread_one(c[2]);
    if (keys.size() != results.size()) return fail("WorksheetFunction.XLookup lookup and return arrays differ in size");
    const auto pos = VD_TRY(x_search(vm, "XLookup", keys, c[0], c, 4));
    if (pos) return results[*pos];
    if (c.size() >= 4) return c.args.take(3);
    return c.fails(vt::ExcelError::NA);
}

Result<Variant> wsf_textjoin(Vm& vm, Call& c) {
    const std::string delim = vba_to_str(c[0]);
    const bool ignore_empty = is_truthy(c[1]);
    // Measured first, built after the string budget allows it.
    uint64_t total = 0, parts = 0;
    flat_all(c.args, 2, [&](const Variant& v) {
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
    flat_all(c.args, 2, [&](const Variant& v) {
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
    Result<Variant> (*fn)(Vm&, Call&);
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

Result<Variant> eval_wsf(Vm& vm, std::string_view name, BuiltinArgs& args, bool raises) {
    for (const WsfImpl& impl : WSF_IMPLS) {
        if (name != impl.name) continue;
        const BuiltinDecl* decl = find_wsf_builtin(name);
        if (!decl) break;
        // Too few arguments: VBA would not compile the call.
        if (args.size() < decl->min_args) return interp::refuse(decl->message);
        Call call{args};
        Variant result = VD_TRY(impl.fn(vm, call));
        // A result past a double's range is the worksheet's #NUM!: no cell
        // ever holds NaN or inf.
        if (result.is_float() && !std::isfinite(result.as_float())) result = call.fails(vt::ExcelError::Num);
        if (!call.error) return result;
        // WorksheetFunction.X raises run-time error 1004 for the worksheet
        // error; Application.X returns it as an error value.
        if (raises) return failf("Unable to get the {} property of the WorksheetFunction class", impl.shown);
        return Variant(*call.error);
    }
    // Application.Evaluate is the Application's own member, not a worksheet
    // function; Application.Run reaches outside the workbook.
    if (!raises && check::is_refused_member(name)) return interp::refuse_call(fmt::format("Application.{}", name));
    if (!raises) return interp::refuse(check::application_member_refusal(name));
    return interp::refusef("WorksheetFunction.{} is not implemented", name);
}

}  // namespace vm
