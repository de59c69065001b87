// The diagnosis document: JSON strings, source locations, addresses, the
// evidence and suggestions of every failure kind, and the document templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnose/diagnosis.h"
#include "diagnose/render.h"
#include "diagnose/json_string.h"
#include "diagnose/locate.h"

namespace {

namespace res = vm::resolution;
using diagnostics::Location;

// Wraps one failure kind as a definite root cause, taking the code from failure_code so that a
// case table has to spell out only the kind.
diagnose::RootCause cause(vm::ResolutionFailureKind kind) {
    // The code is copied out before kind is moved on the next line; asking for it afterwards would
    // read a moved-from object.
    std::string code(diagnose::failure_code(kind));
    return diagnose::RootCause{std::move(kind), std::move(code), "definite"};
}

}  // namespace

// Compares the whole quoted literal, so the surrounding quotes are part of each expected text.
TEST(DiagnoseRender, JsonStrings) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a\"b\\c\nd\x07", R"j("a\"b\\c\nd\u0007")j"},
        {"\r\t\x01\x1f", R"j("\r\t\u0001\u001f")j"},
        {std::string("nul\0!", 5), R"j("nul\u0000!")j"},
        // U+007F, the slash and non-ASCII text (astral included) are copied.
        {"\x7f/\xc3\xa9\xf0\x9d\x84\x9e", "\"\x7f/\xc3\xa9\xf0\x9d\x84\x9e\""},
        // Broken UTF-8 cannot make the document invalid.
        {"a\xff" "b", "\"a\xef\xbf\xbd" "b\""},
        {"", R"j("")j"},
    };
    for (const Case& c : cases) EXPECT_EQ(diagnostics::json_string(c.text), c.expected) << c.text;
}

TEST(DiagnoseRender, LocateCountsCharactersAndLineFeeds) {
    struct Case {
        const char* source;
        // Counted in characters, not bytes: in the third case offset 2 is the x after two
        // characters that take six bytes, hence column 3.
        uint32_t offset;
        uint32_t line, column;
    };
    const Case cases[] = {
        {"ab\r\ncd\r\nef", 8, 3, 1},       // CR LF: only the line feed starts a line
        {"\tx", 1, 1, 2},                  // a tab is one column
        {"\xc3\xa9\xf0\x9d\x84\x9ex", 2, 1, 3},  // each scalar value is one column
        {"a\nb", 0, 1, 1},
        {"a\nb", 2, 2, 1},
        {"a\rb", 2, 1, 3},                 // a lone CR is a column too
        {"ab\n", 99, 2, 1},                // past the end: the position at the end
    };
    for (const Case& c : cases) {
        // Only the start of the span may decide the result. The end, five further on, lies past
        // the text in each of these cases and must not disturb it.
        const Location at = diagnostics::locate(c.source, "<vba>", {c.offset, c.offset + 5});
        EXPECT_EQ(at, (Location{"<vba>", c.line, c.column})) << c.source << " @" << c.offset;
    }
}

TEST(DiagnoseRender, AddressesAndIntervals) {
    // Column numbers start at 1, so 0 has no letters and gives an empty string.
    EXPECT_EQ(diagnose::col_to_letters(0), "");
    EXPECT_EQ(diagnose::col_to_letters(26), "Z");
    // Letters count in base 26 without a zero digit: 28 = 1*26 + 2 is AB, and 702 = 26*26 + 26 is
    // ZZ, the last two-letter column.
    EXPECT_EQ(diagnose::col_to_letters(28), "AB");
    EXPECT_EQ(diagnose::col_to_letters(702), "ZZ");
    // A rectangle is first row, first column, last row, last column, all inclusive. One cell is
    // written without a colon.
    EXPECT_EQ(diagnose::rect_addr({5, 3, 5, 3}), "C5");
    EXPECT_EQ(diagnose::rect_addr({2, 2, 9, 4}), "B2:D9");
    // Unlike a single-cell rectangle, an interval of one column or row keeps both ends: C:C, 4:4.
    EXPECT_EQ(diagnose::col_interval_addr({3, 3}), "C:C");
    EXPECT_EQ(diagnose::row_intervals_json({{4, 4}, {6, 9}}), R"j(["4:4","6:9"])j");
    EXPECT_EQ(diagnose::col_intervals_json({{2, 4}}), R"j(["B:D"])j");
    // Each conflict is a pair of corners, and each corner is row then column, so {5, 3} is C5.
    EXPECT_EQ(diagnose::conflicts_json({{{5, 3}, {5, 3}}, {{1, 1}, {2, 2}}}), R"j(["C5","A1:B2"])j");
    // Sizes come from inclusive bounds: rows 2 to 4 are 3, columns 2 to 3 are 2.
    EXPECT_EQ(diagnose::area_json({2, 2, 4, 3}), R"j({"address":"B2:C4","rows":3,"columns":2})j");
    EXPECT_EQ(diagnose::areas_json({}), "[]");
}

