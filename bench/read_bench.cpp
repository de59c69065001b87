// The XLSX reader alone on a generated package of 1,000,000 cells: three
// sheets that stay under the XML element limit (400,000 + 400,000 + 200,000
// cells), half numbers and half shared strings, with plain and shared
// formulas. Reports cells per second and the peak memory of the read against
// the uncompressed worksheet XML. Built and run by `make bench`
// (build/bench/read_bench [cells] runs it alone).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reader/read_entry.h"
#include "reader/zip_archive.h"
#include "types/address.h"

namespace {

// The row's "1:8" spans text and the column tests in write_sheet are written for eight columns, so
// they have to change along with this.
constexpr uint32_t COLS = 8;
constexpr uint32_t UNIQUE_STRINGS = 100'000;

// On Linux ru_maxrss is in kilobytes and is a high-water mark that never falls, so a read's cost
// shows only as the rise between two calls.
long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Streams one worksheet of `cells` cells into the open entry; returns its size.
size_t write_sheet(reader::ZipWriter& w, size_t cells, uint32_t& string_counter) {
    // Counts the XML before compression, which main uses as the base of the memory ratio. The
    // string counter is the caller's and runs on from sheet to sheet.
    size_t bytes = 0;
    std::string chunk;
    // Called after each row, it writes once about 1 MiB has gathered, so a whole worksheet is
    // never held in memory. That matters because memory used here would raise the peak before the
    // read is measured. The forced call at the end sends the remainder.
    auto flush = [&](bool force) {
        if (!force && chunk.size() < (1 << 20)) return;
        bytes += chunk.size();
        if (!w.write(chunk).ok()) std::abort();
        chunk.clear();
    };
    chunk += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Whole rows only: 400,000 cells give 50,000 rows, while 1,001 cells give 125 rows and 1,000
    // cells.
    const uint32_t rows = static_cast<uint32_t>(cells / COLS);
    for (uint32_t r = 1; r <= rows; ++r) {
        std::string rs = std::to_string(r);
        chunk += "<row r=\"" + rs + "\" spans=\"1:8\">";
        for (uint32_t c = 1; c <= COLS; ++c) {
            std::string ref = verdamo_types::cell_a1(r, c);
            // The tests run from special to general, so the formula cases have to stand before c
            // <= 4, which would otherwise take them as plain numbers. The cached values are
            // filler: in row 20 the cells B20:D20 hold 32, 33 and 40, yet the stored sum is 60.
            if (c == 1 && r % 20 == 0) {
                chunk += "<c r=\"" + ref + "\"><f>SUM(B" + rs + ":D" + rs + ")</f><v>" + std::to_string(r * 3) +
                         "</v></c>";
            } else if (c == 4 && r == 1) {
                // The master of the shared formula, in the first row so that it precedes the cells
                // that use it. It alone carries the text; the others give just si="0", and the
                // relative reference moves with the row, so D10 stands for B10*2+$C$1.
                chunk += "<c r=\"D1\"><f t=\"shared\" ref=\"D1:D" + std::to_string(rows) +
                         "\" si=\"0\">B1*2+$C$1</f><v>2</v></c>";
            } else if (c == 4 && r % 10 == 0) {
                chunk += "<c r=\"" + ref + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(r * 2) + "</v></c>";
            } else if (c <= 4) {
                chunk += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 1.5 + c) + "</v></c>";
            } else {
                // Columns E to H make half of the cells strings. The modulo keeps the index inside
                // the table, and at four strings a row it wraps after 25,000 rows; a million cells
                // use each string five times.
                chunk += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(string_counter++ % UNIQUE_STRINGS) +
                         "</v></c>";
            }
        }
        chunk += "</row>";
        flush(false);
    }
    chunk += "</sheetData></worksheet>";
    flush(true);
    return bytes;
}

