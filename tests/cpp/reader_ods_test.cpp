// The OpenDocument reader: repeats as positions, spans as merges, values by
// type, and sheet names.
#include <string>

#include <gtest/gtest.h>

#include "reader/ods_reader.h"

using namespace reader;

namespace {

std::string doc(const std::string& tables) {
    return "<office:document-content xmlns:table=\"t\" xmlns:office=\"o\" xmlns:text=\"x\"><office:body>"
           "<office:spreadsheet>" + tables + "</office:spreadsheet></office:body></office:document-content>";
}

std::vector<WorkbookSheet> parse(const std::string& tables) {
    auto r = ods_parse(doc(tables));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? std::move(r).value() : std::vector<WorkbookSheet>{};
}

}  // namespace

TEST(ReaderOds, PositionsAndMerges) {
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
    EXPECT_EQ(sheets[0].name, "budget");
    EXPECT_EQ(sheets[0].cells.at({4, 1025}), SheetCell{int64_t{5}});
    EXPECT_EQ(sheets[0].cells.at({5, 1}), SheetCell{std::string("abc")});
    EXPECT_EQ(sheets[0].cells.size(), 2u);
    EXPECT_EQ(sheets[0].merges, (std::vector<Rect>{{5, 1, 5, 2}}));
}

TEST(ReaderOds, ValuesByType) {
    struct Case {
        std::string cell;
        std::optional<SheetCell> expected;
    } cases[] = {
        {"<table:table-cell office:value-type=\"float\" office:value=\"2\"/>", SheetCell{int64_t{2}}},
        {"<table:table-cell office:value-type=\"float\" office:value=\"2.5\"></table:table-cell>", SheetCell{2.5}},
        {"<table:table-cell office:value-type=\"float\" office:value=\" 2\"/>", std::nullopt},
        {"<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>", SheetCell{0.25}},
        {"<table:table-cell office:value-type=\"currency\" office:value=\"1e3\"/>", SheetCell{int64_t{1000}}},
        {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>", SheetCell{true}},
        {"<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"TRUE\"/>", SheetCell{false}},
        {"<table:table-cell office:value-type=\"string\"></table:table-cell>", std::nullopt},
    };
    for (const Case& c : cases) {
        auto sheets = parse("<table:table table:name=\"S\"><table:table-row>" + c.cell +
                            "</table:table-row></table:table>");
        ASSERT_EQ(sheets.size(), 1u);
        auto it = sheets[0].cells.find({1, 1});
        if (c.expected) {
            ASSERT_NE(it, sheets[0].cells.end()) << c.cell;
            EXPECT_EQ(it->second, *c.expected) << c.cell;
        } else {
            EXPECT_EQ(it, sheets[0].cells.end()) << c.cell;
        }
    }
}

TEST(ReaderOds, SheetNames) {
    auto r = ods_parse(doc("<table:table table:name=\"A\"/><table:table table:name=\"a\"/>"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "duplicate worksheet name is not allowed: a");

    auto sheets = parse("<table:table/><table:table table:name=\"Sheet2\"/><table:table/>");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].name, "sheet1");
    EXPECT_EQ(sheets[1].name, "sheet2");
    EXPECT_EQ(sheets[2].name, "sheet3");

    auto cut = ods_parse(doc("<table:table table:name=\"X\"><table:table-row><table:table-cell "
                             "office:value-type=\"float\" office:value=\"1\"/><table:table-cell"));
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ((*cut)[0].cells.size(), 1u);
}

// Dates and times load as serials of the 1900 system with a date or time
// format, as an XLSX date does; a value that does not read keeps its text.
TEST(ReaderOds, DatesAndTimes) {
    struct Case {
        std::string attrs;
        SheetCell value;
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
        auto sheets = parse("<table:table table:name=\"S\"><table:table-row><table:table-cell " + c.attrs +
                            "><text:p>shown</text:p></table:table-cell></table:table-row></table:table>");
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_EQ(sheets[0].cells.count({1, 1}), 1u);
        const SheetCell& got = sheets[0].cells.at({1, 1});
        if (got.kind() == SheetCell::Kind::Float && c.value.kind() == SheetCell::Kind::Float) {
            EXPECT_DOUBLE_EQ(std::get<double>(got.value), std::get<double>(c.value.value));
        } else {
            EXPECT_EQ(got, c.value);
        }
        auto f = sheets[0].number_formats.find({1, 1});
        EXPECT_EQ(f == sheets[0].number_formats.end() ? "" : f->second, c.format);
    }
}
