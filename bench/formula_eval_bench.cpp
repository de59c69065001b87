// Formula throughput: parses and evaluates 1,000,000 formulas of the form
// =A{r}*2+B{r} against a 1,000,000-row sheet, then evaluates the parsed trees
// again alone, and prints formulas per second for both.
// Built and run by `make bench`.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "formula/cell_map.h"
#include "formula/eval/evaluate.h"
#include "formula/parser.h"

int main() {
    constexpr uint32_t N = 1'000'000;
    formula::CellMap cells;
    for (uint32_t r = 1; r <= N; ++r) {
        cells.set(r, 1, {verdamo_types::Variant(int64_t(r)), std::nullopt});
        cells.set(r, 2, {verdamo_types::Variant(0.5), std::nullopt});
    }
    using Clock = std::chrono::steady_clock;
    std::vector<formula::ast::FormulaExpr> trees;
    trees.reserve(N);
    double checksum = 0;
    auto t0 = Clock::now();
    for (uint32_t r = 1; r <= N; ++r) {
        auto e = formula::parser::parse("=A" + std::to_string(r) + "*2+B" + std::to_string(r));
        if (!e) return std::fprintf(stderr, "parse failed: %s\n", e.error().c_str()), 1;
        auto v = formula::eval::evaluate(*e, cells);
        if (!v) return std::fprintf(stderr, "eval failed: %s\n", v.error().c_str()), 1;
        checksum += v->as_float();
        trees.push_back(std::move(*e));
    }
    auto t1 = Clock::now();
    for (const auto& e : trees) checksum += formula::eval::evaluate(e, cells)->as_float();
    auto t2 = Clock::now();
    const double parse_eval = std::chrono::duration<double>(t1 - t0).count();
    const double eval_only = std::chrono::duration<double>(t2 - t1).count();
    std::printf("formula_parse_and_evaluate  %.3f s  %.0f formulas/s\n", parse_eval, N / parse_eval);
    std::printf("formula_evaluate            %.3f s  %.0f formulas/s\n", eval_only, N / eval_only);
    std::printf("(checksum %.1f)\n", checksum);
    return 0;
}
