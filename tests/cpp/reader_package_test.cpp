// Whole packages built here with our own ZIP writer: the XLSX driver's order
// and gates, the entry points and the path reads the model makes after a load.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reader/path_reads.h"
#include "reader/read_entry.h"
#include "reader/xlsx_package.h"
#include "reader/zip_package.h"
#include "reader/zip_archive.h"
#include "reader_test_package.h"

using namespace reader;

namespace {

using namespace test_package;

// Zips the parts, opens the archive over those bytes in memory and runs the driver on it. The
// bytes are held in a local declared before the archive, so they outlive it.
Result<XlsxPackage> read_package(const Package& p, const ReadOptions& opts = {}) {
    std::string bytes = p.zip();
    ZipArchive a = ZipArchive::open_memory(bytes).value();
    return read_workbook_from_archive(a, opts);
}

// Folds both outcomes into one string: a read that succeeds gives "<ok>", so a gate that fails to
// fire shows up as a plain mismatch against the expected message.
std::string read_error(const Package& p, const ReadOptions& opts = {}) {
    auto r = read_package(p, opts);
    return r.ok() ? std::string("<ok>") : r.error();
}

}  // namespace

TEST(ReaderPackage, ReadsSheetsInWorkbookOrder) {
    auto r = read_package(Package());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->sheets.size(), 2u);
    const WorkbookSheet& a = r->sheets[0].sheet;
    EXPECT_EQ(a.name, "Data");
    EXPECT_EQ(a.part_path, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(a.relationship_id, "rId1");
    EXPECT_EQ(a.sheet_id, "1");
    // Positions are row first, then column, both from 1: {1, 1} is A1 and {1, 3} is C1.
    EXPECT_EQ(a.cells.at({1, 1}), SheetCell{std::string("hello")});
    EXPECT_EQ(a.formulas.at({1, 3}), "=B1*2");
    // Both sources of a format are covered: B1 has the built-in id 14, which resolves to m/d/yyyy,
    // and C1 the workbook's own id 164, which resolves to 0.000.
    EXPECT_EQ(a.number_formats, (std::map<CellPos, std::string>{{{1, 2}, "m/d/yyyy"}, {{1, 3}, "0.000"}}));
    EXPECT_EQ(r->sheets[0].number_format_ids, (std::map<CellPos, uint32_t>{{{1, 2}, 14}, {{1, 3}, 164}}));
    // A Rect is top, left, bottom, right, so this is A3:B4.
    EXPECT_EQ(a.merges, (std::vector<Rect>{{3, 1, 4, 2}}));
    const WorkbookSheet& b = r->sheets[1].sheet;
    EXPECT_EQ(b.name, "Hidden");
    EXPECT_EQ(b.state, "veryHidden");
    // The part is not named after the tab's position, so the path can only have come through the
    // relationship.
    EXPECT_EQ(b.part_path, "xl/worksheets/two.xml");
    EXPECT_EQ(b.cells.at({2, 2}), SheetCell{std::string("world")});
    EXPECT_TRUE(r->date1904);
    // Only the formats the workbook defines are listed; the built-in 14 that B1 uses is not among
    // them.
    EXPECT_EQ(r->custom_num_fmts, (std::map<uint32_t, std::string>{{164, "0.000"}}));
    // The middle field is the scope: empty for a name of the whole workbook, a sheet number for a
    // local one. The text is compared as it stands, with no "=" put before Data!$A$1 and both
    // signs of ==B2 kept.
    EXPECT_EQ(r->defined_names,
              (std::vector<XlsxDefinedName>{{"Rate", std::nullopt, "Data!$A$1"}, {"Local", 1, "==B2"}}));
}

