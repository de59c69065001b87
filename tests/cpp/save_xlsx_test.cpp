// The XLSX writer for a model without a source package: plans, the workbook
// and package parts, the entry list and order, and the refusals made before
// any file exists.
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "reader/xml_iter.h"
#include "save/content_types.h"
#include "save/default_stylesheet.h"
#include "save/workbook_part.h"
#include "save/worksheet_plan.h"
#include "save/xlsx_plan.h"
#include "save/xlsx_writer.h"
#include "save_test_util.h"

using namespace save;
using save_test::find_entry;
using save_test::put;
using save_test::read_file;
using save_test::read_zip;
using save_test::TempDir;
using verdamo_types::Status;
using verdamo_types::Variant;

namespace {

// The expected relationship, content type and worksheet parts begin with this declaration,
// including its newline. The expected workbook text does not, so the workbook comparisons below
// leave it out.
constexpr std::string_view DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Used in two ways: whole, as the `xmlns:r` namespace of the workbook, and as a prefix to which
// "/worksheet", "/styles", "/table" and the like are appended to form a relationship type.
constexpr std::string_view REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Builds a plan by hand so that the part builders can be tested without a model. The key is copied
// from the name before the name is moved out; swapping those two steps would leave the key with a
// moved-from string. `rels_path` and `from_source` keep their defaults.
WorksheetOutputPlan plan(std::string name, std::string id, std::string rid, std::string part) {
    WorksheetOutputPlan p;
    p.key = name;
    p.name = std::move(name);
    p.sheet_id = std::move(id);
    p.relationship_id = std::move(rid);
    p.part_path = std::move(part);
    return p;
}

// Runs the project's own XML reader to the end of the text and counts elements in and out. The end
// of the loop alone does not tell a finished document from a broken one, so `malformed()` is asked
// afterwards. The depth catches text that stops early: "<a><b></b>" ends at depth 1 and is
// rejected.
bool parses(std::string_view xml) {
    reader::XmlIter it(xml);
    reader::Ev ev;
    int depth = 0;
    while (it.next_ev(ev)) {
        if (ev.kind == reader::EvKind::Start) ++depth;
        if (ev.kind == reader::EvKind::End) --depth;
    }
    return !it.malformed() && depth == 0;
}

}  // namespace

// Compares the whole workbook text, first with no source pieces and then with every piece set, so
// a change in order, spacing or escaping fails here.
TEST(SaveWorkbookPart, SheetsAndSourcePiecesInSchemaOrder) {
    std::vector<WorksheetOutputPlan> plans = {plan("data", "1", "rId1", "xl/worksheets/sheet1.xml"),
                                              plan("q&a", "2", "rId2", "xl/worksheets/sheet2.xml")};
    // With empty source children the root element gets the two default namespaces and holds
    // nothing but the sheet list. The second name checks attribute escaping: "q&a" must come out
    // as "q&amp;a".
    EXPECT_EQ(build_xlsx_workbook(plans, {}),
              fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">\n<sheets>\n"
                          "<sheet name=\"data\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                          "<sheet name=\"q&amp;a\" sheetId=\"2\" r:id=\"rId2\"/>\n</sheets>\n</workbook>\n",
                          MAIN_NS, REL));
    // The pieces are raw XML that is placed unchanged. They are assigned in a different order from
    // the one expected: `pivot_caches` is set before `external_references` but must be written
    // after `calcPr`, so the order has to come from the builder.
    WorkbookSourceChildren src;
    src.root_attributes = "xmlns=\"m\"";
    src.workbook_pr = "<workbookPr/>";
    src.book_views = "<bookViews/>";
    src.pivot_caches = "<pivotCaches/>";
    src.external_references = "<externalReferences/>";
    src.defined_names = "<definedNames/>";
    src.calc_pr = "<calcPr/>";
    src.ext_lst = "<extLst/>";
    // Given root attributes replace the default ones completely, which is why neither default
    // namespace appears in this root element.
    EXPECT_EQ(build_xlsx_workbook({plans[0]}, src),
              "<workbook xmlns=\"m\">\n<workbookPr/>\n<bookViews/>\n<sheets>\n"
              "<sheet name=\"data\" sheetId=\"1\" r:id=\"rId1\"/>\n</sheets>\n"
              "<externalReferences/>\n<definedNames/>\n<calcPr/>\n<pivotCaches/>\n<extLst/>\n</workbook>\n");
}

