// Tokenizer throughput on a generated ~100 MB worksheet part, alone and with
// the XML limits fed from the same pass. Built and run by `make bench`
// (build/bench/reader_tokenize_bench [megabytes] runs it alone).
// Aim: at least 300 MB/s for the tokenizer alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/xml_iter.h"
#include "reader/xml_limits.h"
#include "types/address.h"

namespace {

std::string worksheet(size_t target_bytes) {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
    x.reserve(target_bytes + 4096);
    for (uint32_t row = 1; x.size() < target_bytes; ++row) {
        x += "<row r=\"" + std::to_string(row) + "\" spans=\"1:8\">";
        for (uint32_t col = 1; col <= 8; ++col) {
            std::string ref = verdamo_types::cell_a1(row, col);
            if (col % 3 == 0)
                x += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(row % 977) + "</v></c>";
            else if (col % 3 == 1)
                x += "<c r=\"" + ref + "\" s=\"2\"><v>" + std::to_string(row * 1.25 + col) + "</v></c>";
            else
                x += "<c r=\"" + ref + "\"><f>SUM(A" + std::to_string(row) + ":B" + std::to_string(row) +
                     ")&amp;1</f><v>3</v></c>";
        }
        x += "</row>";
    }
    x += "</sheetData></worksheet>";
    return x;
}

template <typename Fn>
double best_seconds(Fn fn) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 100;
    std::string doc = worksheet(mb * 1000 * 1000);
    double size_mb = static_cast<double>(doc.size()) / 1e6;

    size_t events = 0;
    double tok = best_seconds([&] {
        reader::XmlIter it(doc);
        reader::Ev ev;
        size_t n = 0;
        while (it.next_ev(ev)) ++n;
        events = n;
    });
    std::printf("tokenize          %8.1f MB  %10zu events  %7.3f s  %8.1f MB/s\n", size_mb, events, tok,
                size_mb / tok);

    // The limits cap a part at 1,000,000 elements, so they run on a slice of
    // that size (about 15 MB of this layout).
    std::string part = worksheet(15 * 1000 * 1000);
    double part_mb = static_cast<double>(part.size()) / 1e6;
    bool limit_ok = true;
    double lim = best_seconds([&] { limit_ok = reader::validate_xml_budget("bench.xml", part).ok(); });
    std::printf("tokenize+limits   %8.1f MB  %10s         %7.3f s  %8.1f MB/s\n", part_mb,
                limit_ok ? "(passes)" : "(refused)", lim, part_mb / lim);
    return 0;
}
