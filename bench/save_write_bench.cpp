// XLSX write speed: a model of 1,000,000 cells (half numbers, half distinct
// texts) saved as .xlsx, durable and fast, and a 1,000,000-cell all-number
// sheet (stored, not deflated). Cells per second and output size. In the same
// run, the same data written by XlsxWriter (normal and constant_memory) and
// openpyxl (write-only), where the project's Python has them, with the ratio
// peer time / our time. Aim: at least 1,000,000 cells per second and at least
// 5x faster than XlsxWriter.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "save/save_dispatch.h"
#include "vm/vm.h"

using verdamo_types::CellContent;
using verdamo_types::Variant;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t ROWS = 100'000;
constexpr uint32_t COLS = 10;

void fill(vm::Vm& m, bool with_text) {
    auto h = m.sheet_cells_mut("sheet1").value();
    for (uint32_t r = 1; r <= ROWS; ++r)
        for (uint32_t c = 1; c <= COLS; ++c) {
            if (with_text && c % 2 == 0)
                h->set(r, c, CellContent{Variant("row " + std::to_string(r) + " col " + std::to_string(c)), {}});
            else
                h->set(r, c, CellContent{Variant(double(r) * c + 0.25), {}});
        }
    m.clear_edit_history_for_layout_edit();
}

// The same rows in Python: value r*c+0.25 in odd columns, "row r col c" in even ones.
constexpr const char* PEERS = R"PY(
import sys, time
path = sys.argv[1]
rows = [[(r * c + 0.25) if c % 2 else f"row {r} col {c}" for c in range(1, 11)] for r in range(1, 100001)]
def run(label, fn):
    t0 = time.perf_counter(); fn(); print(label, time.perf_counter() - t0, flush=True)
try:
    import xlsxwriter
    for cm in (False, True):
        def w():
            wb = xlsxwriter.Workbook(path, {"constant_memory": cm})
            ws = wb.add_worksheet()
            for i, row in enumerate(rows):
                ws.write_row(i, 0, row)
            wb.close()
        run("XlsxWriter-constant_memory" if cm else "XlsxWriter", w)
except ImportError:
    print("XlsxWriter not installed", flush=True)
try:
    import openpyxl
    def o():
        wb = openpyxl.Workbook(write_only=True)
        ws = wb.create_sheet()
        for row in rows:
            ws.append(row)
        wb.save(path)
    run("openpyxl-write_only", o)
except ImportError:
    print("openpyxl not installed", flush=True)
)PY";

std::string python() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto venv = exe.parent_path().parent_path().parent_path() / ".venv" / "bin" / "python";
        if (std::filesystem::exists(venv)) return venv.string();
    }
    return "python3";
}

double run(const char* label, const vm::Vm& m, const std::string& path, bool sync) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        auto s = save::save_workbook_impl_with_sync(m, path, sync);
        double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!s.ok()) {
            std::printf("%s: failed: %s\n", label, s.error().c_str());
            std::exit(1);
        }
        best = std::min(best, t);
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    double cells = double(ROWS) * COLS;
    std::printf("%-34s %8.3f s  %10.0f cells/s  %6.1f MB\n", label, best, cells / best, st.st_size / 1e6);
    return best;
}

void run_peers(const std::string& dir, double ours) {
    std::string script = dir + "/peers.py";
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fputs(PEERS, f);
        std::fclose(f);
    }
    std::string cmd = python() + " " + script + " " + dir + "/peer.xlsx";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return;
    char label[128];
    double t = 0;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        if (std::sscanf(line, "%127s %lf", label, &t) == 2)
            std::printf("%-34s %8.3f s  ratio %.1fx (peer time / verdamo fast time)\n", label, t, t / ours);
        else
            std::printf("%s", line);
    }
    ::pclose(p);
    std::remove(script.c_str());
    std::remove((dir + "/peer.xlsx").c_str());
}

}  // namespace

int main() {
    char dir_template[] = "/tmp/verdamo-save-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    std::string dir = dir_template;

    vm::Vm mixed;
    fill(mixed, true);
    run("xlsx 1M cells, half text, durable", mixed, dir + "/mixed.xlsx", true);
    double fast = run("xlsx 1M cells, half text, fast", mixed, dir + "/mixed.xlsx", false);

    vm::Vm numbers;
    fill(numbers, false);
    run("xlsx 1M numbers (stored), fast", numbers, dir + "/numbers.xlsx", false);

    run_peers(dir, fast);

    std::remove((dir + "/mixed.xlsx").c_str());
    std::remove((dir + "/numbers.xlsx").c_str());
    ::rmdir(dir.c_str());
    return 0;
}
