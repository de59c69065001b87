// The patch pass at save: a loaded package of 20 sheets (100,000 cells in
// all), each with a drawing of 10 charts, saved as it is and then with one
// chart title edit and a pass-through title patcher, which sends all 200
// chart parts through the chart pipeline. Each chart part should be read and
// checked once; the aim is under 2x the save without edits.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ooxml_patch/patch_steps.h"
#include "reader/zip_archive.h"
#include "save/xlsx_writer.h"
#include "vm/objects/chart_setters.h"
#include "vm/vm.h"

using Clock = std::chrono::steady_clock;

namespace {

// The package comes to 20 x 10 = 200 charts and 20 x 500 x 10 = 100,000 cells. The printf labels
// in main spell out both totals as text, so a change to these constants needs a change to the
// labels too.
constexpr int SHEETS = 20;
constexpr int CHARTS_PER_DRAWING = 10;
constexpr int ROWS_PER_SHEET = 500;  // x 10 columns
constexpr int POINTS = 60;

const std::string NS_MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string NS_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships";

// The id becomes "rId" plus the number and has to match the r:id in the part that owns the
// relationships. The type is the last word of the relationship URI: "chart" gives NS_REL +
// "/chart".
std::string rel(int id, const std::string& type, const std::string& target) {
    return "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + NS_REL + "/" + type + "\" Target=\"" +
           target + "\"/>";
}

// Cell values follow r * 10 + c + s, so A1 on sheet 1 holds 10 + 0 + 1 = 11. Columns are named by
// a single letter from 'A' + c, which works for up to 26 columns. The closing drawing element's
// rId1 is the one relationship that build_package writes for the sheet.
std::string sheet_xml(int s) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" +
                    NS_REL + "\"><sheetData>";
    for (int r = 1; r <= ROWS_PER_SHEET; ++r) {
        x += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 10; ++c)
            x += "<c r=\"" + std::string(1, char('A' + c)) + std::to_string(r) + "\"><v>" +
                 std::to_string(r * 10 + c + s) + "</v></c>";
        x += "</row>";
    }
    return x + "</sheetData><drawing r:id=\"rId1\"/></worksheet>";
}

// Two formulas per series name Sheet s, one for the series name and one for its values; these are
// what a sheet rename has to rewrite. The cached points are filler, p * 7 + i, and do not match
// the cells: on sheet 1 cell B1 holds 12, while the first cached point of series 0 is 0. ptCount
// and the end of the range both come from POINTS, so they stay in step.
std::string series_xml(int s, int i) {
    std::string x = "<c:ser><c:idx val=\"" + std::to_string(i) + "\"/><c:order val=\"" + std::to_string(i) +
                    "\"/><c:tx><c:strRef><c:f>Sheet" + std::to_string(s) + "!$A$1</c:f></c:strRef></c:tx>"
                    "<c:val><c:numRef><c:f>Sheet" + std::to_string(s) + "!$B$1:$B$" + std::to_string(POINTS) +
                    "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"" +
                    std::to_string(POINTS) + "\"/>";
    for (int p = 0; p < POINTS; ++p)
        x += "<c:pt idx=\"" + std::to_string(p) + "\"><c:v>" + std::to_string(p * 7 + i) + "</c:v></c:pt>";
    return x + "</c:numCache></c:numRef></c:val></c:ser>";
}

// Charts on the same sheet get identical XML, since only the sheet number goes in. The title is a
// rich text run, which gives the title edit in main an existing title to work against.
std::string chart_xml(int s) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:chartSpace "
                    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx>"
                    "<c:rich><a:bodyPr/><a:p><a:r><a:t>Chart</a:t></a:r></a:p></c:rich></c:tx></c:title>"
                    "<c:plotArea><c:barChart><c:barDir val=\"col\"/>";
    for (int i = 0; i < 3; ++i) x += series_xml(s, i);
    return x + "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart></c:plotArea></c:chart></c:chartSpace>";
}

