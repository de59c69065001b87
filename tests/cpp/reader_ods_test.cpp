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
        {"<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-01\"><text:p>x</text:p>"
         "</table:table-cell>",
         std::nullopt},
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
