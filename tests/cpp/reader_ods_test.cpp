// The OpenDocument reader: repeats as positions, spans as merges, values by
// type, and sheet names.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "reader/ods_reader.h"

using namespace reader;
using verdamo_types::ExcelError;

namespace {

// Wraps a fragment in the smallest content envelope. The fragment may hold anything that sits
// directly inside the spreadsheet element, so later tests also pass calculation settings, named
// expressions and database ranges. Several fixtures use the xlink, draw and dc prefixes, which are
// not declared here, so they rely on a reader that accepts undeclared prefixes.
std::string doc(const std::string& tables) {
    return "<office:document-content xmlns:table=\"t\" xmlns:office=\"o\" xmlns:text=\"x\" xmlns:calcext=\"c\">"
           "<office:body>"
           "<office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>";
}

// Reads a fragment that is expected to load. A failed read is recorded with EXPECT, which does not
// stop the test, and gives an empty vector, so callers assert the sheet count before they index
// into the result. Tests that expect an error, a budget or document-level output call ods_parse
// directly.
std::vector<WorkbookSheet> parse(const std::string& tables) {
    auto r = ods_parse(doc(tables));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : std::vector<WorkbookSheet>{};
}

}  // namespace

// Positions must be added up from the repeat counts, since empty cells and rows are given only as
// counts and leave no entry in the result.
TEST(ReaderOds, PositionsAndMerges) {
    // The last row element alone stands for 1048000 x 16000 empty positions, far too many to visit
    // or store one by one. It ends at row 5 + 1048000 = 1048005, still within the 1048576 rows of
    // a sheet.
    auto sheets = parse(
        "<table:table table:name=\"Budget\">"
        "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell/></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-repeated=\"1024\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"5\"/></table:table-row>"
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" office:value-type=\"string\">"
        "<text:p>a</text:p><text:p>b<text:span>c</text:span></text:p></table:table-cell>"
        "<table:covered-table-cell table:number-columns-spanned=\"3\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
        "table:number-columns-repeated=\"16000\"/></table:table-row></table:table>");
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "Budget");
    // Keys are {row, column}, counted from 1. Three repeated empty rows put this cell in row 4,
    // and 1024 repeated empty cells put it in column 1025. The whole number 5 is stored as an
    // integer, not as a double.
    EXPECT_EQ(sheets[0].cells.at({4, 1025}), SheetCell{int64_t{5}});
    // The two paragraphs are joined by one line feed, and the text inside the span continues its
    // paragraph without a break.
    EXPECT_EQ(sheets[0].cells.at({5, 1}), SheetCell{std::string("a\nbc")});
    // Neither the empty repeats nor the covered cell may leave an entry, so only the two cells
    // checked above are stored.
    EXPECT_EQ(sheets[0].cells.size(), 2u);
    // A Rect lists first row, first column, last row, last column. A span of 2 from column 1 ends
    // at column 2; the span of 3 written on the covered cell must not add a second merge.
    EXPECT_EQ(sheets[0].merges, (std::vector<Rect>{{5, 1, 5, 2}}));
}

