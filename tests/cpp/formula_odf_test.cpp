// OpenDocument formulas and the model's A1 text, both ways.
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "formula/eval/dispatch.h"
#include "formula/odf_formula.h"
#include "types/address.h"

using formula::a1_to_odf;
using formula::odf_to_a1;

// Pairs that translate both ways and give each other back.
TEST(OdfFormula, BothWays) {
    struct Case {
        const char* odf;
        const char* a1;
    } cases[] = {
        {"of:=SUM([.A1:.B2])", "=SUM(A1:B2)"},
        // Other sheets, relative as the model holds them; quoted only when
        // their names need it.
        {"of:=['Mid Sheet'.A1]*2+[Summary.B15]+[Übersicht.A1]+[1abc.A1]", "='Mid Sheet'!A1*2+Summary!B15+Übersicht!A1+'1abc'!A1"},
        {"of:=['it''s'.$A$1:.B$2]", "='it''s'!$A$1:B$2"},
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
        {"of:=SUM([.1:.2])+SUM(['My Sheet'.$2:.$2])", "=SUM(1:2)+SUM('My Sheet'!$2:$2)"},
        {"of:=SUM(([.A1:.A3]~[.C1:.C3]))+AREAS(([.A1]~[.B2]~[.C3]))", "=SUM((A1:A3,C1:C3))+AREAS((A1,B2,C3))"},
        {"of:=SUM([.A1:.C3]![.B2:.D4])+[.B:.B]![.3:.3]", "=SUM(A1:C3 B2:D4)+B:B 3:3"},
        {"of:=SUM ([.A1:.B2]![.B2])+([.A1:.B2])!([.B1:.C2])", "=SUM (A1:B2 B2)+(A1:B2) (B1:C2)"},
        {"of:=SUM([Jan.A1:Mar.A1])+SUM(['Jan 2024'.B2:'Dec 2024'.C9])",
         "=SUM(Jan:Mar!A1)+SUM('Jan 2024:Dec 2024'!B2:C9)"},
        // Defined names keep their spelling; a blank between two is their intersection.
        {"of:=SUM(Amounts)*Rate+YearTotal", "=SUM(Amounts)*Rate+YearTotal"},
        {"of:=Rate_2+my.name+_x", "=Rate_2+my.name+_x"},
        {"of:=SUM(Rows!Cols)", "=SUM(Rows Cols)"},
        {"of:=LET(x;1;x*2)", "=LET(x,1,x*2)"},
        // A LAMBDA called with its arguments, and LET binding one.
        {"of:=LAMBDA(x;y;x*y)([.B1];[.B2])", "=LAMBDA(x,y,x*y)(B1,B2)"},
        {"of:=LAMBDA(x;y;x-y) ([.B2];2)+LET(f;LAMBDA(a;b;a+b);f(1;[.B1]))",
         "=LAMBDA(x,y,x-y) (B2,2)+LET(f,LAMBDA(a,b,a+b),f(1,B1))"},
        // Line breaks and tabs between tokens stay where they were.
        {"of:=[.B1]\n+[.B2]", "=B1\n+B2"},
        {"of:=IF([.B1]>0;\r\n\tSUM([.B1:.B3]);\n0)", "=IF(B1>0,\r\n\tSUM(B1:B3),\n0)"},
        {"of:=SUM\n([.A1]![.A1:.B2])", "=SUM\n(A1 A1:B2)"},
        {"of:=SUM([.A1]:INDEX([.A:.A];COUNTA([.A:.A])))", "=SUM(A1:INDEX(A:A,COUNTA(A:A)))"},
        // The file's own CEILING and FLOOR are not the model's, which it calls by their vendor's names.
        {"of:=CEILING([.A1];-2;1)+COM.MICROSOFT.CEILING(1;2)-FLOOR(-2.5)",
         "=ODF.CEILING(A1,-2,1)+CEILING(1,2)-ODF.FLOOR(-2.5)"},
        // Functions the model does not know stand as written.
        {"of:=ORG.OPENOFFICE.WEEKS(1;2;0)", "=ORG.OPENOFFICE.WEEKS(1,2,0)"},
        {"of:=myUdf(2)+NOSUCH([.A1];COM.MICROSOFT.NOSUCH(1))", "=myUdf(2)+NOSUCH(A1,COM.MICROSOFT.NOSUCH(1))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.odf);
        EXPECT_EQ(odf_to_a1(c.odf), std::optional<std::string>(c.a1));
        EXPECT_EQ(a1_to_odf(c.a1), std::optional<std::string>(c.odf));
    }
}

// Every function name goes to the file and back as itself: the two
// translations of names are each other's inverse.
TEST(OdfFormula, EveryFunctionNameBothWays) {
    // Two functions the file lets stop after two arguments come back with
    // the file's values of the rest.
    const std::map<std::string, std::string> completed = {{"=POISSON(1,A1)", "=POISSON(1,A1,TRUE)"},
                                                          {"=LOGNORMDIST(1,A1)", "=LOGNORMDIST(1,A1,1)"}};
    size_t names = 0;
    for (const formula::eval::FunctionEntry& f : formula::eval::function_table()) {
        const std::string a1 = "=" + std::string(f.name) + "(1,A1)";
        SCOPED_TRACE(a1);
        const auto odf = a1_to_odf(a1);
        ASSERT_TRUE(odf);
        const auto back = completed.find(a1);
        EXPECT_EQ(odf_to_a1(*odf), std::optional<std::string>(back == completed.end() ? a1 : back->second));
        ++names;
    }
    EXPECT_EQ(names, 536u);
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
        // Absolute sheets, as the other spreadsheet writes them.
        {"of:=[$'Mid Sheet'.A1]*2+[$Summary.B15]", "='Mid Sheet'!A1*2+Summary!B15"},
        // Forms the other spreadsheet writes: a relative second sheet, bare unions.
        {"of:=SUM([$Sheet1.A1:Sheet2.B2])", "=SUM(Sheet1:Sheet2!A1:B2)"},
        {"of:=SUM([$Sheet2.A1:.A3]![$Sheet2.A2:.B2])", "=SUM(Sheet2!A1:A3 Sheet2!A2:B2)"},
        {"of:=[.A1]~[.B1]", "=(A1,B1)"},
        {"of:=SUM([.A1]~[.B1:.B2];[.C1])", "=SUM((A1,B1:B2),C1)"},
        // Arguments the file's functions may leave out, given the file's values
        // where the model's function of the name requires them; nested calls,
        // calls given them all and empty calls keep their own.
        {"of:=ROUND(2.5)+ROUNDUP(ROUNDDOWN([.A1]);1)+IF([.A1]>1)", "=ROUND(2.5,0)+ROUNDUP(ROUNDDOWN(A1,0),1)+IF(A1>1,TRUE)"},
        {"of:=NORMDIST(1;0;1)+POISSON(2;3)+GAMMADIST(1;2;3;FALSE())+FDIST(1;2;3)",
         "=NORMDIST(1,0,1,TRUE)+POISSON(2,3,TRUE)+GAMMADIST(1,2,3,FALSE())+F.DIST(1,2,3,TRUE)"},
        {"of:=LOGNORMDIST(1)+LOGNORMDIST(1;2)+LOGNORMDIST(1;2;3)+ROUND()+SUM(ROUND(1;2))",
         "=LOGNORMDIST(1,0,1)+LOGNORMDIST(1,2,1)+LOGNORMDIST(1,2,3)+ROUND()+SUM(ROUND(1,2))"},
        {"oooc:=ROUND([.A1])", "=ROUND(A1,0)"},
        {"of:=LOGNORMDIST(2;0;1;1)*HYPGEOMDIST(1;4;8;20;Flag)+HYPGEOMDIST(1;4;8;20)",
         "=LOGNORM.DIST(2,0,1,1)*HYPGEOM.DIST(1,4,8,20,Flag)+HYPGEOMDIST(1,4,8,20)"},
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
        "of:=XFD1+[.A1]",                        // a bare word the model reads as a cell
        "of:=MAX(jan:[$Mar.A:.A])",              // a name the model would read as a sheet of a span
        "of:=([.A1]~[.B1]+1)",                   // a union beside a value, where "," binds differently
        "of:=SUM([.A1]~[.B1]*2)",
        "of:=[.A:.1]",                           // a column and a row
        "of:=[.A]",
        "of:=SUM([.A1:$S2.A1])",                 // a span from the formula's own sheet
        "of:=['file:///x.ods'#$Sheet1.A1]",      // another file
        "of:=[.A1",                              // malformed
        "of:=SUM([.A1]",
        "of:=\"open",
        "of:=#BAD!",
        "of:=['file:///x.ods'#$Sheet1.#REF!]",  // another file's deleted reference
    };
    for (const char* t : odf) EXPECT_EQ(odf_to_a1(t), std::nullopt) << t;
    // "@" before a call: the reference it gives could be taken whole there.
    // Nor has the range a formula spills into (A1#) a form in the file.
    const char* a1[] = {"=SUM(", "=1+", "=SUM(@INDEX(A1:A3,0,1))", "=@(A1:A3)", "=Rate 2", "=SUM(B1#)"};
    for (const char* t : a1) EXPECT_EQ(a1_to_odf(t), std::nullopt) << t;
    EXPECT_EQ(a1_to_odf("SUM(A1)"), std::optional<std::string>("of:=SUM([.A1])"));
    // Plain formulas take a reference's cell as "@" asks.
    EXPECT_EQ(a1_to_odf("=@A1:A3*2+@S!B1:B2+@{1,2}"),
              std::optional<std::string>("of:=[.A1:.A3]*2+[S.B1:.B2]+{1;2}"));
    // A deleted reference keeps no sheet: Data!#REF! reads as #REF!, and so
    // does one of a span of sheets, which would read as a name otherwise.
    EXPECT_EQ(a1_to_odf("=Data!#REF!+'My Data'!#ref!*2+\"S!#REF!\""),
              std::optional<std::string>("of:=#REF!+#REF!*2+\"S!#REF!\""));
    EXPECT_EQ(a1_to_odf("=SUM(Two:Three!#REF!,'Jan 2024:Mar'!#REF!)+Two"),
              std::optional<std::string>("of:=SUM(#REF!;#REF!)+Two"));
    // A name of one sheet is the sheet and the name joined by ".", the
    // sheet quoted so the two cannot read as one dotted name.
    EXPECT_EQ(a1_to_odf("=Data!Price*2+'It''s'!Rate"), std::optional<std::string>("of:='Data'.Price*2+'It''s'.Rate"));
    EXPECT_EQ(odf_to_a1("of:='Data'.Price*2+'It''s'.Rate"), std::optional<std::string>("=Data!Price*2+'It''s'!Rate"));
    for (const char* t : {"of:='Data'.A1", "of:='Data'.", "of:='Data'"}) EXPECT_EQ(odf_to_a1(t), std::nullopt) << t;
    // The office suite writes a deleted reference in brackets, with or
    // without what is left of it.
    for (const char* t : {"of:=SUM([#REF!])", "of:=SUM([.#REF!])", "of:=SUM([$Data.A1:.#REF!])"})
        EXPECT_EQ(odf_to_a1(t), std::optional<std::string>("=SUM(#REF!)")) << t;
    // The definitions of names mark their sheets absolute.
    EXPECT_EQ(a1_to_odf("=SUM('My Data'!A1:B2,Data!C3,D4)", true),
              std::optional<std::string>("of:=SUM([$'My Data'.A1:.B2];[$Data.C3];[.D4])"));
}

