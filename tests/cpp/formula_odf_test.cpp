// OpenDocument formulas and the model's A1 text, both ways.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "formula/odf_formula.h"

using formula::a1_to_odf;
using formula::odf_to_a1;

// Pairs that translate both ways and give each other back.
TEST(OdfFormula, BothWays) {
    struct Case {
        const char* odf;
        const char* a1;
    } cases[] = {
        {"of:=SUM([.A1:.B2])", "=SUM(A1:B2)"},
        {"of:=[$'Mid Sheet'.A1]*2", "='Mid Sheet'!A1*2"},
        {"of:=[$'it''s'.$A$1:.B$2]", "='it''s'!$A$1:B$2"},
        {"of:=IF([.A1]<>2;\"x;\"\"y\"&[.A2];\"[.B1]\")", "=IF(A1<>2,\"x;\"\"y\"&A2,\"[.B1]\")"},
        {"of:=COM.MICROSOFT.STDEV.S([.A1:.A3]) + 1.5 - 0.25", "=STDEV.S(A1:A3) + 1.5 - 0.25"},
        {"of:=FDIST(1;2;3;TRUE)+LEGACY.FDIST(1;2;3)+SKEWP([.A1])", "=F.DIST(1,2,3,TRUE)+FDIST(1,2,3)+SKEW.P(A1)"},
        {"of:=IFERROR(1/0;-[.A1])", "=IFERROR(1/0,-A1)"},
        // Powers, percents, signs, exponents, error literals and inline arrays.
        {"of:=[.A1]^2*[.B1]%", "=A1^2*B1%"},
        {"of:=--[.A1]+1.5E+3+.5", "=--A1+1.5E+3+.5"},
        {"of:=IFERROR(1/0;#N/A)+#DIV/0!", "=IFERROR(1/0,#N/A)+#DIV/0!"},
        {"of:=SUM({1;2|3;4})+INDEX({\"a\";TRUE|#N/A;-1};1;2)", "=SUM({1,2;3,4})+INDEX({\"a\",TRUE;#N/A,-1},1,2)"},
        // Whole columns and rows, unions, intersections, the range operator
        // and spans of sheets.
        {"of:=SUM([.A:.A])+SUM([.$A:.$C])", "=SUM(A:A)+SUM($A:$C)"},
        {"of:=SUM([.1:.2])+SUM([$'My Sheet'.$2:.$2])", "=SUM(1:2)+SUM('My Sheet'!$2:$2)"},
        {"of:=SUM(([.A1:.A3]~[.C1:.C3]))+AREAS(([.A1]~[.B2]~[.C3]))", "=SUM((A1:A3,C1:C3))+AREAS((A1,B2,C3))"},
        {"of:=SUM([.A1:.C3]![.B2:.D4])+[.B:.B]![.3:.3]", "=SUM(A1:C3 B2:D4)+B:B 3:3"},
        {"of:=SUM ([.A1:.B2]![.B2])+([.A1:.B2])!([.B1:.C2])", "=SUM (A1:B2 B2)+(A1:B2) (B1:C2)"},
        {"of:=SUM([$'Jan'.A1:$'Mar'.A1])+SUM([$'Jan 2024'.B2:$'Dec 2024'.C9])",
         "=SUM(Jan:Mar!A1)+SUM('Jan 2024:Dec 2024'!B2:C9)"},
        {"of:=SUM([.A1]:INDEX([.A:.A];COUNTA([.A:.A])))", "=SUM(A1:INDEX(A:A,COUNTA(A:A)))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.odf);
        EXPECT_EQ(odf_to_a1(c.odf), std::optional<std::string>(c.a1));
        EXPECT_EQ(a1_to_odf(c.a1), std::optional<std::string>(c.odf));
    }
}

TEST(OdfFormula, ReadingOnly) {
    struct Case {
        const char* odf;
        const char* a1;
    } cases[] = {
        // Sheet names written bare, prefixes of unknown-to-the-writer names, lower case.
        {"of:=Sheet2.A1", ""},
        {"of:=[Sheet2.A1]+[$Sheet2.B1:$Sheet2.B3]", "=Sheet2!A1+Sheet2!B1:B3"},
        {"of:=_xlfn.xlookup(1;[.A1:.A3];[.B1:.B3])", "=XLOOKUP(1,A1:A3,B1:B3)"},
        {"of:=com.microsoft.concat(\"a\";\"b\")", "=CONCAT(\"a\",\"b\")"},
        {"of: =sum([.a1])", "=SUM(a1)"},
        // Forms the other spreadsheet writes: a relative second sheet, bare unions.
        {"of:=SUM([$Sheet1.A1:Sheet2.B2])", "=SUM(Sheet1:Sheet2!A1:B2)"},
        {"of:=SUM([$Sheet2.A1:.A3]![$Sheet2.A2:.B2])", "=SUM(Sheet2!A1:A3 Sheet2!A2:B2)"},
        {"of:=[.A1]~[.B1]", "=(A1,B1)"},
        {"of:=SUM([.A1]~[.B1:.B2];[.C1])", "=SUM((A1,B1:B2),C1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.odf);
        auto got = odf_to_a1(c.odf);
        if (*c.a1) {
            EXPECT_EQ(got, std::optional<std::string>(c.a1));
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

// What one side cannot express translates to nothing.
TEST(OdfFormula, Untranslatable) {
    const char* odf[] = {
        "=SUM([.A1])",                           // no namespace
        "oooc:=SUM([.A1])",                      // an older syntax
        "of:=SUM(Price)",                        // a named expression
        "of:=([.A1]~[.B1]+1)",                   // a union beside a value, where "," binds differently
        "of:=SUM([.A1]~[.B1]*2)",
        "of:=[.A:.1]",                           // a column and a row
        "of:=[.A]",
        "of:=SUM([.A1:$S2.A1])",                 // a span from the formula's own sheet
        "of:=['file:///x.ods'#$Sheet1.A1]",      // another file
        "of:=ORG.OPENOFFICE.WEEKS(1;2;0)",       // no such function here
        "of:=NOSUCH(1)",
        "of:=[.A1",                              // malformed
        "of:=SUM([.A1]",
        "of:=\"open",
        "of:=#BAD!",
        "of:=[.#REF!]",
    };
    for (const char* t : odf) EXPECT_EQ(odf_to_a1(t), std::nullopt) << t;
    // "@" before a call: the reference it gives could be taken whole there.
    const char* a1[] = {"=Price*2", "=LET(x,1,x)", "=SUM(", "=1+", "=SUM(@INDEX(A1:A3,0,1))", "=@(A1:A3)"};
    for (const char* t : a1) EXPECT_EQ(a1_to_odf(t), std::nullopt) << t;
    EXPECT_EQ(a1_to_odf("SUM(A1)"), std::optional<std::string>("of:=SUM([.A1])"));
    EXPECT_EQ(a1_to_odf("=Café!A1"), std::optional<std::string>("of:=[$'Café'.A1]"));
    // Plain formulas take a reference's cell as "@" asks.
    EXPECT_EQ(a1_to_odf("=@A1:A3*2+@S!B1:B2+@{1,2}"),
              std::optional<std::string>("of:=[.A1:.A3]*2+[$'S'.B1:.B2]+{1;2}"));
}