// A numeric value that is whole becomes an integer however it is written, so 1e3 gives 1000, while
// 2.5 stays a double. The match on boolean text is exact: "TRUE" in capitals reads as false. A
// number with a leading space does not read and leaves the cell empty.
TEST(ReaderOds, ValuesByType) {
    struct Case {
        std::string cell;
        // No value means that the grid has no entry at all for the cell. That differs from an
        // empty string, which is an entry of its own, and the two must not be merged.
        std::optional<SheetCell> expected;
    } cases[] = {
        {"<table:table-cell office:value-type=\"float\" office:value=\"2\"/>", SheetCell{int64_t{2}}},
        {"<table:table-cell office:value-type=\"float\" office:value=\"2.5\"></table:table-cell>", SheetCell{2.5}},
        {"<table:table-cell office:value-type=\"float\" office:value=\" 2\"/>", std::nullopt},
        {"<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>", SheetCell{0.25}},
        {"<table:table-cell office:value-type=\"currency\" office:value=\"1e3\"/>", SheetCell{int64_t{1000}}},
        {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>", SheetCell{true}},
        {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"TRUE\"/>", SheetCell{false}},
        // An empty text is a text.
        {"<table:table-cell office:value-type=\"string\"></table:table-cell>", SheetCell{std::string()}},
        {"<table:table-cell office:value-type=\"string\"><text:p/></table:table-cell>", SheetCell{std::string()}},
        // Cached results of formulas: errors as the office suite types them
        // (its own "Err:502" is #VALUE!, as it exports it), as it wrote them
        // before, and the empty text, which carries no value type.
        {"<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"string\" office:string-value=\"\" "
         "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>",
         SheetCell{ExcelError::DivZero}},
        {"<table:table-cell table:formula=\"of:=SQRT(-1)\" office:value-type=\"string\" office:string-value=\"\" "
         "calcext:value-type=\"error\"><text:p>Err:502</text:p></table:table-cell>",
         SheetCell{ExcelError::Value}},
        {"<table:table-cell table:formula=\"of:=NA()\" office:value-type=\"string\" office:string-value=\"\">"
         "<text:p>#N/A</text:p></table:table-cell>",
         SheetCell{ExcelError::NA}},
        {"<table:table-cell table:formula=\"of:=&quot;&quot;\"><text:p/></table:table-cell>", SheetCell{std::string()}},
        // A formula without a value type or a paragraph has no cached
        // result: it reads as empty, as an uncached formula of a workbook does.
        {"<table:table-cell table:formula=\"of:=[.B1]*3\"/>", std::nullopt},
        {"<table:table-cell table:formula=\"of:=[.B1]*3\"></table:table-cell>", std::nullopt},
        // Without a formula, a text that looks like an error is a text.
        {"<table:table-cell office:value-type=\"string\" office:string-value=\"\"><text:p>#N/A</text:p>"
         "</table:table-cell>",
         SheetCell{std::string()}},
        {"<table:table-cell office:value-type=\"string\"><text:p>#N/A</text:p></table:table-cell>",
         SheetCell{std::string("#N/A")}},
    };
    // Each fragment is placed as the only cell of the only row, so its result can be looked up at
    // {1, 1}.
    for (const Case& c : cases) {
        auto sheets = parse("<table:table table:name=\"S\"><table:table-row>" + c.cell +
                            "</table:table-row></table:table>");
        // A failed ASSERT leaves the whole test function, so the cases after it do not run; the
        // EXPECT checks below let the loop go on.
        ASSERT_EQ(sheets.size(), 1u);
        auto it = sheets[0].cells.find({1, 1});
        if (c.expected) {
            // This has to be an ASSERT, because the next line dereferences the iterator.
            ASSERT_NE(it, sheets[0].cells.end()) << c.cell;
            EXPECT_EQ(it->second, *c.expected) << c.cell;
        } else {
            EXPECT_EQ(it, sheets[0].cells.end()) << c.cell;
        }
    }
}

// Names are compared without regard to case but stored and reported as written.
TEST(ReaderOds, SheetNames) {
    // The second name differs from the first only in case, and the error quotes the later one,
    // "a".
    auto r = ods_parse(doc("<table:table table:name=\"A\"/><table:table table:name=\"a\"/>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "duplicate worksheet name is not allowed: a");
    // The unnamed table in the middle must not disturb the check: the error still concerns the two
    // written names, and it quotes SHEET1 in the capitals of the document.
    r = ods_parse(doc("<table:table table:name=\"Sheet1\"/><table:table/><table:table table:name=\"SHEET1\"/>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "duplicate worksheet name is not allowed: SHEET1");

    // Names as written, in document order; unnamed tables take the first free SheetN.
    auto sheets = parse("<table:table/><table:table table:name=\"sHEET2\"/><table:table/>"
                        "<table:table table:name=\"Zeta\"/><table:table table:name=\"alpha\"/>");
    std::vector<std::string> names;
    for (const auto& s : sheets) names.push_back(s.name);
    // The first unnamed table gets Sheet1. For the next one Sheet2 is already taken by "sHEET2",
    // as case is ignored, so it becomes Sheet3.
    EXPECT_EQ(names, (std::vector<std::string>{"Sheet1", "sHEET2", "Sheet3", "Zeta", "alpha"}));

    // The text stops in the middle of the second cell's tag, with the row and the table still
    // open. The read succeeds and keeps what was complete by then.
    auto cut = ods_parse(doc("<table:table table:name=\"X\"><table:table-row><table:table-cell "
                             "office:value-type=\"float\" office:value=\"1\"/><table:table-cell"));
    ASSERT_TRUE(cut.ok());
    // Only the finished cell with the value 1 is counted; the cut tag adds nothing.
    EXPECT_EQ((*cut)[0].cells.size(), 1u);
}

// Dates and times load as serials of the 1900 system with a date or time
// format, as an XLSX date does; a value that does not read keeps its text.
TEST(ReaderOds, DatesAndTimes) {
    // The fraction of a serial is the share of a day: 13:30 is 13.5 / 24 = 0.5625. February 28,
    // 1900 is 59 and March 1 is 61, because the 1900 system counts a February 29 that never was as
    // 60. Durations of a day or more and negative ones, such as 36 hours as 1.5 and the -1.5 case,
    // get the [hh] format, which does not wrap at 24 hours.
    struct Case {
        std::string attrs;
        SheetCell value;
        // The format also tells a date from a timestamp: a date value with a time part gets the
        // longer format, one without gets the date alone and an integer serial.
        std::string format;  // empty: none
    } cases[] = {
        {"office:value-type=\"date\" office:date-value=\"2024-01-01\"", SheetCell{int64_t{45292}}, "yyyy-mm-dd"},
        {"office:value-type=\"date\" office:date-value=\"2024-01-01T13:30:00\"", SheetCell{45292.5625},
         "yyyy-mm-dd hh:mm:ss"},
        {"office:value-type=\"date\" office:date-value=\"1900-03-01T00:00:00.5\"", SheetCell{61 + 0.5 / 86400},
         "yyyy-mm-dd hh:mm:ss"},
        {"office:value-type=\"date\" office:date-value=\"1900-02-28\"", SheetCell{int64_t{59}}, "yyyy-mm-dd"},
        {"office:value-type=\"time\" office:time-value=\"PT13H30M00S\"", SheetCell{0.5625}, "hh:mm:ss"},
        {"office:value-type=\"time\" office:time-value=\"PT36H\"", SheetCell{1.5}, "[hh]:mm:ss"},
        {"office:value-type=\"time\" office:time-value=\"-P1DT12H\"", SheetCell{-1.5}, "[hh]:mm:ss"},
        {"office:value-type=\"time\" office:time-value=\"PT0H0M1.5S\"", SheetCell{1.5 / 86400}, "hh:mm:ss"},
        // Unreadable values keep what the cell shows.
        {"office:value-type=\"date\" office:date-value=\"2024-02-30\"", SheetCell{std::string("shown")}, ""},
        {"office:value-type=\"date\" office:date-value=\"2024-01-01T25:00:00\"", SheetCell{std::string("shown")},
         ""},
        {"office:value-type=\"date\" office:date-value=\"1899-12-30\"", SheetCell{std::string("shown")}, ""},
        {"office:value-type=\"date\" office:date-value=\"24-01-01\"", SheetCell{std::string("shown")}, ""},
        {"office:value-type=\"time\" office:time-value=\"13:30\"", SheetCell{std::string("shown")}, ""},
        {"office:value-type=\"time\" office:time-value=\"PT\"", SheetCell{std::string("shown")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attrs);
        // Every case carries the same paragraph, so a value that reads must win over the shown
        // text, and one that does not read must fall back to exactly this text.
        auto sheets = parse("<table:table table:name=\"S\"><table:table-row><table:table-cell " + c.attrs +
                            "><text:p>shown</text:p></table:table-cell></table:table-row></table:table>");
        ASSERT_EQ(sheets.size(), 1u);
        // Checked first because at() throws on a missing key, which would end the test without the
        // trace of the case.
        ASSERT_EQ(sheets[0].cells.count({1, 1}), 1u);
        const SheetCell& got = sheets[0].cells.at({1, 1});
        // Serials with fractions such as 0.5 / 86400 may differ in the last bits depending on the
        // order of the arithmetic, so two doubles are compared with a small tolerance. All other
        // pairs, including an integer against a double, go to the exact comparison, so a wrong
        // kind still fails.
        if (got.kind() == SheetCell::Kind::Float && c.value.kind() == SheetCell::Kind::Float) {
            EXPECT_DOUBLE_EQ(std::get<double>(got.value), std::get<double>(c.value.value));
        } else {
            EXPECT_EQ(got, c.value);
        }
        // The format map is sparse: a cell without a format has no entry, which is treated here as
        // the empty format of the table above.
        auto f = sheets[0].number_formats.find({1, 1});
        EXPECT_EQ(f == sheets[0].number_formats.end() ? "" : f->second, c.format);
    }
}

// The null date of the calculation settings selects the date system: date
// cells of a 1904 document read as its own serials, and times and plain
// numbers stay as they are. Any other null date fails the read, naming it.
TEST(ReaderOds, NullDateSelectsTheDateSystem) {
    // The two systems lie 1462 days apart. February 28, 2000 at noon is 36584.5 in the 1900 system
    // and 36584.5 - 1462 = 35122.5 in the 1904 system; January 1, 1904 is 1462 or 0. The last cell
    // lies one day before the 1904 system starts, so it is 1461 in one system and has no serial in
    // the other, where its paragraph is kept.
    const std::string cells =
        "<table:table table:name=\"S\"><table:table-row>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2000-02-28T12:00:00\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"1904-01-01\"/>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT12H\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"100\"/>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"1903-12-31\"><text:p>early</text:p>"
        "</table:table-cell></table:table-row></table:table>";
    // Puts a null-date element inside calculation settings that also carry an unrelated attribute,
    // which must have no effect on the result.
    auto settings = [](const std::string& null_date) {
        return "<table:calculation-settings table:case-sensitive=\"false\">" + null_date +
               "</table:calculation-settings>";
    };
    struct Case {
        std::string settings;
        bool date1904;
        // Expected values of the first, second and fifth cell, the ones that depend on the date
        // system. The third and fourth are the same in every case and are checked directly in the
        // loop.
        SheetCell first, second, last;
    } cases[] = {
        {"", false, SheetCell{36584.5}, SheetCell{int64_t{1462}}, SheetCell{int64_t{1461}}},
        {settings("<table:null-date/>"), false, SheetCell{36584.5}, SheetCell{int64_t{1462}},
         SheetCell{int64_t{1461}}},
        {settings("<table:null-date table:date-value=\"1899-12-30\"/>"), false, SheetCell{36584.5},
         SheetCell{int64_t{1462}}, SheetCell{int64_t{1461}}},
        {settings("<table:null-date table:value-type=\"date\" table:date-value=\"1904-01-01\"/>"), true,
         SheetCell{35122.5}, SheetCell{int64_t{0}}, SheetCell{std::string("early")}},
        {settings("<table:null-date table:date-value=\"1904-01-01T00:00:00\"/>"), true, SheetCell{35122.5},
         SheetCell{int64_t{0}}, SheetCell{std::string("early")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        reader::OdsDocument read;
        // The flag starts as the opposite of the expected value, so a read that forgets to set it
        // fails in both directions, also when the document has no settings and the default
        // applies.
        read.date1904 = !c.date1904;
        // The settings come before the table, so the date system is known by the time the date
        // cells are read. The null pointer stands in the place of the budget, which this test does
        // not use.
        auto r = ods_parse(doc(c.settings + cells), nullptr, &read);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(read.date1904, c.date1904);
        const auto& got = r->at(0).cells;
        EXPECT_EQ(got.at({1, 1}), c.first);
        EXPECT_EQ(got.at({1, 2}), c.second);
        // A duration counts from no date, so 12 hours are 0.5 in either system.
        EXPECT_EQ(got.at({1, 3}), SheetCell{0.5});
        EXPECT_EQ(got.at({1, 4}), SheetCell{int64_t{100}});
        EXPECT_EQ(got.at({1, 5}), c.last);
    }
    // Being close is not enough: 1899-12-31 is one day off the accepted date, and 1904-01-01 is
    // refused with a noon time although the same date at midnight is accepted above.
    for (const char* bad : {"1900-01-01", "1899-12-31", "1904-01-01T12:00:00", "", "soon"}) {
        SCOPED_TRACE(bad);
        // No OdsDocument is passed here, so the null date has to be checked even when the caller
        // does not ask for the date system.
        auto r = ods_parse(doc(settings(std::string("<table:null-date table:date-value=\"") + bad + "\"/>") + cells));
        ASSERT_FALSE(r.ok());
        // The message quotes the value just as the document wrote it.
        EXPECT_EQ(r.error(), std::string("content.xml: the null date \"") + bad +
                                 "\" is not supported; the dates of a workbook count from 1899-12-30 (the 1900 date "
                                 "system) or from 1904-01-01 (the 1904 date system)");
    }
}

// A repeated cell or row holding a value is that many cells; each copy is in
// the grid, counted against the sheet's cell limit and charged to the budget
// before anything is stored. Empty repeats stay free.
TEST(ReaderOds, RepeatedValuesAreCopies) {
    // Two rows of three cells give six copies of x, and the third row gives two dates after one
    // empty cell, eight in all. The closing block of empty cells covers 1048000 full rows and ends
    // at row 2 + 1 + 1048000 = 1048003, inside the sheet.
    auto sheets = parse(
        "<table:table table:name=\"S\">"
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell table:number-columns-repeated=\"3\" office:value-type=\"string\"><text:p>x</text:p>"
        "</table:table-cell><table:table-cell table:number-columns-repeated=\"16000\"/></table:table-row>"
        "<table:table-row><table:table-cell/><table:table-cell table:number-columns-repeated=\"2\" "
        "office:value-type=\"date\" office:date-value=\"2024-01-01\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>");
    ASSERT_EQ(sheets.size(), 1u);
    const SheetCell x{std::string("x")}, day{int64_t{45292}};
    const std::map<CellPos, SheetCell> expected{{{1, 1}, x}, {{1, 2}, x}, {{1, 3}, x}, {{2, 1}, x},
                                                {{2, 2}, x}, {{2, 3}, x}, {{3, 2}, day}, {{3, 3}, day}};
    // Comparing the whole map also proves that no empty position was stored.
    EXPECT_EQ(sheets[0].cells, expected);
    // A copy takes the number format along with the value: both dates have one, the six texts have
    // none.
    EXPECT_EQ(sheets[0].number_formats.size(), 2u);
}

// Limits are checked from the repeat counts, so a few bytes of input cannot ask for millions of
// stored cells.
TEST(ReaderOds, RepeatsAndTablesAreBounded) {
    // Builds a sheet with a single value cell, whose row and cell take the given repeat
    // attributes; without any, it is one plain cell.
    auto value = [](const std::string& row_attrs, const std::string& cell_attrs) {
        return doc("<table:table table:name=\"S\"><table:table-row " + row_attrs + "><table:table-cell " +
                   cell_attrs + " office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>");
    };
    // Each case goes past one limit. Column 16385 is XFE, one after the last column XFD, and 1000
    // x 5001 = 5001000 cells exceed 5000000. In the budget case 20 cells cost 19 units: the copies
    // after the first are charged, one unit for each number.
    struct Case {
        const char* name;
        std::string xml;
        // UINT64_MAX rules out the work budget as the cause of the failure, so the limit under
        // test is the one that is reported.
        uint64_t max_work_units;
        std::string error;
    } cases[] = {
        {"past the last column", value("", "table:number-columns-repeated=\"16385\""), UINT64_MAX,
         "cell XFE1 of sheet 'S' lies outside the sheet (rows 1..=1048576, columns 1..=16384)"},
        {"past the last row", value("table:number-rows-repeated=\"1048577\"", ""), UINT64_MAX,
         "cell A1048577 of sheet 'S' lies outside the sheet (rows 1..=1048576, columns 1..=16384)"},
        {"cell limit", value("table:number-rows-repeated=\"1000\"", "table:number-columns-repeated=\"5001\""),
         UINT64_MAX, "sheet has too many cells: S (5001000; maximum is 5000000)"},
        {"work budget", value("", "table:number-columns-repeated=\"20\""), 10,
         "READER_WORK_BUDGET: workbook read exceeded max_work_units at content.xml (19 > 10)"},
        {"sheet limit", doc([] {
             std::string t;
             // One table more than the 4096 allowed. The tables are unnamed, so the generated
             // names cannot clash and hide the limit behind a duplicate-name error.
             for (int i = 0; i < 4097; ++i) t += "<table:table/>";
             return t;
         }()),
         UINT64_MAX, "workbook has too many sheets (4097; maximum is 4096)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBudget budget;
        budget.max_work_units = c.max_work_units;
        auto r = ods_parse(c.xml, &budget);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // Exactly at the limits passes.
    std::string tables;
    for (int i = 0; i < 4096; ++i) tables += "<table:table/>";
    EXPECT_EQ(parse(tables).size(), 4096u);
    ReadBudget budget;
    // The same 20 cells cost 19 units, and a budget of exactly 19 is enough: only going above the
    // maximum fails, not reaching it.
    budget.max_work_units = 19;
    EXPECT_TRUE(ods_parse(value("", "table:number-columns-repeated=\"20\""), &budget).ok());

    // The deadline and the cancellation flag are polled while the text is walked.
    ReadBudget cancelled;
    // The flag is set before the read starts, so even a document with one cell has to notice it.
    // It is a shared atomic, which lets another thread hold it and set it during a read.
    cancelled.cancellation = std::make_shared<std::atomic<bool>>(true);
    auto r = ods_parse(value("", ""), &cancelled);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "READER_CANCELED: workbook read was canceled");
}

// A cell's text as written: space, tab and line-break elements, paragraphs
// joined by line feeds; annotations, notes and drawings are no part of it.
TEST(ReaderOds, CellTextAsWritten) {
    // A space element without a count is one space. An empty paragraph still counts as a line,
    // which gives two line feeds in a row, and a heading is joined like a paragraph. Space
    // elements outside a paragraph add nothing.
    struct Case {
        const char* name;
        std::string inner;
        std::string text;
    } cases[] = {
        {"spaces", "<text:p>a<text:s text:c=\"3\"/>b<text:s/>c</text:p>", "a   b c"},
        {"tab and line break", "<text:p>x<text:tab/>y<text:line-break/>z</text:p>", "x\ty\nz"},
        {"paragraphs", "<text:p>one</text:p><text:p/><text:h>three</text:h>", "one\n\nthree"},
        {"nested spans and links",
         "<text:p><text:span>a<text:s text:c=\"2\"/></text:span><text:a xlink:href=\"u\">b</text:a></text:p>", "a  b"},
        {"annotation",
         "<office:annotation><dc:creator>me</dc:creator><text:p>Quantity in pieces</text:p></office:annotation>"
         "<text:p>Qty</text:p>",
         "Qty"},
        {"note",
         "<text:p>a<text:note><text:note-citation>1</text:note-citation><text:note-body><text:p>n</text:p>"
         "</text:note-body></text:note>b</text:p>",
         "ab"},
        {"drawing", "<draw:frame><draw:text-box><text:p>shape</text:p></draw:text-box></draw:frame><text:p>v</text:p>",
         "v"},
        {"spaces outside a paragraph", "<text:s text:c=\"5\"/><text:p>p</text:p>", "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number cell after the text is there to show that the reader finds its way out of
        // skipped content, such as the paragraphs nested in a note or drawing, and goes on at the
        // right column.
        auto sheets = parse("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                            "office:value-type=\"string\">" + c.inner +
                            "</table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"2\"/>"
                            "</table:table-row></table:table>");
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].cells.at({1, 1}), SheetCell{c.text});
        EXPECT_EQ(sheets[0].cells.at({1, 2}), SheetCell{int64_t{2}});
    }

    // A string-value is the value; the paragraphs only show it.
    auto shown = parse("<table:table><table:table-row><table:table-cell office:value-type=\"string\" "
                       "office:string-value=\"x  2\"><text:p>x 2</text:p></table:table-cell></table:table-row>"
                       "</table:table>");
    // The two spaces come from the attribute; the paragraph has only one.
    EXPECT_EQ(shown[0].cells.at({1, 1}), SheetCell{std::string("x  2")});

    // Space elements cannot blow a small file up in memory, nor can a long text repeated far.
    std::string many;
    // Each element asks for 4000000 spaces, which is below the limit of 67108864 bytes, but twenty
    // ask for 80000000. The limit therefore has to hold for the sum, not for a single element.
    for (int i = 0; i < 20; ++i) many += "<text:s text:c=\"4000000\"/>";
    auto r = ods_parse(doc("<table:table><table:table-row><table:table-cell office:value-type=\"string\"><text:p>" +
                           many + "</text:p></table:table-cell></table:table-row></table:table>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "content.xml: space elements expand to more than 67108864 bytes");
    ReadBudget budget;
    // The text is 10 + 490 = 500 bytes long and repeated three times. The two copies after the
    // first cost 501 units each, one for the cell and one for each byte, so 1002 exceeds 1000.
    // Charging by cell alone would let long texts through.
    budget.max_work_units = 1000;
    r = ods_parse(doc("<table:table><table:table-row><table:table-cell table:number-columns-repeated=\"3\" "
                      "office:value-type=\"string\"><text:p>0123456789<text:s text:c=\"490\"/></text:p>"
                      "</table:table-cell></table:table-row></table:table>"),
                  &budget);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "READER_WORK_BUDGET: workbook read exceeded max_work_units at content.xml (1002 > 1000)");
}

// Formulas the model's syntax holds load with their last result; one it
// cannot hold keeps its value and is kept as written.
TEST(ReaderOds, Formulas) {
    // The row runs from A1 to G1: a plain number, five elements with formulas, and among them one
    // repeated twice, which fills E1 and F1 and moves the last formula to column 7.
    auto sheets = parse(
        "<table:table table:name=\"S\"><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
        "<table:table-cell table:formula=\"of:=SUM([.A1];[$'S'.A1])\" office:value-type=\"float\" "
        "office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]~[.B1]\" office:value-type=\"float\" office:value=\"3\"/>"
        "<table:table-cell table:formula=\"of:=[.A1]&amp;&quot;x&quot;\"/>"
        "<table:table-cell table:number-columns-repeated=\"2\" table:formula=\"of:=$A$1\" "
        "office:value-type=\"string\" office:string-value=\"n\"/>"
        "<table:table-cell table:formula=\"of:=[$S.A1]+[S.A2]\" office:value-type=\"float\" office:value=\"1\"/>"
        "</table:table-row></table:table>");
    ASSERT_EQ(sheets.size(), 1u);
    const WorkbookSheet& s = sheets[0];
    // The cached result comes from the value attribute and is stored beside the formula, not
    // computed: the sum in B1 keeps the 2 that the document gives.
    EXPECT_EQ(s.cells.at({1, 2}), SheetCell{int64_t{2}});
    EXPECT_EQ(s.cells.at({1, 3}), SheetCell{int64_t{3}});
    // No value type and no paragraph: no cached result, only the formula.
    EXPECT_EQ(s.cells.count({1, 4}), 0u);
    // F1 is the second copy of the repeated cell; it carries the value as well as the formula
    // text.
    EXPECT_EQ(s.cells.at({1, 6}), SheetCell{std::string("n")});
    // References lose their brackets, semicolons between arguments become commas, and the union
    // sign ~ becomes a comma within parentheses. D1 is listed although it has no cached value, so
    // a formula position need not exist in the cell map. E1 and F1 are missing, as their bare $A$1
    // without brackets is not taken over.
    EXPECT_EQ(s.formulas, (std::map<CellPos, std::string>{{{1, 2}, "=SUM(A1,S!A1)"},
                                                          {{1, 3}, "=(A1,B1)"},
                                                          {{1, 4}, "=A1&\"x\""},
                                                          {{1, 7}, "=S!A1+S!A2"}}));
    // Kept as written: what the model cannot hold, and a formula that marks
    // some sheets absolute and some not; one that marks each sheet absolute
    // is told apart, as the model would write it so.
    EXPECT_EQ(s.odf_formulas, (std::map<CellPos, std::string>{{{1, 5}, "of:=$A$1"},
                                                              {{1, 6}, "of:=$A$1"},
                                                              {{1, 7}, "of:=[$S.A1]+[S.A2]"}}));
    // Only B1 is listed: its one reference that names a sheet marks it absolute. G1 marks the
    // first sheet and not the second, so a single flag could not describe it, and its text is kept
    // instead.
    EXPECT_EQ(s.odf_absolute_sheets, (std::vector<CellPos>{{1, 2}}));
}

// An error literal alone is a formula, as the office suite reads it (what
// deleting a sheet leaves), with its cached error. Array formulas fill their
// range from their first cell, whether the model holds their formula or not;
// one showing #SPILL! is a dynamic-array formula whose spill found no room.
TEST(ReaderOds, ErrorValuesAndArrayFormulas) {
    // The cells fill A1 to I1. F1 has matrix spans but no formula, and H1 has a formula and a
    // spill error but no matrix spans; these two show which attributes make an array formula.
    auto sheets = parse(
        "<table:table table:name=\"S\"><table:table-row>"
        "<table:table-cell table:formula=\"of:=#N/A\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#N/A</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=#N/A\" office:value-type=\"float\" office:value=\"1\"/>"
        "<table:table-cell table:number-matrix-columns-spanned=\"2\" table:number-matrix-rows-spanned=\"3\" "
        "table:formula=\"of:=[.A1:.B3]*2\" office:value-type=\"float\" office:value=\"2\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"4\"/>"
        "<table:table-cell table:number-matrix-columns-spanned=\"1\" table:number-matrix-rows-spanned=\"2\" "
        "table:formula=\"of:=['file:///x.ods'#$Sheet1.A1:.A2]\" office:value-type=\"float\" office:value=\"0\"/>"
        "<table:table-cell table:number-matrix-columns-spanned=\"2\" table:number-matrix-rows-spanned=\"2\" "
        "office:value-type=\"float\" office:value=\"5\"/>"
        "<table:table-cell table:number-matrix-columns-spanned=\"1\" table:number-matrix-rows-spanned=\"1\" "
        "table:formula=\"of:=[.A1:.A3]*2\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#SPILL!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1:.A3]\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#SPILL!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[#REF!]\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#REF!</text:p></table:table-cell>"
        "</table:table-row></table:table>");
    ASSERT_EQ(sheets.size(), 1u);
    const WorkbookSheet& s = sheets[0];
    EXPECT_EQ(s.cells.at({1, 1}), SheetCell{ExcelError::NA});
    // The cached value is taken as written even where it disagrees with the formula: B1 holds the
    // literal #N/A and still reads as 1.
    EXPECT_EQ(s.cells.at({1, 2}), SheetCell{int64_t{1}});
    EXPECT_EQ(s.cells.at({1, 7}), SheetCell{ExcelError::Spill});
    EXPECT_EQ(s.cells.at({1, 9}), SheetCell{ExcelError::Ref});
    // E1 is left out because its reference into another file is not taken over here; its text is
    // in odf_formulas below. F1 has no formula and appears in neither map.
    EXPECT_EQ(s.formulas, (std::map<CellPos, std::string>{{{1, 1}, "=#N/A"},
                                                          {{1, 2}, "=#N/A"},
                                                          {{1, 3}, "=A1:B3*2"},
                                                          {{1, 7}, "=A1:A3*2"},
                                                          {{1, 8}, "=A1:A3"},
                                                          {{1, 9}, "=#REF!"}}));
    EXPECT_EQ(s.odf_formulas, (std::map<CellPos, std::string>{{{1, 5}, "of:=['file:///x.ods'#$Sheet1.A1:.A2]"}}));
    // The spans become an inclusive rectangle: C1 with 2 columns and 3 rows gives rows 1 to 3 and
    // columns 3 to 4. E1 has its range although its formula is only kept as text. H1 has no spans
    // and gets the single cell it stands in.
    EXPECT_EQ(s.array_formulas, (std::map<CellPos, Rect>{{{1, 3}, {1, 3, 3, 4}},
                                                         {{1, 5}, {1, 5, 2, 5}},
                                                         {{1, 7}, {1, 7, 1, 7}},
                                                         {{1, 8}, {1, 8, 1, 8}}}));
    // The spill error alone decides this, with or without matrix spans; C1 and E1 show numbers and
    // stay ordinary array formulas.
    EXPECT_EQ(s.dynamic_array_formulas, (std::set<CellPos>{{1, 7}, {1, 8}}));
}

// Named ranges and named expressions of the document and of each table, as
// the model's text of a name: relative parts count from A1, wrapping.
TEST(ReaderOds, DefinedNames) {
    // Names belong to the document and not to one sheet, so they are returned through this extra
    // output and not with the sheets.
    reader::OdsDocument read;
    auto r = ods_parse(
        doc("<table:table table:name=\"Data\"><table:table-row><table:table-cell/></table:table-row>"
            "<table:named-expressions><table:named-range table:name=\"Local\" table:base-cell-address=\"$Data.$A$1\" "
            "table:cell-range-address=\"$Data.$A$3\"/></table:named-expressions></table:table>"
            "<table:table table:name=\"My Sheet\"><table:named-expressions><table:named-expression "
            "table:name=\"Twice\" table:base-cell-address=\"$'My Sheet'.$A$1\" table:expression=\"[.A1]*2\"/>"
            "</table:named-expressions></table:table>"
            "<table:named-expressions>"
            "<table:named-range table:name=\"Amounts\" table:base-cell-address=\"$Data.$A$1\" "
            "table:cell-range-address=\"$Data.$B$1:.$B$5\"/>"
            "<table:named-expression table:name=\"YearTotal\" table:base-cell-address=\"$Data.$A$1\" "
            "table:expression=\"of:=SUM([$Data.$A$1:.$A$5])*Rate\"/>"
            "<table:named-range table:name=\"Above\" table:base-cell-address=\"$Data.$B$2\" "
            "table:cell-range-address=\"$Data.A1:.$A$4\"/>"
            "<table:named-expression table:name=\"Foreign\" table:base-cell-address=\"$Data.$A$1\" "
            "table:expression=\"ORG.OPENOFFICE.WEEKS(1;2;0)\"/>"
            "<table:named-range table:name=\"List\" table:base-cell-address=\"$Data.$A$1\" "
            "table:cell-range-address=\"$Data.$A$1 $Data.$C$1\"/>"
            "</table:named-expressions>"),
        nullptr, &read);
    ASSERT_TRUE(r.ok()) << r.error();
    // The comparison is in order: names of the tables first, with their sheet counted from 0, then
    // those of the document without a sheet. "Above" has its base in B2, so A1 means one row up
    // and one column left; counted from A1 this wraps to XFD1048576, while the absolute $A$4
    // stays. "List" joins two areas by a space and is left out.
    EXPECT_EQ(read.names, (std::vector<XlsxDefinedName>{
                         {"Local", 0, "Data!$A$3"},
                         {"Twice", 1, "A1*2"},
                         {"Amounts", std::nullopt, "Data!$B$1:$B$5"},
                         {"YearTotal", std::nullopt, "SUM(Data!$A$1:$A$5)*Rate"},
                         {"Above", std::nullopt, "Data!XFD1048576:$A$4"},
                         {"Foreign", std::nullopt, "ORG.OPENOFFICE.WEEKS(1,2,0)"},
                     }));
}

// Database ranges (named ones are names too), label ranges, and the tables
// that cache other files: no sheets, their cells the links' caches, the
// references into those files read as links ([1]Sheet1!A1) once they are
// known, and the names of the sheets after them renumbered.
TEST(ReaderOds, DatabaseLabelAndCacheTables) {
    // Used both as input and as the expected text, since the element has to come back unchanged.
    const std::string source =
        "<table:table-source xlink:type=\"simple\" xlink:href=\"../b.ods\" table:table-name=\"S\"/>";
    // Holds a filter as child content, to show that the whole element is kept as written and not
    // only its range.
    const std::string database =
        "<table:database-range table:name=\"__Anonymous_Sheet_DB__0\" table:target-range-address=\"B.A1:B.B3\">"
        "<table:filter><table:filter-condition table:field-number=\"1\" table:value=\"2\"/></table:filter>"
        "</table:database-range>";
    reader::OdsDocument read;
    // The formula in A refers to the other file before the table that caches it appears, so the
    // reference can only be settled once the later tables are read. The cache table stands between
    // A and B, which makes B the third table but the second sheet.
    auto r = ods_parse(
        doc("<table:label-ranges><table:label-range table:label-cell-range-address=\"$B.$A$1:.$B$1\" "
            "table:data-cell-range-address=\"$B.$A$2:.$B$3\" table:orientation=\"column\"/></table:label-ranges>"
            "<table:table table:name=\"A\"><table:table-row><table:table-cell table:formula=\"of:=['file:///x/b.ods'"
            "#$S.A1]*2\" office:value-type=\"float\" office:value=\"14\"/></table:table-row></table:table>"
            "<table:table table:name=\"'file:///x/b.ods'#S\">" + source +
            "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"7\"/></table:table-row>"
            "</table:table>"
            "<table:table table:name=\"B\"><table:named-expressions><table:named-range table:name=\"Own\" "
            "table:base-cell-address=\"$B.$A$1\" table:cell-range-address=\"$B.$A$1\"/></table:named-expressions>"
            "</table:table><table:database-ranges><table:database-range table:name=\"db\" "
            "table:target-range-address=\"B.A1:B.C4\"/>" + database + "</table:database-ranges>"),
        nullptr, &read);
    ASSERT_TRUE(r.ok()) << r.error();
    // Three tables were written, and the one that caches the other file is not a sheet.
    ASSERT_EQ(r->size(), 2u);
    // The number in brackets counts the linked books from 1, so [1] is the first entry of
    // external_books.
    EXPECT_EQ((*r)[0].formulas, (std::map<CellPos, std::string>{{{1, 1}, "=[1]S!A1*2"}}));
    // Once the link is resolved the model can hold the formula, so no original text may be left
    // over for it.
    EXPECT_TRUE((*r)[0].odf_formulas.empty());
    EXPECT_EQ((*r)[1].name, "B");
    // "Own" belongs to B, whose index is 1 after the cache table is dropped, not 2. Of the two
    // database ranges only "db" becomes a name; the anonymous one does not.
    EXPECT_EQ(read.names, (std::vector<XlsxDefinedName>{{"Own", 1, "B!$A$1"}, {"db", std::nullopt, "B!$A$1:$C$4"}}));
    // Both ranges are listed, the anonymous one too, each with its element as written. The last
    // field is true for the range that is also a name. Relative addresses such as B.A1:B.C4 come
    // back absolute, with the sheet given once.
    EXPECT_EQ(read.database_ranges,
              (std::vector<OdsDatabaseRange>{
                  {"db", "B!$A$1:$C$4", "<table:database-range table:name=\"db\" table:target-range-address=\"B.A1:B.C4\"/>",
                   true},
                  {"__Anonymous_Sheet_DB__0", "B!$A$1:$B$3", database, false}}));
    ASSERT_EQ(read.label_ranges.size(), 1u);
    EXPECT_EQ(read.label_ranges[0].labels, "B!$A$1:$B$1");
    EXPECT_EQ(read.label_ranges[0].data, "B!$A$2:$B$3");
    EXPECT_EQ(read.external_tables,
              (std::vector<OdsExternalTable>{{"'file:///x/b.ods'#S", 1, "S", source}}));
    ASSERT_EQ(read.external_books.books.size(), 1u);
    const formula::ExternalBook& book = read.external_books.books[0];
    // The target is the address used in the table's name and in the formula, not the relative path
    // of the source element, so the formula and its cache meet in the same book.
    EXPECT_EQ(book.target, "file:///x/b.ods");
    ASSERT_EQ(book.sheets.size(), 1u);
    // Has to stop the test when the cache is null, because the next check dereferences it.
    ASSERT_TRUE(book.sheets[0].cells);
    // The cached cell keeps its own position within the linked sheet and its integer type.
    EXPECT_EQ(book.sheets[0].cells->find(1, 1)->value, verdamo_types::Variant(int64_t{7}));
}