// The older syntax ("oooc:=") is read where each function it calls has a
// name the model reads as that function; its references are the current
// syntax's.
TEST(OdfFormula, OlderSyntax) {
    const std::pair<const char*, const char*> cases[] = {
        {"oooc:=[.E7]-[.C7]", "=E7-C7"},
        {"oooc:=SUM([.A1:.A5];[$'My Data'.B1])*[Data.$C$2]", "=SUM(A1:A5,'My Data'!B1)*Data!$C$2"},
        {"oooc:=IF([.A1]>1;\"x\";{1;2|3;4})", "=IF(A1>1,\"x\",{1,2;3,4})"},
        // Its FDIST is the legacy one, its DURATION the periods to reach a
        // value; the analysis functions go by their add-in's names.
        {"oooc:=FDIST(1;2;3)+F.DIST(1;2;3;1)", "=FDIST(1,2,3)+F.DIST(1,2,3,1)"},
        {"oooc:=DURATION(0.1;100;200)", "=PDURATION(0.1,100,200)"},
        {"oooc:=com.sun.star.sheet.addin.Analysis.getEomonth([.A1];1)", "=EOMONTH(A1,1)"},
        {"oooc:=COM.SUN.STAR.SHEET.ADDIN.ANALYSIS.GETDURATION(1;2;3;4;1)", "=DURATION(1,2,3,4,1)"},
        // Names it does not know, or knows as another function, and what
        // the current syntax cannot express either.
        {"oooc:=EOMONTH([.A1];1)", ""},
        {"oooc:=CONVERT(1;\"EUR\";\"DEM\")", ""},
        {"oooc:=EASTERSUNDAY(2020)+[.A1]", ""},
        {"oooc:=com.sun.star.sheet.addin.DateFunctions.getDaysInMonth([.A1])", ""},
        {"oooc:=['file:///x.ods'#$Sheet1.A1]", ""},
        {"oooc:SUM([.A1])", ""},
    };
    for (const auto& [odf, a1] : cases) {
        SCOPED_TRACE(odf);
        if (*a1) {
            EXPECT_EQ(odf_to_a1(odf), std::optional<std::string>(a1));
        } else {
            EXPECT_EQ(odf_to_a1(odf), std::nullopt);
        }
    }
}

