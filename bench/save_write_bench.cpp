// XLSX write speed: a model of 1,000,000 cells (half numbers, half distinct
// texts) saved as .xlsx, durable and fast, and a 1,000,000-cell all-number
// sheet (stored, not deflated), without the Python layer. Cells per second
// and output size. The comparison with peers is bench/bench_write.py.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "save/save_dispatch.h"
#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

// 100,000 rows of 10 columns make the 1,000,000 cells that the labels in main speak of.
constexpr uint32_t ROWS = 100'000;
constexpr uint32_t COLS = 10;

void fill(vm::Vm& m, bool with_text) {
    auto h = m.sheet_cells_mut("sheet1").value();
    for (uint32_t r = 1; r <= ROWS; ++r)
        for (uint32_t c = 1; c <= COLS; ++c) {
            // Even columns take the texts, five of the ten. Row and column are part of each text,
            // so no two are equal; the added 0.25 keeps every number fractional, such as 3.25 at
            // row 3, column 1.
            if (with_text && c % 2 == 0)
                h->set(r, c, CellContent{Variant("row " + std::to_string(r) + " col " + std::to_string(c)), {}});
            else
                h->set(r, c, CellContent{Variant(double(r) * c + 0.25), {}});
        }
    m.clear_edit_history_for_layout_edit();
}

// Saves three times over the same path and reports the fastest, which is least disturbed by other
// work on the machine.
double run(const char* label, const vm::Vm& m, const std::string& path, bool sync) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto s = save::save_workbook_impl_with_sync(m, path, sync);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        // Tested after the time is taken; a failed save ends the process, so a printed figure
        // stands for three finished saves.
        if (!s.ok()) {
            std::printf("%s: failed: %s\n", label, s.error().c_str());
            std::exit(1);
        }
        best = std::min(best, t);
    }
    // The size is that of the file left by the third save.
    struct stat st {};
    ::stat(path.c_str(), &st);
    double cells = double(ROWS) * COLS;
    std::printf("%-34s %8.3f s  %10.0f cells/s  %6.1f MB\n", label, best, cells / best, st.st_size / 1e6);
    return best;
}

}  // namespace

int main() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array,
    // not a pointer to a literal.
    char dir_template[] = "/tmp/verdamo-save-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    std::string dir = dir_template;

    vm::Vm mixed;
    fill(mixed, true);
    run("xlsx 1M cells, half text, durable", mixed, dir + "/mixed.xlsx", true);
    // Reuses the durable run's path, so one file is left to delete for both.
    run("xlsx 1M cells, half text, fast", mixed, dir + "/mixed.xlsx", false);

    vm::Vm numbers;
    fill(numbers, false);
    run("xlsx 1M numbers (stored), fast", numbers, dir + "/numbers.xlsx", false);

    // rmdir removes only an empty directory, so both files go first.
    std::remove((dir + "/mixed.xlsx").c_str());
    std::remove((dir + "/numbers.xlsx").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