// Every kind's code, evidence template and suggestions, with a copy location
// where the kind carries one.
TEST(DiagnoseRender, RootCausesByKind) {
    // Passed with each case below, but it shows up only in the kinds whose template has a
    // copy_location slot.
    const Location copy{"<vba>", 2, 5};
    // The rendered form of copy, spliced into the expected texts; the two must change together.
    const std::string at = R"j({"file":"<vba>","line":2,"column":5})j";
    // Without a suggested name the advice falls back to listing the available ones.
    const vm::ResolutionEvidence sheets{"Worksheets(\"Sheet9\")", "Sheet9", {"Sheet1", "Sheet 2"}, std::nullopt};
    vm::ResolutionEvidence suggested = sheets;
    // A suggested name replaces that list in the advice, while the available names stay in the
    // evidence.
    suggested.suggested = "Sheet1";
    // Nothing available and nothing suggested leaves no advice to give, so the suggestions array
    // is empty but still present.
    const vm::ResolutionEvidence nothing{"Workbooks(Other.xlsx)", "Other.xlsx", {}, std::nullopt};
    struct Case {
        vm::ResolutionFailureKind kind;
        std::string expected;
    };
    // The resize advice starts at the destination's top-left cell and takes the source's size. A
    // 3x2 source at row 2, column 2 covers rows 2 to 4 and columns 2 to 3, B2:C4. Transposed it is
    // 2x3, so from row 5, column 26 it covers rows 5 to 6 and columns 26 to 28, Z5:AB6. The first
    // mismatch carries source offsets and the second none, yet both print the same copy_location,
    // because that comes from the argument and not from the kind.
    const Case cases[] = {
        {res::WorksheetNotFound{sheets},
         R"j({"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":"Worksheets(\"Sheet9\")",)j"
         R"j("requested":"Sheet9","available":["Sheet1","Sheet 2"],"suggested":null,)j"
         R"j("suggestions":["check the available names: Sheet1, Sheet 2"]})j"},
        {res::WorksheetNotFound{suggested},
         R"j({"code":"WORKSHEET_NOT_FOUND","certainty":"definite","expression":"Worksheets(\"Sheet9\")",)j"
         R"j("requested":"Sheet9","available":["Sheet1","Sheet 2"],"suggested":"Sheet1",)j"
         R"j("suggestions":["did you mean 'Sheet1'?"]})j"},
        {res::WorkbookNotFound{nothing},
         R"j({"code":"WORKBOOK_NOT_FOUND","certainty":"definite","expression":"Workbooks(Other.xlsx)",)j"
         R"j("requested":"Other.xlsx","available":[],"suggested":null,"suggestions":[]})j"},
        {res::ArrayIndexOutOfBounds{"arr", -5, -1, 3},
         R"j({"code":"ARRAY_INDEX_OUT_OF_BOUNDS","certainty":"definite","name":"arr","index":-5,"lower":-1,)j"
         R"j("upper":3,"suggestions":["check that 'arr' is large enough for index -5 (valid range is -1 To 3)"]})j"},
        {res::PasteShapeMismatch{"A1:B3", "B2:D3", vm::SourceOffsets{9, 20}, 3, 2, 2, 3, 2, 2, false},
         R"j({"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"A1:B3","source_rows":3,)j"
         R"j("source_cols":2,"dest_addr":"B2:D3","dest_rows":2,"dest_cols":3,"transpose":false,)j"
         R"j("copy_location":)j" + at +
             R"j(,"suggestions":["resize the destination to B2:C4","or specify only the top-left cell B2"]})j"},
        // Transposed, the height and width swap; column 27 is AA.
        {res::PasteShapeMismatch{"A1:B3", "Z5:AB9", std::nullopt, 3, 2, 5, 3, 5, 26, true},
         R"j({"code":"PASTE_SHAPE_MISMATCH","certainty":"definite","source_addr":"A1:B3","source_rows":3,)j"
         R"j("source_cols":2,"dest_addr":"Z5:AB9","dest_rows":5,"dest_cols":3,"transpose":true,)j"
         R"j("copy_location":)j" + at +
             R"j(,"suggestions":["resize the destination to Z5:AB6","or specify only the top-left cell Z5"]})j"},
        {res::PasteWithoutCopy{"B2"},
         R"j({"code":"PASTE_WITHOUT_COPY","certainty":"definite","dest_addr":"B2","suggestions":["add a )j"
         R"j(Range(...).Copy before this Paste, or check whether Application.CutCopyMode was cleared first"]})j"},
        {res::SheetProtected{"Data \"x\""},
         R"j({"code":"SHEET_PROTECTED","certainty":"definite","sheet":"Data \"x\"",)j"
         R"j("suggestions":["unprotect the sheet first: Worksheets(\"Data \"x\"\").Unprotect"]})j"},
        {res::PasteIntoNonAnchorMergedCell{"D4", "Sheet1", vm::Rect{3, 3, 4, 4}, std::nullopt},
         R"j({"code":"PASTE_INTO_NON_ANCHOR_MERGED_CELL","certainty":"definite","dest_addr":"D4",)j"
         R"j("dest_sheet":"Sheet1","merged_range":"C3:D4","copy_location":)j" + at +
             R"j(,"suggestions":["unmerge C3:D4 before pasting","or paste into its top-left cell C3 instead"]})j"},
        {res::PastePartialMergedRange{"B5:C6", "Sheet1", {{{6, 3}, {6, 4}}, {{5, 1}, {5, 1}}}, std::nullopt},
         R"j({"code":"PASTE_PARTIAL_MERGED_RANGE","certainty":"definite","dest_addr":"B5:C6","dest_sheet":"Sheet1",)j"
         R"j("conflicts":["C6:D6","A5"],"copy_location":)j" + at +
             R"j(,"suggestions":["unmerge C6:D6, A5 before pasting, or resize the destination to fully contain it"]})j"},
        {res::PasteMergeLayoutMismatch{"A1:B2", "Sheet1", "E5:F6", "Sheet2", {{{5, 5}, {5, 6}}}, std::nullopt},
         R"j({"code":"PASTE_MERGE_LAYOUT_MISMATCH","certainty":"definite","source_addr":"A1:B2",)j"
         R"j("source_sheet":"Sheet1","dest_addr":"E5:F6","dest_sheet":"Sheet2","conflicts":["E5:F5"],)j"
         R"j("copy_location":)j" + at +
             R"j(,"suggestions":["unmerge E5:F5 before pasting","or make the source and destination merge layouts )j"
             R"j(identical"]})j"},
        {res::MultiAreaToSingleAreaPaste{{{1, 1, 2, 1}, {1, 3, 2, 3}}, {{5, 5, 5, 5}}},
         R"j({"code":"MULTI_AREA_TO_SINGLE_AREA_PASTE","certainty":"definite","source_areas":[)j"
         R"j({"address":"A1:A2","rows":2,"columns":1},{"address":"C1:C2","rows":2,"columns":1}],)j"
         R"j("destination_areas":[{"address":"E5","rows":1,"columns":1}],"suggestions":["paste each source )j"
         R"j(area separately","copy a contiguous rectangular range","use destination areas with matching count )j"
         R"j(and shapes"]})j"},
        {res::MultiAreaCountMismatch{{{1, 1, 2, 1}}, {}},
         R"j({"code":"MULTI_AREA_COUNT_MISMATCH","certainty":"definite","source_areas":[)j"
         R"j({"address":"A1:A2","rows":2,"columns":1}],"destination_areas":[],"suggestions":["match the )j"
         R"j(destination area count to the source area count","paste each source area separately"]})j"},
        {res::MultiAreaShapeMismatch{{1, 1, 2, 1}, {5, 5, 7, 5}, 2},
         R"j({"code":"MULTI_AREA_SHAPE_MISMATCH","certainty":"definite","area_index":2,"source_area":)j"
         R"j({"address":"A1:A2","rows":2,"columns":1},"destination_area":{"address":"E5:E7","rows":3,)j"
         R"j("columns":1},"suggestions":["resize destination area 2 to match the source area's shape",)j"
         R"j("paste each source area separately"]})j"},
        {res::MultiAreaPasteUnsupported{{{1, 1, 1, 1}}, {{2, 2, 2, 2}, {3, 3, 3, 3}}},
         R"j({"code":"MULTI_AREA_PASTE_UNSUPPORTED","certainty":"definite","source_areas":[)j"
         R"j({"address":"A1","rows":1,"columns":1}],"destination_areas":[{"address":"B2","rows":1,"columns":1},)j"
         R"j({"address":"C3","rows":1,"columns":1}],"suggestions":["paste each source area separately"]})j"},
    };
    // The comparison is on the full text, so key order and spacing are part of what is checked,
    // not just the JSON's meaning.
    for (const Case& c : cases) EXPECT_EQ(diagnose::root_cause_json(cause(c.kind), copy), c.expected);

    // Without a copy location the slot is null.
    const auto no_copy = diagnose::root_cause_json(cause(res::PasteIntoNonAnchorMergedCell{"D4", "S", {3, 3, 4, 4}, {}}),
                                                   std::nullopt);
    // The key stays in place with null instead of being dropped, so a reader of the document finds
    // the same keys either way.
    EXPECT_NE(no_copy.find(R"j("copy_location":null,)j"), std::string::npos) << no_copy;
}