// Sheets, drawings and charts are added as they are made, while the content types, sheet list and
// workbook relationships grow in strings. Those three can be written only after the loop, when
// each sheet and chart has been counted. A failure aborts, so no partial package reaches the
// timing.
std::string build_package() {
    auto zip = reader::ZipWriter::to_memory();
    if (!zip.ok()) std::abort();
    auto add = [&](const std::string& name, const std::string& data) {
        if (!zip->add_entry(name, data, reader::ZIP_METHOD_DEFLATED, 6).ok()) std::abort();
    };
    // The xml default covers sheets, drawings and the workbook with a plain type. Chart parts are
    // the only ones given an Override, appended in the loop below.
    std::string ct = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                     "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    std::string sheets, wb_rels;
    // Chart numbers run on across sheets while relationship ids start again at 1 in each drawing.
    // Sheet 3, k = 4 is chart 2 * 10 + 4 = 24, reached through rId4 of drawing3.
    int chart = 0;
    for (int s = 1; s <= SHEETS; ++s) {
        const std::string n = std::to_string(s);
        sheets += "<sheet name=\"Sheet" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        wb_rels += rel(s, "worksheet", "worksheets/sheet" + n + ".xml");
        add("xl/worksheets/sheet" + n + ".xml", sheet_xml(s));
        // Relationship targets are relative to the folder of the owning part, so "../drawings/"
        // from xl/worksheets leads to xl/drawings. The workbook's own targets start at
        // "worksheets/" because it sits in xl.
        add("xl/worksheets/_rels/sheet" + n + ".xml.rels", "<Relationships xmlns=\"" + NS_PKG + "\">" +
                                                               rel(1, "drawing", "../drawings/drawing" + n + ".xml") +
                                                               "</Relationships>");
        std::string drawing = "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\">";
        std::string drawing_rels = "<Relationships xmlns=\"" + NS_PKG + "\">";
        for (int k = 1; k <= CHARTS_PER_DRAWING; ++k) {
            const std::string c = std::to_string(++chart);
            // Anchors are 15 rows tall and 20 rows apart: k = 1 covers rows 20 to 35 and k = 2
            // rows 40 to 55, so the charts do not overlap.
            drawing += "<xdr:twoCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:row>" + std::to_string(k * 20) +
                       "</xdr:row></xdr:from><xdr:to><xdr:col>8</xdr:col><xdr:row>" + std::to_string(k * 20 + 15) +
                       "</xdr:row></xdr:to><xdr:graphicFrame><c:chart xmlns:c=\"c\" r:id=\"rId" +
                       std::to_string(k) + "\"/></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
            drawing_rels += rel(k, "chart", "../charts/chart" + c + ".xml");
            add("xl/charts/chart" + c + ".xml", chart_xml(s));
            ct += "<Override PartName=\"/xl/charts/chart" + c +
                  ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>";
        }
        add("xl/drawings/drawing" + n + ".xml", drawing + "</xdr:wsDr>");
        add("xl/drawings/_rels/drawing" + n + ".xml.rels", drawing_rels + "</Relationships>");
    }
    add("[Content_Types].xml", ct + "</Types>");
    add("_rels/.rels", "<Relationships xmlns=\"" + NS_PKG + "\">" + rel(1, "officeDocument", "xl/workbook.xml") +
                           "</Relationships>");
    add("xl/workbook.xml", "<workbook xmlns=\"" + NS_MAIN + "\" xmlns:r=\"" + NS_REL + "\"><sheets>" + sheets +
                               "</sheets></workbook>");
    add("xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + NS_PKG + "\">" + wb_rels + "</Relationships>");
    // finish has to succeed before the buffer is taken, because a zip's central directory is
    // written at its end.
    if (!zip->finish().ok()) std::abort();
    return zip->take_buffer();
}