// What a kept text reaches, as "Sheet!A1:B2" per place (a span "Jan:Mar!",
// the text's own sheet "!", a name of one sheet "Data!-"), or "unknown".
std::vector<std::string> reached(const formula::OdfReach& r) {
    if (r.unknown) return {"unknown"};
    std::vector<std::string> out;
    for (const formula::OdfTarget& t : r.targets) {
        std::string text = t.sheet.value_or("") + (t.last ? ":" + *t.last : "") + "!";
        if (!t.cells) {
            text += "-";
        } else {
            text += verdamo_types::cell_a1(t.cells->first_row, t.cells->first_col);
            if (t.cells->last_row != t.cells->first_row || t.cells->last_col != t.cells->first_col)
                text += ":" + verdamo_types::cell_a1(t.cells->last_row, t.cells->last_col);
        }
        out.push_back(std::move(text));
    }
    return out;
}

constexpr const char* WHOLE = "A1:XFD1048576";

// What a formula kept as the file's text reaches, for the edits that
// cannot rewrite it: the cells its references name, where they stand.
TEST(OdfFormula, Reach) {
    using List = std::vector<std::string>;
    const std::pair<const char*, List> cases[] = {
        // Another file's cells, and error tokens, are nothing of this workbook.
        {"of:=['file:///other/x.ods'#$Sheet1.A1]", {}},
        {"of:=SUM(['file:///x.ods'#$'My Sheet'.A1:.B2])+Rate", {}},
        {"of:=SUM(['file:///o/x.ods'#$Sheet1.A1:.A3]<[.M3])", {"!M3"}},
        {"of:=[#REF!]+[$Gone.#REF!]+[.A1:.#REF!]", {}},
        {"oooc:=[.E7]-[.C7]{2}", {"!E7", "!C7"}},
        {"of:=SUM([.A:.A])+[.$2:.3]", {"!A1:A1048576", "!A2:XFD3"}},
        // Labels are looked up among the cells of the formula's own sheet.
        {"of:='col1'!!'row1'", {std::string("!") + WHOLE, std::string("!") + WHOLE}},
        {"of:=[$Data.A1]+['It''s'.B2:.C3]&\"[Other.A1]\"", {"Data!A1", "It's!B2:C3"}},
        {"of:=SUM([$Jan.A1:$Mar.B2])", {"Jan:Mar!A1:B2"}},
        {"of:=SUM([$Data.B9:$DATA.A2])", {"Data!A2:B9"}},
        {"of:='Data'.Rate*2+Total", {"Data!-"}},
        {"of:=COM.MICROSOFT.NOSUCH(1)", {}},
        {"of:=Sheet2.A1", {"unknown"}},
        {"of:=[.A1", {"unknown"}},
        {"msoxl:=A1*2", {"unknown"}},
    };
    for (const auto& [odf, want] : cases) EXPECT_EQ(reached(formula::odf_reach(odf)), want) << odf;
}

