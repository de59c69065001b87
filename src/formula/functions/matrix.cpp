// MMULT, MINVERSE, MDETERM and MUNIT. Registered from register_math_functions.
//
// An argument is a matrix in the shape its value carries: a range by its
// corners, a nested array result by its own rows and columns. Entries are
// converted to doubles once, up front, into contiguous row-major storage.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/functions/element_shape.h"
#include "formula/functions/math_family.h"
#include "formula/functions/matrix_rows.h"
#include "types/deadline.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::fail;
using verdamo_types::failf;

size_t pivot_row(const std::vector<double>& m, size_t width, size_t n, size_t c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
        if (std::fabs(m[r * width + c]) >= std::fabs(m[p * width + c])) p = r;
    return p;
}

void add_scaled(double* __restrict out, const double* __restrict src, double f, size_t n) {
    using Pair = double __attribute__((vector_size(16)));
    const Pair fv = {f, f};
    size_t j = 0;
    for (; j + 2 <= n; j += 2) {
        Pair o, v;
        std::memcpy(&o, out + j, sizeof o);
        std::memcpy(&v, src + j, sizeof v);
        o += fv * v;
        std::memcpy(out + j, &o, sizeof o);
    }
    if (j < n) out[j] += f * src[j];
}

void swap_rows(std::vector<double>& m, size_t width, size_t a, size_t b) {
    for (size_t j = 0; j < width; ++j) std::swap(m[a * width + j], m[b * width + j]);
}

namespace {

// Largest MUNIT whose n x n result stays within the element limit
// (3,163 squared is above 10,000,000).
constexpr double MUNIT_MAX = 3162;

struct MatrixValues {
    std::vector<Variant> values;  // row-major
    uint64_t rows = 0, cols = 0;
};

struct NumericMatrix {
    std::vector<double> values;  // row-major, n x n
    size_t n = 0;
};

// The argument's values in their shape; nested arrays inside it are opened
// one level, and the result must still fill the shape.
Result<MatrixValues> matrix_arg(const ast::FormulaExpr& expr, const CellMap& cells, std::string_view name) {
    ShapedValues got = VD_TRY(collect_shaped(expr, cells));
    MatrixValues m{flatten_array_vals(std::move(got.values)), got.shape.rows, got.shape.cols};
    if (m.rows == 0 || m.cols == 0 || m.rows * m.cols != m.values.size())
        return failf("{}: array must be rectangular", name);
    return m;
}

// Converts every value; `failures` receives the indexes of the values that
// are no entry of a matrix, in order: blanks, logical values and texts
// (numeric ones too) as well as what to_float refuses.
std::vector<double> to_doubles(const std::vector<Variant>& values, std::vector<size_t>& failures) {
    std::vector<double> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const Variant& v = values[i];
        if (v.is_float()) {
            out[i] = v.as_float();
        } else if (v.is_integer()) {
            out[i] = double(v.as_int());
        } else if (auto d = to_float(v); d && !v.is_empty() && !v.is_str() && !v.is_bool()) {
            out[i] = *d;
        } else {
            failures.push_back(i);
        }
    }
    return out;
}

// The failure of an entry to_doubles refused: an error value's own, #VALUE!
// for anything else.
verdamo_types::Failure entry_failure(const Variant& v) {
    return fail(std::string(v.is_error() ? verdamo_types::error_literal(v.as_error()) : "#VALUE!"));
}

Result<NumericMatrix> matrix_numeric(const ast::FormulaExpr& expr, const CellMap& cells, std::string_view name) {
    MatrixValues m = VD_TRY(matrix_arg(expr, cells, name));
    if (m.rows != m.cols) return failf("{}: matrix must be square", name);
    std::vector<size_t> bad;
    NumericMatrix out{to_doubles(m.values, bad), size_t(m.rows)};
    if (!bad.empty()) return entry_failure(m.values[bad[0]]);
    return out;
}

