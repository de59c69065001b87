// TEXTSPLIT, TEXTBEFORE and TEXTAFTER.
#include <gtest/gtest.h>

#include "formula/eval/evaluate.h"
#include "formula/parser.h"
#include "types/unicode.h"

#include "formula_test_cells.h"

using namespace formula_test;

using Case = FormulaCase;

TEST(FormulaTextSplit, Textsplit) {
    // A1:A2 offers two delimiters where one begins the other. B2 is left unset so that B1:B2
    // includes a blank delimiter, which is refused just as an empty text is.
    const auto grid = cells({{"A1", S("-")}, {"A2", S("--")}, {"B1", S(",")}, {"C1", S("x")}});
    // Rows shorter than the widest are padded: "a,b/c" makes a row of two and a row of one, and
    // the missing cell becomes #N/A or the padding given, with its type kept, so 0 stays a number.
    // In "a--b" the longer delimiter must win at the same place, or an empty piece would appear
    // between the dashes. When dropping empty pieces leaves nothing at all, the result is #CALC!.
    const Case cases[] = {
        {"=TEXTSPLIT(\"a,b,,c\",\",\")", "Array([Str(\"a\"), Str(\"b\"), Str(\"\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"a,b,,c\",\",\",,TRUE)", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\")", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\"), Error(NA)])"},
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\",FALSE,0,\"-\")", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\"), Str(\"-\")])"},
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\",FALSE,0,NA())", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\"), Error(NA)])"},
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\",,,)", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\"), Error(NA)])"},
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\",,,0)", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\"), Integer(0)])"},
        {"=TEXTSPLIT(\"a\",\",\")", "Str(\"a\")"},
        {"=TEXTSPLIT(\"\",\",\",,TRUE)", "Error(Calc)"},
        {"=TEXTSPLIT(\"\",\",\")", "Str(\"\")"},
        {"=TEXTSPLIT(\"a,\",\",\")", "Array([Str(\"a\"), Str(\"\")])"},
        {"=TEXTSPLIT(\"a--b\",A1:A2)", "Array([Str(\"a\"), Str(\"b\")])"},
        {"=TEXTSPLIT(\"a-b/c\",,\"/\")", "Array([Str(\"a-b\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"aXbxc\",\"x\",,FALSE,1)", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"aXbxc\",\"x\")", "Array([Str(\"aXb\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"1.5\",1.5)", "Array([Str(\"\"), Str(\"\")])"},
        {"=TEXTSPLIT(NA(),\"/\")", "Error(NA)"},
        // Case-insensitive pieces are cut at the characters as written.
        {"=TEXTSPLIT(\"a\u0130b\u0130c\",\"\u0130\",,,1)", "Array([Str(\"a\"), Str(\"b\"), Str(\"c\")])"},
        {"=TEXTSPLIT(\"a\u0130b\u0131c\",\"i\",,,1)", "Str(\"a\u0130b\u0131c\")"},
        {"=TEXTSPLIT(\"x\u212ay\",\"K\",,,1)", "Array([Str(\"x\"), Str(\"y\")])"},
        {"=TEXTSPLIT(\"abc\",\"\")", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\",\"\",\"\")", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\",B1:B2)", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\",\",\",,FALSE,2)", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\",\",\",,FALSE,\"x\")", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\")", "Error(Value)"},
        {"=TEXTSPLIT(\"abc\",1,2,3,0,5,7)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// The value cases above render a table as one flat list, so rows and columns are checked here on
// their own.
TEST(FormulaTextSplit, TextsplitKeepsItsTableShape) {
    // Dropping empty pieces also drops a row that has nothing else: "a,b;;c,d,e" keeps two rows,
    // and the wider one sets three columns. In the last case 1,000 commas give the first row 1,001
    // pieces and 1,000 slashes give 1,001 rows, a table of 1,002,001 cells that is still allowed.
    const ShapeCase cases[] = {
        {"=TEXTSPLIT(\"a,b/c\",\",\",\"/\")", 2, 2},
        {"=TEXTSPLIT(\"a/b/c\",\",\",\"/\")", 3, 1},
        {"=TEXTSPLIT(\"a,b,c\",\",\")", 1, 3},
        {"=TEXTSPLIT(\"a,b;;c,d,e\",\",\",\";\",TRUE)", 2, 3},
        {"=TEXTSPLIT(REPT(\",\",1000)&REPT(\"/\",1000),\",\",\"/\")", 1001, 1001},
    };
    check_shapes(std::begin(cases), std::end(cases));
}

TEST(FormulaTextSplit, TextsplitSizesItsTableBeforeBuildingIt) {
    // That is 25,010,001 cells, so the bound lies somewhere between this table and the 1,002,001
    // cells accepted above.
    const Case cases[] = {
        // 5,001 rows by 5,001 columns: refused without building a cell.
        {"=TEXTSPLIT(REPT(\",\",5000)&REPT(\"/\",5000),\",\",\"/\")", "Error(Num)"},
    };
    check(std::begin(cases), std::end(cases));
}

// Errors come in two kinds: #VALUE! for an instance that cannot be valid for this text, and #N/A,
// or if_not_found, for a valid one that does not occur. In "a-b", of length 3, instance 4 is
// #VALUE! while -3 is #N/A.
TEST(FormulaTextSplit, TextBeforeAndAfter) {
    // In "a-b-c" the dashes are at 2 and 4. With match_end the end of the text serves as
    // occurrence 3, and counting backwards the start serves as -3, so -4 finds nothing. The
    // if_not_found argument is evaluated only when needed: -"x" would be an error, yet the found
    // "b-c" is returned. Occurrences do not overlap, so "aaa" holds "aa" once. An empty delimiter
    // matches at the start when counting forwards and at the end when counting backwards.
    const Case cases[] = {
        {"=TEXTBEFORE(\"a-b-c\",\"-\")", "Str(\"a\")"},
        {"=TEXTBEFORE(\"a-b-c\",\"-\",-1)", "Str(\"a-b\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",2)", "Str(\"c\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-1)", "Str(\"c\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",3)", "Error(NA)"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-3)", "Error(NA)"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",3,0,0,\"none\")", "Str(\"none\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",3,0,0,NA())", "Error(NA)"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",1,0,0,-\"x\")", "Str(\"b-c\")"},
        {"=TEXTBEFORE(\"a-b-c\",\"-\",3,0,1)", "Str(\"a-b-c\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",3,0,1)", "Str(\"\")"},
        // Counting from the end with match_end, the start of the text is
        // one more occurrence.
        {"=TEXTBEFORE(\"a-b-c\",\"-\",-3,0,1)", "Str(\"\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-3,0,1)", "Str(\"a-b-c\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-4,0,1)", "Error(NA)"},
        {"=TEXTAFTER(\"Email - me@example.com\",\"- \",-1,,1)", "Str(\"me@example.com\")"},
        {"=TEXTBEFORE(\"Email - me@example.com\",\"- \",-1,,1)", "Str(\"Email \")"},
        // Instance 0 and an instance beyond the text's length are #VALUE!,
        // whatever if_not_found says; so is a delimiter longer than the text
        // when an instance is given, which without one is not found.
        {"=TEXTBEFORE(\"a-b-c\",\"-\",0)", "Error(Value)"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",0,0,0,\"none\")", "Error(Value)"},
        {"=TEXTAFTER(\"del\",\"deli\",1,1,0,\"qwerty\")", "Error(Value)"},
        {"=TEXTBEFORE(\"del\",\"deli\",-1)", "Error(Value)"},
        {"=TEXTAFTER(\"del\",\"deli\")", "Error(NA)"},
        {"=TEXTBEFORE(\"del\",\"deli\")", "Error(NA)"},
        {"=TEXTAFTER(\"del\",\"deli\",,1,0,\"qwerty\")", "Str(\"qwerty\")"},
        {"=TEXTBEFORE(\"del\",\"deli\",,0,1)", "Str(\"del\")"},
        {"=TEXTAFTER(\"del\",\"del\",2,1,0,\"qwerty\")", "Str(\"qwerty\")"},
        // An empty text holds no delimiter: #N/A, or if_not_found; an
        // instance given is beyond its length.
        {"=TEXTAFTER(\"\",\"a\")", "Error(NA)"},
        {"=TEXTBEFORE(\"\",\"a\")", "Error(NA)"},
        {"=TEXTAFTER(\"\",\"a\",,,,\"none\")", "Str(\"none\")"},
        {"=TEXTBEFORE(\"\",\"a\",,,1)", "Str(\"\")"},
        {"=TEXTAFTER(\"\",\"a\",1)", "Error(Value)"},
        {"=TEXTBEFORE(\"\",\"\")", "Str(\"\")"},
        {"=TEXTBEFORE(\"a-b\",\"-\",4)", "Error(Value)"},
        {"=TEXTBEFORE(\"a-b\",\"-\",-3)", "Error(NA)"},
        {"=TEXTBEFORE(\"abc\",\"\",0)", "Error(Value)"},
        {"=TEXTBEFORE(\"abc\",\"\",1)", "Str(\"\")"},
        {"=TEXTBEFORE(\"abc\",\"\",-1)", "Str(\"abc\")"},
        {"=TEXTAFTER(\"abc\",\"\",1)", "Str(\"abc\")"},
        {"=TEXTAFTER(\"abc\",\"\",-1)", "Str(\"\")"},
        {"=TEXTBEFORE(\"aAa\",\"A\",1,1)", "Str(\"\")"},
        {"=TEXTBEFORE(\"aaa\",\"aa\",2)", "Error(NA)"},
        // A fractional instance is floored: -1.2 is the second from the end.
        {"=TEXTBEFORE(\"a-b\",\"-\",1.5)", "Str(\"a\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-1.2)", "Str(\"b-c\")"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",0.5)", "Error(Value)"},
        {"=TEXTAFTER(\"a-b-c\",\"-\",-0.5)", "Str(\"c\")"},
        {"=TEXTBEFORE(\"a-b\",\"-\",100000000000000000000)", "Error(Value)"},
        {"=TEXTBEFORE(\"a-b\",\"-\",-4611686018427387904)", "Error(Value)"},
        {"=TEXTBEFORE(\"a-b\",\"-\",1,2)", "Error(Value)"},
        {"=TEXTBEFORE(\"a-b\",\"-\",1,0,-1)", "Error(Value)"},
        // Left empty, instance_num is 1 and if_not_found is not given.
        {"=TEXTBEFORE(\"a-b-c\",\"-\",,1)", "Str(\"a\")"},
        {"=TEXTAFTER(\"a-b\",\"x\",,,,)", "Error(NA)"},
        {"=TEXTAFTER(\"a-b\",\"-\",,,,)", "Str(\"b\")"},
        // Folded forms of another length than the characters as written (K), and a
        // letter whose lower case is two characters (İ), which folding keeps.
        {"=TEXTBEFORE(\"\u0130\u0130x-y\",\"-\",1,1)", "Str(\"\u0130\u0130x\")"},
        {"=TEXTAFTER(\"\u0130\u0130x-y\",\"-\",1,1)", "Str(\"y\")"},
        {"=TEXTAFTER(\"a\u0130b\",\"\u0130\",1,1)", "Str(\"b\")"},
        {"=TEXTAFTER(\"x\u212ay\",\"k\",1,1)", "Str(\"y\")"},
        // Case ignored as `=` ignores it: a final sigma is a sigma, ß is no SS.
        {"=TEXTBEFORE(\"\u039f\u0394\u039f\u03a3 x\",\"\u03c3\",1,1)", "Str(\"\u039f\u0394\u039f\")"},
        {"=TEXTAFTER(\"\u03bf\u03b4\u03bf\u03c2-y\",\"\u03a3\",1,1)", "Str(\"-y\")"},
        {"=TEXTAFTER(\"JOS\u00c9-y\",\"jos\u00e9\",1,1)", "Str(\"-y\")"},
        {"=TEXTAFTER(\"STRASSE\",\"\u00df\",1,1)", "Error(NA)"},
        {"=TEXTAFTER(\"\u0416\u0423\u041a x\",\"\u0443\",1,1)", "Str(\"\u041a x\")"},
        {"=TEXTAFTER(\"x\")", "Error(Value)"},
        {"=TEXTBEFORE()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases));
}

// Matches are found in folded text, but the pieces are cut from the text as written. A cut at a
// wrong byte would leave part of a character, which the validity check catches.
TEST(FormulaTextSplit, FoldedPiecesAreValidText) {
    // The last formula shows the danger: ẞ takes three bytes as written and two once folded, so İ
    // begins at byte 2 of the folded text but at byte 3 of the source. Cutting the source at 2
    // would break the ẞ.
    const char* formulas[] = {
        "=TEXTSPLIT(\"a\u0130b\u0130c\",\"\u0130\",,,1)",
        "=TEXTSPLIT(\"\u0130\u03a3\u0130\u00df\u0130\",\"\u0130\",,,1)",
        "=TEXTBEFORE(\"\u1e9e\u0130\u1e9e\",\"\u0130\",1,1)",
    };
    for (const char* f : formulas) {
        auto e = formula::parser::parse(f);
        // The formula and its result are both dereferenced below, so a failure in either must end
        // the test.
        ASSERT_TRUE(e) << f;
        auto r = formula::eval::evaluate(*e, {});
        ASSERT_TRUE(r) << f;
        // A single piece comes back as plain text, not as an array, so it is wrapped to share the
        // loop. The conditional yields a temporary vector, and binding it to a const reference
        // keeps it alive until the loop is done.
        const auto& items = r->is_array() ? r->as_array().values : std::vector<Variant>{*r};
        // Each value is read as text. These formulas split into columns only, so no #N/A padding
        // can turn up among the pieces.
        for (const auto& v : items) EXPECT_TRUE(verdamo_types::utf8_valid(v.as_str())) << f;
    }
}

TEST(UnicodeFoldMapped, MapsEachFoldedCharacterToItsSource) {
    // The input mixes a letter that keeps its length, one that folding leaves alone, and the
    // Kelvin sign, whose three bytes fold to the single byte of k.
    const auto m = verdamo_types::fold_key_mapped("A\u0130b\u212a\u03a3");
    EXPECT_EQ(m.text, "a\u0130bk\u03c3");
    // Marks a folded byte that does not begin a character, so an offset inside a character cannot
    // be taken for a place to cut.
    constexpr size_t N = verdamo_types::FoldedText::NO_SOURCE;
    // a(1) İ(2) b(1) k(1) σ(2); sources: A at 0, İ at 1, b at 3, K at 4, Σ at 7, end at 9.
    const std::vector<size_t> expected = {0, 1, N, 3, 4, 7, N, 9};
    // There is one entry for each folded byte and one for the end: seven bytes, eight entries.
    // From k on, folded and source offsets part: k is folded byte 4 and source byte 4, but σ is
    // folded byte 5 and source byte 7.
    EXPECT_EQ(m.source_at, expected);
    // Even an empty text keeps its end entry, so a match that ends at the end of the text still
    // has an offset to look up.
    EXPECT_EQ(verdamo_types::fold_key_mapped("").source_at, std::vector<size_t>{0});
}
