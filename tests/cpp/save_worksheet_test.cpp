// The worksheet and shared-string writers, and the text escaping of every
// part we write: exact XML for each case.
#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "save/part_check.h"
#include "save/shared_string_index.h"
#include "save/shared_strings_writer.h"
#include "save/worksheet_writer.h"
#include "reader/workbook_part.h"
#include "reader/xml_iter.h"
#include "save/xml_children.h"
#include "save/xml_text.h"
#include "types/unicode.h"
#include "save_test_util.h"
#include "vm/vm.h"

using namespace save;
using save_test::put;
using verdamo_types::CellContent;
using verdamo_types::CellMap;
using verdamo_types::Date;
using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

// How a sheet starts when no source worksheet supplies its root attributes.
constexpr std::string_view HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n";

std::string sheet_xml(const vm::Vm& m, const SheetWriteInputs& in = {}) {
    // Text cells are written as positions in this index, so it has to be built from the same
    // model, over all sheets in order, before the sheet is written.
    SharedStringIndex index = build_shared_string_index(m, m.sheet_order);
    StringXmlSink sink;
    Status s = write_xlsx_sheet(m, "sheet1", index, in, sink);
    EXPECT_TRUE(s.ok()) << s.error();
    return sink.out;
}

std::string sheet_data(const vm::Vm& m, const SheetWriteInputs& in = {}) {
    std::string xml = sheet_xml(m, in);
    size_t a = xml.find("<sheetData>\n");
    size_t b = xml.find("</sheetData>");
    // Matches no expected row text, so a lost element shows up in the failure message.
    if (a == std::string::npos || b == std::string::npos) return "(no sheetData)";
    // 12 is the length of the opening sheetData tag and its newline.
    return xml.substr(a + 12, b - a - 12);
}

}  // namespace

TEST(SaveXmlText, EscapesKeepEveryWrittenPartValid) {
    struct Case {
        std::string in, xlsx, text, attr;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The spreadsheet form can write a character XML forbids as _xHHHH_; the plain text and
    // attribute forms replace it with U+FFFD. An underscore followed by x and four hex digits must
    // then be written as _x005F_, or a reader would decode the original text; that holds even
    // before a letter, as in _x00a1b, while _x12_ and _X0041_ stay. A raw CR would be read back as
    // LF, and in an attribute a raw tab or newline would become a space, hence those escapes.
    const Case cases[] = {
        {"plain", "plain", "plain", "plain"},
        {"<a&b>\"'", "&lt;a&amp;b&gt;&quot;&apos;", "&lt;a&amp;b&gt;&quot;&apos;", "&lt;a&amp;b&gt;&quot;&apos;"},
        {"a\x01" "b", "a_x0001_b", "a" + fffd + "b", "a" + fffd + "b"},
        {std::string("a\0b", 3), "a_x0000_b", "a" + fffd + "b", "a" + fffd + "b"},
        {"t\tn\nr\r", "t\tn\n" "r_x000D_", "t\tn\nr&#13;", "t&#9;n&#10;r&#13;"},
        {"_x0041_ and _x12_ and _X0041_", "_x005F_x0041_ and _x12_ and _X0041_", "_x0041_ and _x12_ and _X0041_",
         "_x0041_ and _x12_ and _X0041_"},
        {std::string("_x0041\0_x00a1b", 14), "_x005F_x0041_x0000__x005F_x00a1b", "_x0041" + fffd + "_x00a1b",
         "_x0041" + fffd + "_x00a1b"},
        {"\xEF\xBF\xBE|\xEF\xBF\xBF", "_xFFFE_|_xFFFF_", fffd + "|" + fffd, fffd + "|" + fffd},
        {"bad \xC3( \xED\xA0\x80 end", "bad " + fffd + "( " + fffd + fffd + fffd + " end",
         "bad " + fffd + "( " + fffd + fffd + fffd + " end", "bad " + fffd + "( " + fffd + fffd + fffd + " end"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + fffd, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + fffd,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + fffd, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 " + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string x, t, a;
        append_xlsx_text(x, c.in);
        append_xml_text(t, c.in);
        append_xml_attr(a, c.in);
        EXPECT_EQ(x, c.xlsx);
        EXPECT_EQ(t, c.text);
        EXPECT_EQ(a, c.attr);
    }
}

// What a reader of SpreadsheetML text does: entities, then _xHHHH_ escapes.
static std::string decode_xlsx_text(std::string_view xml) {
    std::string s = reader::xml_unescape_cow(xml).str();
    std::string out;
    // The cast matters: passing a negative char to isxdigit is undefined.
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < s.size();) {
        if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && hex(s[i + 2]) && hex(s[i + 3]) && hex(s[i + 4]) &&
            hex(s[i + 5]) && s[i + 6] == '_') {
            verdamo_types::utf8_append(out, char32_t(std::stoul(s.substr(i + 2, 4), nullptr, 16)));
            // Skipping all seven characters keeps the result from being read again: _x005F_x0041_
            // gives _ and then x0041_ as plain text, not A.
            i += 7;
        } else {
            out.push_back(s[i++]);
        }
    }
    return out;
}

