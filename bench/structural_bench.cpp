// Structural edit benchmarks: inserting and deleting rows near the top of a
// 1,000,000-cell sheet whose every tenth cell holds a formula, and renaming a
// sheet that formulas on another sheet name. Build and run as bench/README.md
// shows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void fill(vm::Vm& m, uint32_t rows, uint32_t cols) {
    auto h = m.sheet_cells_mut("sheet1").value();
    for (uint32_t r = 1; r <= rows; ++r) {
        for (uint32_t c = 1; c <= cols; ++c) {
            std::optional<std::string> f;
            if (c == cols) f = "=A" + std::to_string(r) + "*2";
            h->set(r, c, CellContent{Variant(double(r) * c), std::move(f)});
        }
    }
}

}  // namespace

int main() {
    const uint32_t rows = 100'000, cols = 10;
    vm::Vm m;
    fill(m, rows, cols);
    auto t0 = Clock::now();
    if (!m.insert_rows(2, 1).ok()) std::abort();
    std::printf("%-44s %8.1f ms  (%u cells, %u formulas)\n", "insert 1 row at row 2", seconds_since(t0) * 1e3,
                rows * cols, rows);
    t0 = Clock::now();
    if (!m.delete_rows(2, 1).ok()) std::abort();
    std::printf("%-44s %8.1f ms\n", "delete 1 row at row 2", seconds_since(t0) * 1e3);
    t0 = Clock::now();
    if (!m.insert_cols(1, 1).ok()) std::abort();
    std::printf("%-44s %8.1f ms\n", "insert 1 column at column 1", seconds_since(t0) * 1e3);

    vm::Vm r;
    if (!r.ensure_sheet_at("Data").ok()) std::abort();
    {
        auto h = r.sheet_cells_mut("sheet1").value();
        for (uint32_t i = 1; i <= rows; ++i) {
            h->set(i, 1, CellContent{Variant(1.0), "=Data!A" + std::to_string(i) + "+Data!B1"});
        }
    }
    t0 = Clock::now();
    if (!r.rename_sheet("Data", "Sales Figures").ok()) std::abort();
    std::printf("%-44s %8.1f ms  (%u formulas)\n", "rename a sheet named by formulas", seconds_since(t0) * 1e3,
                rows);

    // Validation rules over whole columns: each formula is carried to the
    // first row the deletion keeps, found from the edit, not row by row.
    const uint32_t rules = 400;
    vm::Vm v;
    for (uint32_t c = 1; c <= rules; ++c) {
        reader::DataValidationRule rule;
        rule.validation_type = "custom";
        rule.formula1 = verdamo_types::cell_a1(1, c) + ">0";
        const verdamo_types::Rect column{1, c, verdamo_types::MAX_ROWS, c};
        if (!v.add_data_validation_on_sheet("sheet1", {column}, std::move(rule)).ok()) std::abort();
    }
    t0 = Clock::now();
    if (!v.delete_rows(1, 1'000'000).ok()) std::abort();
    std::printf("%-44s %8.1f ms  (%u rules)\n", "delete 1,000,000 rows under column rules", seconds_since(t0) * 1e3,
                rules);
    return 0;
}
