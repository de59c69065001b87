// Parsing speed by form: 100,000 formulas of plain operators, calls and
// ranges beside 100,000 of the same shapes written with powers, percents,
// exponents, error literals, array constants, whole columns and sheet spans,
// with the time per formula of each and their ratio. Built and run by
// `make bench`.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "formula/parser.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds to parse every text once; the texts are made beforehand.
double parse_all(const std::vector<std::string>& texts, size_t& nodes) {
    const auto t0 = Clock::now();
    for (const std::string& t : texts) {
        auto e = formula::parser::parse_with_refs(t);
        if (!e) {
            std::fprintf(stderr, "parse failed: %s: %s\n", t.c_str(), e.error().c_str());
            std::exit(1);
        }
        nodes += e->refs.size();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A smaller count may be given for profiling runs.
    const int N = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100'000;
    std::vector<std::string> plain, full;
    plain.reserve(N);
    full.reserve(N);
    for (int i = 0; i < N; ++i) {
        const std::string r = std::to_string(i % 1'000'000 + 1);
        switch (i % 4) {
        case 0:
            plain.push_back("=A" + r + "*2+B" + r + "/3-1");
            full.push_back("=A" + r + "^2*B" + r + "%-1E+3");
            break;
        case 1:
            plain.push_back("=SUM(A1:B" + r + ")+C" + r);
            full.push_back("=SUM({1,2})+C:C");
            break;
        case 2:
            plain.push_back("=IF(A" + r + ">0,\"x\",B" + r + ")");
            full.push_back("=IF(A" + r + "=#N/A,.5,-B" + r + ")");
            break;
        default:
            plain.push_back("=Data!C" + r + "&\"-\"&D" + r);
            full.push_back("=Jan:Dec!C" + r + "&\"-\"&D" + r);
            break;
        }
    }
    size_t refs = 0;
    // One warm-up pass each, then the measured ones.
    parse_all(plain, refs);
    parse_all(full, refs);
    const double a = parse_all(plain, refs);
    const double b = parse_all(full, refs);
    std::printf("parse plain forms        %.0f ns/formula\n", a / N * 1e9);
    std::printf("parse new forms          %.0f ns/formula  (%.2fx the plain forms)\n", b / N * 1e9, b / a);
    std::printf("(references %zu)\n", refs);
    return 0;
}