TEST(SaveXmlText, RandomTextsSurviveTheSpreadsheetEscapes) {
    // Pieces chosen to collide: escape look-alikes, their parts, controls, CR, entities, non-BMP.
    const std::vector<std::string> pieces = {"_", "x", "_x", "0041", "005F", "_x0041_", "_x005F_", "A", "f", "_X0041_",
                                             "\x01", "\x1f", "\r", "\n", "\t", "&", "<", "\"", "'", " ",
                                             "\xEF\xBF\xBE", "\xC3\xA9", "\xF0\x9F\x98\x80", std::string(1, '\0')};
    // A fixed seed makes each run try the same 20000 texts, so a failure can be repeated.
    std::mt19937 rng(13);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        int len = int(rng() % 8);
        for (int k = 0; k < len; ++k) text += pieces[rng() % pieces.size()];
        std::string xml;
        append_xlsx_text(xml, text);
        // The length is given so that the zero byte counts as one of the three characters. None
        // may stand raw: a parser turns CR into LF, an opening angle bracket starts a tag, and NUL
        // is not allowed in XML.
        ASSERT_EQ(xml.find_first_of(std::string("\r<\0", 3)), std::string::npos) << xml;
        ASSERT_EQ(decode_xlsx_text(xml), text) << xml;
    }
}