// Returns the text unchanged and ignores the edit input, so the time measured is that of the
// pipeline around the patcher plus one copy of the part. The copy is needed because the result
// owns its string while the argument is only a view.
verdamo_types::Result<std::string> pass_through(std::string_view text, const ooxml_patch::PatchInput&) {
    return std::string(text);
}

// The fastest of five saves to the same path, in seconds; the minimum drops runs slowed by other
// load. The Vm is const here, so edits made between calls in main are what set the results apart.
double best_save(const vm::Vm& m, const std::string& path, const ooxml_patch::PatchTable& steps) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        auto s = save::save_xlsx_impl(m, path, false, steps);
        // The clock stops before the status is looked at, so error handling stays out of the time.
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!s.ok()) {
            std::printf("save failed: %s\n", s.error().c_str());
            std::exit(1);
        }
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/verdamo-charts-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::string dir = dir_template;
    const std::string in = dir + "/in.xlsx", out = dir + "/out.xlsx";
    {
        // The inner scope frees the package bytes before the workbook is loaded and timed.
        const std::string bytes = build_package();
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        std::fclose(f);
    }
    vm::Vm m;
    if (auto r = m.load_workbook_file(in); !r.ok()) {
        std::printf("load failed: %s\n", r.error().c_str());
        return 1;
    }
    // One step: for chart parts, the ChartTitles store is served by pass_through. Both of the
    // first two measurements use this table, so the title edit is the only difference between
    // them.
    const ooxml_patch::PatchTable steps = {{vm::PartKind::Chart, vm::EditStore::ChartTitles, pass_through}};
    // This has to run before any edit. Edits stay in m from here on, and both later results are
    // compared with this time.
    const double plain = best_save(m, out, steps);
    // Writes straight into the edit store. The key is the part name as stored in the zip, without
    // the leading slash that the content types use.
    m.chart_edits.chart_titles["xl/charts/chart1.xml"].title = "New";
    const double edited = best_save(m, out, steps);
    const int charts = SHEETS * CHARTS_PER_DRAWING;
    std::printf("%-52s %8.1f ms\n", "save, 200 charts, 100,000 cells, no edit", plain * 1e3);
    std::printf("%-52s %8.1f ms  (%.2fx; aim under 2x)\n", "save, one title edit (200 charts patched)", edited * 1e3,
                edited / plain);
    // The added time is spread over all 200 charts: 100 ms plain and 150 ms edited gives 50 ms /
    // 200 = 250 us per chart.
    std::printf("%-52s %8.1f us\n", "  extra per chart part", (edited - plain) / charts * 1e6);

    // The registered chart pipeline: a rename sends every chart through the
    // formula rewrite (each holds 7 formulas), and chart1 takes an edit of
    // each chart-level store and of its series.
    if (!m.rename_sheet("Sheet1", "Sheet One").ok()) return 1;
    // The 60 cache values match POINTS, one for each point of series 0. The title set earlier is
    // still in m, so the next save carries it together with the rename and these edits.
    if (!vm::set_chart_legend_position(m, "xl/charts/chart1.xml", "b").ok() ||
        !vm::set_chart_style(m, "xl/charts/chart1.xml", 9).ok() ||
        !vm::set_chart_series_cache(m, "xl/charts/chart1.xml", 0, std::nullopt, std::vector<std::string>(60, "1"))
             .ok())
        return 1;
    // Uses the program's own step table in place of the pass-through one, but is still compared
    // with the plain time taken at the start.
    const double renamed = best_save(m, out, ooxml_patch::patch_steps());
    std::printf("%-52s %8.1f ms  (%.2fx)\n", "save, a rename and chart edits, real pipeline", renamed * 1e3,
                renamed / plain);
    std::printf("%-52s %8.1f us\n", "  extra per chart part", (renamed - plain) / charts * 1e6);
    // Both files go first because rmdir removes only an empty directory.
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
