#include <gtest/gtest.h>

#include "formula/parser.h"
#include "formula/rewrite.h"

using namespace formula::rewrite;
using Status = Rewrite::Status;

namespace {

// "=" unchanged, the new body, or "ERR message" / "STRADDLE" / "CANNOT".
std::string show(const verdamo_types::Result<Rewrite>& r) {
    if (!r) return "ERR " + r.error();
    switch (r->status) {
    case Status::Unchanged: return "=";
    case Status::Rewritten: return r->text;
    case Status::Straddling: return "STRADDLE";
    case Status::CannotRewrite: return "CANNOT";
    }
    return "?";
}

}  // namespace

TEST(FormulaRewrite, ShiftRowsAndColumns) {
    struct Case {
        const char* formula;
        const char* own_sheet;
        Axis axis;
        bool insert;
        uint32_t at, count;
        const char* expected;
    };
    const Case cases[] = {
        {"=SUM(A1:A10)+B5+C4", "sheet1", Axis::Rows, true, 5, 2, "SUM(A1:A12)+B7+C4"},
        {"=A4", "sheet1", Axis::Rows, true, 5, 2, "="},
        {"=SUM(A10:A1)", "sheet1", Axis::Rows, true, 5, 2, "SUM(A12:A1)"},
        {"=A5", "sheet1", Axis::Rows, false, 5, 2, "#REF!"},
        {"=A5+A6", "sheet1", Axis::Rows, false, 5, 2, "#REF!+#REF!"},
        {"=A7", "sheet1", Axis::Rows, false, 5, 2, "A5"},
        {"=$A$7", "sheet1", Axis::Rows, false, 5, 2, "$A$5"},
        {"=SUM(A1:A10)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A1:A8)"},
        {"=SUM(A5:A6)", "sheet1", Axis::Rows, false, 5, 2, "SUM(#REF!)"},
        {"=SUM(A6:A10)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A5:A8)"},
        {"=SUM(A3:A5)", "sheet1", Axis::Rows, false, 5, 2, "SUM(A3:A4)"},
        {"=SUM(a3:a5)", "sheet1", Axis::Rows, false, 5, 2, "SUM(a3:A4)"},
        {"=Sheet1!A7+A7", "sheet2", Axis::Rows, false, 5, 2, "Sheet1!A5+A7"},
        {"=SHEET1!a7", "sheet2", Axis::Rows, false, 5, 2, "SHEET1!A5"},
        {"=Sheet1!A5 + 1", "sheet2", Axis::Rows, false, 5, 2, "Sheet1!#REF! + 1"},
        {"=Sheet2!A7", "sheet1", Axis::Rows, false, 5, 2, "="},
        {"=A7", "sheet2", Axis::Rows, false, 5, 2, "="},
        {"=sum( B1 : D1 ) + $C$9", "sheet1", Axis::Columns, true, 3, 1, "sum( B1 : E1 ) + $D$9"},
        {"=C1+SUM(C1:C9)", "sheet1", Axis::Columns, false, 3, 1, "#REF!+SUM(#REF!)"},
        {"=A1", "sheet1", Axis::Rows, true, 1, 0, "="},
        // Names past the grid are no references: they never move.
        {"=EOMONTH(year2,1)+total2024+A2", "sheet1", Axis::Rows, true, 1, 1, "EOMONTH(year2,1)+total2024+A3"},
        {"=ABCD1+B1", "sheet1", Axis::Columns, true, 1, 1, "ABCD1+C1"},
        {"=SUM(", "sheet1", Axis::Rows, true, 1, 1, "ERR Unexpected end of formula"},
    };
    for (const auto& c : cases) {
        auto r = shift_references(c.formula, c.own_sheet, "sheet1", c.axis, StructuralEdit{c.insert, c.at, c.count});
        EXPECT_EQ(show(r), c.expected) << c.formula;
    }
}

TEST(FormulaRewrite, DeletedReferencesStillParse) {
    auto r = shift_references("=A5+A6*Data!B5", "sheet1", "sheet1", Axis::Rows, StructuralEdit{false, 5, 2});
    ASSERT_EQ(show(r), "#REF!+#REF!*Data!B5");
    auto d = shift_references("=Data!B5", "sheet1", "data", Axis::Rows, StructuralEdit{false, 5, 2});
    ASSERT_EQ(show(d), "Data!#REF!");
    for (const auto& text : {r->text, d->text}) {
        auto p = formula::parser::parse_with_refs(text);
        ASSERT_TRUE(p) << p.error();
    }
}