// Each block takes the valid default package and damages one thing, so the message it expects
// belongs to that gate alone. The exact texts matter: they name the part, tab or relationship at
// fault.
TEST(ReaderPackage, Gates) {
    Package no_rels;
    no_rels.parts.erase("xl/_rels/workbook.xml.rels");
    EXPECT_EQ(read_error(no_rels), "xl/_rels/workbook.xml.rels: specified file not found in archive");
    Package no_wb;
    no_wb.parts.erase("xl/workbook.xml");
    EXPECT_EQ(read_error(no_wb), "xl/workbook.xml: specified file not found in archive");

    Package ext;
    // The relationship list is replaced whole, so the two worksheet entries are repeated; without
    // them the read would stop at a missing worksheet instead of at the policy.
    ext.parts["xl/_rels/workbook.xml.rels"] =
        rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/two.xml") +
             rel("rId9", "externalLink", "externalLinks/externalLink1.xml"));
    ReadOptions reject;
    reject.external_links = ExternalLinksPolicy::Reject;
    // Nothing but a relationship was added, so its presence there is what the policy acts on.
    EXPECT_EQ(read_error(ext, reject), "external workbook links are present and external_links policy is reject");
    for (auto policy : {ExternalLinksPolicy::Preserve, ExternalLinksPolicy::Drop}) {
        ReadOptions o;
        o.external_links = policy;
        EXPECT_EQ(read_error(ext, o), "<ok>");
    }

    Package missing_rel;
    // Hidden still names rId2 in the workbook, but nothing answers to that id now. The message
    // gives both the tab and the id.
    missing_rel.parts["xl/_rels/workbook.xml.rels"] = rels(rel("rId1", "worksheet", "worksheets/sheet1.xml"));
    EXPECT_EQ(read_error(missing_rel), "worksheet relationship is missing for Hidden (rId2)");
    Package missing_part;
    // Here the relationship is intact and only its target is gone, so the message names the
    // resolved path and not the tab.
    missing_part.parts.erase("xl/worksheets/two.xml");
    EXPECT_EQ(read_error(missing_part), "worksheet part is missing: xl/worksheets/two.xml");

    Package dup;
    dup.parts["xl/workbook.xml"] = "<workbook><sheets><sheet name=\"Data\" r:id=\"rId1\"/>"
                                   "<sheet name=\"DATA\" r:id=\"rId2\"/></sheets></workbook>";
    // Both tabs have relationships of their own, so only the names clash. They are compared
    // without regard to case, and the later spelling is the one reported.
    EXPECT_EQ(read_error(dup), "duplicate worksheet name is not allowed: DATA");

    // Shared-string cells past the table (here: no table) read as empty texts.
    Package no_sst;
    no_sst.parts.erase("xl/sharedStrings.xml");
    auto texts = read_package(no_sst);
    ASSERT_TRUE(texts.ok()) << texts.error();
    // The cell must still be there: at() would throw had it been dropped along with its text.
    EXPECT_EQ(texts->sheets.at(0).sheet.cells.at({1, 1}), SheetCell{std::string()});
    Package no_styles;
    no_styles.parts.erase("xl/styles.xml");
    auto plain = read_package(no_styles);
    ASSERT_TRUE(plain.ok()) << plain.error();
    // Without a style table even B1's built-in format is gone, since a cell reaches its format id
    // through its style record.
    EXPECT_TRUE(plain->sheets[0].sheet.number_formats.empty());
    EXPECT_TRUE(plain->custom_num_fmts.empty());

    ReadOptions small;
    small.max_work_units = 4096;
    // The first 63 characters end just after "at xl", so the test does not fix which part uses up
    // the budget.
    EXPECT_EQ(read_error(Package(), small).substr(0, 63),
              "READER_WORK_BUDGET: workbook read exceeded max_work_units at xl");
}

