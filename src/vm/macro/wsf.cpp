// The WorksheetFunction bridge: the 19 worksheet functions macros reach as
// WorksheetFunction.X or Application.X, computed on the interpreter's own
// values. The criteria matcher of SUMIF and COUNTIF, MATCH's search,
// wildcard matching and the XLOOKUP binary search are borrowed from the
// formula engine. A worksheet error a function gives is raised by
// WorksheetFunction.X and returned by Application.X.
//
// An argument that names a Range is read as the worksheet reads a reference
// (its cells' stored values: text, Booleans and blanks in it are passed over
// where the worksheet passes them over, a text cell read as a number as a
// formula reads it), so the answer is the one the same function gives over
// that range in a cell; values given directly keep VBA's conversions.
#include <cmath>
#include <limits>

#include "vba/builtins.h"
#include "formula/eval/date_system.h"
#include "formula/eval/reference.h"
#include "formula/eval/value.h"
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
    // Whether argument i names a range.
    bool ref(size_t i) const { return i < args.size() && args.range(i) != nullptr; }
    Variant fails(vt::ExcelError e) {
        error = e;
        return Variant(e);
    }
};

// A Boolean as 1 or 0, any other value by the number conversion (a cell's
// text as a formula reads it: "1,000", "50%", a date); an error value is
// itself the error, text that is no number #VALUE!.
Result<double> single_number(Call& c, size_t i, bool& failed) {
    const Variant& v = c[i];
    if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
    if (v.is_error()) {
        c.fails(v.as_error());
        failed = true;
        return 0.0;
    }
    auto d = c.ref(i) ? formula::eval::to_float(v) : to_f64(v);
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

// The numbers of the arguments in order. A range gives its cells' numbers:
// text, Booleans and blanks in it are passed over. A value given directly
// counts by the number conversion (Booleans 1 and 0, numeric text its
// number), and so does an element of an array given directly, a blank one
// passed over; what does not convert is passed over.
template <typename F>
void each_number(const Call& c, F&& fn) {
    for (size_t i = 0; i < c.size(); ++i) {
        const bool ref = c.ref(i);
        const bool spread = c[i].is_array() || c[i].is_vba_array();
        for (const Variant& v : spread_one(c[i])) {
            if (ref) {
                if (v.is_integer()) fn(double(v.as_int()));
                if (v.is_float()) fn(v.as_float());
                continue;
            }
            if (spread && v.is_empty()) continue;
            if (auto d = wsf_number(v)) fn(*d);
        }
    }
}

Result<Variant> wsf_sum(Vm&, Call& c) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    double s = -0.0;
    each_number(c, [&](double d) { s += d; });
    return number_result(s);
}

// No numbers give 0, as the worksheet's MAX and MIN do.
Result<Variant> extreme(Call& c, bool max) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    std::optional<double> best;
    each_number(c, [&](double d) { best = !best ? d : max ? std::fmax(*best, d) : std::fmin(*best, d); });
    return number_result(best.value_or(0.0));
}

Result<Variant> wsf_max(Vm&, Call& c) { return extreme(c, true); }
Result<Variant> wsf_min(Vm&, Call& c) { return extreme(c, false); }

