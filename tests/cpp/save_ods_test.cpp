// The save dispatcher and the OpenDocument writer: the package bytes, the
// dense grid and the cell elements by kind.
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "reader/style_tables.h"
#include "save/ods_writer.h"
#include "save/save_dispatch.h"
#include "save_test_util.h"
#include "vm/vm.h"

using namespace save;
using save_test::put;
using save_test::read_file;
using save_test::read_zip;
using save_test::TempDir;
using verdamo_types::CellContent;
using verdamo_types::CellMap;
using verdamo_types::ExcelError;
using verdamo_types::Status;
using verdamo_types::Variant;

namespace {

// Everything the writer puts before the first table, kept whole so the tests can compare complete
// documents rather than fragments. The order of the namespaces and attributes is part of the
// expectation. It holds for the 1900 date system: a 1904 book puts a null-date element inside
// calculation-settings, so the 1904 test searches for fragments and does not use this constant.
const std::string CONTENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
    "xmlns:oooc=\"http://openoffice.org/2004/calc\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" office:version=\"1.2\">\n" +
    std::string(ODS_AUTOMATIC_STYLES) + "<office:body><office:spreadsheet>\n" +
    "<table:calculation-settings table:case-sensitive=\"false\" table:search-criteria-must-apply-to-whole-cell=\"true\" "
    "table:automatic-find-labels=\"false\" table:use-regular-expressions=\"false\" table:use-wildcards=\"true\">"
    "</table:calculation-settings>\n";
// A string_view cannot be joined to a std::string with +, which is why the expectations wrap this
// and EMPTY in std::string first.
constexpr std::string_view CONTENT_TAIL = "</office:spreadsheet></office:body>\n</office:document-content>\n";
// The element for a grid position with neither value nor formula: a gap, a stored empty Variant
// and a stored null are written alike. It has no attributes and no paragraph.
constexpr std::string_view EMPTY = "<table:table-cell/>";

// Builds with the default book, so no workbook names and the 1900 date system. The check is EXPECT
// because gtest's ASSERT macros need a function returning void. After a failure the empty string
// comes back, and the caller's comparison with a full document fails as well.
std::string content_of(const std::vector<OdsSheet>& sheets) {
    auto r = build_ods_content(sheets);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : "";
}

}  // namespace

// The letter case of the extension does not matter, and the text after the last dot decides:
// a.ods.bak is refused although .ods occurs in it. A file name that is nothing but a leading dot
// and letters, as in dir/.ods, counts as having no extension.
TEST(SaveDispatch, WriterChosenByExtension) {
    // An empty format means that the path must be refused.
    struct Case {
        const char* path;
        std::optional<OutputFormat> format;
    };
    const Case cases[] = {
        {"a.ods", OutputFormat::Ods},     {"dir/A.ODS", OutputFormat::Ods},  {"a.xlsx", OutputFormat::Xlsx},
        {"a.XLSX", OutputFormat::Xlsx},   {"a.Xlsm", OutputFormat::Xlsm},    {"a.xls", std::nullopt},
        {"a.ods.bak", std::nullopt},      {"name", std::nullopt},            {"dir/.ods", std::nullopt},
        {"a.csv", std::nullopt},          {"a.xlsb", std::nullopt},          {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = output_format_for_path(c.path);
        // Paths without an extension and paths with an unsupported one get the same message, so a
        // caller cannot tell them apart by the error text.
        if (c.format) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(*r, *c.format);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "unsupported output extension; use .xlsx, .xlsm, or .ods");
        }
    }
}

// The refused save has to come first: while nothing has been written yet, an empty directory
// listing shows that neither an output file nor a temporary one was left behind. The two accepted
// saves then go through the same entry point with the same model.
TEST(SaveDispatch, RefusedExtensionCreatesNothingAndEachWriterIsReached) {
    TempDir dir;
    vm::Vm m;
    put(m, 1, 1, Variant(int64_t(1)));
    Status s = save_workbook_impl_with_sync(m, dir.file("out.csv"), true);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "unsupported output extension; use .xlsx, .xlsm, or .ods");
    EXPECT_TRUE(dir.names().empty());

    ASSERT_TRUE(save_workbook_impl_with_sync(m, dir.file("a.ODS"), false).ok());
    ASSERT_TRUE(save_workbook_impl_with_sync(m, dir.file("b.Xlsm"), false).ok());
    // The first ZIP entry tells which writer ran. An OpenDocument package starts with mimetype,
    // while the Office Open XML package expected here starts with its content types part. The
    // names keep the case given, so a.ODS is read back as a.ODS.
    EXPECT_EQ(read_zip(read_file(dir.file("a.ODS"))).at(0).name, "mimetype");
    EXPECT_EQ(read_zip(read_file(dir.file("b.Xlsm"))).at(0).name, "[Content_Types].xml");
}