// Relationship ids run without gaps: the worksheets first, then shared strings and styles, then
// the macro project if there is one, then the carried relationships in the order given.
TEST(SaveWorkbookPart, RelationshipNumbering) {
    std::vector<WorksheetOutputPlan> plans = {plan("a", "1", "rId1", "xl/worksheets/sheet1.xml"),
                                              plan("b", "2", "rId2", "xl/worksheets/sheet2.xml"),
                                              plan("c", "3", "rId3", "other/sheet.xml")};
    // Carried targets are already relative to the workbook's folder and are written as they stand.
    // The "&" in the first type shows that types are escaped.
    std::vector<reader::RelDecl> carried = {{"urn:t&1", "theme/theme1.xml"}, {"urn:t2", "x.xml"}};
    auto rel = [](int id, std::string_view type, std::string_view target) {
        return fmt::format("<Relationship Id=\"rId{}\" Type=\"{}\" Target=\"{}\"/>\n", id, type, target);
    };
    // The part that both expectations share. Three sheets take ids 1 to 3, so shared strings get 4
    // and styles 5 whether or not there is a macro project.
    std::string head = std::string(DECL) +
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n" +
                       rel(1, std::string(REL) + "/worksheet", "worksheets/sheet1.xml") +
                       rel(2, std::string(REL) + "/worksheet", "worksheets/sheet2.xml") +
                       rel(3, std::string(REL) + "/worksheet", "other/sheet.xml") +
                       rel(4, std::string(REL) + "/sharedStrings", "sharedStrings.xml") +
                       rel(5, std::string(REL) + "/styles", "styles.xml");
    // The flag inserts the macro project as rId6 and moves the carried relationships to 7 and 8.
    // Without it, in the second expectation, they take 6 and 7.
    EXPECT_EQ(build_xlsx_workbook_rels(plans, true, carried),
              head + rel(6, "http://schemas.microsoft.com/office/2006/relationships/vbaProject", "vbaProject.bin") +
                  rel(7, "urn:t&amp;1", "theme/theme1.xml") + rel(8, "urn:t2", "x.xml") + "</Relationships>\n");
    EXPECT_EQ(build_xlsx_workbook_rels(plans, false, carried),
              head + rel(6, "urn:t&amp;1", "theme/theme1.xml") + rel(7, "urn:t2", "x.xml") + "</Relationships>\n");
}