// Writes the workbook, its relationships, the shared strings and the sheets, and returns the size
// of the worksheet XML alone. There is no [Content_Types].xml or _rels/.rels, so the bench relies
// on the reader accepting a package without them.
size_t write_package(const std::string& path, size_t total_cells) {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    if (fd < 0) std::abort();
    reader::ZipWriter w = reader::ZipWriter::to_fd(fd).value();
    std::string wb =
        "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    std::string rels = "<Relationships>";
    std::vector<size_t> sizes;
    // Takes up to 400,000 cells at a time: 1,000,000 becomes 400,000, 400,000 and 200,000.
    for (size_t left = total_cells; left > 0;) {
        size_t n = std::min<size_t>(left, 400'000);
        sizes.push_back(n);
        left -= n;
    }
    for (size_t i = 1; i <= sizes.size(); ++i) {
        std::string n = std::to_string(i);
        wb += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" + n + ".xml\"/>";
    }
    wb += "</sheets></workbook>";
    rels += "</Relationships>";
    auto ok = [](const verdamo_types::Status& s) {
        if (!s.ok()) std::abort();
    };
    ok(w.add_entry("xl/workbook.xml", wb, reader::ZIP_METHOD_DEFLATED, 1));
    ok(w.add_entry("xl/_rels/workbook.xml.rels", rels, reader::ZIP_METHOD_DEFLATED, 1));
    std::string sst = "<sst>";
    for (uint32_t i = 0; i < UNIQUE_STRINGS; ++i) sst += "<si><t>text value " + std::to_string(i) + "</t></si>";
    sst += "</sst>";
    ok(w.add_entry("xl/sharedStrings.xml", sst, reader::ZIP_METHOD_DEFLATED, 1));
    size_t xml_bytes = 0;
    uint32_t counter = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Sheets are streamed between begin_entry and end_entry, unlike the small parts above,
        // which are passed in whole.
        ok(w.begin_entry("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", reader::ZIP_METHOD_DEFLATED, 1));
        xml_bytes += write_sheet(w, sizes[i], counter);
        ok(w.end_entry());
    }
    ok(w.finish());
    ::close(fd);
    return xml_bytes;
}

}  // namespace

int main(int argc, char** argv) {
    size_t cells = argc > 1 ? static_cast<size_t>(std::atoll(argv[1])) : 1'000'000;
    // The process id in the name keeps runs at the same time from overwriting each other's file.
    std::string path = (std::filesystem::temp_directory_path() / ("verdamo_read_bench_" + std::to_string(::getpid()) +
                                                                   ".xlsx"))
                           .string();
    size_t xml_bytes = write_package(path, cells);
    // Taken after the package is written, so that the peak of generating it is part of the
    // baseline and not charged to the reader.
    long before_kb = peak_rss_kb();

    double best = 1e9;
    size_t read_cells = 0, formulas = 0;
    for (int i = 0; i < 3; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = reader::read_workbook_buffer_with_options(path, {});
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!r.ok()) {
            std::fprintf(stderr, "read failed: %s\n", r.error().c_str());
            return 1;
        }
        // Reset on each run, so the totals describe one read and not the sum of three.
        read_cells = formulas = 0;
        for (const auto& b : r->sheets) {
            read_cells += b.sheet.cells.size();
            formulas += b.sheet.formulas.size();
        }
        if (s < best) best = s;
    }
    // The peak covers all three reads, but each result is freed at the end of its turn, before the
    // next read begins.
    long peak_kb = peak_rss_kb();
    std::filesystem::remove(path);
    double xml_mb = static_cast<double>(xml_bytes) / 1e6;
    std::printf("read xlsx          %zu cells (%zu formulas)  %.3f s  %.0f cells/s\n", read_cells, formulas, best,
                static_cast<double>(read_cells) / best);
    // The ratio is the rise in peak memory over the XML size: from 20,000 kB to 220,000 kB with 50
    // MB of XML gives 200 / 50 = 4.0x.
    std::printf("read xlsx memory   peak %.1f MB (before the read %.1f MB), worksheet XML %.1f MB, ratio %.1fx\n",
                peak_kb / 1e3, before_kb / 1e3, xml_mb, (peak_kb - before_kb) / 1e3 / xml_mb);
    return 0;
}