// The same for a defined name's definition: a named range's address list or
// a named expression, its parts without a sheet counting from the base cell
// and its relative parts from the cell using it (any line).
TEST(OdfFormula, NameReach) {
    using List = std::vector<std::string>;
    const std::string whole = WHOLE;
    const std::tuple<const char*, bool, List> cases[] = {
        {"$Data.$A$1:.$B$5", true, {"Data!A1:B5"}},
        {"$Data.$A$1:.$A$2 $'My Data'.$C$3", true, {"Data!A1:A2", "My Data!C3"}},
        {"$Data.$A$1;$Other.$B$2", true, {"Data!A1", "Other!B2"}},
        {".$A$1:.$B$2", true, {"!A1:B2"}},
        {"$Data.A$1:.$B5", true, {"Data!" + whole}},
        {"$Jan.$A$1:$Mar.$B$2", true, {"Jan:Mar!A1:B2"}},
        {"data!$a$1", true, {"data!A1"}},
        // A print range the office suite kept after its cells went.
        {"$tab.$#rif!$A$1:.$#rif!$B$2", true, {}},
        {"Data A1", true, {"unknown"}},
        {"['file:///other.ods'#$Sheet1.A1]", false, {}},
        {"of:=['file:///x.ods'#$Sheet1.A1]*[.B1]", false, {"!" + whole}},
        {" of: =[$Other.$A1]", false, {"Other!A1:A1048576"}},
        {"SUM(sheet1!$a$1;#REF!)", false, {"sheet1!A1"}},
        {"'op plan'!#ref!+Rate", false, {}},
        {"'col1'", false, {"!" + whole}},
        {"Sheet2.A1*2", false, {"unknown"}},
    };
    for (const auto& [definition, range, want] : cases)
        EXPECT_EQ(reached(formula::odf_name_reach(definition, range)), want) << definition;
    // The base cell's sheet, and the base put on another sheet.
    using Text = std::optional<std::string>;
    EXPECT_EQ(formula::odf_base_sheet("$'My Data'.$B$2"), Text("My Data"));
    EXPECT_EQ(formula::odf_base_on_sheet("$Data.$B$2", "It's"), Text("$'It''s'.$B$2"));
    for (const char* none : {"", ".$A$1", "$Data.$A:.$A", "garbage"}) {
        EXPECT_EQ(formula::odf_base_sheet(none), std::nullopt) << none;
        EXPECT_EQ(formula::odf_base_on_sheet(none, "Data"), std::nullopt) << none;
    }
}