// Carried sheets are merged with the planned worksheets into one tab order, and both the sheet
// list and the relationship numbers must follow that merged order.
TEST(SaveWorkbookPart, CarriedSheetsAtTheirTabs) {
    // These ids already leave room for the carried sheets: "a" is the second tab and has rId2, "b"
    // is the fourth and has rId4. The first field of a carried sheet is its zero-based position
    // among all tabs, so 0 and 2 place "Chart 1" before "a" and "Dlg" between "a" and "b".
    std::vector<WorksheetOutputPlan> plans = {plan("a", "1", "rId2", "xl/worksheets/sheet1.xml"),
                                              plan("b", "2", "rId4", "xl/worksheets/sheet2.xml")};
    // Legacy sheets without a part keep their tabs, their empty ids and no relationship.
    std::vector<CarriedSheetPlan> carried = {
        {0, "Chart 1", "7", "hidden", "rId1", std::string(REL) + "/chartsheet", "xl/chartsheets/sheet1.xml"},
        {2, "Dlg", "8", "", "rId3", std::string(REL) + "/dialogsheet", "dialogs/d.xml"},
        {4, "Macro1", "9", "veryHidden", "", "", ""},
        {5, "Module1", "10", "veryHidden", "", "", ""}};
    // An empty state leaves out the `state` attribute, as for "Dlg", but an empty relationship id
    // is still written as `r:id=""`, as for the two macro sheets.
    EXPECT_EQ(build_xlsx_workbook(plans, {}, carried),
              fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\">\n<sheets>\n"
                          "<sheet name=\"Chart 1\" sheetId=\"7\" state=\"hidden\" r:id=\"rId1\"/>\n"
                          "<sheet name=\"a\" sheetId=\"1\" r:id=\"rId2\"/>\n"
                          "<sheet name=\"Dlg\" sheetId=\"8\" r:id=\"rId3\"/>\n"
                          "<sheet name=\"b\" sheetId=\"2\" r:id=\"rId4\"/>\n"
                          "<sheet name=\"Macro1\" sheetId=\"9\" state=\"veryHidden\" r:id=\"\"/>\n"
                          "<sheet name=\"Module1\" sheetId=\"10\" state=\"veryHidden\" r:id=\"\"/>\n"
                          "</sheets>\n</workbook>\n",
                          MAIN_NS, REL));
    // Unlike the helper in the numbering test, this one adds the common type prefix itself, so the
    // "urn:t" relationship has to be spelled out in full below.
    auto rel = [](int id, std::string_view type, std::string_view target) {
        return fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/{}\" Target=\"{}\"/>\n", id, REL, type, target);
    };
    // Shared strings start at rId7 because all six tabs count, two planned and four carried. The
    // two tabs without a part write no relationship, so rId5 and rId6 stay unused. The chart
    // sheet's part lies under xl/ and gets a target relative to it, while "dialogs/d.xml" lies
    // outside and gets one that starts at the package root.
    EXPECT_EQ(build_xlsx_workbook_rels(plans, false, {{"urn:t", "theme/theme1.xml"}}, carried),
              std::string(DECL) +
                  "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n" +
                  rel(1, "chartsheet", "chartsheets/sheet1.xml") + rel(2, "worksheet", "worksheets/sheet1.xml") +
                  rel(3, "dialogsheet", "/dialogs/d.xml") + rel(4, "worksheet", "worksheets/sheet2.xml") +
                  rel(7, "sharedStrings", "sharedStrings.xml") + rel(8, "styles", "styles.xml") +
                  "<Relationship Id=\"rId9\" Type=\"urn:t\" Target=\"theme/theme1.xml\"/>\n</Relationships>\n");
}

// Checks the two parts that describe the package itself. Both take extra entries carried from
// elsewhere and write them in sorted order after the fixed ones, so the output does not depend on
// the order of the input.
TEST(SavePackageParts, ContentTypesAndPackageRelationships) {
    std::vector<WorksheetOutputPlan> plans = {plan("a", "1", "rId1", "xl/worksheets/sheet1.xml")};
    const std::string ws = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
    const std::string fixed =
        std::string(DECL) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
    // The overrides that stay the same in both expectations. The macro flag changes only the
    // workbook's own content type, which stands before them.
    const std::string rest =
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ws + "\"/>\n" +
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>\n"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
    EXPECT_EQ(build_content_types(false, plans, {}),
              fixed +
                  "<Override PartName=\"/xl/workbook.xml\" "
                  "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n" +
                  rest + "</Types>\n");
    // The carried parts are passed with z.bin first but are expected sorted by part name,
    // media/i.png before z.bin. The type "a&b" checks escaping.
    EXPECT_EQ(build_content_types(true, plans, {{"/xl/z.bin", "a&b"}, {"/xl/media/i.png", "image/png"}}),
              fixed +
                  "<Override PartName=\"/xl/workbook.xml\" "
                  "ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>\n" +
                  rest +
                  "<Override PartName=\"/xl/media/i.png\" ContentType=\"image/png\"/>\n"
                  "<Override PartName=\"/xl/z.bin\" ContentType=\"a&amp;b\"/>\n</Types>\n");

    const std::string rels_head =
        std::string(DECL) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"xl/workbook.xml\"/>\n";
    // The workbook holds rId1 even when nothing is carried. Carried relationships are numbered
    // from rId2 after sorting, so the app entry comes before the core entry although it is passed
    // second.
    EXPECT_EQ(build_package_rels({}), rels_head + "</Relationships>\n");
    EXPECT_EQ(build_package_rels({{"t:core", "docProps/core.xml"}, {"t:app", "docProps/app.xml"}}),
              rels_head + "<Relationship Id=\"rId2\" Type=\"t:app\" Target=\"docProps/app.xml\"/>\n" +
                  "<Relationship Id=\"rId3\" Type=\"t:core\" Target=\"docProps/core.xml\"/>\n</Relationships>\n");
}

