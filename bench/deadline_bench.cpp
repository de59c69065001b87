// What a deadline costs and how late it is noticed. The XML tokenizer over a
// 400,000-cell worksheet stands for the finest-grained work that ticks a probe
// (one tick per event): events per second with no deadline, with the clock
// read at every event, and with the shared probe; then the same loop with a
// countdown of 1 to 4096 events per read, its overhead and the longest wait
// between two reads. Last, how late a worksheet read with timeout_ms=1, a
// macro loop, three formulas whose kernels loop and a recalculation of
// 100,000 formulas, each with a 50 ms deadline, stop. Built and run by `make
// bench` (build/bench/deadline_bench runs it alone).
#include <chrono>
#include <cstdio>
#include <string>

#include "vba/parser.h"
#include "reader/read_options.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "types/address.h"
#include "types/deadline.h"
#include "vm/vm.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string sheet_xml(uint32_t rows, uint32_t cols) {
    std::string x = "<worksheet><sheetData>";
    for (uint32_t r = 1; r <= rows; ++r) {
        x += "<row r=\"" + std::to_string(r) + "\">";
        for (uint32_t c = 1; c <= cols; ++c)
            x += "<c r=\"" + verdamo_types::cell_a1(r, c) + "\"><v>" + std::to_string(r * 0.5 + c) + "</v></c>";
        x += "</row>";
    }
    return x + "</sheetData></worksheet>";
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Best of seven runs of f, in seconds.
template <typename F>
double best_of(F&& f) {
    double best = 1e9;
    for (int i = 0; i < 7; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

volatile uint64_t sink_count = 0;

template <typename OnEvent>
uint64_t walk(const std::string& xml, OnEvent&& on_event) {
    reader::XmlIter it(xml);
    reader::Ev ev;
    uint64_t n = 0;
    while (it.next_ev(ev)) {
        ++n;
        if (!on_event()) break;
    }
    sink_count = sink_count + n;
    return n;
}

}  // namespace

int main() {
    const std::string xml = sheet_xml(50'000, 8);
    const auto far = Clock::now() + std::chrono::hours(1);
    const uint64_t events = walk(xml, [] { return true; });

    const double plain = best_of([&] { walk(xml, [] { return true; }); });
    const double every = best_of([&] { walk(xml, [&] { return Clock::now() < far; }); });
    verdamo_types::DeadlineProbe probe("late");
    const double probed = best_of([&] { walk(xml, [&] { return probe.tick(far).ok(); }); });
    const double ns_event = plain / double(events) * 1e9;
    std::printf("xml events: %llu, %.1f ns each\n", static_cast<unsigned long long>(events), ns_event);
    std::printf("  no deadline                 %8.1f M events/s\n", events / plain / 1e6);
    std::printf("  clock read at every event   %8.1f M events/s  (+%.1f%%)\n", events / every / 1e6,
                (every / plain - 1) * 100);
    std::printf("  probe, cadence %-4u         %8.1f M events/s  (+%.1f%%)\n", verdamo_types::DEADLINE_CADENCE,
                events / probed / 1e6, (probed / plain - 1) * 100);

    std::printf("cadence  overhead  longest wait between reads\n");
    for (uint32_t cadence : {1u, 16u, 64u, 256u, 1024u, 4096u}) {
        // The baseline again beside each row: other load on the machine moves both.
        const double base = best_of([&] { walk(xml, [] { return true; }); });
        const double t = best_of([&] {
            uint32_t left = cadence;
            walk(xml, [&] {
                if (--left != 0) return true;
                left = cadence;
                return Clock::now() < far;
            });
        });
        std::printf("%7u  %+7.1f%%  %8.2f us\n", cadence, (t / base - 1) * 100, cadence * base / double(events) * 1e6);
    }

    // A worksheet read whose deadline passes while it parses.
    {
        reader::ReadOptions o;
        o.timeout_ms = 1;
        auto budget = reader::ReadBudget::from_options(o);
        const auto deadline = *budget.deadline;
        auto r = reader::xlsx_sheet_cells_impl(xml, {}, {}, std::string_view("xl/worksheets/sheet1.xml"), &budget);
        const double late_ms = std::chrono::duration<double, std::milli>(Clock::now() - deadline).count();
        std::printf("worksheet read, timeout_ms=1: %s, stopped %.3f ms after the deadline\n",
                    r.ok() ? "finished" : r.error().c_str(), late_ms);
    }
    // A macro loop under a 50 ms deadline.
    {
        vm::Vm vm;
        vm.max_instructions.reset();
        auto program = parser::parse("Sub Main()\nDim i\nDo\ni = i + 1\nLoop\nEnd Sub\n");
        vm.deadline = Clock::now() + std::chrono::milliseconds(50);
        const auto deadline = *vm.deadline;
        auto s = vm.run_sub(*program, "Main");
        const double late_ms = std::chrono::duration<double, std::milli>(Clock::now() - deadline).count();
        std::printf("macro loop, 50 ms deadline: %s, stopped %.3f ms after the deadline\n",
                    s.ok() ? "finished" : s.error().c_str(), late_ms);
    }
    // One formula whose kernels loop (LAMBDA applications, a sort), set under
    // a 50 ms deadline: each would run for seconds.
    for (const char* formula : {"=MAKEARRAY(3000,3000,LAMBDA(r,c,r*c))",
                                "=LET(f,LAMBDA(f,n,IF(n<2,n,f(f,n-1)+f(f,n-2))),f(f,32))",
                                "=ROWS(SORT(RANDARRAY(5000000)))"}) {
        vm::Vm vm;
        vm.deadline = Clock::now() + std::chrono::milliseconds(50);
        const auto deadline = *vm.deadline;
        auto s = vm.set_cell_formula(1, 1, formula);
        const double late_ms = std::chrono::duration<double, std::milli>(Clock::now() - deadline).count();
        std::printf("formula %s, 50 ms deadline: %s, stopped %.3f ms after the deadline\n", formula,
                    s.ok() ? "finished" : s.error().c_str(), late_ms);
    }
    // A recalculation after every input of 100,000 formulas changed, under a
    // 50 ms deadline (a macro's Application.Calculate).
    {
        vm::Vm vm;
        constexpr uint32_t ROWS = 100'000, WIDTH = 100;
        for (uint32_t r = 1; r < ROWS + WIDTH; ++r) (void)vm.set_cell_value(r, 1, verdamo_types::Variant(1.0));
        (void)vm.begin_edit_transaction();
        for (uint32_t r = 1; r <= ROWS; ++r) {
            const std::string w = "A" + std::to_string(r) + ":A" + std::to_string(r + WIDTH - 1);
            (void)vm.set_cell_formula(r, 2, "=SUMPRODUCT(" + w + "," + w + ")");
        }
        (void)vm.commit_edit_transaction();
        (void)vm.recalculate_all();
        for (uint32_t r = 1; r < ROWS + WIDTH; ++r) (void)vm.set_cell_value(r, 1, verdamo_types::Variant(2.0));
        auto t0 = Clock::now();
        (void)vm.recalculate_all();
        const double full_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        for (uint32_t r = 1; r < ROWS + WIDTH; ++r) (void)vm.set_cell_value(r, 1, verdamo_types::Variant(3.0));
        vm.deadline = Clock::now() + std::chrono::milliseconds(50);
        const auto deadline = *vm.deadline;
        auto s = vm.recalculate_all();
        const double late_ms = std::chrono::duration<double, std::milli>(Clock::now() - deadline).count();
        std::printf("recalculation of %u formulas (%.0f ms unbounded), 50 ms deadline: %s, stopped %.3f ms after "
                    "the deadline\n",
                    ROWS, full_ms, s.ok() ? "finished" : s.error().c_str(), late_ms);
    }
    return 0;
}