TEST(FormulaRewrite, RenameSheets) {
    struct Case {
        const char* formula;
        const char* old_key;
        const char* new_name;
        const char* expected;
    };
    const Case cases[] = {
        {"=Data!A1+DATA!B2+C3", "data", "My Data", "'My Data'!A1+'My Data'!B2+C3"},
        {"='Q1 2024'!A1", "q1 2024", "Summary", "Summary!A1"},
        {"=Data!A1", "data", "O'Brien", "'O''Brien'!A1"},
        {"=Data!A1:B2", "data", "A1", "'A1'!A1:B2"},
        {"=Data!A1", "other", "X", "="},
        {"=ÉTÉ!A1", "été", "Hiver", "Hiver!A1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(rename_sheet_references(c.formula, c.old_key, c.new_name)), c.expected) << c.formula;
}

TEST(FormulaRewrite, MoveBlocks) {
    struct Case {
        const char* formula;
        Block block;
        int32_t dr, dc;
        const char* expected;
    };
    const Block a1b2{1, 1, 2, 2};
    const Case cases[] = {
        {"=A1+C3+SUM(A1:B2)", a1b2, 2, 1, "B3+C3+SUM(B3:C4)"},
        {"=SUM(C1:D9)", a1b2, 2, 1, "="},
        {"=SUM(A1:C3)", a1b2, 2, 1, "STRADDLE"},
        {"=SUM(A1:Z99)", Block{2, 2, 3, 3}, 2, 1, "="},
        {"=$A$1+Sheet1!B2+Other!A1", a1b2, 1, 0, "$A$2+Sheet1!B3+Other!A1"},
        {"=A1", a1b2, 0, 0, "="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(translate_references_for_move(c.formula, "sheet1", c.block, c.dr, c.dc)), c.expected)
            << c.formula;
}

TEST(FormulaRewrite, DefinedNames) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> renames;
        const char* expected;
    };
    const Case cases[] = {
        {"Sheet1!$A$1:$B$2, Sheet2!$C$3", {{"sheet2", "New"}}, "Sheet1!$A$1:$B$2,New!$C$3"},
        // Renames never chain: each applies to the qualifier as written.
        {"Sheet2!A1", {{"sheet1", "X"}, {"sheet2", "Sheet1"}}, "Sheet1!A1"},
        {"=Sheet1!A1+Sheet2!B2", {{"sheet1", "Sheet2"}, {"sheet2", "Sheet1"}}, "Sheet2!A1+Sheet1!B2"},
        {"'My S'!A1,'It''s'!B2", {{"it's", "Was"}}, "'My S'!A1,Was!B2"},
        {"Sheet1!A1,Sheet2!B2", {{"sheet3", "X"}}, "="},
        {"Sheet1!A1, B2", {{"sheet3", "X"}}, "Sheet1!A1,B2"},
        {"Sheet1!A1", {}, "="},
        {"Sheet1!A1 B2,x", {{"sheet1", "X"}}, "CANNOT"},
        {"Other!A1 B2,x", {{"sheet1", "X"}}, "="},
    };
    for (const auto& c : cases) {
        Rewrite r = rewrite_defined_name_for_renames(c.text, c.renames);
        EXPECT_EQ(show(r), c.expected) << c.text;
    }
}

TEST(FormulaRewrite, Formatting) {
    EXPECT_EQ(format_cell_ref(28, 3, true, false), "$AB3");
    EXPECT_EQ(format_cell_ref(16384, 1, false, true), "XFD$1");
    EXPECT_EQ(format_cell_ref(0, 7, false, false), "7");
    struct Case {
        const char* name;
        const char* prefix;
    };
    const Case cases[] = {
        {"Sheet1", "Sheet1"}, {"_x", "_x"},         {"Données", "Données"}, {"2024", "'2024'"},
        {"", "''"},           {"My Data", "'My Data'"}, {"O'Brien", "'O''Brien'"}, {"A1", "'A1'"},
        {"xfd100", "'xfd100'"}, {"R1C1", "'R1C1'"},   {"r", "'r'"},             {"C3", "'C3'"},
        {"XFE1", "XFE1"},     {"Sheet-1", "'Sheet-1'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_sheet_qualifier(c.name), c.prefix) << c.name;
        // Whatever is written reads back as the same sheet.
        auto p = formula::parser::parse_with_refs(format_sheet_qualifier(c.name) + "!A1");
        ASSERT_TRUE(p) << c.name << ": " << p.error();
        EXPECT_EQ(p->refs[0].sheet->name, c.name);
    }
}

TEST(FormulaRewrite, ApplyPatchesCountsCodePoints) {
    EXPECT_EQ(apply_patches("é+A1+B2", {{5, 7, "C3"}, {2, 4, "D4"}}), "é+D4+C3");
    EXPECT_EQ(apply_patches("abc", {{1, 2, "X"}, {1, 3, "Y"}, {9, 12, "!"}}), "aXc!");
}