// Shows how ids and part names are shared out when origins clash. The first sheet in tab order to
// claim a part and an id keeps them; a later sheet with the same claim gets fresh ones.
TEST(SaveXlsxPlan, WorksheetPlansNumberNewSheetsAndNeverRepeatAPartOrId) {
    vm::Vm m;
    m.sheet_order = {"data", "new", "copy", "other"};
    // The origin's relationship id "rId9" is not reused. Relationship ids are given by tab
    // position, so this sheet ends up with rId1.
    m.sheet_origins["data"] = {"7", "rId9", "xl/worksheets/sheet4.xml", "Data", {}};
    m.sheet_origins["copy"] = {"7", {}, "xl/worksheets/sheet4.xml", "Copy", {}};  // a copied sheet keeps its origin
    // An id that is not a number is kept as it is and plays no part in the numbering.
    m.sheet_origins["other"] = {"x", {}, {}, {}, {}};
    m.sheet_origins["gone"] = {"99", {}, "xl/worksheets/sheet12.xml", {}, {}};  // deleted: parts count, ids do not
    // Without a part number from a source package, new parts are numbered from the origins alone.
    // The largest there is sheet12, of the deleted sheet, so new parts start at sheet13. New ids
    // start at 8, one above the 7 of "data"; the deleted sheet's 99 would have given 100.
    auto plans = build_worksheet_plans(m, m.sheet_order, std::nullopt);
    struct Want {
        std::string key, name, id, rid, part, rels;
        bool from_source;
    };
    // "copy" shares id 7 and sheet4.xml with "data" but comes later, so it gets id 9, after the 8
    // given to "new", and sheet14.xml, and does not count as coming from the source. "other" keeps
    // its id "x" but has no part of its own and gets sheet15.xml.
    const Want want[] = {
        {"data", "Data", "7", "rId1", "xl/worksheets/sheet4.xml", "xl/worksheets/_rels/sheet4.xml.rels", true},
        {"new", "new", "8", "rId2", "xl/worksheets/sheet13.xml", "xl/worksheets/_rels/sheet13.xml.rels", false},
        {"copy", "Copy", "9", "rId3", "xl/worksheets/sheet14.xml", "xl/worksheets/_rels/sheet14.xml.rels", false},
        {"other", "other", "x", "rId4", "xl/worksheets/sheet15.xml", "xl/worksheets/_rels/sheet15.xml.rels", false},
    };
    // This must stop the test on a mismatch, because the loop uses the number of plans to index
    // the four expected rows.
    ASSERT_EQ(plans.size(), 4u);
    for (size_t i = 0; i < plans.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plans[i].key, want[i].key);
        EXPECT_EQ(plans[i].name, want[i].name);
        EXPECT_EQ(plans[i].sheet_id, want[i].id);
        EXPECT_EQ(plans[i].relationship_id, want[i].rid);
        EXPECT_EQ(plans[i].part_path, want[i].part);
        EXPECT_EQ(plans[i].rels_path, want[i].rels);
        EXPECT_EQ(plans[i].from_source, want[i].from_source);
    }
    // The largest part number of a source package wins over the origins.
    EXPECT_EQ(build_worksheet_plans(m, {"new"}, 20)[0].part_path, "xl/worksheets/sheet21.xml");
}

