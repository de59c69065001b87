// Workbook model benchmarks: single-cell write cost against sheet size (with
// history on), memory per stored numeric cell, and rectangular reads through
// and around the tile cache. Built and run by `make bench`.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>

#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

// The second field of statm is the resident size in pages, turned into bytes on the assumption of
// 4 KiB pages. If the file can't be read the result is 0.
size_t rss_bytes() {
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * 4096;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A square-ish block of numeric cells, loaded the way a read workbook is.
void fill(vm::Vm& m, uint32_t rows, uint32_t cols) {
    // Writes through the sheet's cell handle instead of set_cell_value, then clears the history,
    // so that what a caller measures next does not start with a journal of the load.
    auto h = m.sheet_cells_mut("sheet1").value();
    for (uint32_t r = 1; r <= rows; ++r)
        for (uint32_t c = 1; c <= cols; ++c) h->set(r, c, CellContent{Variant(double(r) * c), std::nullopt});
    m.clear_edit_history_for_layout_edit();
}

// Average time of one write to a random cell of a filled sheet. The fixed seed repeats the same
// sequence on each run, and the modulo keeps r in 1..rows and c in 1..cols, so each write replaces
// an existing value. The history is not cleared in between and grows with the writes.
double write_cost_ns(uint32_t rows, uint32_t cols, int writes) {
    vm::Vm m;
    fill(m, rows, cols);
    std::mt19937 rng(1);
    auto t0 = Clock::now();
    for (int i = 0; i < writes; ++i) {
        uint32_t r = rng() % rows + 1, c = rng() % cols + 1;
        if (!m.set_cell_value(r, c, Variant(int64_t(i))).ok()) std::abort();
    }
    return seconds_since(t0) * 1e9 / writes;
}

// The rate comes from the fastest run: 512 x 512 is 262,144 cells, so 1 ms means 262.1 M cells/s.
// The time is taken before the result is freed. Pass reps = 1 to measure a cold cache, since a
// second run would find the tiles already built.
void read_rate(vm::Vm& m, const char* name, uint32_t h, uint32_t w, bool cached, int reps) {
    double best = 1e30;
    for (int i = 0; i < reps; ++i) {
        auto t0 = Clock::now();
        auto rows = cached ? m.read_rect("sheet1", 1, 1, h, w) : m.read_rect_uncached("sheet1", 1, 1, h, w);
        double s = seconds_since(t0);
        if (!rows.ok()) std::abort();
        best = std::min(best, s);
    }
    std::printf("%-44s %8.1f M cells/s  (%u x %u, best of %d)\n", name, double(h) * w / best / 1e6, h, w, reps);
}

}  // namespace

int main() {
    // Memory: 1,000,000 numeric cells.
    {
        // Returns free heap pages to the system first; otherwise the new cells could fill pages
        // already counted as resident and the growth would look too small.
        malloc_trim(0);
        size_t before = rss_bytes();
        vm::Vm m;
        fill(m, 1000, 1000);
        size_t after = rss_bytes();
        const vm::CellMap& cells = *m.cells().value();
        // Dividing by 1e6 is dividing by the cell count, so a growth of 24,000,000 bytes prints as
        // 24.0 bytes/cell.
        std::printf("memory, 1,000,000 numeric cells (loaded):     %6.1f bytes/cell RSS, %6.1f bytes/cell map\n",
                    double(after - before) / 1e6, double(cells.memory_bytes()) / 1e6);
    }
    {
        // The Vm of the block above is gone by now, and trimming keeps its freed pages out of the
        // starting figure.
        malloc_trim(0);
        size_t before = rss_bytes();
        vm::Vm m;
        // Ten bands of 100 rows, starting at rows 1, 101 and so on to 901, keep the temporary
        // block at a tenth of the sheet.
        for (uint32_t r0 = 1; r0 <= 1000; r0 += 100) {
            vm::Rows block(100, std::vector<Variant>(1000));
            for (uint32_t r = 0; r < 100; ++r)
                for (uint32_t c = 0; c < 1000; ++c) block[r][c] = Variant(double(r0 + r) * c);
            if (!m.write_rect("sheet1", r0, 1, block).ok()) std::abort();
        }
        // Both the history and the freed blocks have to go before the second reading, or they
        // would count as cell memory.
        m.clear_edit_history_for_layout_edit();
        malloc_trim(0);
        size_t after = rss_bytes();
        std::printf("memory, 1,000,000 numeric cells (write_rect): %6.1f bytes/cell RSS, history cleared "
                    "(includes the set of cells changed since the last recalculation)\n",
                    double(after - before) / 1e6);
    }
    // Single-cell writes with history on: 100 cells against 1,000,000 cells.
    const int writes = 300000;
    // Both sheets get the same number of writes, so the ratio shows the effect of size alone: near
    // 1 means that a write does not slow down as the sheet grows.
    double small = write_cost_ns(10, 10, writes);
    double big = write_cost_ns(1000, 1000, writes);
    std::printf("set_cell_value with history, 100-cell sheet:       %7.0f ns/write\n", small);
    std::printf("set_cell_value with history, 1,000,000-cell sheet: %7.0f ns/write  (ratio %.2f; target <= 3)\n",
                big, big / small);

    // One large rectangle write with history on (every old value journaled).
    {
        // The order matters: the second write needs the cells left by the first in order to have
        // old values to record, and the undo follows it directly. The block is built before the
        // clock starts.
        vm::Vm m;
        vm::Rows block(1000, std::vector<Variant>(1000));
        for (uint32_t r = 0; r < 1000; ++r)
            for (uint32_t c = 0; c < 1000; ++c) block[r][c] = Variant(double(r) * c);
        auto t0 = Clock::now();
        if (!m.write_rect("sheet1", 1, 1, block).ok()) std::abort();
        double fresh = seconds_since(t0);
        t0 = Clock::now();
        if (!m.write_rect("sheet1", 1, 1, block).ok()) std::abort();
        double over = seconds_since(t0);
        t0 = Clock::now();
        if (!m.undo_edit()) std::abort();
        double undo = seconds_since(t0);
        std::printf("write_rect 1000 x 1000 with history: %.0f ms into an empty sheet, %.0f ms over it, "
                    "undo %.0f ms\n", fresh * 1e3, over * 1e3, undo * 1e3);
    }

    // Reads.
    vm::Vm m;
    fill(m, 1000, 1000);
    read_rate(m, "read_rect 1000 x 1000 (over 256 tiles: uncached)", 1000, 1000, true, 3);
    read_rate(m, "read_rect_uncached 1000 x 1000", 1000, 1000, false, 3);
    {
        // A fresh Vm with a single repetition, because a sheet that has been read before, or a
        // second run, could find tiles in the cache.
        vm::Vm cold;
        fill(cold, 1000, 1000);
        read_rate(cold, "read_rect 512 x 512, cache cold (builds tiles)", 512, 512, true, 1);
    }
    // The first of the five runs may still have to build tiles; taking the best leaves the warm
    // time.
    read_rate(m, "read_rect 512 x 512, cache warm", 512, 512, true, 5);
    read_rate(m, "read_rect_uncached 512 x 512", 512, 512, false, 5);
    return 0;
}
