// Hidden rows at scale: hiding rows one call at a time, and filtering a table
// whose filter touches every data row. Each runs at 10,000 and 100,000 rows
// and prints the ratio of the two times (about 10 means linear). Built and
// run by `make bench`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Every other row, in a scattered order, so no run ever grows past one row.
double hide_rows(uint32_t n) {
    vm::Vm m;
    auto t0 = Clock::now();
    for (uint32_t i = 0; i < n; ++i) m.set_row_hidden_on_sheet("sheet1", 2 * ((i * 7919u) % n) + 1, true);
    const double s = seconds_since(t0);
    if (m.hidden_rows_on_sheet("sheet1").size() != n) std::abort();
    return s;
}

// A table of n data rows; the filter hides the upper half, then a second
// filter shows it and hides the lower half, so both directions are timed.
double filter_table(uint32_t n) {
    vm::Vm m;
    {
        auto h = m.sheet_cells_mut("sheet1").value();
        h->set(1, 1, CellContent{Variant(std::string("n")), std::nullopt});
        for (uint32_t r = 2; r <= n + 1; ++r) h->set(r, 1, CellContent{Variant(int64_t(r)), std::nullopt});
    }
    if (!m.create_table_on_sheet("sheet1", vm::Rect{1, 1, n + 1, 1}, std::string("T"), std::nullopt, std::nullopt)
             .ok())
        std::abort();
    const std::string mid = std::to_string(n / 2 + 1);
    using Custom = reader::FilterCriteria::Custom;
    const reader::FilterCriteria low{Custom{"lessThanOrEqual", mid, std::nullopt, std::nullopt, false}};
    const reader::FilterCriteria high{Custom{"greaterThan", mid, std::nullopt, std::nullopt, false}};
    auto t0 = Clock::now();
    if (!m.set_table_filter_column_on_sheet("sheet1", "T", 0, low).ok()) std::abort();
    if (!m.set_table_filter_column_on_sheet("sheet1", "T", 0, high).ok()) std::abort();
    const double s = seconds_since(t0);
    if (m.hidden_rows_on_sheet("sheet1").size() != n / 2) std::abort();
    return s;
}

// Best of three runs, so one slow run does not skew the ratio.
double best(double (*f)(uint32_t), uint32_t n) {
    double b = f(n);
    for (int i = 0; i < 2; ++i) b = std::min(b, f(n));
    return b;
}

void report(const char* name, double (*f)(uint32_t)) {
    const double small = best(f, 10'000), large = best(f, 100'000);
    std::printf("%-44s %8.1f ms at 10,000 rows  %8.1f ms at 100,000 rows  ratio %.1f\n", name, small * 1e3,
                large * 1e3, large / small);
}

}  // namespace

int main() {
    report("ranges: hide rows one by one", hide_rows);
    report("ranges: filter a table (hide, then swap)", filter_table);
    return 0;
}