// Follows a sheet to the parts around it: tables by the ids in its tableParts, comments by
// relationship alone. The second half damages those parts and shows that a bad table is passed
// over while bad comments fail the read.
TEST(ReaderPackage, SheetSideParts) {
    Package p;
    p.parts["xl/worksheets/sheet1.xml"] = sheet_xml(
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>",
        "<autoFilter ref=\"A1:B5\"><filterColumn colId=\"0\"><filters><filter val=\"1\"/></filters></filterColumn>"
        "</autoFilter><conditionalFormatting sqref=\"A1:A3 C1\"><cfRule type=\"expression\"/></conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"B2\"><formula1>\"a,b\"</formula1>"
        "</dataValidation></dataValidations><tableParts count=\"2\"><tablePart r:id=\"rT1\"/>"
        "<tablePart r:id=\"rT2\"/></tableParts>");
    // Targets are resolved in two ways: "../tables/table1.xml" from xl/worksheets gives
    // xl/tables/table1.xml, while a leading slash counts from the package root. No part is made
    // for missing.xml.
    p.parts["xl/worksheets/_rels/sheet1.xml.rels"] =
        rels(rel("rT1", "table", "../tables/table1.xml") + rel("rT2", "table", "../tables/missing.xml") +
             rel("rC", "comments", "/xl/comments1.xml"));
    p.parts["xl/tables/table1.xml"] = "<table name=\"T\" displayName=\"T\" ref=\"A1:B5\"><tableColumns count=\"2\">"
                                      "<tableColumn id=\"1\" name=\"x\"/><tableColumn id=\"2\" name=\"y\"/>"
                                      "</tableColumns></table>";
    p.parts["xl/comments1.xml"] = "<comments><commentList><comment ref=\"B3\"/><comment ref=\"A2\"/>"
                                  "<comment ref=\"B3\"/></commentList></comments>";
    auto r = read_package(p);
    ASSERT_TRUE(r.ok()) << r.error();
    const WorkbookSheet& s = r->sheets[0].sheet;
    // Two tables are listed but one has no part; it is left out without failing the read.
    ASSERT_EQ(s.tables.size(), 1u);
    EXPECT_EQ(s.tables[0].part_path, "xl/tables/table1.xml");
    EXPECT_EQ(s.tables[0].columns.size(), 2u);
    // The comments come as B3, A2, B3 and are kept as A2, B3: sorted by row, then column, each
    // cell once.
    EXPECT_EQ(s.comment_cells, (std::vector<CellPos>{{2, 1}, {3, 2}}));
    ASSERT_TRUE(s.autofilter);
    EXPECT_EQ(s.autofilter->columns.size(), 1u);
    ASSERT_EQ(s.data_validations.size(), 1u);
    // One inner list for each conditionalFormatting element, holding one Rect for each range in
    // its sqref: A1:A3, then the single cell C1.
    EXPECT_EQ(s.conditional_format_ranges, (std::vector<std::vector<Rect>>{{{1, 1, 3, 1}, {1, 3, 1, 3}}}));

    p.parts["xl/tables/table1.xml"] = "<table ref=\"A1:B5\"";  // fails the XML limits: the table is skipped
    auto skipped = read_package(p);
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_TRUE(skipped->sheets[0].sheet.tables.empty());

    // The inner comment is never closed. The broken table from the step before is still in the
    // package, so the error naming the comments part shows which of the two stops the read.
    p.parts["xl/comments1.xml"] = "<comments><comment ref=\"A1\"></comments>";
    EXPECT_NE(read_error(p).find("xl/comments1.xml"), std::string::npos) << read_error(p);
}

// The entry points that take a path choose by its extension and check the options before they
// touch the file. The failing calls use paths that this test never creates, which is what proves
// the order of those checks.
TEST(ReaderPackage, EntryPoints) {
    // The odd spelling of the extension is deliberate: it is matched without regard to case.
    TempFile xlsx("book.XlSm", Package().zip());
    auto sheets = read_workbook_with_options(xlsx.path(), {});
    ASSERT_TRUE(sheets.ok()) << sheets.error();
    EXPECT_EQ(sheets->size(), 2u);
    EXPECT_EQ((*sheets)[1].cells.size(), 1u);
    auto buffer = read_workbook_buffer_with_options(xlsx.path(), {});
    ASSERT_TRUE(buffer.ok()) << buffer.error();
    EXPECT_EQ(buffer->defined_names.size(), 2u);
    EXPECT_EQ(xlsx_date1904_for_path(xlsx.path()).value(), true);

    ReadOptions zero;
    zero.max_work_units = 0;
    // The path has an unsupported extension and does not exist, yet the budget is what is
    // reported, so the options are checked first.
    EXPECT_EQ(read_workbook_with_options("/nonexistent/book.csv", zero).error(),
              "max_work_units must be greater than zero");
    ReadOptions cancelled;
    // The flag is already set when the call starts, and the missing file goes unreported:
    // cancellation is looked at before the open.
    cancelled.cancellation = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(read_workbook_with_options("/nonexistent/book.xlsx", cancelled).error(),
              "READER_CANCELED: workbook read was canceled");
    // An extension must match whole: .xls is not a short form of .xlsx, and a trailing space is
    // not trimmed away.
    for (const char* path : {"/tmp/book.xls", "/tmp/book", "/tmp/book.xlsx "})
        EXPECT_EQ(read_workbook_with_options(path, {}).error(), std::string(UNSUPPORTED_EXTENSION)) << path;

    // A content.xml alone is enough for the ODS reader; no manifest or mimetype entry is written.
    ZipWriter w = ZipWriter::to_memory().value();
    ASSERT_TRUE(w.add_entry("content.xml",
                            "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"Ods\">"
                            "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"3\"/>"
                            "</table:table-row></table:table></office:spreadsheet></office:body>"
                            "</office:document-content>",
                            ZIP_METHOD_DEFLATED, 1)
                    .ok());
    // finish must come before take_buffer, because a ZIP's central directory is written after its
    // last entry.
    ASSERT_TRUE(w.finish().ok());
    TempFile ods("book.ods", w.take_buffer());
    auto ods_sheets = read_workbook_with_options(ods.path(), {});
    ASSERT_TRUE(ods_sheets.ok()) << ods_sheets.error();
    EXPECT_EQ((*ods_sheets)[0].name, "Ods");  // as written
    // An ODS file reads as sheets only. The buffer entry point refuses it by extension, while the
    // date question below is answered with false instead of an error.
    EXPECT_EQ(read_workbook_buffer_with_options(ods.path(), {}).error(), std::string(UNSUPPORTED_EXTENSION));
    EXPECT_EQ(xlsx_date1904_for_path(ods.path()).value(), false);
}