TEST(SaveWorksheet, CellsByKind) {
    struct Case {
        const char* name;
        Variant value;
        std::optional<std::string> formula;
        std::optional<uint32_t> style;
        std::string row;  // the cell line(s) of row 1, or "" when the cell writes nothing
    };
    // Attributes come in the order r, s, t, and the formula before the value. Blanks and equals
    // signs in front of a formula are dropped. Numbers are written without an exponent, so 1e20
    // becomes a 1 and twenty zeros. NaN and infinity have no number form and become the error
    // #NUM! with t="e". Text without a formula is an index into the shared strings, here 0, the
    // only entry.
    const Case cases[] = {
        {"integer", Variant(int64_t(5)), {}, 3, "<c r=\"A1\" s=\"3\"><v>5</v></c>\n"},
        {"float", Variant(3.5), " ==SUM(A1:A2)", {}, "<c r=\"A1\"><f>SUM(A1:A2)</f><v>3.5</v></c>\n"},
        {"float positional", Variant(1e20), {}, {}, "<c r=\"A1\"><v>100000000000000000000</v></c>\n"},
        {"integral float", Variant(2.0), {}, {}, "<c r=\"A1\"><v>2</v></c>\n"},
        {"tiny float", Variant(1e-7), {}, {}, "<c r=\"A1\"><v>0.0000001</v></c>\n"},
        {"nan", Variant(std::nan("")), "=0/0", {}, "<c r=\"A1\" t=\"e\"><f>0/0</f><v>#NUM!</v></c>\n"},
        {"infinity", Variant(-HUGE_VAL), {}, 2, "<c r=\"A1\" s=\"2\" t=\"e\"><v>#NUM!</v></c>\n"},
        {"date", Variant::date(100), {}, {}, "<c r=\"A1\"><v>100</v></c>\n"},
        {"text", Variant(std::string("hi")), {}, {}, "<c r=\"A1\" t=\"s\"><v>0</v></c>\n"},
        {"boolean", Variant(true), {}, {}, "<c r=\"A1\" t=\"b\"><v>1</v></c>\n"},
        {"false", Variant(false), {}, {}, "<c r=\"A1\" t=\"b\"><v>0</v></c>\n"},
        {"error", Variant::error(ExcelError::NA), {}, {}, "<c r=\"A1\" t=\"e\"><v>#N/A</v></c>\n"},
        {"escaped formula", Variant(int64_t(1)), "=IF(B1<1,\"a&b\",1)", {},
         "<c r=\"A1\"><f>IF(B1&lt;1,&quot;a&amp;b&quot;,1)</f><v>1</v></c>\n"},
        {"empty with formula", Variant(), "=B1", {}, "<c r=\"A1\"><f>B1</f></c>\n"},
        {"empty styled", Variant(), {}, 7, "<c r=\"A1\" s=\"7\"/>\n"},
        {"empty", Variant(), {}, {}, ""},
        // A text result is written in the cell, not through the shared strings.
        {"formula text", Variant(std::string("a<b")), "=B1", {}, "<c r=\"A1\" t=\"str\"><f>B1</f><v>a&lt;b</v></c>\n"},
        {"formula empty text", Variant(std::string()), "=B1", {}, "<c r=\"A1\" t=\"str\"><f>B1</f><v></v></c>\n"},
        // Values without a cell form keep the formula (and the style).
        {"null", Variant::null(), "=B1", 4, "<c r=\"A1\" s=\"4\"><f>B1</f></c>\n"},
        {"null styled", Variant::null(), {}, 4, "<c r=\"A1\" s=\"4\"/>\n"},
        {"null plain", Variant::null(), {}, {}, ""},
        {"vba array", Variant(verdamo_types::VbaArray{}), "=B1", {}, "<c r=\"A1\"><f>B1</f></c>\n"},
        {"record", Variant(verdamo_types::Record{}), "=B1", {}, "<c r=\"A1\"><f>B1</f></c>\n"},
        {"array", Variant(verdamo_types::Array::list({Variant(int64_t(1))})), {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm::Vm m;
        put(m, 1, 1, c.value, c.formula);
        if (c.style) m.cell_style_ids["sheet1"][{1, 1}] = *c.style;
        // The row is written even where its one cell gives nothing, since put placed a cell there.
        EXPECT_EQ(sheet_data(m), "<row r=\"1\">\n" + c.row + "</row>\n");
    }
}

TEST(SaveWorksheet, WholeDocumentOfAnEmptySheet) {
    vm::Vm m;
    // An empty sheet still needs its sheetData element, which the schema requires; cols and
    // mergeCells are left out.
    EXPECT_EQ(sheet_xml(m), std::string(HEAD) + "<sheetData>\n</sheetData>\n</worksheet>\n");
}

TEST(SaveWorksheet, HiddenRowsOfAnEmptySheet) {
    vm::Vm m;
    // The interval is inclusive, and each hidden row needs an element of its own, though it has no
    // cells.
    m.hidden_lines["sheet1"].rows = {{2, 4}};
    EXPECT_EQ(sheet_xml(m), std::string(HEAD) +
                                "<sheetData>\n<row r=\"2\" hidden=\"1\">\n</row>\n<row r=\"3\" hidden=\"1\">\n</row>\n"
                                "<row r=\"4\" hidden=\"1\">\n</row>\n</sheetData>\n</worksheet>\n");
}

TEST(SaveWorksheet, RowsAreSortedAndCarryHeightsStylesHiddenFlagsAndOutlines) {
    vm::Vm m;
    put(m, 5, 3, Variant(int64_t(3)));
    put(m, 5, 1, Variant(int64_t(1)));
    // Column 28 is AB, since 26 + 2 = 28. It must follow C: columns are ordered by number, not by
    // their letters. "b" is put here first, yet gets index 1, because the shared strings are
    // numbered by position and B2 comes before.
    put(m, 2, 28, Variant(std::string("b")));
    put(m, 2, 2, Variant(std::string("a")));
    put(m, 2, 3, Variant(std::string("b")));
    m.cell_style_ids["sheet1"][{7, 4}] = 9;  // a styled position without a cell
    // 4 to 3 is a reversed run and overlaps the next one; rows 3 and 4 still come out once each.
    m.hidden_lines["sheet1"].rows = {{4, 3}, {3, 3}, {9, 9}};
    // A height given as a bare number counts as set by hand and is marked customHeight.
    m.row_heights["sheet1"][5] = 20.5;
    m.row_heights["sheet1"][9] = reader::RowHeight(15.5, false);  // sized to its contents: no mark
    m.row_style_ids["sheet1"][5] = 4;
    m.row_style_ids["sheet1"][9] = 1;
    m.row_outlines["sheet1"][9] = {3, false};
    // Level 0 is not written, but the collapsed flag alone is enough to give row 11 an element.
    m.row_outlines["sheet1"][11] = {0, true};
    // Rows need no cells to be written: 3, 4, 9 and 11 come from row properties alone and 7 from
    // one styled position.
    EXPECT_EQ(sheet_data(m),
              "<row r=\"2\">\n"
              "<c r=\"B2\" t=\"s\"><v>0</v></c>\n"
              "<c r=\"C2\" t=\"s\"><v>1</v></c>\n"
              "<c r=\"AB2\" t=\"s\"><v>1</v></c>\n"
              "</row>\n"
              "<row r=\"3\" hidden=\"1\">\n</row>\n"
              "<row r=\"4\" hidden=\"1\">\n</row>\n"
              "<row r=\"5\" customHeight=\"1\" ht=\"20.5\" s=\"4\" customFormat=\"1\">\n"
              "<c r=\"A5\"><v>1</v></c>\n"
              "<c r=\"C5\"><v>3</v></c>\n"
              "</row>\n"
              "<row r=\"7\">\n<c r=\"D7\" s=\"9\"/>\n</row>\n"
              "<row r=\"9\" ht=\"15.5\" s=\"1\" customFormat=\"1\" hidden=\"1\" outlineLevel=\"3\">\n</row>\n"
              "<row r=\"11\" collapsed=\"1\">\n</row>\n");
}

TEST(SaveWorksheet, ColumnsComeOutDisjointAndAscending) {
    struct Case {
        const char* name;
        std::vector<vm::Interval> hidden;
        // First column, last column, width. 16384 is the last column of a sheet, so a run 16384 to
        // 20000 is cut to it; 3 to 2 is read as 2 to 3, and a run at column 0 is dropped.
        reader::ColumnWidthRuns widths;
        ColumnStyleRuns styles;
        std::string cols;  // "" when no cols element is written
        std::vector<std::tuple<uint32_t, uint32_t, reader::LineOutline>> outlines = {};
    };
    // The runs of all kinds are cut at each other's edges, so that no column lies in two col
    // elements. In the nested case hidden 5 to 9, widths 1 to 8 and 3 to 4 and the styles on 4
    // give the pieces 1-2, 3, 4, 5-8 and 9; column 4 takes 12 and style 3 from the later runs, and
    // column 9 is only hidden. Neighbouring runs are not joined, even when equal.
    const Case cases[] = {
        {"none", {}, {}, {}, ""},
        {"width and hidden on one run", {{2, 2}}, {{2, 2, 20.0}}, {},
         "<cols>\n<col min=\"2\" max=\"2\" customWidth=\"1\" width=\"20\" hidden=\"1\"/>\n</cols>\n"},
        {"a width the file did not mark custom stays unmarked", {{11, 16384}}, {{1, 1, {31.5, false}}, {11, 16384, {11.43, false}}}, {},
         "<cols>\n<col min=\"1\" max=\"1\" width=\"31.5\"/>\n"
         "<col min=\"11\" max=\"16384\" width=\"11.43\" hidden=\"1\"/>\n</cols>\n"},
        {"a width fitted to its contents keeps the mark", {}, {{2, 2, {14.7109375, true, true}}}, {},
         "<cols>\n<col min=\"2\" max=\"2\" customWidth=\"1\" width=\"14.7109375\" bestFit=\"1\"/>\n</cols>\n"},
        {"adjacent equal runs stay apart", {}, {{2, 3, 20.0}, {4, 5, 20.0}}, {},
         "<cols>\n<col min=\"2\" max=\"3\" customWidth=\"1\" width=\"20\"/>\n"
         "<col min=\"4\" max=\"5\" customWidth=\"1\" width=\"20\"/>\n</cols>\n"},
        {"overlapping runs split at their edges", {{2, 2}}, {{2, 3, 20.0}}, {},
         "<cols>\n<col min=\"2\" max=\"2\" customWidth=\"1\" width=\"20\" hidden=\"1\"/>\n"
         "<col min=\"3\" max=\"3\" customWidth=\"1\" width=\"20\"/>\n</cols>\n"},
        {"style inside a sized run", {}, {{2, 6, 20.0}}, {{4, 4, 1}},
         "<cols>\n<col min=\"2\" max=\"3\" customWidth=\"1\" width=\"20\"/>\n"
         "<col min=\"4\" max=\"4\" customWidth=\"1\" width=\"20\" style=\"1\"/>\n"
         "<col min=\"5\" max=\"6\" customWidth=\"1\" width=\"20\"/>\n</cols>\n"},
        {"nested and crossing runs, later of a kind wins", {{5, 9}}, {{1, 8, 10.0}, {3, 4, 12.0}}, {{4, 4, 2}, {4, 4, 3}},
         "<cols>\n<col min=\"1\" max=\"2\" customWidth=\"1\" width=\"10\"/>\n"
         "<col min=\"3\" max=\"3\" customWidth=\"1\" width=\"12\"/>\n"
         "<col min=\"4\" max=\"4\" customWidth=\"1\" width=\"12\" style=\"3\"/>\n"
         "<col min=\"5\" max=\"8\" customWidth=\"1\" width=\"10\" hidden=\"1\"/>\n"
         "<col min=\"9\" max=\"9\" hidden=\"1\"/>\n</cols>\n"},
        {"reversed and out-of-grid runs held to the grid", {}, {{3, 2, 9.0}, {16384, 20000, 7.0}, {0, 0, 5.0}}, {},
         "<cols>\n<col min=\"2\" max=\"3\" customWidth=\"1\" width=\"9\"/>\n"
         "<col min=\"16384\" max=\"16384\" customWidth=\"1\" width=\"7\"/>\n</cols>\n"},
        {"style", {}, {{1, 1, 8.43}}, {{1, 1, 5}, {4, 6, 2}},
         "<cols>\n<col min=\"1\" max=\"1\" customWidth=\"1\" width=\"8.43\" style=\"5\"/>\n"
         "<col min=\"4\" max=\"6\" style=\"2\"/>\n</cols>\n"},
        {"non-finite width dropped", {}, {{3, 3, std::nan("")}}, {}, ""},
        {"outline across a sized run", {}, {{2, 2, 9.0}}, {},
         "<cols>\n<col min=\"2\" max=\"2\" customWidth=\"1\" width=\"9\" outlineLevel=\"2\"/>\n"
         "<col min=\"3\" max=\"4\" outlineLevel=\"2\"/>\n<col min=\"5\" max=\"5\" collapsed=\"1\"/>\n</cols>\n",
         {{2, 4, {2, false}}, {5, 5, {0, true}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm::Vm m;
        if (!c.hidden.empty()) m.hidden_lines["sheet1"].cols = c.hidden;
        if (!c.widths.empty()) m.column_widths["sheet1"] = c.widths;
        if (!c.styles.empty()) m.column_style_ids["sheet1"] = c.styles;
        if (!c.outlines.empty()) m.column_outlines["sheet1"] = c.outlines;
        EXPECT_EQ(sheet_xml(m), std::string(HEAD) + c.cols + "<sheetData>\n</sheetData>\n</worksheet>\n");
    }
}

TEST(SaveWorksheet, ResolvedStylesReplaceTheModelsAndArrayFormulasKeepTheirRef) {
    vm::Vm m;
    put(m, 1, 1, Variant(int64_t(1)), "=SUM(B1:B3*2)");
    put(m, 2, 1, Variant(int64_t(2)), "{=TRANSPOSE(X)}");
    m.cell_style_ids["sheet1"][{1, 1}] = 1;
    m.row_style_ids["sheet1"][1] = 1;
    m.column_style_ids["sheet1"] = {{1, 1, 1}};
    // The resolved maps replace the model's wholesale, with no fallback entry by entry: row 1 and
    // column 1, styled in the model but absent here, come out without a style.
    CellStyleMap cells{{{1, 1}, 8}};
    RowStyleMap rows{{2, 9}};
    ColumnStyleRuns cols{{2, 2, 7}};
    // The key is the anchor and the value the range as first row, first column, last row, last
    // column: {1, 1, 3, 1} gives A1:A3, and a single cell is written A2, not A2:A2.
    ArrayFormulaRefs arrays{{{1, 1}, {1, 1, 3, 1}}, {{2, 1}, {2, 1, 2, 1}}};
    SheetWriteInputs in;
    // in only points at these maps, so they must live until sheet_xml returns.
    in.cell_styles = &cells;
    in.row_styles = &rows;
    in.column_styles = &cols;
    in.array_formulas = &arrays;
    EXPECT_EQ(sheet_xml(m, in),
              std::string(HEAD) +
                  "<cols>\n<col min=\"2\" max=\"2\" style=\"7\"/>\n</cols>\n<sheetData>\n"
                  "<row r=\"1\">\n<c r=\"A1\" s=\"8\"><f t=\"array\" ref=\"A1:A3\">SUM(B1:B3*2)</f><v>1</v></c>\n"
                  "</row>\n"
                  "<row r=\"2\" s=\"9\" customFormat=\"1\">\n"
                  "<c r=\"A2\"><f t=\"array\" ref=\"A2\">{=TRANSPOSE(X)}</f><v>2</v></c>\n</row>\n"
                  "</sheetData>\n</worksheet>\n");
}

// Ranges that overlap one before them never reach a file, however the model
// came to hold them.
TEST(SaveWorksheet, OverlappingMergesAreNotWritten) {
    vm::Vm m;
    // The second range shares B2 with the first and is dropped; the third touches neither and
    // stays, and the count covers the two written.
    m.merges["sheet1"] = {{{1, 1}, {2, 2}}, {{2, 2}, {3, 3}}, {{1, 4}, {1, 5}}};
    EXPECT_NE(sheet_xml(m).find("<mergeCells count=\"2\">\n<mergeCell ref=\"A1:B2\"/>\n<mergeCell ref=\"D1:E1\"/>\n"
                                "</mergeCells>\n"),
              std::string::npos);
}

TEST(SaveWorksheet, SourceChildrenAndMergesInSchemaOrder) {
    vm::Vm m;
    m.merges["sheet1"] = {{{1, 1}, {2, 3}}, {{5, 5}, {5, 6}}};
    WorksheetSourceChildren src;
    // These attributes replace the default root ones, so the kept r:id references below find their
    // prefix declared.
    src.root_attributes = "xmlns=\"m\" xmlns:r=\"r\"";
    src.sheet_pr = "<sheetPr/>";
    src.sheet_views = "<sheetViews/>";
    src.sheet_format_pr = "<sheetFormatPr/>";
    src.auto_filter = "<autoFilter ref=\"A1:B2\"/>";
    src.phonetic_pr = "<phoneticPr/>";
    src.conditional_formattings = {"<conditionalFormatting sqref=\"A1\"/>", "<conditionalFormatting sqref=\"B1\"/>"};
    src.data_validations = "<dataValidations/>";
    // Held as single items; the writer supplies the hyperlinks element around them.
    src.hyperlinks = {"<hyperlink ref=\"A1\" location=\"x\"/>"};
    src.page_margins = "<pageMargins/>";
    src.page_setup = "<pageSetup/>";
    src.drawing = "<drawing r:id=\"rId1\"/>";
    src.legacy_drawing = "<legacyDrawing r:id=\"rId2\"/>";
    src.table_parts = "<tableParts count=\"0\"/>";
    SheetWriteInputs in;
    in.source = &src;
    // Shared by both checks: the parts between the filter and the validations do not change when
    // those two are edited.
    const std::string tail =
        "<mergeCells count=\"2\">\n<mergeCell ref=\"A1:C2\"/>\n<mergeCell ref=\"E5:F5\"/>\n</mergeCells>\n"
        "<phoneticPr/>\n<conditionalFormatting sqref=\"A1\"/>\n<conditionalFormatting sqref=\"B1\"/>\n";
    // The order is the one the worksheet schema fixes, and the merges from the model are slotted
    // in among the source's children; a reader may refuse a file whose children stand in another
    // order.
    EXPECT_EQ(sheet_xml(m, in),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"m\" xmlns:r=\"r\">\n"
              "<sheetPr/>\n<sheetViews/>\n<sheetFormatPr/>\n<sheetData>\n</sheetData>\n<autoFilter ref=\"A1:B2\"/>\n" +
                  tail +
                  "<dataValidations/>\n<hyperlinks>\n<hyperlink ref=\"A1\" location=\"x\"/>\n</hyperlinks>\n"
                  "<pageMargins/>\n<pageSetup/>\n<drawing r:id=\"rId1\"/>\n<legacyDrawing r:id=\"rId2\"/>\n"
                  "<tableParts count=\"0\"/>\n</worksheet>\n");

    // An edited autofilter or validation list takes the rebuilt element, or none.
    m.edited_autofilter_sheets.insert("sheet1");
    // Marked as edited but given no rebuilt element, the validations disappear instead of falling
    // back to the source's copy.
    m.edited_validation_sheets.insert("sheet1");
    in.edited_auto_filter = "<autoFilter ref=\"C1:D9\"/>";
    std::string xml = sheet_xml(m, in);
    EXPECT_NE(xml.find("</sheetData>\n<autoFilter ref=\"C1:D9\"/>\n<mergeCells"), std::string::npos);
    EXPECT_NE(xml.find(tail + "<hyperlinks>"), std::string::npos);
}

TEST(SaveSharedStrings, IndexOrderAndTableText) {
    CellMap first, second;
    first.set(2, 1, {Variant(std::string("b ")), std::nullopt});
    first.set(1, 2, {Variant(std::string(" a")), "=X"});  // a formula's text is not shared
    first.set(1, 1, {Variant(int64_t(1)), std::nullopt});
    first.set(3, 1, {Variant(std::string(" a")), std::nullopt});
    second.set(1, 1, {Variant(std::string("a b")), std::nullopt});
    second.set(1, 2, {Variant(std::string("")), std::nullopt});
    second.set(2, 1, {Variant(std::string("<>&\"'")), std::nullopt});
    second.set(2, 2, {Variant(std::string("a\x01" "b_x0001_")), std::nullopt});
    second.set(3, 1, {Variant(std::string("B ")), std::nullopt});
    // Items are numbered at their first appearance, sheet by sheet and row by row within a sheet;
    // the null map is passed over. A1 is a number and B1 has a formula, so A2's "b " is item 0 and
    // A3's " a" item 1. Had B1 counted, " a" would be first.
    SharedStringIndex index = build_shared_string_index({&first, nullptr, &second});
    EXPECT_EQ(index.texts,
              (std::vector<std::string_view>{"b ", " a", "a b", "", "<>&\"'", "a\x01" "b_x0001_", "B "}));
    StringXmlSink sink;
    ASSERT_TRUE(write_xlsx_shared_strings_from_index(sink, index).ok());
    // xml:space="preserve" goes only on texts that begin or end with a blank, which a reader might
    // trim; the blank inside "a b" needs none.
    EXPECT_EQ(sink.out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"7\" "
              "uniqueCount=\"7\">\n"
              "<si><t xml:space=\"preserve\">b </t></si>\n"
              "<si><t xml:space=\"preserve\"> a</t></si>\n"
              "<si><t>a b</t></si>\n"
              "<si><t></t></si>\n"
              "<si><t>&lt;&gt;&amp;&quot;&apos;</t></si>\n"
              "<si><t>a_x0001_b_x005F_x0001_</t></si>\n"
              "<si><t xml:space=\"preserve\">B </t></si>\n"
              "</sst>\n");

    StringXmlSink empty;
    // An empty index still gives a complete table, with both counts 0.
    ASSERT_TRUE(write_xlsx_shared_strings_from_index(empty, SharedStringIndex{}).ok());
    EXPECT_NE(empty.out.find("count=\"0\" uniqueCount=\"0\">\n</sst>\n"), std::string::npos);
}

TEST(SaveSharedStrings, SourceTableMatchesOnlyTheExactIndex) {
    SharedStringIndex index;
    index.add("x");
    index.add("y");
    struct Case {
        std::vector<std::string> source;
        bool match;
    };
    // Cells store positions, so a source table can stand in for the index only with the same texts
    // in the same order; an extra text at the end is refused as well.
    const Case cases[] = {
        {{"x", "y"}, true}, {{"y", "x"}, false}, {{"x", "y", "z"}, false}, {{"x"}, false}, {{"x", "Y"}, false}};
    for (const auto& c : cases) EXPECT_EQ(shared_string_table_matches_index({c.source, {}, {}}, index), c.match);
}

// A text with kept runs is an item of its own, written with its runs, while
// its cell holds that text and no formula; the same text plain is another.
TEST(SaveSharedStrings, TextsWithRunsKeepThem) {
    const std::string bold = "<r><rPr><b/></rPr><t>Big</t></r><r><t xml:space=\"preserve\"> deal</t></r>";
    // A cell's rich number counts from 1: 1 means the first entry here, 0 means none, and 9 is
    // past the end and counts as plain.
    const RichTexts rich{{"Big deal", bold}};
    const auto text = [](const char* t, uint32_t r = 0) {
        CellContent c{Variant(std::string(t)), std::nullopt};
        c.rich = r;
        return c;
    };
    CellMap cells;
    cells.set(1, 1, text("Big deal", 1));
    cells.set(2, 1, text("Big deal"));              // plain: an item of its own
    cells.set(3, 1, text("Big deal", 1));           // shares the first
    cells.set(4, 1, text("changed", 1));            // its runs were for another text
    cells.set(5, 1, text("Big deal", 9));           // no such runs
    CellContent formula = text("Big deal", 1);
    formula.formula = "=A1";
    cells.set(6, 1, formula);                       // a formula's text is its own
    std::vector<SheetTextPositions> positions;
    SharedStringIndex index = build_shared_string_index({&cells}, &positions, &rich);
    // The same text stands twice: item 0 with its runs, item 1 plain.
    EXPECT_EQ(index.texts, (std::vector<std::string_view>{"Big deal", "Big deal", "changed"}));
    // Row 5 falls to the plain item 1. Row 6 has no entry, because its text belongs to the
    // formula.
    EXPECT_EQ(positions[0], (SheetTextPositions{{verdamo_types::cell_key(1, 1), 0}, {verdamo_types::cell_key(2, 1), 1},
                                                {verdamo_types::cell_key(3, 1), 0}, {verdamo_types::cell_key(4, 1), 2},
                                                {verdamo_types::cell_key(5, 1), 1}}));
    // Looking a cell up must agree with the positions recorded while building: row 3 at 0, row 5
    // at 1.
    EXPECT_EQ(index.find_cell(*cells.find(3, 1), &rich), 0u);
    EXPECT_EQ(index.find_cell(*cells.find(5, 1), &rich), 1u);
    StringXmlSink sink;
    ASSERT_TRUE(write_xlsx_shared_strings_from_index(sink, index).ok());
    EXPECT_NE(sink.out.find("uniqueCount=\"3\">\n<si>" + bold + "</si>\n<si><t>Big deal</t></si>\n<si><t>changed</t></si>\n"),
              std::string::npos)
        << sink.out;

    // A source table matches only with the same runs at the same places.
    const reader::RichText theirs{"Big deal", bold}, other{"Big deal", "<r><t>Big deal</t></r>"};
    // The last list gives each text the number of its runs, again from 1. {1, 0, 0} puts them on
    // the first item as in the index; other runs, runs on the second item or no runs at all are a
    // mismatch.
    EXPECT_TRUE(shared_string_table_matches_index({{"Big deal", "Big deal", "changed"}, {theirs}, {1, 0, 0}}, index));
    EXPECT_FALSE(shared_string_table_matches_index({{"Big deal", "Big deal", "changed"}, {other}, {1, 0, 0}}, index));
    EXPECT_FALSE(shared_string_table_matches_index({{"Big deal", "Big deal", "changed"}, {theirs}, {0, 1, 0}}, index));
    EXPECT_FALSE(shared_string_table_matches_index({{"Big deal", "Big deal", "changed"}, {}, {}}, index));
}

// A data table's formula element goes back on its first cell, with its
// attributes as read and its range as it stands; a text result is the cell's.
TEST(SaveWorksheet, DataTablesAreWrittenOnTheirFirstCell) {
    vm::Vm m;
    put(m, 3, 2, Variant(int64_t(10)));
    put(m, 4, 2, Variant(std::string("x")));
    put(m, 3, 4, Variant(std::string("y")));
    // The rectangle covers B3 to B5 while the ref read was B3:B4. The written ref comes from the
    // rectangle, in the place where the old one stood among the attributes.
    reader::DataTableDef one{{3, 2, 5, 2}, {{"t", "dataTable"}, {"ref", "B3:B4"}, {"dt2D", "0"}, {"dtr", "0"}, {"r1", "A&1"}}, ""};
    reader::DataTableDef two{{3, 4, 3, 4}, {{"t", "dataTable"}, {"ref", "D3"}, {"r1", "A1"}}, "t<"};
    // No cell exists at A7, so the element goes on a cell made for it, without a value.
    reader::DataTableDef three{{7, 1, 8, 1}, {{"ref", "A7:A8"}, {"t", "dataTable"}}, ""};
    m.data_tables["sheet1"] = {{{3, 2}, one}, {{3, 4}, two}, {{7, 1}, three}};
    // B4 has index 1, not 0: D3's "y" holds no formula of its own in the model, so it is numbered
    // first although it is written in the cell.
    EXPECT_EQ(sheet_data(m),
              "<row r=\"3\">\n"
              "<c r=\"B3\"><f t=\"dataTable\" ref=\"B3:B5\" dt2D=\"0\" dtr=\"0\" r1=\"A&amp;1\"/><v>10</v></c>\n"
              "<c r=\"D3\" t=\"str\"><f t=\"dataTable\" ref=\"D3\" r1=\"A1\">t&lt;</f><v>y</v></c>\n</row>\n"
              "<row r=\"4\">\n<c r=\"B4\" t=\"s\"><v>1</v></c>\n</row>\n"
              "<row r=\"7\">\n<c r=\"A7\"><f ref=\"A7:A8\" t=\"dataTable\"/></c>\n</row>\n");
}

TEST(SaveWorksheet, ArrayFormulasAreWrittenOverTheirCells) {
    const auto I = [](int64_t v) { return Variant(v); };
    struct Case {
        const char* name;
        std::optional<verdamo_types::SpillRect> spill;  // A1's spill record
        std::string data;
    };
    // SEQUENCE gets the _xlfn. prefix in all three cases; the spill record decides the rest. With
    // one, the formula becomes an array formula carrying the cm number from the inputs. A record
    // whose last two numbers are 0 narrows ref to the anchor.
    const Case cases[] = {
        {"a spill over its rectangle, marked dynamic", verdamo_types::SpillRect{1, 1, 2, 2},
         "<row r=\"1\">\n<c r=\"A1\" cm=\"3\"><f t=\"array\" ref=\"A1:B2\">_xlfn.SEQUENCE(2,2)</f><v>1</v></c>\n"
         "<c r=\"B1\"><v>2</v></c>\n</row>\n<row r=\"2\">\n<c r=\"A2\"><v>3</v></c>\n<c r=\"B2\"><v>4</v></c>\n"
         "</row>\n"},
        {"a spill that found no room: the anchor alone", verdamo_types::SpillRect{1, 1, 0, 0},
         "<row r=\"1\">\n<c r=\"A1\" cm=\"3\"><f t=\"array\" ref=\"A1\">_xlfn.SEQUENCE(2,2)</f><v>1</v></c>\n"
         "<c r=\"B1\"><v>2</v></c>\n</row>\n<row r=\"2\">\n<c r=\"A2\"><v>3</v></c>\n<c r=\"B2\"><v>4</v></c>\n"
         "</row>\n"},
        {"no record: a plain formula", std::nullopt,
         "<row r=\"1\">\n<c r=\"A1\"><f>_xlfn.SEQUENCE(2,2)</f><v>1</v></c>\n"
         "<c r=\"B1\"><v>2</v></c>\n</row>\n<row r=\"2\">\n<c r=\"A2\"><v>3</v></c>\n<c r=\"B2\"><v>4</v></c>\n"
         "</row>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm::Vm m;
        put(m, 1, 1, I(1), "=SEQUENCE(2,2)");
        // Nothing is calculated here, so the spilled values are put by hand; they are written as
        // plain values in each case.
        put(m, 1, 2, I(2), std::nullopt);
        put(m, 2, 1, I(3), std::nullopt);
        put(m, 2, 2, I(4), std::nullopt);
        SpillRects spills;
        // Spills are keyed by cell_key, not by a row and column pair as the style and array maps
        // are.
        if (c.spill) spills[vm::cell_key(1, 1)] = *c.spill;
        SheetWriteInputs in;
        in.dynamic_array_cm = 3;
        in.spills = &spills;
        EXPECT_EQ(sheet_data(m, in), c.data);
    }
    // A legacy array formula keeps its loaded range, however large, and no mark.
    vm::Vm m;
    put(m, 1, 1, I(1), "{=X}");
    put(m, 1, 2, I(2), std::nullopt);
    // 1048576 is the last row of a sheet. The range goes into ref alone; only the two cells that
    // exist are written, and cm is left out though a number is set.
    ArrayFormulaRefs loaded{{{1, 1}, {1, 1, 1048576, 2}}};
    SheetWriteInputs in;
    in.array_formulas = &loaded;
    in.dynamic_array_cm = 1;
    EXPECT_EQ(sheet_data(m, in), "<row r=\"1\">\n<c r=\"A1\"><f t=\"array\" ref=\"A1:B1048576\">{=X}</f><v>1</v></c>\n"
                                 "<c r=\"B1\"><v>2</v></c>\n</row>\n");
}

// Kept children are cut out whole however they nest: an mc:AlternateContent
// around form controls that hold another one ends at its own end tag.
TEST(SaveWorksheet, RootChildrenCountNesting) {
    // A search for the first closing tag of that name would stop at the inner element and cut the
    // outer one short, so depth has to be counted.
    const std::string controls =
        "<mc:AlternateContent><mc:Choice><controls><mc:AlternateContent><mc:Choice><control r:id=\"rId1\"/>"
        "</mc:Choice></mc:AlternateContent></controls></mc:Choice></mc:AlternateContent>";
    const std::string xml = "<worksheet><sheetData/>" + controls + "<extLst><ext><x:a/></ext></extLst></worksheet>";
    auto kids = root_children(xml, "worksheet");
    ASSERT_TRUE(kids);
    ASSERT_EQ(kids->size(), 3u);
    // local is the name without its mc: prefix, while raw keeps the source text unchanged.
    EXPECT_EQ((*kids)[1].local, "AlternateContent");
    EXPECT_EQ((*kids)[1].raw, controls);
    EXPECT_EQ((*kids)[2].raw, "<extLst><ext><x:a/></ext></extLst>");
    // A child closed out of order, or another root element, gives no result at all rather than a
    // partial list.
    EXPECT_FALSE(root_children("<worksheet><sheetPr><a></sheetPr></worksheet>", "worksheet"));
    EXPECT_FALSE(root_children("<workbook/>", "worksheet"));
}

// What a save refuses to publish, naming the part.
TEST(SaveWorksheet, WrittenPartsMustBeXmlWithBoundPrefixes) {
    // An empty message means the part is accepted. The xml prefix needs no declaration; any other
    // must be declared on the element itself or one around it. In the second case x is bound on
    // x:b only, so its sibling x:c is outside that scope.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a xmlns:x=\"u\"><x:b x:c=\"1\"/><b xml:space=\"preserve\"/></a>", ""},
        {"<a><x:b xmlns:x=\"u\"/><x:c/></a>",
         "saved part would not be well-formed XML: XML document uses an undeclared namespace prefix: p.xml (x:c)"},
        {"<a><b y:c=\"1\"/></a>",
         "saved part would not be well-formed XML: XML document uses an undeclared namespace prefix: p.xml (y:c)"},
        {"<a><controls><b></controls></a>",
         "saved part would not be well-formed XML: XML document has mismatched closing tag: p.xml "
         "(expected </b>, got </controls>)"},
        {"<a><b></a>", "saved part would not be well-formed XML: XML document has mismatched closing tag: p.xml "
                        "(expected </b>, got </a>)"},
        // A broken structure is named before a prefix it uses.
        {"<a><x:b></a>", "saved part would not be well-formed XML: XML document has mismatched closing tag: p.xml "
                          "(expected </x:b>, got </a>)"},
    };
    for (const auto& [text, message] : cases) {
        Status s = check_written_part("p.xml", text);
        EXPECT_EQ(s.ok() ? "" : s.error(), message) << text;
    }
    // A worksheet whose kept child lost its end tag is refused before any row goes out.
    vm::Vm m;
    put(m, 1, 1, Variant(1.0));
    WorksheetSourceChildren src;
    // The number is a place in WORKSHEET_CHILD_ORDER, here the last, so the broken child would be
    // written after the rows. An error found only on reaching it would come after output had
    // begun.
    src.others = {{int(WORKSHEET_CHILD_ORDER.size() - 1), "<extLst><ext>"}};
    SheetWriteInputs in;
    in.source = &src;
    in.part_path = "xl/worksheets/sheet1.xml";
    SharedStringIndex index = build_shared_string_index(m, m.sheet_order);
    StringXmlSink sink;
    Status s = write_xlsx_sheet(m, "sheet1", index, in, sink);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("xl/worksheets/sheet1.xml"), std::string::npos) << s.error();
    // Nothing at all may have reached the sink, not even the XML declaration.
    EXPECT_EQ(sink.out, "");
}

// Charts, drawings and pivot caches a large file carries are saved whatever
// their element count; parts the loader reads are held to its counts.
TEST(SaveWorksheet, WrittenPartCountsFollowWhatTheLoaderReads) {
    std::string big = "<a>";
    // With the root this is one element more than the limit.
    for (uint64_t i = 0; i < reader::XML_MAX_ELEMENTS; ++i) big += "<b/>";
    big += "</a>";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"xl/charts/chart1.xml", true},
        {"xl/drawings/drawing1.xml", true},
        {"xl/pivotCache/pivotCacheDefinition1.xml", true},
        {"xl/comments1.xml", false},
        {"xl/drawings/_rels/drawing1.xml.rels", false},
        {"xl/worksheets/_rels/sheet1.xml.rels", false},
    };
    for (const auto& [part, saved] : cases) {
        // The limits follow from the part's path: a drawing may exceed the loader's count, but the
        // relationships file beside it may not.
        Status s = check_written_part(part, big, written_part_counts(part));
        EXPECT_EQ(s.ok(), saved) << part;
        if (!s.ok()) {
            EXPECT_NE(s.error().find("too many elements"), std::string::npos) << s.error();
        }
    }
}
