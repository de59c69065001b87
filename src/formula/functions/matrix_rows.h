#pragma once
// Row operations of the eliminations over row-major double matrices (MINVERSE,
// MDETERM, the least-squares solve).
#include <cstddef>
#include <vector>

namespace formula::eval {

// The pivot for column c among rows c..n-1 of a matrix `width` wide: the
// largest magnitude, the last row winning ties.
size_t pivot_row(const std::vector<double>& m, size_t width, size_t n, size_t c);

// out[j] += f * src[j] for j < n, two lanes at a time. Each lane is the same
// multiply-then-add as the scalar statement, so results do not change.
void add_scaled(double* __restrict out, const double* __restrict src, double f, size_t n);

void swap_rows(std::vector<double>& m, size_t width, size_t a, size_t b);

}  // namespace formula::eval