// These reads open the path afresh and take one part each, so they work without a workbook having
// been loaded first.
TEST(ReaderPackage, PathReads) {
    Package p;
    // The code name is an attribute here and a child element in the next part; both forms must be
    // found.
    p.parts["xl/worksheets/sheet1.xml"] =
        "<worksheet><sheetPr codeName=\"Sheet&amp;1\"/><sheetData/></worksheet>";
    p.parts["xl/worksheets/two.xml"] = "<worksheet><sheetPr><codeName val=\"Inner\"/></sheetPr></worksheet>";
    TempFile f("codes.xlsx", p.zip());
    auto decls = read_defined_name_decls_for_path(f.path());
    ASSERT_TRUE(decls.ok()) << decls.error();
    EXPECT_EQ(decls->size(), 2u);
    // The name comes back as the XML spells it, with &amp; not decoded, so a caller must not
    // escape it again.
    EXPECT_EQ(read_sheet_code_name(f.path(), "xl/worksheets/sheet1.xml").value(), "Sheet&amp;1");
    EXPECT_EQ(read_sheet_code_name(f.path(), "xl/worksheets/two.xml").value(), "Inner");
    // A part that is not in the archive is a success holding no name, not an error.
    EXPECT_EQ(read_sheet_code_name(f.path(), "xl/worksheets/none.xml").value(), std::nullopt);
    EXPECT_FALSE(sheet_code_name("<worksheet><sheetData/></worksheet>"));
    // Judged from the path's text alone; neither file exists.
    EXPECT_TRUE(path_has_code_names("a.XLSM"));
    EXPECT_FALSE(path_has_code_names("a.ods"));

    auto missing = read_defined_name_decls_for_path("/nonexistent/x.xlsx");
    ASSERT_FALSE(missing.ok());
    // The 34 characters stop at the colon, leaving out the system's own reason.
    EXPECT_EQ(missing.error().substr(0, 34), "cannot read '/nonexistent/x.xlsx':");
}