// Each case spoils one thing in a fresh, otherwise valid model and expects an exact message. The
// directory must still be empty afterwards, so a check that ran only after a temporary file had
// been created would fail here unless that file was removed.
TEST(SaveXlsxPlan, RefusalsComeBeforeAnyFileExists) {
    struct Case {
        const char* name;
        // A `std::function` and not a plain function pointer, because the long name case captures
        // a local variable.
        std::function<void(vm::Vm&)> setup;
        std::string message;
    };
    // One character over the limit of 31.
    const std::string long_name(32, 'x');
    // The blank name consists of a space and a tab, so whitespace alone counts as empty. The name
    // checks act on the display name, not on the key, which stays "sheet1" in these cases.
    const Case cases[] = {
        {"missing named style", [](vm::Vm& m) { m.cell_style_edits["sheet1"][{1, 1}].named_style = "Good"; },
         "named style 'Good' not found in this file's <cellStyles>"},
        {"no sheets", [](vm::Vm& m) { m.sheet_order.clear(); }, "cannot save a workbook with no sheets"},
        {"blank name", [](vm::Vm& m) { m.sheet_origins["sheet1"].display_name = " \t"; },
         "worksheet name must not be empty"},
        {"long name", [&](vm::Vm& m) { m.sheet_origins["sheet1"].display_name = long_name; },
         "worksheet name exceeds the 31-character limit: " + long_name},
        {"forbidden character", [](vm::Vm& m) { m.sheet_origins["sheet1"].display_name = "a[1]"; },
         "worksheet name contains a forbidden character: a[1]"},
        {"duplicate name",
         [](vm::Vm& m) {
             // The first sheet has no display name and is known by its key "sheet1". The clash
             // with "SHEET1" therefore shows that names are compared without regard to case, and
             // that the message quotes the later one.
             m.sheet_order.push_back("two");
             m.sheet_origins["two"].display_name = "SHEET1";
         },
         "duplicate worksheet name is not allowed: SHEET1"},
        {"too many sheets",
         [](vm::Vm& m) {
             // Adds s2 to s4097, which is 4096 sheets. With the "sheet1" that a new model already
             // has, that makes 4097, one over the maximum.
             for (int i = 2; i <= 4097; ++i) m.sheet_order.push_back(fmt::format("s{}", i));
         },
         "workbook has too many sheets (4097; maximum is 4096)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        vm::Vm m;
        put(m, 1, 1, Variant(int64_t(1)));
        c.setup(m);
        Status s = save_xlsx_impl(m, dir.file("out.xlsx"), true);
        // Stops here if the save succeeded, since the next line reads the error.
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.message);
        EXPECT_TRUE(dir.names().empty());
    }
    // 31 characters outside ASCII pass: characters are counted, not bytes.
    vm::Vm ok;
    // Each step appends one two-byte UTF-8 character, so the name has 31 characters but 62 bytes.
    // A limit counted in bytes would refuse it.
    std::string name;
    for (int i = 0; i < 31; ++i) name += "\xC3\xA9";
    ok.sheet_origins["sheet1"].display_name = name;
    ok.source_path = "/in/book.ods";  // loaded from OpenDocument: nothing to carry over
    EXPECT_TRUE(plan_xlsx_save(ok, "out.xlsx").ok());
}