Result<Variant> func_mmult(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("MMULT requires 2 arguments");
    const MatrixValues a = VD_TRY(matrix_arg(ctx.arg(0), ctx.cells, "MMULT"));
    const MatrixValues b = VD_TRY(matrix_arg(ctx.arg(1), ctx.cells, "MMULT"));
    if (a.cols != b.rows) return Variant::error(ExcelError::Value);
    const uint64_t rows = a.rows, inner = a.cols, cols = b.cols;
    // The result is bounded like any array before any work is done.
    if (rows * cols > MAX_COLLECTED_VALUES) return Variant::error(ExcelError::Num);
    // The numbers of both and the sums.
    VD_CHECK(verdamo_types::work_alloc_elements<double>(a.values.size() + b.values.size() + rows * cols));
    std::vector<size_t> bad_a, bad_b;
    const std::vector<double> x = to_doubles(a.values, bad_a);
    const std::vector<double> y = to_doubles(b.values, bad_b);
    if (!bad_a.empty() || !bad_b.empty()) {
        // The failure that computing entry by entry (i, then j, then k) would
        // meet first: a(i,k) is first used at step (i, 0, k), b(k,j) at step
        // (0, j, k), a before b within a step.
        const Variant* first = nullptr;
        uint64_t first_at = UINT64_MAX;
        if (!bad_a.empty()) {
            // Row-major order is use order for a.
            first_at = ((bad_a[0] / inner) * cols * inner + bad_a[0] % inner) * 2;
            first = &a.values[bad_a[0]];
        }
        for (size_t i : bad_b) {
            const uint64_t at = ((i % cols) * inner + i / cols) * 2 + 1;
            if (at < first_at) {
                first_at = at;
                first = &b.values[i];
            }
        }
        return entry_failure(*first);
    }
    // Row by row with k outside j: each sum still adds its products in k
    // order starting from 0, the same as the dot product written out.
    std::vector<double> sums(rows * cols, 0.0);
    for (uint64_t i = 0; i < rows; ++i) {
        double* out = &sums[i * cols];
        for (uint64_t k = 0; k < inner; ++k) {
            const double f = x[i * inner + k];
            const double* yrow = &y[k * cols];
            add_scaled(out, yrow, f, cols);
        }
        // A row of the result is inner x cols products.
        VD_CHECK(verdamo_types::work_charge_elements(inner * cols));
    }
    std::vector<Variant> values;
    VD_CHECK(verdamo_types::reserve_admitted(values, sums.size()));
    for (double s : sums) values.push_back(as_integer_if_whole(s));
    return wrap_shaped(std::move(values), Shape{rows, cols});
}

// Gauss-Jordan elimination on [A | I].
Result<Variant> func_minverse(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("MINVERSE requires 1 argument");
    const NumericMatrix a = VD_TRY(matrix_numeric(ctx.arg(0), ctx.cells, "MINVERSE"));
    const size_t n = a.n, w = 2 * n;
    VD_CHECK(verdamo_types::work_alloc_elements<double>(n * w));
    std::vector<double> m(n * w, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) m[i * w + j] = a.values[i * n + j];
        m[i * w + n + i] = 1;
    }
    for (size_t c = 0; c < n; ++c) {
        const size_t p = pivot_row(m, w, n, c);
        const double pivot = m[p * w + c];
        // Only an exact zero is singular: a tiny pivot still inverts.
        if (pivot == 0) return Variant::error(ExcelError::Num);
        if (p != c) swap_rows(m, w, p, c);
        double* row_c = &m[c * w];
        for (size_t j = 0; j < w; ++j) row_c[j] /= pivot;
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            double* row = &m[r * w];
            // row - f·row_c, as row + (-f)·row_c: the same numbers exactly.
            add_scaled(row, row_c, -row[c], w);
        }
        VD_CHECK(verdamo_types::work_charge_elements(uint64_t(n) * w));
    }
    std::vector<Variant> values;
    VD_CHECK(verdamo_types::reserve_admitted(values, n * n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) values.push_back(as_integer_if_whole(m[i * w + n + j]));
    return wrap_shaped(std::move(values), Shape{n, n});
}

// Gaussian elimination; the determinant is the product of the pivots, negated
// once per row exchange.
Result<Variant> func_mdeterm(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("MDETERM requires 1 argument");
    NumericMatrix a = VD_TRY(matrix_numeric(ctx.arg(0), ctx.cells, "MDETERM"));
    const size_t n = a.n;
    std::vector<double>& m = a.values;
    double d = 1.0;
    for (size_t c = 0; c < n; ++c) {
        const size_t p = pivot_row(m, n, n, c);
        const double pivot = m[p * n + c];
        // Only an exact zero makes the determinant 0.
        if (pivot == 0) return Variant(int64_t(0));
        if (p != c) {
            swap_rows(m, n, p, c);
            d = -d;
        }
        const double* row_c = &m[c * n];
        for (size_t r = c + 1; r < n; ++r) {
            double* row = &m[r * n];
            const double f = row[c] / pivot;
            add_scaled(row + c + 1, row_c + c + 1, -f, n - c - 1);
        }
        VD_CHECK(verdamo_types::work_charge_elements(uint64_t(n - c) * (n - c)));
        d *= pivot;
    }
    return as_integer_if_whole(d);
}

Result<Variant> func_munit(const CallContext& ctx) {
    if (ctx.argc() != 1) return fail("MUNIT requires 1 argument");
    // The dimension truncated toward zero (MUNIT(1.7) is 1); below 1 it is
    // no dimension: #VALUE!.
    const double x = std::trunc(VD_TRY(ctx.number(0)));
    if (x < 1) return Variant::error(ExcelError::Value);
    if (!(x <= MUNIT_MAX)) return Variant::error(ExcelError::Num);
    const auto n = size_t(x);
    std::vector<Variant> values(n * n, Variant(int64_t(0)));
    for (size_t i = 0; i < n; ++i) values[i * n + i] = Variant(int64_t(1));
    return wrap_shaped(std::move(values), Shape{n, n});
}

}  // namespace

void register_matrix_functions(Registry& r) {
    r.add(Op::Mmult, func_mmult);
    r.add(Op::Minverse, func_minverse);
    r.add(Op::Mdeterm, func_mdeterm);
    r.add(Op::Munit, func_munit);
}

}  // namespace formula::eval
