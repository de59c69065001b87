// Hidden rows at scale: hiding rows one call at a time, and filtering a table
// whose filter touches every data row. Each runs at 10,000 and 100,000 rows
// and prints the ratio of the two times (about 10 means linear). Built and
// run by `make bench`.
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

// A table of n data rows; the filter hides the odd values, then a second
// filter shows them and hides the even ones, so both directions are timed.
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
    reader::FilterCriteria even{reader::FilterCriteria::Values{}};
    reader::FilterCriteria odd{reader::FilterCriteria::Values{}};
    for (uint32_t r = 2; r <= n + 1; ++r) {
        auto& list = std::get<reader::FilterCriteria::Values>((r % 2 ? odd : even).criteria).values;
        list.push_back(std::to_string(r));
    }
    auto t0 = Clock::now();
    if (!m.set_table_filter_column_on_sheet("sheet1", "T", 0, even).ok()) std::abort();
    if (!m.set_table_filter_column_on_sheet("sheet1", "T", 0, odd).ok()) std::abort();
    const double s = seconds_since(t0);
    if (m.hidden_rows_on_sheet("sheet1").size() != n / 2) std::abort();
    return s;
}

void report(const char* name, double (*f)(uint32_t)) {
    const double small = f(10'000), large = f(100'000);
    std::printf("%-44s %8.1f ms at 10,000 rows  %8.1f ms at 100,000 rows  ratio %.1f\n", name, small * 1e3,
                large * 1e3, large / small);
}

}  // namespace

int main() {
    report("ranges: hide rows one by one", hide_rows);
    report("ranges: filter a table (hide, then swap)", filter_table);
    return 0;
}