// Saves a small model and checks the package entry by entry. Several parts are compared with the
// output of the builders tested above, which ties the writer to those exact arguments.
TEST(SaveXlsx, NewModelPackage) {
    TempDir dir;
    vm::Vm m;
    m.sheet_order = {"sheet1", "q&a"};
    m.sheet_origins["sheet1"].display_name = "Sheet1";
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, "b" would become part of the escape.
    put(m, 1, 1, Variant(std::string("a\x01" "b")));
    // XML numbers have no form for NaN here, so the cell is expected as an error cell with #NUM!.
    put(m, 1, 2, Variant(std::nan("")));
    // The formula is given with its equals sign, but the file must hold it without: "=A9*2"
    // becomes `<f>A9*2</f>`, with 3.5 next to it as the stored value.
    put(m, 2, 1, Variant(3.5), "=A9*2");
    // The same text as in A1, so both cells must point to shared string 0 and the table must hold
    // one entry.
    put(m, 2, 2, Variant(std::string("a\x01" "b")));
    // The model has no macros; the .xlsm ending alone leads to the macro-enabled content type
    // expected below. No macro project relationship is written, hence the false passed to
    // `build_xlsx_workbook_rels`.
    std::string path = dir.file("out.xlsm");
    ASSERT_TRUE(save_xlsx_impl(m, path, true).ok());
    std::string bytes = read_file(path);
    auto entries = read_zip(bytes);
    ASSERT_EQ(save_test::entry_names(entries),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                        "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                        "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml", "xl/styles.xml"}));
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, reader::ZIP_METHOD_DEFLATED);
        // In the ZIP format, bits 1 and 2 of the flags describe the deflate effort. Their masks
        // are 2 and 4, and both set, 6, stands for the fastest setting.
        EXPECT_EQ(e.flags & 6, 6) << "deflate level 1";
        EXPECT_TRUE(parses(e.data));
    }
    auto plans = build_worksheet_plans(m, m.sheet_order, std::nullopt);
    EXPECT_EQ(find_entry(entries, "[Content_Types].xml")->data, build_content_types(true, plans, {}));
    EXPECT_EQ(find_entry(entries, "_rels/.rels")->data, build_package_rels({}));
    // A2's value was never computed from its formula here: the file asks for a calculation on load.
    WorkbookSourceChildren calc;
    calc.calc_pr = "<calcPr fullCalcOnLoad=\"1\"/>";
    EXPECT_EQ(find_entry(entries, "xl/workbook.xml")->data, build_xlsx_workbook(plans, calc));
    EXPECT_NE(find_entry(entries, "xl/workbook.xml")->data.find("<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                                                                "<sheet name=\"q&amp;a\" sheetId=\"2\" r:id=\"rId2\"/>"),
              std::string::npos);
    EXPECT_EQ(find_entry(entries, "xl/_rels/workbook.xml.rels")->data, build_xlsx_workbook_rels(plans, false, {}));
    EXPECT_EQ(find_entry(entries, "xl/styles.xml")->data, DEFAULT_STYLESHEET);
    // The comparison above uses the constant on both sides and would not notice an edit to it.
    // Pinning the size makes a change of its length show up.
    EXPECT_EQ(DEFAULT_STYLESHEET.size(), 428u);
    EXPECT_EQ(find_entry(entries, "xl/worksheets/sheet1.xml")->data,
              std::string(DECL) + "<worksheet xmlns=\"" + std::string(MAIN_NS) + "\">\n<sheetData>\n" +
                  "<row r=\"1\">\n<c r=\"A1\" t=\"s\"><v>0</v></c>\n<c r=\"B1\" t=\"e\"><v>#NUM!</v></c>\n</row>\n"
                  "<row r=\"2\">\n<c r=\"A2\"><f>A9*2</f><v>3.5</v></c>\n<c r=\"B2\" t=\"s\"><v>0</v></c>\n</row>\n"
                  "</sheetData>\n</worksheet>\n");
    // XML 1.0 cannot hold the control character U+0001, so it is written in the escaped form
    // `_x0001_`.
    EXPECT_NE(find_entry(entries, "xl/sharedStrings.xml")->data.find(
                  "count=\"1\" uniqueCount=\"1\">\n<si><t>a_x0001_b</t></si>\n</sst>\n"),
              std::string::npos);
    // Only the published file is left, and saving again gives the same bytes.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xlsm"});
    // The second save differs in file name and in the last argument. Equal bytes show that neither
    // leaves a trace in the package.
    ASSERT_TRUE(save_xlsx_impl(m, dir.file("again.xlsm"), false).ok());
    EXPECT_EQ(read_file(dir.file("again.xlsm")), bytes);
}