// Checks the package at two levels: through the ZIP reader for names, methods and contents, and at
// raw byte offsets for what a program sees that only looks at the start of the file.
TEST(SaveOds, PackageEntriesBytesAndTimestamps) {
    vm::Vm m;
    put(m, 2, 3, Variant(int64_t(7)));
    auto bytes = build_ods_package(m);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto entries = read_zip(*bytes);
    // ASSERT rather than EXPECT, since the lines below index the three entries and would read past
    // the end of a shorter list. The order counts too: mimetype has to be first.
    ASSERT_EQ(save_test::entry_names(entries),
              (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "content.xml"}));
    // The mimetype is stored without compression so that its text stands in the file as plain
    // bytes, which the offset checks below rely on.
    EXPECT_EQ(entries[0].method, reader::ZIP_METHOD_STORED);
    EXPECT_EQ(entries[1].method, reader::ZIP_METHOD_DEFLATED);
    EXPECT_EQ(entries[2].method, reader::ZIP_METHOD_DEFLATED);
    EXPECT_EQ(entries[0].data, "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_EQ(entries[0].data.size(), 46u);
    EXPECT_EQ(entries[1].data, ODS_MANIFEST);
    // Comparing with ODS_MANIFEST alone would still pass if the constant itself changed by
    // accident. The fixed length catches an edit that adds or drops bytes, so a deliberate change
    // to the manifest has to update this number.
    EXPECT_EQ(entries[1].data.size(), 398u);
    // The package and the content builder both take the model itself here, and they have to agree
    // on the bytes of content.xml.
    EXPECT_EQ(entries[2].data, build_ods_content(m).value());
    // The mimetype is the first thing in the file, readable without inflating anything.
    EXPECT_EQ(bytes->substr(30, 8), "mimetype");
    // A ZIP local header has 30 fixed bytes, then the name. The 8 letters of mimetype end at 38,
    // so finding the data there also shows that the header carries no extra field. Bytes 10 to 13
    // are the time and the date, low byte first: 0x0021 is year 0 after 1980, month 1, day 1. The
    // length 4 is spelled out because the literal starts with a NUL.
    EXPECT_EQ(bytes->substr(38, 46), "application/vnd.oasis.opendocument.spreadsheet");
    // Modification time 00:00:00, date 1980-01-01.
    EXPECT_EQ(bytes->substr(10, 4), std::string("\x00\x00\x21\x00", 4));
    // Equal models give equal bytes.
    EXPECT_EQ(build_ods_package(m).value(), *bytes);
}

// The grid runs from A1 to the last used row and column. One cell at C2 therefore gives two rows
// of three elements, with five gaps written out. A sheet with an empty map and one with a null map
// both give a table without rows, and the apostrophe in a sheet name is escaped in the attribute.
TEST(SaveOds, DenseGridAndSheetOrder) {
    CellMap c2_only, empty;
    // Positions are row first, then column, both counted from 1, so (2, 3) is C2. The formula is
    // stored with its equals sign, and the writer puts the of: prefix before it.
    c2_only.set(2, 3, {Variant(int64_t(7)), "=3+4"});
    std::string content = content_of({{"alpha", &c2_only}, {"it's", &empty}, {"zeta", nullptr}});
    const std::string seven =
        "<table:table-cell table:formula=\"of:=3+4\" office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p>"
        "</table:table-cell>";
    const std::string e(EMPTY);
    EXPECT_EQ(content, std::string(CONTENT_HEAD) + "<table:table table:name=\"alpha\">\n" +
                           "<table:table-row>" + e + e + e + "</table:table-row>\n" +
                           "<table:table-row>" + e + e + seven + "</table:table-row>\n" +
                           "</table:table>\n"
                           "<table:table table:name=\"it&apos;s\">\n</table:table>\n"
                           "<table:table table:name=\"zeta\">\n</table:table>\n" +
                           std::string(CONTENT_TAIL));
}

