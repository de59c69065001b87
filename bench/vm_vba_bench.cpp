// VBA interpreter throughput in instruction units per second (statements plus
// loop iterations), with no instruction budget; the same loops in CPython for
// comparison. Aim: the default budget of 10,000,000 units in under 1 second.
#include <chrono>
#include <cstdio>
#include <string>

#include "parser/parser.h"
#include "vm/vm.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds CPython takes for `code`, or a negative value when no python3 runs.
double python_seconds(const char* code) {
    std::string cmd = std::string("python3 -c \"import time\nt=time.perf_counter()\n") + code +
                      "\nprint(time.perf_counter()-t)\" 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return -1;
    double s = -1;
    if (fscanf(f, "%lf", &s) != 1) s = -1;
    pclose(f);
    return s;
}

void bench(const char* label, const char* src, const char* py) {
    auto prog = parser::parse(src);
    if (!prog.ok()) {
        std::printf("%s: parse failed: %s\n", label, prog.error().c_str());
        return;
    }
    vm::Vm vm;
    vm.max_instructions = std::nullopt;
    auto t0 = std::chrono::steady_clock::now();
    auto st = vm.run_sub(*prog, "Main");
    const double secs = seconds_since(t0);
    if (!st.ok()) {
        std::printf("%s: run failed: %s\n", label, st.error().c_str());
        return;
    }
    const double units = static_cast<double>(vm.instruction_count);
    const double py_secs = python_seconds(py);
    std::printf("%-28s %12.0f units  %7.3f s  %6.1f M units/s  10M units in %.3f s", label, units, secs,
                units / secs / 1e6, 1e7 * secs / units);
    if (py_secs > 0) std::printf("  cpython %.3f s  ratio %.2f", py_secs, py_secs / secs);
    std::printf("\n");
}

}  // namespace

int main() {
    bench("for loop sum",
          "Sub Main()\n s = 0\n For i = 1 To 10000000: s = s + i: Next\nEnd Sub\n",
          "s=0\nfor i in range(1,10000001): s=s+i");
    bench("loop calling a Function",
          "Function Twice(x)\n Twice = x * 2\nEnd Function\n"
          "Sub Main()\n s = 0\n For i = 1 To 2000000: s = s + Twice(i): Next\nEnd Sub\n",
          "def twice(x): return x*2\ns=0\nfor i in range(1,2000001): s=s+twice(i)");
    return 0;
}