// Tables of a model that was never loaded get their parts, the sheets'
// relationships to them, content types and <tableParts>.
TEST(SaveXlsx, NewModelTables) {
    TempDir dir;
    vm::Vm m;
    // The second sheet gets no table. It is there to show that a sheet without tables has neither
    // a relationships part nor a `<tableParts>` element.
    m.sheet_order = {"sheet1", "two"};
    put(m, 1, 1, Variant(std::string("Qty")));
    put(m, 1, 2, Variant(std::string("Price")));
    put(m, 2, 1, Variant(int64_t(3)));
    put(m, 1, 4, Variant(std::string("K")));
    // The range is first row, first column, last row, last column: {1, 1, 2, 2} is A1:B2, and {1,
    // 4, 3, 4} in the next call is D1:D3. The header cells are filled in beforehand.
    ASSERT_TRUE(m.create_table_on_sheet("sheet1", {1, 1, 2, 2}, "Sales", std::nullopt, "TableStyleMedium2").ok());
    ASSERT_TRUE(m.create_table_on_sheet("sheet1", {1, 4, 3, 4}, std::nullopt, "Keys", std::nullopt).ok());
    std::string path = dir.file("out.xlsx");
    ASSERT_TRUE(save_xlsx_impl(m, path, true).ok());
    auto entries = read_zip(read_file(path));
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(parses(e.data));
    }
    const auto* rels = find_entry(entries, "xl/worksheets/_rels/sheet1.xml.rels");
    ASSERT_NE(rels, nullptr);
    // The target is relative to xl/worksheets, hence the "../". The text runs on into the second
    // relationship to pin the order and the missing line break between the two.
    EXPECT_NE(rels->data.find("<Relationship Id=\"rId1\" Type=\"" + std::string(REL) +
                              "/table\" Target=\"../tables/table1.xml\"/><Relationship Id=\"rId2\""),
              std::string::npos);
    EXPECT_EQ(find_entry(entries, "xl/worksheets/_rels/sheet2.xml.rels"), nullptr);
    const auto* t1 = find_entry(entries, "xl/tables/table1.xml");
    ASSERT_NE(t1, nullptr);
    EXPECT_NE(t1->data.find("id=\"1\" name=\"Sales\" displayName=\"Sales\" ref=\"A1:B2\""), std::string::npos);
    EXPECT_NE(t1->data.find("<tableStyleInfo name=\"TableStyleMedium2\""), std::string::npos);
    ASSERT_NE(find_entry(entries, "xl/tables/table2.xml"), nullptr);
    const std::string ct = find_entry(entries, "[Content_Types].xml")->data;
    EXPECT_NE(ct.find("<Override PartName=\"/xl/tables/table2.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>"),
              std::string::npos);
    const std::string sheet = find_entry(entries, "xl/worksheets/sheet1.xml")->data;
    // The table list must follow the sheet data directly, and its ids must match the relationships
    // checked above. Each `<tablePart>` declares the `r` prefix itself, since the worksheet root
    // carries only the main namespace.
    EXPECT_NE(sheet.find("</sheetData>\n<tableParts count=\"2\"><tablePart xmlns:r=\"" + std::string(REL) +
                         "\" r:id=\"rId1\"/><tablePart xmlns:r=\"" + std::string(REL) +
                         "\" r:id=\"rId2\"/></tableParts>\n</worksheet>"),
              std::string::npos);
    EXPECT_EQ(find_entry(entries, "xl/worksheets/sheet2.xml")->data.find("tablePart"), std::string::npos);
}