// One cell of each kind, without a number format, compared as a whole document. The helpers build
// the expected element from text that is already escaped.
TEST(SaveOds, CellElementsByKind) {
    // The number's text is the same in the value attribute and in the paragraph.
    auto flt = [](const std::string& v) {
        return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + v +
               "</text:p></table:table-cell>";
    };
    // A text has no value attribute: its paragraphs are the value. An empty text still gets one
    // empty paragraph, which sets it apart from an empty cell.
    auto str = [](const std::string& v) {
        return "<table:table-cell office:value-type=\"string\"><text:p>" + v + "</text:p></table:table-cell>";
    };
    // An error value is written with a formula made of the error's own text, even when the cell
    // has none: #N/A becomes of:=#N/A. Its type is a string with an empty value, and the calcext
    // type marks it as an error.
    auto error = [](const std::string& v) {
        return "<table:table-cell table:formula=\"of:=" + v +
               "\" office:value-type=\"string\" office:string-value=\"\" calcext:value-type=\"error\"><text:p>" + v +
               "</text:p></table:table-cell>";
    };
    struct Case {
        const char* name;
        Variant value;
        std::string cell;
    };
    // 1e20 has to come out in full digits, without an exponent. The C1 text is U+0085, the bytes
    // C2 85, and its literal is split before the b because a hex escape would otherwise take that
    // letter as another digit.
    const Case cases[] = {
        {"integer", Variant(int64_t(-7)), flt("-7")},
        {"float", Variant(0.1), flt("0.1")},
        {"large float", Variant(1e20), flt("100000000000000000000")},
        // A date is a date cell only under a date format (below).
        {"date", Variant::date(45292), flt("45292")},
        // Errors as the office suite writes them, so it reads an error: NaN
        // and the infinities are #NUM!.
        {"nan", Variant(std::nan("")), error("#NUM!")},
        {"infinity", Variant(HUGE_VAL), error("#NUM!")},
        {"-infinity", Variant(-HUGE_VAL), error("#NUM!")},
        {"text", Variant(std::string("a<b&\"c\"")), str("a&lt;b&amp;&quot;c&quot;")},
        // C1 controls are characters XML holds.
        {"C1 control", Variant(std::string("a\xC2\x85" "b")), str("a\xC2\x85" "b")},
        // Booleans with their style, or the office suite shows 1 and 0.
        {"true", Variant(true),
         "<table:table-cell table:style-name=\"ce4\" office:value-type=\"boolean\" office:boolean-value=\"true\">"
         "<text:p>TRUE</text:p></table:table-cell>"},
        {"false", Variant(false),
         "<table:table-cell table:style-name=\"ce4\" office:value-type=\"boolean\" office:boolean-value=\"false\">"
         "<text:p>FALSE</text:p></table:table-cell>"},
        {"error", Variant::error(ExcelError::NA), error("#N/A")},
        {"empty text", Variant(std::string()), str("")},
        {"empty", Variant(), std::string(EMPTY)},
        {"null", Variant::null(), std::string(EMPTY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellMap cells;
        // The value goes to B1, so the expected row is a gap followed by the case's element. The
        // two empty cases still expect two elements: a stored cell counts towards the grid's size
        // even when it holds nothing.
        cells.set(1, 2, {c.value, std::nullopt});  // A1 stays a gap
        EXPECT_EQ(content_of({{"s", &cells}}), std::string(CONTENT_HEAD) + "<table:table table:name=\"s\">\n" +
                                                   "<table:table-row>" + std::string(EMPTY) + c.cell +
                                                   "</table:table-row>\n</table:table>\n" + std::string(CONTENT_TAIL));
    }
}

// What the file cannot hold fails the save naming it, instead of being
// changed or dropped: characters XML cannot carry (even escaped) in a text,
// a formula, a sheet's or a name's text, and formulas without an
// OpenDocument form.
TEST(SaveOds, RefusesWhatTheFileCannotHold) {
    // The cell is placed at B3 in each case, which is why the messages name that address. The
    // names belong to the sheet, not to the workbook.
    struct Case {
        const char* name;
        std::string sheet;
        CellContent cell;
        std::vector<OdsName> names;
        std::string message;
    };
    // The sheet name is quoted in the address because it contains a space. In the large-document
    // test below, the sheet s appears without quotes.
    const std::string text = "cannot write cell 'My Data'!B3 to an OpenDocument file: its text holds ";
    // The NUL text gives its length, or the string would end at the NUL and hold just the letter
    // a. EF BF BE and EF BF BF are the UTF-8 forms of U+FFFE and U+FFFF. ED A0 80 follows the same
    // bit pattern for the surrogate U+D800 and is reported by code point, while FF starts no
    // sequence and is reported as a byte. SUM(A1;A2) is refused although the file separates
    // arguments by semicolons, because the model's own formulas use commas.
    const Case cases[] = {
        {"NUL", "My Data", {Variant(std::string("a\0b", 3)), std::nullopt}, {}, text + "U+0000, which XML cannot hold"},
        {"U+0001", "My Data", {Variant(std::string("\x01")), std::nullopt}, {}, text + "U+0001, which XML cannot hold"},
        {"vertical tab", "My Data", {Variant(std::string("a\x0b")), std::nullopt}, {}, text + "U+000B, which XML cannot hold"},
        {"U+001F", "My Data", {Variant(std::string("\x1f")), std::nullopt}, {}, text + "U+001F, which XML cannot hold"},
        {"U+FFFE", "My Data", {Variant(std::string("\xEF\xBF\xBE")), std::nullopt}, {}, text + "U+FFFE, which XML cannot hold"},
        {"U+FFFF", "My Data", {Variant(std::string("x\xEF\xBF\xBF")), std::nullopt}, {}, text + "U+FFFF, which XML cannot hold"},
        {"lone surrogate", "My Data", {Variant(std::string("\xED\xA0\x80")), std::nullopt}, {}, text + "U+D800, which XML cannot hold"},
        {"not UTF-8", "My Data", {Variant(std::string("a\xFF")), std::nullopt}, {}, text + "the byte 0xFF, which XML cannot hold"},
        {"a formula's result", "My Data", {Variant(std::string("\x02")), "=CHAR(2)"}, {}, text + "U+0002, which XML cannot hold"},
        {"formula text", "My Data", {Variant(std::string("a")), "=\"a\x01\""}, {},
         "cannot write cell 'My Data'!B3 to an OpenDocument file: its formula holds U+0001, which XML cannot hold"},
        {"sheet name", "a\x01", {Variant(int64_t(1)), std::nullopt}, {},
         "cannot write the sheet 'a\x01' to an OpenDocument file: its name holds U+0001, which XML cannot hold"},
        {"name's definition", "s", {Variant(int64_t(1)), std::nullopt}, {{"Tag", "\"\x1f\""}},
         "cannot write the defined name 'Tag' to an OpenDocument file: its definition holds U+001F, which XML cannot "
         "hold"},
        {"@ before a call", "My Data", {Variant(int64_t(1)), "=SUM(@INDEX(A1:A3,0,1))"}, {},
         "cannot write cell 'My Data'!B3 to an OpenDocument file: its formula =SUM(@INDEX(A1:A3,0,1)) has no "
         "OpenDocument form"},
        {"a formula that does not parse", "My Data", {Variant(int64_t(1)), "=SUM(A1;A2)"}, {},
         "cannot write cell 'My Data'!B3 to an OpenDocument file: its formula =SUM(A1;A2) has no OpenDocument form"},
        {"a spilled range", "My Data", {Variant(int64_t(3)), "=SUM(B1#)"}, {},
         "cannot write cell 'My Data'!B3 to an OpenDocument file: its formula =SUM(B1#) has no OpenDocument form"},
        // No table is given: a formula naming one has no form.
        {"a table", "My Data", {Variant(int64_t(1)), "=SUM(Sales[Amount])"}, {},
         "cannot write cell 'My Data'!B3 to an OpenDocument file: its formula =SUM(Sales[Amount]) has no "
         "OpenDocument form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CellMap cells;
        cells.set(3, 2, c.cell);
        // The sheet holds a pointer to the cell map, not a copy, so the map has to live until the
        // build returns. Members not set here, such as formats and merges, keep their defaults.
        OdsSheet sheet{c.sheet, &cells};
        sheet.names = c.names;
        auto r = build_ods_content({sheet});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.message);
    }
}

// Two stored cells at opposite corners of the sheet would need 1048576 x 16384 = 17179869184
// elements. The limit therefore has to be applied to the grid's size, not to the number of stored
// cells, and before the rows are written.
TEST(SaveOds, FarApartCellsAreRefusedInsteadOfExhaustingMemory) {
    CellMap cells;
    cells.set(1, 1, {Variant(int64_t(1)), std::nullopt});
    cells.set(1048576, 16384, {Variant(int64_t(2)), std::nullopt});
    auto r = build_ods_content(std::vector<OdsSheet>{{"s", &cells}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "OpenDocument output is too large: more than 10000000 grid cells (every position up to each sheet's "
              "last used row and column is written)");
}

// What a read of the document counts is refused before anything is written:
// tabs, names, the spaces its space elements expand to (all told), a text
// node, and the document's bytes, counted as it grows.
TEST(SaveOds, RefusesWhatAReadWouldRefuse) {
    // 16 << 20 is 16777216 spaces, and such a run takes one short element in the file however long
    // it is. The size of the output says nothing about what a reader would expand it to, so the
    // writer has to add up the counts.
    const std::string quarter(16 << 20, ' ');  // one space element each
    CellMap spaces, long_text, escaped;
    // Four of these cells make 67108864 spaces, exactly the limit. The fifth goes past it, so the
    // error names A5, and removing row 5 later leaves a document that is accepted.
    for (uint32_t r = 1; r <= 5; ++r) spaces.set(r, 1, {Variant(quarter), std::nullopt});
    // The two halves have 33 << 20 = 34603008 letters each, together more than 67108864. The line
    // break puts them into separate paragraphs, so no single text node reaches the limit and A1 is
    // accepted.
    long_text.set(1, 1, {Variant(std::string("a") + std::string(33 << 20, 'x') + "\n" + std::string(33 << 20, 'x')),
                         std::nullopt});
    // One byte more than 67108864 in a single paragraph, so the error has to name B2 and not A1.
    long_text.set(2, 2, {Variant(std::string((64 << 20) + 1, 'x')), std::nullopt});
    // The text has 56623104 characters, below the limit for a text node, but each & is written as
    // &amp; and makes 283115520 bytes in all. It is thus the size of the document that has to stop
    // this case.
    escaped.set(1, 1, {Variant(std::string(54 << 20, '&')), std::nullopt});  // five bytes each, written
    std::vector<OdsSheet> tabs;
    // The loop includes 4096, which gives 4097 tabs, one too many. The names below are counted the
    // same way: 0 to 100000 makes 100001.
    for (int i = 0; i <= 4096; ++i) tabs.push_back({"s" + std::to_string(i), nullptr});
    OdsBook many, long_name;
    for (int i = 0; i <= 100'000; ++i) many.names.push_back({"n_" + std::to_string(i), "s!$A$1"});
    // 1048576 digits and two more characters, just past the limit for the text of one name.
    long_name.names.push_back({"big", std::string(1 << 20, '1') + "+1"});
    struct Case {
        const char* name;
        std::vector<OdsSheet> sheets;
        OdsBook book;
        std::string message;  // its start, for the document's bytes
    };
    // The tabs and the books are copied into the cases, but the cell maps are held by pointer.
    // Erasing cells from the maps has to wait until the loop over these cases is done.
    const Case cases[] = {
        {"spaces past the total", {{"s", &spaces}}, {},
         "cannot write cell s!A5 to an OpenDocument file: content.xml: space elements expand to more than 67108864 "
         "bytes"},
        {"a text node past its limit", {{"s", &long_text}}, {},
         "cannot write cell s!B2 to an OpenDocument file: XML text node is too long: content.xml (maximum is "
         "67108864 bytes)"},
        {"the document's bytes", {{"s", &escaped}}, {}, "ZIP entry is too large: content.xml ("},
        {"tabs", tabs, {}, "workbook has too many sheets (4097; maximum is 4096)"},
        {"names", {{"s", nullptr}}, many, "defined-name table is too large (more than 100000; maximum is 100000)"},
        {"a name's text", {{"s", nullptr}}, long_name,
         "defined-name formula is too large (more than 1048576; maximum is 1048576)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = build_ods_content(c.sheets, c.book);
        ASSERT_FALSE(r.ok());
        // Only the start is compared, because the message about the document's bytes goes on with
        // a size that is not fixed here.
        EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
    }
    // At the limits themselves, the document is written.
    spaces.erase(5, 1);
    // With B2 gone, the sheet shrinks to A1 and its two long paragraphs.
    long_text.erase(2, 2);
    tabs.pop_back();
    many.names.pop_back();
    // The first entry names the pair type and the braced ones after it take the same. The limits
    // on the document's bytes and on the text of one name have no accepted counterpart here.
    for (const auto& [sheets, book] : {std::pair{std::vector<OdsSheet>{{"s", &spaces}}, OdsBook{}},
                                      {std::vector<OdsSheet>{{"s", &long_text}}, OdsBook{}},
                                      {tabs, OdsBook{}},
                                      {std::vector<OdsSheet>{{"s", nullptr}}, many}}) {
        auto r = build_ods_content(sheets, book);
        EXPECT_TRUE(r.ok()) << r.error();
    }
}

// Goes through the disk instead of the byte buffer. At the end the directory must list just the
// output file, so nothing temporary may remain after a successful save.
TEST(SaveOds, SavedFileReadsBackThroughTheZipReader) {
    TempDir dir;
    vm::Vm m;
    put(m, 1, 1, Variant(std::string("x")));
    ASSERT_TRUE(save_ods_impl(m, dir.file("out.ods")).ok());
    auto entries = read_zip(read_file(dir.file("out.ods")));
    // The content is looked up by index below, so the count is asserted first.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_NE(entries[2].data.find("<table:table table:name=\"sheet1\">\n<table:table-row>"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.ods"});
}

// Sheets go out in tab order under their names as written, not as keys.
TEST(SaveOds, TabOrderAndDisplayNames) {
    // A new model already has the tab sheet1. Zeta is added behind it, alpha is inserted at index
    // 0, and Mid Sheet goes to the end, which gives alpha, sheet1, Zeta, Mid Sheet.
    vm::Vm m;
    m.ensure_sheet_at_unchecked("Zeta");
    m.ensure_sheet_at_unchecked("alpha", 0);
    m.ensure_sheet_at_unchecked("Mid Sheet");
    auto content = build_ods_content(m);
    ASSERT_TRUE(content.ok()) << content.error();
    std::vector<std::string> names;
    // Steps over the 12 characters of the attribute's start, then reads up to the closing quote.
    // The search continues from the value's first character. This works because the model has no
    // defined names: named ranges and expressions use the same attribute and would be collected as
    // if they were sheets.
    for (size_t at = 0; (at = content->find("table:name=\"", at)) != std::string::npos;) {
        at += 12;
        names.push_back(content->substr(at, content->find('"', at) - at));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "sheet1", "Zeta", "Mid Sheet"}));
}

// Numbers whose format shows a date or a time are written as date or time
// cells, so the consumer sees the same dates.
TEST(SaveOds, DateAndTimeCellsByNumberFormat) {
    // The style follows the written value, not the format's code: a value with a T between day and
    // time gets ce2, a bare day gets ce1.
    auto date = [](const std::string& v, const std::string& shown) {
        const char* style = v.find('T') == std::string::npos ? "ce1" : "ce2";
        return "<table:table-cell table:style-name=\"" + std::string(style) +
               "\" office:value-type=\"date\" office:date-value=\"" + v + "\"><text:p>" + shown +
               "</text:p></table:table-cell>";
    };
    // Times are written as a duration, with a leading minus for negative ones, and carry the style
    // ce3.
    auto time = [](const std::string& v, const std::string& shown) {
        return "<table:table-cell table:style-name=\"ce3\" office:value-type=\"time\" office:time-value=\"" + v +
               "\"><text:p>" + shown +
               "</text:p></table:table-cell>";
    };
    struct Case {
        Variant value;
        std::string format;
        std::string cell;
    };
    // 45292 is 2024-01-01, and .5625 of a day is 13.5 hours. The time is written when the format
    // shows one or when the value has a fraction, so m/d/yyyy still gives 13:30. 45292.9999999999
    // lies 8.64 microseconds before midnight and rounds to the next day, after which no time is
    // left to write. 1.5 under [h] is 36 hours, not carried over into days. Serials without a
    // calendar day, such as -3, 0.5 or 3000000, fall back to a plain number.
    const Case cases[] = {
        {Variant(int64_t(45292)), "yyyy-mm-dd", date("2024-01-01", "2024-01-01")},
        {Variant(45292.5625), "m/d/yyyy", date("2024-01-01T13:30:00", "2024-01-01 13:30:00")},
        {Variant(int64_t(45292)), "dd/mm/yyyy hh:mm", date("2024-01-01T00:00:00", "2024-01-01 00:00:00")},
        {Variant(45292.9999999999), "yyyy-mm-dd", date("2024-01-02", "2024-01-02")},
        {Variant::date(45292), "m/d/yyyy", date("2024-01-01", "2024-01-01")},
        {Variant::date(3'000'000), "m/d/yyyy",
         "<table:table-cell office:value-type=\"float\" office:value=\"3000000\"><text:p>3000000</text:p></table:table-cell>"},
        {Variant(0.5625), "h:mm AM/PM", time("PT13H30M00S", "13:30:00")},
        {Variant(1.5), "[h]:mm:ss", time("PT36H00M00S", "36:00:00")},
        {Variant(-0.25), "hh:mm", time("-PT06H00M00S", "-06:00:00")},
        {Variant(1.5 / 86400), "hh:mm:ss", time("PT00H00M01.500S", "00:00:01.500")},
        // Not a date: no calendar day, or not a date format.
        {Variant(0.5), "mmm",
         "<table:table-cell office:value-type=\"float\" office:value=\"0.5\"><text:p>0.5</text:p></table:table-cell>"},
        {Variant(-3.0), "yyyy-mm-dd",
         "<table:table-cell office:value-type=\"float\" office:value=\"-3\"><text:p>-3</text:p></table:table-cell>"},
        {Variant(0.5), "0.00%",
         "<table:table-cell office:value-type=\"float\" office:value=\"0.5\"><text:p>0.5</text:p></table:table-cell>"},
        {Variant(int64_t(7)), "\"day\" 0",
         "<table:table-cell office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p></table:table-cell>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        CellMap cells;
        cells.set(1, 1, {c.value, std::nullopt});
        // Formats are keyed by row and column and passed by pointer, so the map has to outlive the
        // build. A date value without an entry here is written as a plain number, as the test of
        // the cell kinds shows.
        const std::map<OdsCellPos, std::string> formats{{{1, 1}, c.format}};
        EXPECT_EQ(content_of({{"s", &cells, &formats}}),
                  std::string(CONTENT_HEAD) + "<table:table table:name=\"s\">\n<table:table-row>" + c.cell +
                      "</table:table-row>\n</table:table>\n" + std::string(CONTENT_TAIL));
    }
}

// The difficulty is telling date letters from text. Quoted or escaped letters do not count, nor
// does the d in [Red] or the contents of a locale tag, but [mm] in brackets does count as elapsed
// minutes. An m alone is a month, while next to h or s it is minutes: mmm is a date and mm:ss a
// time.
TEST(SaveOds, NumberFormatKinds) {
    using reader::NumberFormatKind;
    const std::pair<const char*, NumberFormatKind> cases[] = {
        {"General", NumberFormatKind::Other},       {"0.00", NumberFormatKind::Other},
        {"#,##0;[Red]-#,##0", NumberFormatKind::Other}, {"\"hm\"0", NumberFormatKind::Other},
        {"0\\h", NumberFormatKind::Other},           {"yyyy-mm-dd", NumberFormatKind::Date},
        {"[$-409]mmmm d, yyyy", NumberFormatKind::Date}, {"mmm", NumberFormatKind::Date},
        {"m/d/yyyy h:mm", NumberFormatKind::DateTime}, {"h:mm:ss", NumberFormatKind::Time},
        {"[mm]:ss", NumberFormatKind::Time},           {"mm:ss", NumberFormatKind::Time},
        {"h AM/PM", NumberFormatKind::Time},           {"0;\"yy\"", NumberFormatKind::Other},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(reader::number_format_kind(code), kind) << code;
}

// Text keeps its spaces, tabs and lines: the consumer collapses white space
// inside a paragraph.
TEST(SaveOds, TextKeepsSpacesTabsAndLines) {
    // Two line breaks in a row give an empty paragraph between the others. The text is split into
    // lines before the spaces are judged: in the case with a space on both sides of the break, one
    // ends its paragraph and the other starts the next, so both become elements.
    const std::pair<const char*, const char*> cases[] = {
        {"a b", "<text:p>a b</text:p>"},
        {"a   b", "<text:p>a<text:s text:c=\"3\"/>b</text:p>"},
        {" lead", "<text:p><text:s/>lead</text:p>"},
        {"trail ", "<text:p>trail<text:s/></text:p>"},
        {"x\ty", "<text:p>x<text:tab/>y</text:p>"},
        {"one\ntwo\n\nfour", "<text:p>one</text:p><text:p>two</text:p><text:p></text:p><text:p>four</text:p>"},
        {"a \n b", "<text:p>a<text:s/></text:p><text:p><text:s/>b</text:p>"},
        {"<&>", "<text:p>&lt;&amp;&gt;</text:p>"},
    };
    for (const auto& [text, paragraphs] : cases) {
        SCOPED_TRACE(text);
        CellMap cells;
        cells.set(1, 1, {Variant(std::string(text)), std::nullopt});
        EXPECT_EQ(content_of({{"s", &cells}}),
                  std::string(CONTENT_HEAD) + "<table:table table:name=\"s\">\n<table:table-row>"
                      "<table:table-cell office:value-type=\"string\">" + paragraphs +
                      "</table:table-cell></table:table-row>\n</table:table>\n" + std::string(CONTENT_TAIL));
    }
}

// Formula cells go out with their formula in the file's syntax and their
// value; a formula kept from the loaded file goes back while its cell is
// unchanged; one that does not translate leaves the value alone.
TEST(SaveOds, FormulaCells) {
    // Each column of row 1 is a case of its own, A1 to L1, and the maps below refer to the cells
    // by these positions. G1 has a formula but no value, so its element carries the formula and
    // nothing else.
    CellMap cells;
    cells.set(1, 1, {Variant(int64_t(2)), std::nullopt});
    cells.set(1, 2, {Variant(int64_t(4)), "=A1*2"});
    cells.set(1, 3, {Variant(std::string("x")), "=IF(A1>1,\"x\",'Other Sheet'!B2)"});
    cells.set(1, 4, {Variant(int64_t(9)), "=Rate*3"});  // a defined name, as written
    cells.set(1, 5, {Variant(int64_t(3)), std::nullopt});
    cells.set(1, 6, {Variant(int64_t(5)), std::nullopt});
    cells.set(1, 7, {Variant(), "=A1"});
    cells.set(1, 8, {Variant(int64_t(1)), "=Summary!B1"});
    cells.set(1, 9, {Variant(int64_t(1)), "=Summary!B2"});
    cells.set(1, 10, {Variant::error(ExcelError::DivZero), "=1/0"});
    cells.set(1, 11, {Variant::error(ExcelError::Ref), "=Data!#REF!"});  // a deleted reference keeps no sheet
    cells.set(1, 12, {Variant(int64_t(6)), "=Summary!C3+'My Data'!A1"});
    // An entry holds the file's formula, the value it was loaded with, the model formula it stands
    // for, and an array range. Without a model formula the value decides: E1 still holds 3 and
    // gets its formula back, F1 changed from 4 to 5 and loses it. With one, the formula decides:
    // H1 is written as loaded though its value went from 7 to 1, while I1 now refers to B2 and is
    // translated afresh despite its equal value.
    const std::map<OdsCellPos, vm::KeptOdfFormula> kept{
        {{1, 5}, {"of:=[.A1]~[.B1]", Variant(int64_t(3)), std::nullopt, std::nullopt}},
        {{1, 6}, {"of:=[.A1]^2", Variant(int64_t(4)), std::nullopt, std::nullopt}},  // the cell changed since
        // Written as loaded while the cell holds the formula it stands for.
        {{1, 8}, {"of:=[$Summary.B1]+[Summary.B1]", Variant(int64_t(7)), "=Summary!B1", std::nullopt}},
        {{1, 9}, {"of:=[$Summary.B1]+[Summary.B1]", Variant(int64_t(1)), "=Summary!B1", std::nullopt}},
    };
    // Sheets marked absolute while the cell holds the formula that had them.
    const std::map<OdsCellPos, uint64_t> absolute{{{1, 2}, vm::odf_formula_hash("=A1*2")},
                                                  {{1, 3}, vm::odf_formula_hash("=A1")},
                                                  {{1, 8}, vm::odf_formula_hash("=Summary!B1")},
                                                  {{1, 12}, vm::odf_formula_hash("=Summary!C3+'My Data'!A1")}};
    OdsSheet sheet{"s", &cells};
    sheet.odf_formulas = &kept;
    // The marks count only while the hash fits the cell's present formula. L1 fits, so both of its
    // sheets get a dollar sign. C1 was marked for =A1 and its sheet stays relative. B1 fits but
    // names no sheet, so nothing changes, and in H1 the kept formula takes precedence.
    sheet.odf_absolute_sheets = &absolute;
    const std::string content = content_of({sheet});
    // In the file's syntax, references stand in brackets with a dot before the cell, and
    // semicolons separate arguments. The quotes, apostrophes and comparison signs of a formula are
    // escaped, since it is written as an attribute.
    const std::string row =
        "<table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]*2\" office:value-type=\"float\" office:value=\"4\">"
        "<text:p>4</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=IF([.A1]&gt;1;&quot;x&quot;;[&apos;Other Sheet&apos;.B2])\" "
        "office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=Rate*3\" office:value-type=\"float\" office:value=\"9\">"
        "<text:p>9</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]~[.B1]\" office:value-type=\"float\" office:value=\"3\">"
        "<text:p>3</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A1]\"/>"
        "<table:table-cell table:formula=\"of:=[$Summary.B1]+[Summary.B1]\" office:value-type=\"float\" "
        "office:value=\"1\"><text:p>1</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[Summary.B2]\" office:value-type=\"float\" office:value=\"1\">"
        "<text:p>1</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=#REF!\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#REF!</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[$Summary.C3]+[$&apos;My Data&apos;.A1]\" office:value-type=\"float\" "
        "office:value=\"6\"><text:p>6</text:p></table:table-cell>"
        "</table:table-row>\n";
    EXPECT_EQ(content, std::string(CONTENT_HEAD) + "<table:table table:name=\"s\">\n" + row + "</table:table>\n" +
                           std::string(CONTENT_TAIL));
}

// Merged ranges: the first cell spans them, the others are covered cells that
// keep any value; a range past the last stored cell widens the grid.
TEST(SaveOds, MergedRanges) {
    CellMap cells;
    cells.set(1, 1, {Variant(std::string("m")), std::nullopt});
    cells.set(1, 2, {Variant(int64_t(5)), std::nullopt});
    // Both corners are included: A1:B2 and B3:C3. The stored cells reach no further than B1, so
    // the merges alone bring the grid to three rows and three columns.
    const std::vector<std::pair<OdsCellPos, OdsCellPos>> merges{{{1, 1}, {2, 2}}, {{3, 2}, {3, 3}}};
    OdsSheet sheet{"s", &cells};
    sheet.merges = &merges;
    // B1 lies under the merge and still carries its 5. C1 is outside it and stays an ordinary gap.
    const std::string row1 =
        "<table:table-row><table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
        "office:value-type=\"string\"><text:p>m</text:p></table:table-cell>"
        "<table:covered-table-cell office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p>"
        "</table:covered-table-cell><table:table-cell/></table:table-row>\n";
    const std::string row2 =
        "<table:table-row><table:covered-table-cell/><table:covered-table-cell/><table:table-cell/>"
        "</table:table-row>\n";
    // B3 was never stored, yet it needs the span attributes as the first cell of its range. A span
    // of 1 is written out as well.
    const std::string row3 =
        "<table:table-row><table:table-cell/><table:table-cell table:number-columns-spanned=\"2\" "
        "table:number-rows-spanned=\"1\"/><table:covered-table-cell/></table:table-row>\n";
    EXPECT_EQ(content_of({sheet}), std::string(CONTENT_HEAD) + "<table:table table:name=\"s\">\n" + row1 + row2 +
                                       row3 + "</table:table>\n" + std::string(CONTENT_TAIL));
}

// Array formulas fill their range from their first cell: legacy ones over
// theirs, dynamic ones over their spill (their cell alone while the spill
// finds no room), and one kept from the loaded file over its own.
TEST(SaveOds, ArrayFormulasSpanTheirRange) {
    CellMap cells;
    cells.set(1, 1, {Variant(int64_t(2)), "=B1:B2*2"});
    cells.set(2, 1, {Variant(int64_t(4)), std::nullopt});
    cells.set(1, 2, {Variant(int64_t(1)), "=SEQUENCE(2)"});
    cells.set(2, 2, {Variant(int64_t(2)), std::nullopt});
    cells.set(1, 3, {Variant::error(ExcelError::Spill), "=SEQUENCE(3)"});
    cells.set(1, 4, {Variant(int64_t(0)), std::nullopt});
    cells.set(1, 5, {Variant(int64_t(5)), std::nullopt});  // a value where an array formula was
    // This rectangle holds the first and the last row and column, so A1's runs to A2 and spans two
    // rows. E1 has an entry but no formula any more: the range is ignored and the bare value is
    // written.
    const std::map<OdsCellPos, verdamo_types::Rect> legacy{{{1, 1}, {1, 1, 2, 1}}, {{1, 5}, {1, 5, 2, 5}}};
    // Here the last two numbers are sizes, not a corner: B1 spills over two rows and one column.
    // C1 has sizes of zero because its spill is blocked, and it is written with a span of 1 by 1.
    const std::unordered_map<uint64_t, verdamo_types::SpillRect> spills{
        {verdamo_types::cell_key(1, 2), {1, 2, 2, 1}}, {verdamo_types::cell_key(1, 3), {1, 3, 0, 0}}};
    // The range D1:F1 makes the three columns of the matrix span. D1 still holds the loaded value
    // 0, so the formula is written back. The expected row nevertheless ends at E1, the last stored
    // column: this range does not widen the grid as a merge does.
    const std::map<OdsCellPos, vm::KeptOdfFormula> kept{
        {{1, 4}, {"of:=ORG.OPENOFFICE.WEEKS([.A1];1;0)", Variant(int64_t(0)), std::nullopt,
                  verdamo_types::Rect{1, 4, 1, 6}}}};
    OdsSheet sheet{"s", &cells};
    sheet.array_formulas = &legacy;
    sheet.spills = &spills;
    sheet.odf_formulas = &kept;
    const std::string content = content_of({sheet});
    const std::string row1 =
        "<table:table-row><table:table-cell table:number-matrix-columns-spanned=\"1\" "
        "table:number-matrix-rows-spanned=\"2\" table:formula=\"of:=[.B1:.B2]*2\" office:value-type=\"float\" "
        "office:value=\"2\"><text:p>2</text:p></table:table-cell>"
        "<table:table-cell table:number-matrix-columns-spanned=\"1\" table:number-matrix-rows-spanned=\"2\" "
        "table:formula=\"of:=SEQUENCE(2)\" office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
        "</table:table-cell>"
        "<table:table-cell table:number-matrix-columns-spanned=\"1\" table:number-matrix-rows-spanned=\"1\" "
        "table:formula=\"of:=SEQUENCE(3)\" office:value-type=\"string\" office:string-value=\"\" "
        "calcext:value-type=\"error\"><text:p>#SPILL!</text:p></table:table-cell>"
        "<table:table-cell table:number-matrix-columns-spanned=\"3\" table:number-matrix-rows-spanned=\"1\" "
        "table:formula=\"of:=ORG.OPENOFFICE.WEEKS([.A1];1;0)\" office:value-type=\"float\" office:value=\"0\">"
        "<text:p>0</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"5\"><text:p>5</text:p></table:table-cell>"
        "</table:table-row>\n";
    // Looks for the first row alone. The values in the second row belong to the ranges above them
    // and are not compared here.
    EXPECT_NE(content.find(row1), std::string::npos) << content;
}

// A 1904 workbook says so, and its dates are the days its serials count
// from 1904-01-01; its other numbers keep their values.
TEST(SaveOds, DatesOfThe1904System) {
    // Serial 35122 counted from 1904-01-01 is the same day as 36584 in the 1900 system,
    // 2000-02-28, as the two systems lie 1462 days apart. C1 holds the same number as A1 but has
    // no format, so it must stay 35122. In this system 0 is a real day, whereas the 1900 tests
    // above write 0.5 under a date format as a plain number.
    CellMap cells;
    cells.set(1, 1, {Variant(int64_t(35122)), std::nullopt});
    cells.set(1, 2, {Variant(0.5), std::nullopt});
    cells.set(1, 3, {Variant(int64_t(35122)), std::nullopt});
    cells.set(1, 4, {Variant(int64_t(0)), std::nullopt});
    cells.set(1, 5, {Variant::date(36584), std::nullopt});  // a date value counts in the 1900 system
    const std::map<OdsCellPos, std::string> formats{
        {{1, 1}, "yyyy-mm-dd"}, {{1, 2}, "yyyy-mm-dd hh:mm"}, {{1, 4}, "yyyy-mm-dd"}, {{1, 5}, "m/d/yyyy"}};
    OdsSheet sheet{"s", &cells, &formats};
    OdsBook book;
    book.date1904 = true;
    auto content = build_ods_content({sheet}, book);
    ASSERT_TRUE(content.ok()) << content.error();
    // The null date has to stand inside the calculation settings, which is why the closing tag is
    // part of the searched text.
    EXPECT_NE(content->find("<table:null-date table:date-value=\"1904-01-01\"/></table:calculation-settings>"),
              std::string::npos);
    // A1 and E1 show the same day, so the last fragment goes on to the end of the row to make sure
    // that it is E1 that matches.
    for (const char* cell :
         {"office:date-value=\"2000-02-28\"><text:p>2000-02-28</text:p>",
          "office:date-value=\"1904-01-01T12:00:00\"><text:p>1904-01-01 12:00:00</text:p>",
          "office:value-type=\"float\" office:value=\"35122\"><text:p>35122</text:p>",
          "office:date-value=\"1904-01-01\"><text:p>1904-01-01</text:p>",
          "office:date-value=\"2000-02-28\"><text:p>2000-02-28</text:p></table:table-cell></table:table-row>"})
        EXPECT_NE(content->find(cell), std::string::npos) << cell;
    // The 1900 system writes no null date: the consumer's default is that system's.
    EXPECT_EQ(content_of({sheet}).find("null-date"), std::string::npos);
}

// Defined names go out after the rows of their table, or after the tables
// for the workbook's: a named range for one reference, a named expression
// (sheets absolute) for any other; relative parts count from A1.
TEST(SaveOds, DefinedNames) {
    OdsSheet data{"Data", nullptr}, mine{"My Sheet", nullptr};
    // Definitions are stored without an equals sign, unlike the formulas of cells.
    mine.names = {{"Local", "'My Sheet'!$B$1"}};
    OdsBook book;
    // One definition for each form: a fixed range, a relative cell, and a formula. In a range, the
    // second corner leaves out the sheet. Data!A2 keeps its relative cell, but its sheet is
    // written as absolute. The formula becomes an expression without the of: prefix that cell
    // formulas have.
    book.names = {{"Amounts", "Data!$B$1:$B$5"},
                  {"Rate", "Data!A2"},
                  {"YearTotal", "SUM(Data!$A$1:$A$5)*Rate"}};
    auto content = build_ods_content({data, mine}, book);
    ASSERT_TRUE(content.ok()) << content.error();
    const std::string tail =
        "<table:table table:name=\"Data\">\n</table:table>\n"
        "<table:table table:name=\"My Sheet\">\n"
        "<table:named-expressions><table:named-range table:name=\"Local\" "
        "table:base-cell-address=\"$&apos;My Sheet&apos;.$A$1\" "
        "table:cell-range-address=\"$&apos;My Sheet&apos;.$B$1\"/></table:named-expressions>\n"
        "</table:table>\n"
        "<table:named-expressions>"
        "<table:named-range table:name=\"Amounts\" table:base-cell-address=\"$Data.$A$1\" "
        "table:cell-range-address=\"$Data.$B$1:.$B$5\"/>"
        "<table:named-range table:name=\"Rate\" table:base-cell-address=\"$Data.$A$1\" "
        "table:cell-range-address=\"$Data.A2\"/>"
        "<table:named-expression table:name=\"YearTotal\" table:base-cell-address=\"$Data.$A$1\" "
        "table:expression=\"SUM([$Data.$A$1:.$A$5])*Rate\"/>"
        "</table:named-expressions>\n" +
        std::string(CONTENT_TAIL);
    // The sizes are unsigned, so if the content were shorter than the tail, the subtraction below
    // would wrap around to a huge offset.
    ASSERT_GE(content->size(), tail.size());
    EXPECT_EQ(content->substr(content->size() - tail.size()), tail);
    // A name the file has no form for fails the save rather than go missing.
    mine.names.push_back({"Other", "SUM(@INDEX(Data!A1:A3,0,1))"});
    // The sheets are copied into the argument on each call, so the name added just above reaches
    // this build and not the earlier one. The error names the defined name and repeats its
    // definition, but not the sheet it belongs to.
    auto refused = build_ods_content({data, mine}, book);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot write the defined name 'Other' to an OpenDocument file: its definition "
                               "SUM(@INDEX(Data!A1:A3,0,1)) has no OpenDocument form");
}