Result<Variant> wsf_average(Vm&, Call& c) {
    if (auto e = first_error(c.args)) return c.fails(*e);
    double s = -0.0;
    uint64_t n = 0;
    each_number(c, [&](double d) {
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

// A Date is a number to the worksheet: a date cell read by .Value counts.
Result<Variant> wsf_count(Vm&, Call& c) {
    return count_where(c, [](const Variant& v) { return v.is_integer() || v.is_float() || v.is_date(); });
}
Result<Variant> wsf_counta(Vm&, Call& c) {
    return count_where(c, [](const Variant& v) { return !v.is_empty(); });
}
// A range's cell holding empty text (a formula's "") is blank to the worksheet.
Result<Variant> wsf_countblank(Vm&, Call& c) {
    int64_t n = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        for (const Variant& v : spread_one(c[i])) n += v.is_empty() || (c.ref(i) && v.is_str() && v.as_str().empty());
    }
    return Variant(n);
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
    const double base = c.size() < 2 ? 10.0 : VD_TRY(single_number(c, 1, failed));
    if (failed) return Variant();
    if (!(x > 0) || !(base > 0)) return c.fails(vt::ExcelError::Num);
    if (base == 1) return c.fails(vt::ExcelError::DivZero);
    if (base == 10) return Variant(std::log10(x));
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
// Booleans, and an error value it selects is its result. A sum range is
// read, as the worksheet reads it, in the criteria range's shape from its
// first cell.
Result<Variant> wsf_sumif(Vm& vm, Call& c) {
    const std::span<const Variant> keys = spread_one(c[0]);
    std::span<const Variant> values = c.size() >= 3 ? spread_one(c[2]) : keys;
    Variant resized;
    if (c.size() >= 3 && c.ref(0) && c.ref(2) && c.args.range(0)->areas.size() == 1 &&
        c.args.range(2)->areas.size() == 1) {
        const Rect& k = c.args.range(0)->areas.front();
        const RangeRef& sum = *c.args.range(2);
        const Rect& s = sum.areas.front();
        const Rect shaped = formula::eval::resized_area(s, k);
        if (k.first_row <= k.last_row && k.first_col <= k.last_col && shaped != s) {
            resized = VD_TRY(interp::read_range_value2(vm, RangeRef::single(sum.sheet, shaped)));
            values = spread_one(resized);
        }
    }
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

// A cell INDEX or XLOOKUP answers with, as VBA reads it: their answer is a
// reference, whose value is what Range.Value gives (a date cell a Date), not
// the stored number the function searched. `at` is the cell's row-major
// place in argument i; a value given directly, or a range of several areas,
// answers with `stored` itself.
Variant answer_cell(const Vm& vm, const Call& c, size_t i, uint64_t at, const Variant& stored) {
    const auto& range = c.args.range(i);
    if (!range || range->areas.size() != 1) return stored;
    const Rect& a = range->areas.front();
    if (a.first_row > a.last_row || a.first_col > a.last_col) return stored;
    const uint64_t rows = uint64_t(a.last_row) - a.first_row + 1, cols = uint64_t(a.last_col) - a.first_col + 1;
    if (at >= rows * cols || spread_one(c[i]).size() != rows * cols) return stored;
    return interp::read_cell_value(vm, range->sheet, uint32_t(a.first_row + at / cols),
                                   uint32_t(a.first_col + at % cols));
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
    if (row >= 1 && col >= 1) {
        const uint64_t at = (row - 1) * g.cols + (col - 1);
        return answer_cell(vm, c, 0, at, g.values[at]);
    }
    // A whole row, column or block, 1-based as VBA reads the result.
    const uint64_t rows = row ? 1 : g.rows, cols = col ? 1 : g.cols;
    VD_CHECK(check_result_elements(vm, rows * cols));
    std::vector<Variant> out;
    out.reserve(rows * cols);
    for (uint64_t i = 0; i < rows; ++i) {
        for (uint64_t j = 0; j < cols; ++j) {
            const uint64_t at = (row ? row - 1 : i) * g.cols + (col ? col - 1 : j);
            out.push_back(answer_cell(vm, c, 0, at, g.values[at]));
        }
    }
    if (rows == 1) return Variant(vt::VbaArray{{{1, int64_t(cols)}}, std::move(out)});
    return Variant(vt::VbaArray{{{1, int64_t(rows)}, {1, int64_t(cols)}}, std::move(out)});
}

// The search of XMatch and XLookup over `data`: modes from the arguments at
// `mode_at` and `mode_at + 1`, a 0-based position or none.
// Data from a range (`cells`) is searched as the worksheet searches it: equal
// values of one kind (an empty cell is never 0), patterns over the texts a
// formula gives the values. Texts ignore case as the worksheet's "=" does.
Result<std::optional<size_t>> x_search(Vm& vm, std::string_view fn, std::span<const Variant> data, bool cells,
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
    const std::string pattern = !wildcard ? std::string() : cells ? formula::eval::to_str(wanted) : vba_to_str(wanted);
    // A long wildcard match answers to the run's deadline.
    const formula::eval::WildcardCheck deadline = [&vm] { return interp::probe_deadline_now(vm); };
    for (size_t k = 0; k < data.size(); ++k) {
        const size_t i = reverse ? data.size() - 1 - k : k;
        bool hit = false;
        if (!wildcard) {
            hit = cells ? formula::eval::variant_eq(data[i], wanted) : loose_eq(data[i], wanted);
        } else if (cells) {
            hit = VD_TRY(formula::eval::wildcard_match_folded(formula::eval::to_str(data[i]), pattern, deadline));
        } else if (data[i].is_str()) {
            hit = VD_TRY(formula::eval::wildcard_match_folded(data[i].as_str(), pattern, deadline));
        } else {
            hit = VD_TRY(formula::eval::wildcard_match_folded(vba_to_str(data[i]), pattern, deadline));
        }
        if (hit) return std::optional<size_t>(i);
    }
    return std::optional<size_t>();
}

Result<Variant> wsf_xmatch(Vm& vm, Call& c) {
    if (c.size() > 4) return fail("WorksheetFunction.XMatch requires 2 to 4 arguments");
    const auto pos = VD_TRY(x_search(vm, "XMatch", spread_one(c[1]), c.ref(1), c[0], c, 2));
    if (!pos) return c.fails(vt::ExcelError::NA);
    return Variant(static_cast<int64_t>(*pos) + 1);
}

Result<Variant> wsf_xlookup(Vm& vm, Call& c) {
    if (c.size() > 6) return fail("WorksheetFunction.XLookup requires 3 to 6 arguments");
    const std::span<const Variant> keys = spread_one(c[1]);
    const std::span<const Variant> results = spread_one(c[2]);
    if (keys.size() != results.size()) return fail("WorksheetFunction.XLookup lookup and return arrays differ in size");
    const auto pos = VD_TRY(x_search(vm, "XLookup", keys, c.ref(1), c[0], c, 4));
    if (pos) return answer_cell(vm, c, 2, *pos, results[*pos]);
    if (c.size() >= 4) return spread_one(c[3]).size() == 1 ? answer_cell(vm, c, 3, 0, c[3]) : c.args.take(3);
    return c.fails(vt::ExcelError::NA);
}

// The texts of the arguments from `from` on: a value given directly by VBA's
// text conversion, a range's cell as a formula shows it in text (TRUE, a
// number's General form).
template <typename F>
void each_text(const Call& c, size_t from, F&& fn) {
    for (size_t i = from; i < c.size(); ++i) {
        const bool ref = c.ref(i);
        for (const Variant& v : spread_one(c[i])) {
            if (v.is_str()) fn(std::string_view(v.as_str()));
            else fn(std::string_view(ref ? formula::eval::to_str(v) : vba_text(v)));
        }
    }
}

Result<Variant> wsf_textjoin(Vm& vm, Call& c) {
    // An error value in a range is the worksheet's answer.
    for (size_t i = 2; i < c.size(); ++i) {
        if (!c.ref(i)) continue;
        for (const Variant& v : spread_one(c[i]))
            if (v.is_error()) return c.fails(v.as_error());
    }
    const std::string delim = c.ref(0) ? formula::eval::to_str(c[0]) : vba_text(c[0]);
    const bool ignore_empty = is_truthy(c[1]);
    // Measured first, built after the string budget allows it.
    uint64_t total = 0, parts = 0;
    each_text(c, 2, [&](std::string_view text) {
        if (ignore_empty && text.empty()) return;
        total += text.size();
        ++parts;
    });
    if (parts > 1) total += (parts - 1) * uint64_t(delim.size());
    VD_CHECK(check_result_bytes(vm, total));
    std::string out;
    out.reserve(total);
    bool first = true;
    each_text(c, 2, [&](std::string_view text) {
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
    bool per_value = false;  // takes single values: a range of several cells gives one answer per cell
};

const WsfImpl WSF_IMPLS[] = {
    {"sum", wsf_sum, "Sum"},
    {"max", wsf_max, "Max"},
    {"min", wsf_min, "Min"},
    {"average", wsf_average, "Average"},
    {"count", wsf_count, "Count"},
    {"counta", wsf_counta, "CountA"},
    {"countblank", wsf_countblank, "CountBlank"},
    {"abs", wsf_abs, "Abs", true},
    {"sqrt", wsf_sqrt, "Sqrt", true},
    {"log", wsf_log, "Log", true},
    {"power", wsf_power, "Power", true},
    {"round", wsf_round, "Round", true},
    {"sumif", wsf_sumif, "SumIf"},
    {"countif", wsf_countif, "CountIf"},
    {"match", wsf_match, "Match"},
    {"index", wsf_index, "Index"},
    {"xmatch", wsf_xmatch, "XMatch"},
    {"xlookup", wsf_xlookup, "XLookup"},
    {"textjoin", wsf_textjoin, "TextJoin"},
};

// One call of a function: its value, or its worksheet error as the error
// value; a result past a double's range is the worksheet's #NUM!, as no
// cell ever holds NaN or inf.
Result<Variant> call_once(Vm& vm, const WsfImpl& impl, Call& call) {
    Variant result = VD_TRY(impl.fn(vm, call));
    if (result.is_float() && !std::isfinite(result.as_float())) result = call.fails(vt::ExcelError::Num);
    return result;
}

// A function of single values given a range of several cells: its answer
// for each cell, as the worksheet spills it. The arguments spread together
// (a single row, column or value along the others); where a range does not
// reach, #N/A. The answers are a (1 To rows, 1 To columns) array.
std::optional<Result<Variant>> per_cell(Vm& vm, const WsfImpl& impl, const BuiltinArgs& args) {
    std::vector<Grid> grids;
    uint64_t rows = 1, cols = 1;
    bool block = false;
    for (size_t i = 0; i < args.size(); ++i) {
        grids.push_back(args.range(i) ? grid_of(args[i]) : Grid{1, 1, spread_one(args[i])});
        block = block || (args.range(i) && grids.back().rows * grids.back().cols > 1);
        rows = std::max(rows, grids.back().rows);
        cols = std::max(cols, grids.back().cols);
    }
    if (!block) return std::nullopt;
    if (auto st = check_result_elements(vm, rows * cols); !st.ok()) return Result<Variant>(std::move(st).failure());
    static const Variant NOT_REACHED{vt::ExcelError::NA};
    std::vector<Variant> out;
    out.reserve(rows * cols);
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t k = 0; k < cols; ++k) {
            if (auto st = interp::probe_deadline_now(vm); !st.ok()) return Result<Variant>(std::move(st).failure());
            BuiltinArgs one;
            for (size_t i = 0; i < args.size(); ++i) {
                if (!args.range(i)) {
                    one.push_owned(args[i]);
                    continue;
                }
                const Grid& g = grids[i];
                const uint64_t gr = g.rows == 1 ? 0 : r, gk = g.cols == 1 ? 0 : k;
                const bool reached = gr < g.rows && gk < g.cols;
                one.push_range(reached ? g.values[gr * g.cols + gk] : NOT_REACHED, args.range(i));
            }
            Call call{one};
            Result<Variant> v = call_once(vm, impl, call);
            if (!v) return v;
            out.push_back(call.error ? Variant(*call.error) : std::move(*v));
        }
    }
    return Result<Variant>(Variant(vt::VbaArray{{{1, int64_t(rows)}, {1, int64_t(cols)}}, std::move(out)}));
}

}  // namespace

Result<Variant> eval_wsf(Vm& vm, std::string_view name, BuiltinArgs& args, bool raises) {
    for (const WsfImpl& impl : WSF_IMPLS) {
        if (name != impl.name) continue;
        const BuiltinDecl* decl = find_wsf_builtin(name);
        if (!decl) break;
        // Too few arguments: VBA would not compile the call.
        if (args.size() < decl->min_args) return interp::refuse(decl->message);
        // A cell's text that names a date reads in the workbook's own count.
        const formula::eval::DateSystemScope dates(vm.date1904);
        if (impl.per_value) {
            if (auto each = per_cell(vm, impl, args)) return std::move(*each);
        }
        Call call{args};
        Variant result = VD_TRY(call_once(vm, impl, call));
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
