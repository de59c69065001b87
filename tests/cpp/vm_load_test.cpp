// Loading a read workbook into the model: sheets in file order, cells with
// their formulas and cached values, every per-sheet record, names and code
// names read back from the source file.
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vba/parser.h"
#include "reader_test_package.h"
#include "vm/vm.h"

using namespace test_package;
using verdamo_types::Variant;

namespace {

// Builds a two-sheet workbook in which each part makes one loading rule visible: cached values,
// shared and array formulas, and names of several scopes. Each call returns a fresh package, so a
// test can change its own copy.
Package fill_down_package() {
    Package p;
    // There is no cell A9, so recalculating B1 would give 1; the cached 5 shows whether a load
    // kept the stored value. D1 has a formula and no cached value.
    std::string rows = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>A9+1</f><v>5</v></c>"
                       "<c r=\"C1\"><f t=\"array\" ref=\"C1:C3\">B1:B3*2</f><v>10</v></c>"
                       "<c r=\"D1\"><f>Z1</f></c></row>";
    // E2 holds the text of the shared formula for 100 rows. The cells below carry only its index
    // and a value equal to their row number, so the reader must shift the formula for each of
    // them.
    rows += "<row r=\"2\"><c r=\"E2\"><f t=\"shared\" ref=\"E2:E101\" si=\"0\">F2*2+$G$1</f><v>0</v></c></row>";
    for (int r = 3; r <= 101; ++r) {
        std::string rs = std::to_string(r);
        rows += "<row r=\"" + rs + "\"><c r=\"E" + rs + "\"><f t=\"shared\" si=\"0\"/><v>" + rs + "</v></c></row>";
    }
    p.parts["xl/worksheets/sheet1.xml"] = sheet_xml(
        rows, "<mergeCells><mergeCell ref=\"H1:I2\"/></mergeCells><dataValidations count=\"1\">"
              "<dataValidation type=\"list\" sqref=\"J1\"><formula1>\"a,b\"</formula1></dataValidation>"
              "</dataValidations><autoFilter ref=\"A1:B5\"/>");
    // Sheet scopes count from zero: Local belongs to the second sheet, while Far names a third
    // sheet that does not exist. That makes seven names in all, five of them for the whole
    // workbook.
    p.parts["xl/workbook.xml"] =
        "<workbook xmlns:r=\"r\"><workbookPr date1904=\"true\"/><sheets>"
        "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Hidden\" sheetId=\"7\" r:id=\"rId2\" state=\"veryHidden\"/></sheets><definedNames>"
        "<definedName name=\"Rate\">Data!$A$1</definedName><definedName name=\"Twice\">==B2</definedName>"
        "<definedName name=\"Fn\">SUM(A1:A3)</definedName><definedName name=\"Bad\">#REF!</definedName>"
        "<definedName name=\"Text\">\"x\"</definedName>"
        "<definedName name=\"Local\" localSheetId=\"1\">$C$3</definedName>"
        "<definedName name=\"Far\" localSheetId=\"2\">$C$4</definedName></definedNames></workbook>";
    p.parts["xl/worksheets/two.xml"] =
        "<worksheet><sheetPr codeName=\"HiddenCode\"/><sheetData><row r=\"2\"><c r=\"B2\" t=\"s\"><v>1</v></c>"
        "</row></sheetData></worksheet>";
    return p;
}

// Counts the opens of one file as the kernel reports them. The reads after
// each open keep two opens from merging into one event.
class OpenCounter {
public:
    // Non-blocking, so that the read in opens() fails on an empty queue and ends its loop instead
    // of waiting.
    explicit OpenCounter(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE_NOWRITE);
    }
    ~OpenCounter() { ::close(fd_); }
    // Drains the queued events and adds to a running total, so a later call counts from
    // construction and not from the previous call.
    int opens() {
        // The events are read in place through a cast pointer, so the buffer needs their
        // alignment.
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                opens_ += (e->mask & IN_OPEN) != 0;
                // Events vary in length: a fixed header, then len bytes of name.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

}  // namespace

TEST(VmLoad, OneReadOfTheFileServesTheLoadAndEveryLaterRead) {
    TempFile f("book.xlsm", fill_down_package().zip());
    vm::Vm m;
    {
        // Made after the file is written, so only opens by the load are counted, and gone before
        // the test overwrites the file.
        OpenCounter counter(f.path());
        ASSERT_TRUE(m.load_workbook_file(f.path()).ok());
        EXPECT_EQ(counter.opens(), 1);
    }
    EXPECT_EQ(m.sheet_code_names, (vm::PerSheet<std::string>{{"hidden", "HiddenCode"}}));
    ASSERT_NE(m.source_package, nullptr);
    EXPECT_EQ(*m.source_package, fill_down_package().zip());

    // Another workbook in its place: names, code names and the copy saves read
    // stay those of the version loaded.
    Package other = fill_down_package();
    // Names and code name both differ from the first version, so going back to the path for either
    // would show in the checks below.
    other.parts["xl/workbook.xml"] =
        "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
        "<sheet name=\"Hidden\" sheetId=\"7\" r:id=\"rId2\"/></sheets><definedNames>"
        "<definedName name=\"Other\">Data!$B$1</definedName></definedNames></workbook>";
    other.parts["xl/worksheets/two.xml"] = "<worksheet><sheetPr codeName=\"Replaced\"/><sheetData/></worksheet>";
    // The temporary stream closes at the end of this statement, so the new bytes are on disk
    // before the macro runs.
    std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << other.zip();
    auto program = parser::parse("Sub Main()\nEnd Sub\n");
    ASSERT_TRUE(program.ok()) << program.error();
    ASSERT_TRUE(m.run_sub_with_events(*program, "Main").ok());
    EXPECT_EQ(m.sheet_code_names, (vm::PerSheet<std::string>{{"hidden", "HiddenCode"}}));
    auto names = m.defined_names();
    ASSERT_TRUE(names.ok()) << names.error();
    // All seven names count here, including the two with a sheet scope.
    EXPECT_EQ(names->size(), 7u);
    EXPECT_FALSE(names->count("Other"));
    EXPECT_EQ(*m.source_package, fill_down_package().zip());
    // A fork shares the copy and answers the same.
    auto copy = m.fork();
    // Pointers are compared: the fork holds the same package object, not equal bytes.
    EXPECT_EQ(copy->source_package, m.source_package);
    EXPECT_EQ(copy->defined_names().value(), names.value());
}

TEST(VmLoad, LoadsSheetsCellsAndRecords) {
    TempFile f("book.xlsx", fill_down_package().zip());
    vm::Vm m;
    auto keys = m.load_workbook_file(f.path());
    ASSERT_TRUE(keys.ok()) << keys.error();
    EXPECT_EQ(*keys, (std::vector<std::string>{"data", "hidden"}));
    EXPECT_EQ(m.sheet_order, (std::vector<std::string>{"data", "hidden"}));
    EXPECT_EQ(m.active_sheet(), "data");
    EXPECT_TRUE(m.date1904);
    EXPECT_EQ(m.source_path, f.path());
    EXPECT_EQ(m.source_file_name, "book.xlsx");
    // Only a sheet that is not plainly visible gets a state; "data" has no entry.
    EXPECT_EQ(m.sheet_states.at("hidden"), vm::SheetState::VeryHidden);
    EXPECT_FALSE(m.sheet_states.count("data"));
    EXPECT_EQ(m.sheet_origins.at("hidden").sheet_id, "7");
    EXPECT_EQ(m.sheet_origins.at("hidden").part_path, "xl/worksheets/two.xml");
    EXPECT_EQ(m.sheet_origins.at("hidden").display_name, "Hidden");
    // The Sheet1 that a new Vm starts with must leave no origin behind.
    EXPECT_FALSE(m.sheet_origins.count("sheet1"));

    const verdamo_types::CellMap* data = m.cells_by_key("data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->find(1, 1)->value, Variant(std::string("hello")));
    // Cached values stay: nothing is recalculated on load.
    EXPECT_EQ(data->find(1, 2)->value, Variant(int64_t{5}));
    EXPECT_EQ(data->find(1, 2)->formula, "=A9+1");
    EXPECT_TRUE(data->find(1, 4)->value.is_empty());
    EXPECT_EQ(data->find(1, 4)->formula, "=Z1");
    std::set<std::string> fill;
    // Each of the 100 formulas must be distinct. If the followers kept the text of E2 unshifted,
    // the set would hold one entry.
    for (uint32_t r = 2; r <= 101; ++r) fill.insert(*data->find(r, 5)->formula);
    EXPECT_EQ(fill.size(), 100u);
    // E101 lies 99 rows below E2, so F2 becomes F101 while the absolute $G$1 stays.
    EXPECT_EQ(data->find(101, 5)->formula, "=F101*2+$G$1");
    EXPECT_EQ(data->find(101, 5)->value, Variant(int64_t{101}));
    // A Rect is top, left, bottom, right, so C1:C3 is {1, 3, 3, 3}, keyed by its first cell.
    EXPECT_EQ(m.array_formulas.at("data"), (std::map<vm::CellPos, Rect>{{{1, 3}, Rect{1, 3, 3, 3}}}));

    EXPECT_EQ(m.merges.at("data"), (std::vector<std::pair<vm::CellPos, vm::CellPos>>{{{1, 8}, {2, 9}}}));
    EXPECT_EQ(m.data_validations.at("data").size(), 1u);
    EXPECT_EQ(m.autofilters.at("data").ref, (Rect{1, 1, 5, 2}));
    // Records that come from the file do not mark their sheet as edited.
    EXPECT_TRUE(m.edited_validation_sheets.empty());
    EXPECT_TRUE(m.edited_autofilter_sheets.empty());

    // Keys are lower case and leading equals signs are gone, so "==B2" becomes "B2"; an error or a
    // quoted text stays as written.
    EXPECT_EQ(m.simple_defined_names,
              (vm::NameTexts{
                  {"rate", "Data!$A$1"}, {"twice", "B2"}, {"fn", "SUM(A1:A3)"}, {"bad", "#REF!"}, {"text", "\"x\""}}));
    // A reference without a sheet gets the name of the sheet that scopes it.
    EXPECT_EQ(m.sheet_named_ranges.at("hidden"), (vm::NameTexts{{"local", "Hidden!$C$3"}}));
    // Far is dropped here because its sheet index matches no sheet, though defined_names() still
    // reports it.
    EXPECT_EQ(m.sheet_named_ranges.size(), 1u);
    EXPECT_EQ(m.undo_depth(), 0u);
}

TEST(VmLoad, PathReadsAfterLoad) {
    TempFile f("book.xlsm", fill_down_package().zip());
    vm::Vm m;
    ASSERT_TRUE(m.load_workbook_file(f.path()).ok());
    auto names = m.defined_names();
    ASSERT_TRUE(names.ok()) << names.error();
    // Unlike simple_defined_names, this map keeps the names' case and their raw text, both equals
    // signs included.
    EXPECT_EQ(names->size(), 7u);
    EXPECT_EQ(names->at("Fn"), "SUM(A1:A3)");
    EXPECT_EQ(names->at("Twice"), "==B2");

    ASSERT_TRUE(m.load_sheet_code_names(f.path()).ok());
    EXPECT_EQ(m.sheet_code_names, (vm::PerSheet<std::string>{{"hidden", "HiddenCode"}}));

    // Cleared first, so the five names can come only from the call that follows.
    m.simple_defined_names.clear();
    ASSERT_TRUE(m.load_simple_defined_names(f.path()).ok());
    EXPECT_EQ(m.simple_defined_names.size(), 5u);
    // The first 34 characters end at the colon, which leaves the system's own reason out of the
    // comparison.
    EXPECT_EQ(m.load_simple_defined_names("/nonexistent/x.xlsx").error().substr(0, 34),
              "cannot read '/nonexistent/x.xlsx':");
    // A failed read also empties the names an earlier one had loaded.
    EXPECT_TRUE(m.simple_defined_names.empty());

    vm::Vm fresh;
    EXPECT_TRUE(fresh.defined_names()->empty());
    EXPECT_TRUE(fresh.load_sheet_code_names("book.ods").ok());
}

TEST(VmLoad, Refusals) {
    vm::Vm m;
    // The extension is judged before any read: the test makes neither file, yet the error is about
    // the extension.
    EXPECT_EQ(m.load_workbook_file("/tmp/book.csv").error(), "unsupported input extension; use .xlsx, .xlsm, or .ods");
    EXPECT_EQ(m.load_workbook_file("/tmp/book").error(), "unsupported input extension; use .xlsx, .xlsm, or .ods");
    EXPECT_EQ(m.load_workbook_file("/nonexistent/book.xlsx").error().substr(0, 38),
              "cannot read '/nonexistent/book.xlsx': ");

    Package none;
    none.parts["xl/workbook.xml"] = "<workbook><sheets/></workbook>";
    TempFile f("empty.xlsx", none.zip());
    vm::Vm e;
    EXPECT_EQ(e.load_workbook_file(f.path()).error(), "workbook has no sheets");
    // The path is recorded even though the load failed.
    EXPECT_EQ(e.source_path, f.path());

    ZipWriter w = ZipWriter::to_memory().value();
    ASSERT_TRUE(w.add_entry("content.xml",
                            "<office:document-content><table:table table:name=\"Ods\"><table:table-row>"
                            "<table:table-cell office:value-type=\"float\" office:value=\"3\"/></table:table-row>"
                            "</table:table></office:document-content>",
                            ZIP_METHOD_STORED, 0)
                    .ok());
    ASSERT_TRUE(w.finish().ok());
    // The upper-case extension must be accepted too. The buffer is taken only after finish(),
    // which completes the archive.
    TempFile ods("book.ODS", w.take_buffer());
    vm::Vm o;
    auto keys = o.load_workbook_file(ods.path());
    ASSERT_TRUE(keys.ok()) << keys.error();
    EXPECT_EQ(*keys, (std::vector<std::string>{"ods"}));
    EXPECT_EQ(o.cells_by_key("ods")->find(1, 1)->value, Variant(int64_t{3}));
    EXPECT_FALSE(o.date1904);
}

TEST(VmLoad, ArrayFormulasFollowLayoutEdits) {
    TempFile f("book.xlsx", fill_down_package().zip());
    vm::Vm m;
    ASSERT_TRUE(m.load_workbook_file(f.path()).ok());
    // Two rows inserted at row 1 move C1:C3 to C3:C5, so both the key and the Rect shift by two.
    ASSERT_TRUE(m.insert_rows_on_sheet("data", 1, 2).ok());
    EXPECT_EQ(m.array_formulas.at("data"), (std::map<vm::CellPos, Rect>{{{3, 3}, Rect{3, 3, 5, 3}}}));
    ASSERT_TRUE(m.copy_sheet("data", "Copy").ok());
    EXPECT_EQ(m.array_formulas.at("copy"), m.array_formulas.at("data"));
    ASSERT_TRUE(m.rename_sheet("copy", "Moved").ok());
    EXPECT_TRUE(m.array_formulas.count("moved"));
    EXPECT_FALSE(m.array_formulas.count("copy"));
    // Deleting part of it is refused; deleting all its rows takes it.
    auto part = m.delete_rows_on_sheet("data", 3, 1);
    ASSERT_FALSE(part.ok());
    // The message gives the sheet's display name and the range where it stands now, after the
    // insertion.
    EXPECT_EQ(part.error(), "cannot change part of an array formula: deleting rows 3:3 would cut Data!C3:C5");
    ASSERT_TRUE(m.delete_rows_on_sheet("data", 3, 3).ok());
    // Rows 3 to 5 cover the whole array. Its record goes, but the sheet keeps an empty entry,
    // which at() relies on.
    EXPECT_TRUE(m.array_formulas.at("data").empty());
}
