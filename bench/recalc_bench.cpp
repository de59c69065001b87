// Workbook recalculation: 1,000 chains of 100 formulas each (1,000 inputs in
// column A, then =A1+1, =B1+1, ... along each row). Times a full
// recalculation and one input change followed by a recalculation. Build and
// run as bench/README.md shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formula/workbook/diagnostics.h"
#include "types/address.h"
#include "vm/model/recalc.h"
#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

// Each chain fills one row: its input in column 1, its formulas in columns 2 to LENGTH + 1, so a
// chain's final value stands in column 101.
constexpr uint32_t CHAINS = 1000;
constexpr uint32_t LENGTH = 100;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Works on any result type with ok() and error(). A failure ends the process with status 1, so no
// timing is printed for a step that failed.
template <typename R>
void check(const R& s) {
    if (!s.ok()) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        std::exit(1);
    }
}

// The chains, stored the way a loaded workbook holds them.
void load(vm::Vm& m) {
    auto h = m.sheet_cells_mut("sheet1").value();
    for (uint32_t r = 1; r <= CHAINS; ++r) {
        h->set(r, 1, CellContent{Variant(int64_t(r)), std::nullopt});
        for (uint32_t c = 2; c <= LENGTH + 1; ++c) {
            // Each formula reads the cell to its left: at r = 7, c = 2 the text is "=A7+1". The
            // value is left empty for the recalculation to fill.
            const std::string text = "=" + verdamo_types::cell_a1(r, c - 1) + "+1";
            h->set(r, c, CellContent{Variant(), text});
        }
    }
    m.clear_edit_history_for_layout_edit();
    vm::drop_formula_plans_for_moved_cells(m);
}

// The -1 for a non-integer end value cannot pass for a right answer, as the results compared in
// main are all positive.
int64_t chain_end(const vm::Vm& m, uint32_t r) {
    const Variant v = m.cells().value()->value_at(r, LENGTH + 1);
    return v.is_integer() ? v.as_int() : -1;
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty; with
// 200 samples it picks index 100, the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    vm::Vm m;
    load(m);
    auto t0 = Clock::now();
    check(m.recalculate_all());
    const double first = ms_since(t0);
    // Row 7 starts at 7 and each of its 100 formulas adds 1, so the end must be 107.
    if (chain_end(m, 7) != 7 + LENGTH) return 1;
    std::printf("recalc 1,000 x 100 chains: first full recalculation (builds the graph): %8.2f ms\n", first);

    std::vector<double> full;
    for (int i = 0; i < 5; ++i) {
        // No cell is edited between these runs, so the flag is what asks for another full pass. It
        // is set before the clock starts.
        m.set_formulas_changed(true);
        t0 = Clock::now();
        check(m.recalculate_all());
        full.push_back(ms_since(t0));
    }
    std::printf("recalc 1,000 x 100 chains: full recalculation:                          %8.2f ms (median of 5)\n",
                median(full));

    // One input change through a tracked rectangle write, then recalculation.
    std::vector<double> one;
    for (int i = 0; i < 200; ++i) {
        // 37 and 1,000 share no factor, so the 200 edits hit 200 different rows: i = 0 gives row
        // 1, i = 1 row 38, i = 28 row 37.
        const uint32_t r = 1 + uint32_t(i * 37) % CHAINS;
        t0 = Clock::now();
        // 1000 + i differs from the value loaded in that row, so each write is a real change.
        check(m.write_rect("sheet1", r, 1, vm::Rows{{Variant(int64_t(1000 + i))}}));
        check(m.recalculate_all());
        one.push_back(ms_since(t0));
        if (chain_end(m, r) != 1000 + i + int64_t(LENGTH)) return 1;
    }
    std::printf("recalc 1,000 x 100 chains: one input change + recalculation:             %8.3f ms (median of "
                "200; aim < 5 ms)\n",
                median(one));

    // The same through the single-cell setter (with its undo step).
    std::vector<double> cell;
    for (int i = 0; i < 200; ++i) {
        // 41 shares no factor with 1,000 either, so again no row is edited twice in this loop.
        const uint32_t r = 1 + uint32_t(i * 41) % CHAINS;
        t0 = Clock::now();
        check(m.set_cell_value(r, 1, Variant(int64_t(i))));
        check(m.recalculate_all());
        cell.push_back(ms_since(t0));
        if (chain_end(m, r) != i + int64_t(LENGTH)) return 1;
    }
    std::printf("recalc 1,000 x 100 chains: set_cell_value + recalculation:               %8.3f ms (median of "
                "200)\n",
                median(cell));
    // What the snapshot computes with its dependency flag.
    t0 = Clock::now();
    const auto deps = formula::workbook::formula_dependencies(m.all_cells());
    const auto io = formula::workbook::formula_io_candidates(m.all_cells());
    const auto diag = formula::workbook::formula_dependency_diagnostics(m.all_cells());
    const double d_ms = ms_since(t0);
    // Checks the sizes after the clock has stopped: one dependency entry per formula (100,000),
    // one entry per chain in the second candidate list, and no diagnostics.
    if (deps.size() != CHAINS * LENGTH || io.second.size() != CHAINS || !diag.empty()) return 1;
    std::printf("recalc 1,000 x 100 chains: dependency list, candidates and diagnostics: %8.2f ms\n", d_ms);
    std::printf("peers (ironcalc, formulas, pycel) run from the Python benchmark once the module exposes Vm\n");
    return 0;
}
