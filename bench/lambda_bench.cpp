// LET/LAMBDA throughput: higher-order functions over a 1,000,000-cell column
// (MAP, REDUCE, BYROW), MAKEARRAY of 1,000 x 1,000, and 1,000,000 evaluations
// of a small LET formula with a branch; prints the time of each and the rate
// of LAMBDA applications (or formulas) per second.
//
// Built and run by `make bench`.
#include <chrono>
#include <cstdio>
#include <string>

#include "formula/cell_map.h"
#include "formula/eval/evaluate.h"
#include "formula/parser.h"

namespace {

using Clock = std::chrono::steady_clock;

int time_formula(const char* label, const std::string& text, const formula::CellMap& cells, double count,
                 int repeat = 1) {
    auto e = formula::parser::parse(text);
    if (!e) return std::fprintf(stderr, "parse failed: %s\n", e.error().c_str()), 1;
    const auto t0 = Clock::now();
    for (int i = 0; i < repeat; ++i) {
        auto v = formula::eval::evaluate(*e, cells);
        if (!v) return std::fprintf(stderr, "%s failed: %s\n", label, v.error().c_str()), 1;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%-28s %.3f s  %.0f per second\n", label, s, count * repeat / s);
    return 0;
}

}  // namespace

int main() {
    constexpr uint32_t N = 1'000'000;
    formula::CellMap cells;
    for (uint32_t r = 1; r <= N; ++r) cells.set(r, 1, {verdamo_types::Variant(int64_t(r)), std::nullopt});
    int rc = 0;
    rc |= time_formula("map_1m", "=MAP(A1:A1000000,LAMBDA(x,x*2))", cells, N);
    rc |= time_formula("reduce_1m", "=REDUCE(0,A1:A1000000,LAMBDA(a,x,a+x))", cells, N);
    rc |= time_formula("byrow_1m", "=BYROW(A1:A1000000,LAMBDA(x,x+1))", cells, N);
    rc |= time_formula("makearray_1000x1000", "=MAKEARRAY(1000,1000,LAMBDA(r,c,r*c))", cells, N);
    rc |= time_formula("let_formula_1m", "=LET(x,A5*2,y,x+1,IF(y>3,y,x))", cells, 1, N);
    return rc;
}