// Chart, dialog and macro sheets are tabs but no worksheets: carried with
// their tab positions; a tab whose relationship is of no sheet kind, or whose
// part is missing or one the writer regenerates, fails the read.
TEST(ReaderPackage, ChartAndOtherSheetsAreCarried) {
    // Macro sheets have a relationship type outside the openxmlformats namespace, so their
    // relationship is written out below and not made with rel().
    const std::string ms = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet";
    // Puts the extra tabs between Data and Hidden, so the first carried tab is at position 1 and
    // Hidden comes last. Should the default package lose either marker text, find gives npos and
    // insert throws.
    auto with_tabs = [](const std::string& extra_sheets, const std::string& extra_rels,
                        std::map<std::string, std::string> extra_parts = {}) {
        Package p;
        std::string& wb = p.parts["xl/workbook.xml"];
        wb.insert(wb.find("<sheet name=\"Hidden\""), extra_sheets);
        std::string& r = p.parts["xl/_rels/workbook.xml.rels"];
        r.insert(r.find("</Relationships>"), extra_rels);
        for (auto& [name, text] : extra_parts) p.parts[name] = text;
        return p;
    };
    // Legacy sheets the file keeps no part for have an empty relationship id, one or many.
    Package p = with_tabs(
        "<sheet name=\"Chart1\" sheetId=\"3\" r:id=\"rId7\"/><sheet name=\"Dlg\" r:id=\"rId8\" state=\"hidden\"/>"
        "<sheet name=\"Macro1\" sheetId=\"9\" r:id=\"rId9\"/><sheet name=\"Old\" sheetId=\"10\" state=\"veryHidden\" r:id=\"\"/>"
        "<sheet name=\"Module1\" sheetId=\"11\" state=\"veryHidden\" r:id=\"\"/>",
        rel("rId7", "chartsheet", "chartsheets/sheet1.xml") + rel("rId8", "dialogsheet", "/xl/dialogsheets/d.xml") +
            "<Relationship Id=\"rId9\" Type=\"" + ms + "\" Target=\"macrosheets/sheet1.xml\"/>",
        {{"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
         {"xl/dialogsheets/d.xml", "<dialogsheet/>"},
         {"xl/macrosheets/sheet1.xml", "<xm:macrosheet xmlns:xm=\"m\"/>"}});
    auto r = read_package(p);
    ASSERT_TRUE(r.ok()) << r.error();
    // The worksheets close ranks: Hidden is the seventh tab, yet second in this list. The carried
    // positions are needed to put the tabs back in order.
    ASSERT_EQ(r->sheets.size(), 2u);
    EXPECT_EQ(r->sheets[1].sheet.name, "Hidden");
    const std::string R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    // In order: name, sheet id, state, relationship id, relationship type, part path and
    // zero-based tab position. A missing sheetId or state stays empty, as with Dlg, and the two
    // legacy tabs have no type or path.
    EXPECT_EQ(r->carried_sheets,
              (std::vector<CarriedSheet>{
                  {"Chart1", "3", std::nullopt, "rId7", R + "chartsheet", "xl/chartsheets/sheet1.xml", 1},
                  {"Dlg", std::nullopt, "hidden", "rId8", R + "dialogsheet", "xl/dialogsheets/d.xml", 2},
                  {"Macro1", "9", std::nullopt, "rId9", ms, "xl/macrosheets/sheet1.xml", 3},
                  {"Old", "10", "veryHidden", "", "", "", 4},
                  {"Module1", "11", "veryHidden", "", "", "", 5}}));

    // A relationship may have the empty id: the first tab with it is its sheet,
    // any later one a legacy tab.
    Package empty_id = with_tabs("<sheet name=\"Old\" sheetId=\"10\" r:id=\"\"/>", "");
    for (const char* part : {"xl/workbook.xml", "xl/_rels/workbook.xml.rels"}) {
        std::string& text = empty_id.parts[part];
        // The same id is spelled r:id in the workbook and Id in the relationships. Both are
        // emptied, or Data would point at a relationship that is not there.
        const std::string from = part == std::string("xl/workbook.xml") ? "r:id=\"rId1\"" : "Id=\"rId1\"";
        text.replace(text.find(from), from.size(), part == std::string("xl/workbook.xml") ? "r:id=\"\"" : "Id=\"\"");
    }
    auto e = read_package(empty_id);
    ASSERT_TRUE(e.ok()) << e.error();
    ASSERT_EQ(e->sheets.size(), 2u);
    EXPECT_EQ(e->sheets[0].sheet.name, "Data");
    // Data has used up the one relationship with the empty id, so Old at position 1 is carried
    // without type or path.
    EXPECT_EQ(e->carried_sheets, (std::vector<CarriedSheet>{{"Old", "10", std::nullopt, "", "", "", 1}}));

    // Each case adds one tab to a valid package. The chart part under xl/worksheets does exist, so
    // it is refused for its path and not for being absent. The last two show that worksheets and
    // carried tabs share one set of names, compared without regard to case.
    struct Case {
        const char* what;
        Package package;
        std::string error;
    } cases[] = {
        {"a tab of no sheet kind",
         with_tabs("<sheet name=\"Odd\" r:id=\"rId3\"/>", ""),
         "worksheet relationship is missing for Odd (rId3)"},
        {"a chart sheet without its part",
         with_tabs("<sheet name=\"C\" r:id=\"rId7\"/>", rel("rId7", "chartsheet", "chartsheets/sheet9.xml")),
         "worksheet part is missing: xl/chartsheets/sheet9.xml"},
        {"a chart sheet whose part the writer regenerates",
         with_tabs("<sheet name=\"C\" r:id=\"rId7\"/>", rel("rId7", "chartsheet", "worksheets/c.xml"),
                   {{"xl/worksheets/c.xml", "<chartsheet/>"}}),
         "unsupported sheet part: xl/worksheets/c.xml"},
        {"a tab without a part whose name a worksheet has",
         with_tabs("<sheet name=\"data\" r:id=\"\"/>", ""), "duplicate worksheet name is not allowed: data"},
        {"a chart sheet's name taken by a worksheet",
         with_tabs("<sheet name=\"DATA\" r:id=\"rId7\"/>", rel("rId7", "chartsheet", "chartsheets/sheet1.xml"),
                   {{"xl/chartsheets/sheet1.xml", "<chartsheet/>"}}),
         "duplicate worksheet name is not allowed: DATA"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.package), c.error) << c.what;
}

// Every read of a path opens only a regular file, failing at once otherwise:
// a FIFO would block the open (or the read) for ever, a device never end. A
// directory fails as opening it as a file fails everywhere: EISDIR.
TEST(ReaderPackage, PathsThatAreNoRegularFilesAreRefused) {
    // Made only for its directory, where the special files below are placed.
    TempFile holder("x.txt", "");
    const std::filesystem::path dir = std::filesystem::path(holder.path()).parent_path();
    const std::string fifo = (dir / "pipe.xlsx").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = (dir / "zero.xlsx").string();
    // A link is used because making a device node needs privileges; the check has to look at what
    // the link leads to, not at the link itself.
    std::filesystem::create_symlink("/dev/zero", device);
    const std::string folder = (dir / "folder.xlsx").string();
    std::filesystem::create_directory(folder);

    // Should an open block after all, a writer arriving later ends the wait,
    // and the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread unblock([&] {
        // At most 200 waits of 50 ms, about ten seconds, before the wait counts as a hang.
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!done) {
            // With O_NONBLOCK this open fails at once when nobody is reading the FIFO, so the
            // helper thread cannot hang in its turn. Opening and closing it lets a blocked reader
            // go on to end of file.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });
    for (const std::string& path : {fifo, device, folder}) {
        // The directory has its own message, with the number Linux gives EISDIR; the FIFO and the
        // device share the other one.
        const std::string want = path == folder ? "Is a directory (os error 21)" : "not a regular file: " + path;
        EXPECT_EQ(read_workbook_with_options(path, {}).error(), want);
        EXPECT_EQ(read_xlsx(path, {}).error(), want);
        EXPECT_EQ(read_workbook_buffer_with_options(path, {}).error(), want);
        EXPECT_EQ(read_workbook_package(path, {}).error(), want);
        EXPECT_EQ(xlsx_date1904_for_path(path).error(), want);
        EXPECT_EQ(read_raw_zip_entry_if_present(path, "xl/workbook.xml").error(), want);
        EXPECT_EQ(read_sheet_code_name(path, "xl/worksheets/sheet1.xml").error(), want);
        // This read puts the path in front of the reason; the others give the reason bare.
        EXPECT_EQ(read_defined_name_decls_for_path(path).error(), "cannot read '" + path + "': " + want);
    }
    const std::string ods = (dir / "pipe.ods").string();
    ASSERT_EQ(::mkfifo(ods.c_str(), 0600), 0);
    // All the paths above end in .xlsx, so the ODS branch is tried on its own.
    EXPECT_EQ(read_workbook_with_options(ods, {}).error(), "not a regular file: " + ods);
    // Set before the join, so the thread leaves at its next look, within 50 ms, and does not run
    // out its full wait.
    done = true;
    unblock.join();
}

TEST(ReaderPackage, RichValueErrors) {
    const SheetCell calc{ExcelError::Calc}, spill{ExcelError::Spill}, value{ExcelError::Value};
    for (const test_package::RichErrorCase& c : test_package::rich_error_packages()) {
        auto r = read_package(c.package);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        const WorkbookSheet& s = r->sheets[0].sheet;
        // A1 and B1 give their precise errors only where the package lets the kinds be read;
        // otherwise both fall back to #VALUE! and the read still succeeds.
        EXPECT_EQ(s.cells.at({1, 1}), c.kinds_read ? calc : value) << c.name;
        EXPECT_EQ(s.cells.at({1, 2}), c.kinds_read ? spill : value) << c.name;
        // The formula must survive whichever error its cell ends up with.
        EXPECT_EQ(s.formulas.at({1, 2}), "=SEQUENCE(2)") << c.name;
        // C1 to E1 are #VALUE! in every package, whether or not the kinds could be read, and the
        // number in F1 is never touched.
        EXPECT_EQ(s.cells.at({1, 3}), value) << c.name;
        EXPECT_EQ(s.cells.at({1, 4}), value) << c.name;
        EXPECT_EQ(s.cells.at({1, 5}), value) << c.name;
        EXPECT_EQ(s.cells.at({1, 6}), SheetCell{int64_t(5)}) << c.name;
    }
}