TEST(SaveXlsxPlan, A1904ModelSaysSoInItsWorkbookPart) {
    vm::Vm m;
    m.date1904 = true;
    auto plan = plan_xlsx_save(m, "out.xlsx");
    ASSERT_TRUE(plan.ok());
    // The text searched for starts at the end of the root tag and runs to the sheet list, so
    // `<workbookPr>` must be the first child and nothing may stand between it and the sheets.
    EXPECT_NE(build_xlsx_workbook(plan->worksheet_plans, plan->workbook_children).find(">\n<workbookPr date1904=\"1\"/>\n<sheets>"),
              std::string::npos);
    // With the flag off the piece is absent, not an empty element, so the workbook part gets no
    // `<workbookPr>`.
    m.date1904 = false;
    EXPECT_FALSE(plan_xlsx_save(m, "out.xlsx")->workbook_children.workbook_pr);
}

// Saves two sheets that differ by a single cell, 9999 and 10000, and expects the same compressed
// form and a complete end of the sheet for both.
TEST(SaveXlsx, LargeNumericSheetsAreDeflated) {
    for (uint32_t n : {9999u, 10000u}) {
        SCOPED_TRACE(n);
        TempDir dir;
        vm::Vm m;
        auto cells = m.cells_mut();
        ASSERT_TRUE(cells.ok());
        // Fills rows of ten columns from left to right. For 9999 cells the last value, 9998, lands
        // in row 1000, column 9, which is I1000; for 10000 cells 9999 lands in J1000.
        for (uint32_t i = 0; i < n; ++i) cells->set(i / 10 + 1, i % 10 + 1, {Variant(int64_t(i)), std::nullopt});
        ASSERT_TRUE(save_xlsx_impl(m, dir.file("n.xlsx"), false).ok());
        auto entries = read_zip(read_file(dir.file("n.xlsx")));
        const auto* ws = find_entry(entries, "xl/worksheets/sheet1.xml");
        ASSERT_NE(ws, nullptr);
        EXPECT_EQ(ws->method, reader::ZIP_METHOD_DEFLATED);
        // Checking the very end of the part shows that the last row was closed and that no data
        // was lost on the way out.
        std::string last = fmt::format("<c r=\"{}\"><v>{}</v></c>\n</row>\n</sheetData>\n</worksheet>\n",
                                       verdamo_types::cell_a1((n - 1) / 10 + 1, (n - 1) % 10 + 1), n - 1);
        EXPECT_TRUE(ws->data.ends_with(last));
        // The shared strings part is written even though this model holds nothing but numbers.
        EXPECT_EQ(find_entry(entries, "xl/sharedStrings.xml")->method, reader::ZIP_METHOD_DEFLATED);
    }
}

// Makes a write fail partway by lowering the process's file size limit, then checks that the file
// already at the target is untouched and that nothing else is left beside it.
TEST(SaveXlsx, WriteFailureKeepsTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    vm::Vm m;
    auto cells = m.cells_mut();
    ASSERT_TRUE(cells.ok());
    // 20000 different strings, so neither sharing equal strings nor compression can bring the
    // package under the 4096 bytes allowed below. The largest product, 158380000, still fits in 32
    // bits.
    for (uint32_t i = 1; i <= 20000; ++i) cells->set(i, 1, {Variant(std::to_string(i * 7919)), std::nullopt});
    std::string target = dir.file("out.xlsx");
    save_test::write_file(target, "old");
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error that the writer can report.
    auto handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    lim.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // Nothing is asserted until the limit and the signal handler are restored. An `ASSERT` that
    // failed earlier would leave the function and keep the low limit for the tests that follow.
    Status s = save_xlsx_impl(m, target, true);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, handler);
    ASSERT_FALSE(s.ok());
    // This is the system's text for the error of a write beyond the size limit, which shows that
    // the save failed for the intended reason.
    EXPECT_NE(s.error().find("File too large"), std::string::npos) << s.error();
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.xlsx"});
}