// Builds up the two shapes of the document step by step. Success has only messages; failure adds
// message, location and root_causes, and either may end with observations.
TEST(DiagnoseRender, Documents) {
    diagnose::Diagnosis ok;
    ok.ok = true;
    EXPECT_EQ(diagnose::to_json(ok, std::nullopt, std::nullopt), R"j({"schema_version":1,"ok":true,"messages":[]})j");
    ok.messages = {"a", "b"};
    EXPECT_EQ(diagnose::to_json(ok, std::nullopt, std::nullopt),
              R"j({"schema_version":1,"ok":true,"messages":["a","b"]})j");

    // The counts are filled in by hand and agree with the intervals: rows 4 to 6 and 8 are hidden,
    // leaving 4 of 8, and column C is hidden, leaving 3 of 4, so 12 of 32 cells are visible.
    vm::HiddenCellsObservation seen;
    seen.source_sheet = "Sheet1";
    seen.source_text = "A1:D8";
    seen.rows = 8;
    seen.cols = 4;
    seen.hidden_rows = {{4, 6}, {8, 8}};
    seen.hidden_cols = {{3, 3}};
    seen.total_cells = 32;
    seen.visible_cells = 12;
    // Starts with a comma because it is spliced in after messages. Without an observation the key
    // is left out altogether, as the two checks above show.
    const std::string observations =
        R"j(,"observations":[{"code":"RANGE_CONTAINS_HIDDEN_CELLS","certainty":"observed","range":{"sheet":"Sheet1",)j"
        R"j("address":"A1:D8","rows":8,"columns":4},"visibility":{"hidden_rows":["4:6","8:8"],"hidden_columns":)j"
        R"j(["C:C"],"total_cells":32,"visible_cells":12},"message":"The range contains hidden rows or columns. )j"
        R"j(Excel operations using visible cells only may produce a multi-area range."}])j";
    ok.observation = seen;
    EXPECT_EQ(diagnose::to_json(ok, std::nullopt, std::nullopt),
              R"j({"schema_version":1,"ok":true,"messages":["a","b"])j" + observations + "}");

    // ok is not set here, so the expected "ok":false also pins down its default.
    diagnose::Diagnosis failed;
    failed.message = "Sub 'X' not found";
    // With nothing known beyond the message, location is null and root_causes is an empty array;
    // neither key is omitted.
    EXPECT_EQ(diagnose::to_json(failed, std::nullopt, std::nullopt),
              R"j({"schema_version":1,"ok":false,"message":"Sub 'X' not found","location":null,"root_causes":[],)j"
              R"j("messages":[]})j");

    // Message and root cause are independent inputs: the text speaks of a missing sheet, the cause
    // of a protected one, and both are printed as given.
    failed.message = "Sheet 'Sheet9' not found";
    failed.messages = {"before"};
    failed.root_cause = cause(res::SheetProtected{"Sheet1"});
    failed.observation = seen;
    EXPECT_EQ(diagnose::to_json(failed, Location{"<vba>", 3, 1}, std::nullopt),
              R"j({"schema_version":1,"ok":false,"message":"Sheet 'Sheet9' not found",)j"
              R"j("location":{"file":"<vba>","line":3,"column":1},"root_causes":[{"code":"SHEET_PROTECTED",)j"
              R"j("certainty":"definite","sheet":"Sheet1","suggestions":["unprotect the sheet first: )j"
              R"j(Worksheets(\"Sheet1\").Unprotect"]}],"messages":["before"])j" +
                  observations + "}");
}