TEST(OdfFormula, SheetMarks) {
    using formula::OdfSheetMarks;
    const std::pair<const char*, OdfSheetMarks> cases[] = {
        {"of:=[.A1]+[.B1:.C2]", OdfSheetMarks::NoSheets},
        {"of:=\"[S.A1]\"&[.A1]", OdfSheetMarks::NoSheets},
        {"of:=[$Summary.B1]*2+[$'My Data'.A1:.B2]", OdfSheetMarks::AllAbsolute},
        {"of:=SUM([$Jan.A1:$Mar.B2])", OdfSheetMarks::AllAbsolute},
        {"of:=[Summary.B1]", OdfSheetMarks::Other},
        {"of:=[$Summary.B1]+[Summary.B1]", OdfSheetMarks::Other},
        {"of:=SUM([$Jan.A2:Feb.B6])", OdfSheetMarks::Other},
        {"of:=[.A1", OdfSheetMarks::Other},
    };
    for (const auto& [odf, marks] : cases) EXPECT_EQ(formula::odf_sheet_marks(odf), marks) << odf;
}

// Named ranges and named expressions: addresses, expressions and base cells.
TEST(OdfFormula, DefinedNames) {
    using formula::a1_to_odf_expression;
    using formula::a1_to_odf_range_address;
    using formula::odf_base_cell;
    using formula::odf_expression_to_a1;
    using formula::odf_range_address_to_a1;
    using Text = std::optional<std::string>;
    // Addresses both ways.
    const std::pair<const char*, const char*> ranges[] = {
        {"$Data.$B$1:.$B$5", "Data!$B$1:$B$5"},
        {"$'My Data'.$A$2", "'My Data'!$A$2"},
        {"$Data.A1:.B$2", "Data!A1:B$2"},
        {"$Data.$A$1:.$A$1048576", "Data!$A$1:$A$1048576"},
    };
    for (const auto& [odf, a1] : ranges) {
        SCOPED_TRACE(odf);
        EXPECT_EQ(odf_range_address_to_a1(odf), Text(a1));
        EXPECT_EQ(a1_to_odf_range_address(a1), Text(odf));
    }
    EXPECT_EQ(odf_range_address_to_a1("$Data.$A$1 $Data.$C$1"), std::nullopt);  // a list of ranges
    EXPECT_EQ(odf_range_address_to_a1("Data"), std::nullopt);
    // Only a single reference on one named sheet is a range.
    for (const char* a1 : {"$A$1:$B$2", "SUM(Data!A1:A3)", "Jan:Mar!A1", "Data!A1+1", "Data!A1,Data!B1"})
        EXPECT_EQ(a1_to_odf_range_address(a1), std::nullopt) << a1;
    // Expressions: written without the namespace and "=", read with or without them.
    EXPECT_EQ(a1_to_odf_expression("SUM(Data!$A$1:$A$5)*Rate"), Text("SUM([$Data.$A$1:.$A$5])*Rate"));
    for (const char* odf : {"SUM([$Data.$A$1:.$A$5])*Rate", "of:=SUM([$Data.$A$1:.$A$5])*Rate",
                            "=SUM([$Data.$A$1:.$A$5])*Rate"})
        EXPECT_EQ(odf_expression_to_a1(odf), Text("SUM(Data!$A$1:$A$5)*Rate")) << odf;
    EXPECT_EQ(odf_expression_to_a1("NOSUCH(1)"), Text("NOSUCH(1)"));
    EXPECT_EQ(odf_expression_to_a1("['file:///x.ods'#$Sheet1.A1]"), std::nullopt);
    // Names of several areas, deleted parts among them: as we write them (a
    // union), and as the office suite does (a list joined by ";", an area it
    // could not read kept as the A1 text it read, in lower case).
    EXPECT_EQ(a1_to_odf_expression("sheet1!$A$1:$A$2,sheet1!#REF!"), Text("([$sheet1.$A$1:.$A$2]~#REF!)"));
    const std::pair<const char*, const char*> lists[] = {
        {"([$sheet1.$A$1:.$A$2]~#REF!)", "(sheet1!$A$1:$A$2,#REF!)"},
        {"([$Data.$A$1:.$A$2]~[$Data.$C$3:.$C$4])", "(Data!$A$1:$A$2,Data!$C$3:$C$4)"},
        {"[$Data.$A$1:.$A$2];[$Data.$C$3:.$C$4]", "(Data!$A$1:$A$2,Data!$C$3:$C$4)"},
        {"[$Data.$A$1:.$A$2];data!#ref!", "(Data!$A$1:$A$2,#REF!)"},
        {"sheet1!$a$1:$a$2;sheet1!#ref!", "(sheet1!$A$1:$A$2,#REF!)"},
        {"sheet1!a1:a2 ; sheet1!#ref!", "(sheet1!A1:A2,#REF!)"},
        {"[$'OP PLAN'.$9:.$10];'op plan'!#ref!", "('OP PLAN'!$9:$10,#REF!)"},
        {"data!#ref!", "#REF!"},
        {"sheet1!$a$1:$a$2", "sheet1!$A$1:$A$2"},
    };
    for (const auto& [odf, a1] : lists) EXPECT_EQ(odf_expression_to_a1(odf), Text(a1)) << odf;
    for (const char* odf : {"SUM(sheet1!$a$1;#REF!)", "[$Data.A1]+1;[$Data.B1]", "rate;[$Data.B1]", "[$Data.A1];'open",
                            "['file:///x.ods'#$Sheet1.A1];[$Data.A1]", "[$Data.A1];", "data!a1+1;[$Data.B1]"})
        EXPECT_EQ(odf_expression_to_a1(odf), std::nullopt) << odf;
    // Base cells.
    EXPECT_EQ(odf_base_cell("$Data.$B$3"), (std::optional<std::pair<uint32_t, uint32_t>>({3, 2})));
    EXPECT_EQ(odf_base_cell("$'My Data'.A1"), (std::optional<std::pair<uint32_t, uint32_t>>({1, 1})));
    EXPECT_EQ(odf_base_cell("$Data.$B$1:.$B$3"), std::nullopt);
}
