/*
 * Formula texts are run through the parser and compared with expected results, mostly by dumping
 * the tree to a compact string so that one table row holds one case. Texts that must not read are
 * matched on their exact error message. The variants that also collect references, names and
 * tables are checked for source positions, which start at 0 after any leading "=", count code
 * points and exclude the end. Later tests pin the size and depth limits, handle trees far deeper
 * than those limits, feed in random text, and hold the lone-cell shortcut to the full parser's
 * reading.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "formula/ast.h"
#include "formula/parser.h"
#include "types/number.h"
#include "formula_tree_dump.h"

using namespace formula::ast;
using formula::parser::parse;
using formula::parser::parse_with_refs;
using formula::parser::RefOccurrence;

namespace {

// Folds both outcomes into one string, so a single table can mix trees and failures: a formula
// that does not read gives "ERR " followed by its message. An unexpected failure then shows its
// reason in the test output instead of dereferencing an empty result.
std::string parse_dump(const std::string& text) {
    auto r = parse(text);
    return r ? dump(*r) : "ERR " + r.error();
}

}  // namespace

TEST(FormulaParser, Trees) {
    struct Case {
        const char* text;
        // The dump writes a cell as column/row in numbers, with "$" before an absolute part, so
        // "$A$1:b$2" is "$1/$1:2/$2". "N" marks a number and "_" an argument left empty. Whole
        // columns start with "C" and have row 0, whole rows start with "R" and have column 0.
        // Every binary operation gets its own parentheses, which is what makes precedence and
        // grouping visible.
        const char* tree;
    };
    // What follows a word decides how it reads: "log10" alone is the cell in column 12*676 + 15*26
    // + 7 = 8509, row 10, but with "(" after it, it is a call. XFD is 24*676 + 6*26 + 4 = 16384,
    // the last column, so "XFE1" alone is a name, while as a corner of "XFE1:XFE3" it is column
    // 16385. Operators of equal rank group to the left, "^" included: "2^3^2" is (2^3)^2.
    const Case cases[] = {
        {"=1+2", "(N1+N2)"},
        {"1+2", "(N1+N2)"},
        {"=1+2*3&4=5", "(((N1+(N2*N3))&N4)=N5)"},
        {"=1<2<3", "((N1<N2)<N3)"},
        {"=1<=2<>3>=4>5", "((((N1<=N2)<>N3)>=N4)>N5)"},
        {"=-2*3", "(-N2*N3)"},
        {"=+2", "N2"},
        {"=- 2", "-N2"},
        {"=0.5+2.+007", "((N0.5+N2)+N7)"},
        {"=\"a\"\"b\"&\"\"", "(\"a\"b\"&\"\")"},
        {"=sum (a1 : b2)", "SUM(1/1:2/2)"},
        {"=$A$1:b$2", "$1/$1:2/$2"},
        {"=true", "TRUE"},
        {"=False", "FALSE"},
        {"=TRUE()", "TRUE()"},
        {"=x", "X"},
        {"=F()", "F()"},
        {"=LOG10(100)", "LOG10(N100)"},
        {"=log10", "8509/10"},
        {"=dec2bin (5)", "DEC2BIN(N5)"},
        {"=A1(2)", "A1(N2)"},
        {"=XFD1048576", "16384/1048576"},
        // Past the grid's last column or row: a name, never a reference.
        {"=year2", "YEAR2"},
        {"=ABCD1+XFE1", "(ABCD1+XFE1)"},
        {"=total2024*A1048577", "(TOTAL2024*A1048577)"},
        {"=A99999999999", "A99999999999"},
        {"=EOMONTH(year2, 1)", "EOMONTH(YEAR2,N1)"},
        {"=LET(total2024,5,total2024+1)", "LET(TOTAL2024,N5,(TOTAL2024+N1))"},
        {"=year2_total+1", "(YEAR2_TOTAL+N1)"},
        // As a range corner, or written with "$", it stays a reference.
        {"=SUM(XFE1:XFE3)", "SUM(16385/1:16385/3)"},
        {"=$A$2000000", "$1/$2000000"},
        {"=B5:A1", "2/5:1/1"},
        {"=norm.s.dist(1,TRUE)", "NORM.S.DIST(N1,TRUE)"},
        {"=F.DIST.2T(1)", "F.DIST.2T(N1)"},
        {"=F(,)", "F(_,_)"},
        {"=F(1,)", "F(N1,_)"},
        {"=F(,1)", "F(_,N1)"},
        {"=F(1,,2)", "F(N1,_,N2)"},
        {"='My Sheet'!A1", "My Sheet!1/1"},
        {"='It''s'!B2", "It's!2/2"},
        {"=Données!B2:C3", "Données!2/2:3/3"},
        {"=_s!A1", "_s!1/1"},
        {"=Sheet1!$a$1", "Sheet1!$1/$1"},
        {"=LAMBDA(x,x+1)(2)", "[LAMBDA(X,(X+N1))](N2)"},
        {"=LAMBDA(x,x) ()", "[LAMBDA(X,X)]()"},
        {"=#REF!+1", "(#REF!+N1)"},
        {"=Data!#REF!", "#REF!"},
        {"='My Data'!#ref!", "#REF!"},
        {"=SUM(#REF!)", "SUM(#REF!)"},
        // Powers bind tighter than "*" and looser than signs and "%".
        {"=2^3", "(N2^N3)"},
        {"=-2^2", "(-N2^N2)"},
        {"=2^3^2", "((N2^N3)^N2)"},
        {"=2*3^2", "(N2*(N3^N2))"},
        {"=2^-1", "(N2^-N1)"},
        {"=2^50%", "(N2^(N50/N100))"},
        {"=A2%", "(1/2/N100)"},
        {"=10%%", "((N10/N100)/N100)"},
        {"=50 %", "(N50/N100)"},
        {"=-50%", "(-N50/N100)"},
        {"=A1^2*B1%", "((1/1^N2)*(2/1/N100))"},
        // Any run of signs; each minus negates.
        {"=--A1", "--1/1"},
        {"=+-1", "-N1"},
        {"=-+-2", "--N2"},
        {"=- - 3", "--N3"},
        {"=1--2", "(N1--N2)"},
        // Number literals with exponents and a leading point.
        {"=1.5E+3", "N1500"},
        {"=1e-5", "N0.00001"},
        {"=2E3", "N2000"},
        {"=.5", "N0.5"},
        {"=1.E2", "N100"},
        // Error literals in any case.
        {"=#N/A", "#N/A"},
        {"=#div/0!+1", "(#DIV/0!+N1)"},
        {"=#NULL!&#VALUE!&#NAME?&#NUM!", "(((#NULL!&#VALUE!)&#NAME?)&#NUM!)"},
        {"=#spill!", "#SPILL!"},
        {"=#CALC!", "#CALC!"},
        {"=#GETTING_DATA", "#GETTING_DATA"},
        {"=IF(A1=\"\",#N/A,A1)", "IF((1/1=\"\"),#N/A,1/1)"},
        // Array constants: "," between columns, ";" between rows.
        {"={1,2,3}", "{[1, 2, 3]}"},
        {"={1;2;3}", "{[1, 2, 3]}"},
        {"={1,2;3,4}", "{[1, 2, 3, 4]}"},
        {"={-1.5,\"a\";TRUE,#N/A}", "{[-1.5, a, True, #N/A]}"},
        {"={ 1 , 2E1 }", "{[1, 20]}"},
        {"=SUM({1,2,3})", "SUM({[1, 2, 3]})"},
        {"={1,2}*A1", "({[1, 2]}*1/1)"},
        // Whole columns and rows, on this sheet or another.
        {"=A:A", "C1/0:1/0"},
        {"=$A:$C", "C$1/0:$3/0"},
        {"=SUM(b:b)", "SUM(C2/0:2/0)"},
        {"=Data!A:C", "Data!C1/0:3/0"},
        {"='My Sheet'!$A:$A", "My Sheet!C$1/0:$1/0"},
        {"=1:1", "R0/1:0/1"},
        {"=$2:$5", "R0/$2:0/$5"},
        {"=Data!3:4", "Data!R0/3:0/4"},
        {"=VLOOKUP(1,A:B,2,FALSE)", "VLOOKUP(N1,C1/0:2/0,N2,FALSE)"},
        // The range operator between references that are not both cells.
        {"=A1:INDEX(A:A,2)", "(1/1:INDEX(C1/0:1/0,N2))"},
        {"=A1:B2:C3", "(1/1:2/2:3/3)"},
        {"=OFFSET(A1,1,0):B9", "(OFFSET(1/1,N1,N0):2/9)"},
        // Unions inside parentheses, intersections as a space.
        {"=SUM((A1,A2))", "SUM((1/1,1/2))"},
        {"=AREAS((A1,B2,C3))", "AREAS(((1/1,2/2),3/3))"},
        {"=SUM(A1:C3 B2:D4)", "SUM((1/1:3/3 2/2:4/4))"},
        {"=B:B 3:3", "(C2/0:2/0 R0/3:0/3)"},
        {"=A1 -B1", "(1/1-2/1)"},
        {"=My Sheet!A1", "(MY Sheet!1/1)"},
        // Names with digits, "_" and ".", or starting with "_".
        {"=my_name+tax_2024", "(MY_NAME+TAX_2024)"},
        {"=A1_B", "A1_B"},
        {"=_x", "_X"},
        {"=SUM(_xlfn.ANCHORARRAY(C4))", "SUM(_XLFN.ANCHORARRAY(3/4))"},
        // Backslashes, letters beyond ASCII (kept as written), and a name
        // that starts like a cell.
        {"=HSI\\10_1\\1460___val*2", "(HSI\\10_1\\1460___VAL*N2)"},
        {"=\\x.y", "\\X.Y"},
        {"=Größe+é", "(GRößE+é)"},
        {"=A1é", "A1é"},
        {"=A1.5x", "A1.5X"},
        // A sheet's own name: a run no cell of the grid reads as.
        {"=Defines!NR_To_A1*2", "(Defines!NR_TO_A1*N2)"},
        {"='In (opt)'!Rate", "In (opt)!RATE"},
        {"=Data!total2024+Data!A", "(Data!TOTAL2024+Data!A)"},
        {"=Data!XFE1:XFE2", "Data!16385/1:16385/2"},
        {"=Data!B$1+Data!$B1", "(Data!2/$1+Data!$2/1)"},
        {"=Data!Twice(2)", "Data!TWICE(N2)"},
        // Line breaks (LF, CR, CR LF) are blanks.
        {"=SUM(\r\n1,2\r\n)", "SUM(N1,N2)"},
        {"=B1\r\n+B2", "(2/1+2/2)"},
        {"=1\n+\r2", "(N1+N2)"},
        {"=A1:B2\nB2:C3", "(1/1:2/2 2/2:3/3)"},
        // Sheet spans.
        {"=SUM(Jan:Dec!B2)", "SUM(Jan:Dec!2/2)"},
        {"=SUM('Jan 2024:Dec 2024'!B2:B9)", "SUM(Jan 2024:Dec 2024!2/2:2/9)"},
        // "@" is SINGLE of the reference or call after it, ranges included.
        {"=@A1:A3", "SINGLE(1/1:1/3)"},
        {"=@A1:A3*2", "(SINGLE(1/1:1/3)*N2)"},
        {"=-@ Sheet2!B1:B3+1", "(-SINGLE(Sheet2!2/1:2/3)+N1)"},
        {"=@INDEX(A1:B3,0,1)", "SINGLE(INDEX(1/1:2/3,N0,N1))"},
        {"=@nums", "SINGLE(NUMS)"},
        {"=SUM(@A1:A3,@{1,2})", "SUM(SINGLE(1/1:1/3),SINGLE({[1, 2]}))"},
    };
    // EXPECT lets the loop run on after a mismatch, so one run reports all the rows that differ,
    // each with its formula.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_dump(c.text), c.tree) << c.text;
    }
}

TEST(FormulaParser, Failures) {
    struct Case {
        // An owning string, because some texts are built at run time, such as the 300 signs in a
        // row.
        std::string text;
        std::string message;
    };
    // The messages are compared whole, so rewording one in the parser means changing it here too.
    // Positions leave out the "=": in "=SUM(A1;B1)" the ";" has six characters between it and the
    // "=", hence position 6. In "="é" 5" the 5 is at position 4 because "é" counts once, although
    // it takes two bytes in UTF-8. Signs count as nesting, so 300 of them pass the depth limit of
    // 256.
    const Case cases[] = {
        {"", "Unexpected end of formula"},
        {" ", "Unexpected end of formula"},
        {"=", "Unexpected end of formula"},
        {"=2^", "Unexpected end of formula"},
        {"=#N/", "Unexpected character: '#'"},
        {"={1,2", "Unterminated array constant (missing closing })"},
        {"={1,2;3}", "Array constant rows have different lengths"},
        {"={1,,2}", "Array constant elements are numbers, texts, TRUE, FALSE or error values"},
        {"={A1}", "Array constant elements are numbers, texts, TRUE, FALSE or error values"},
        {"={-\"a\"}", "Array constant elements are numbers, texts, TRUE, FALSE or error values"},
        {"=1E400", "number too large to fit in target type"},
        {"=A:", "Unexpected end of formula"},
        // A ';' between arguments is named, with the separator to use.
        {"=SUM(A1;B1)", "Expected ')' after arguments: found ';' at position 6; arguments are separated by ','"},
        {"=IF(A1 ; 1, 2)", "Expected ')' after arguments: found ';' at position 6; arguments are separated by ','"},
        {"=1 2", "Unexpected input at position 2: '2'"},
        {"=SUM(1", "Expected ')' after arguments"},
        {"=(1", "Expected ')'"},
        {"=\"abc", "Unterminated string literal"},
        {"='abc'", "Unexpected character: '''"},
        {"='abc", "Unterminated sheet name (missing closing ')"},
        {"=Sheet1! A1", "Expected column letters in range"},
        {"=Sheet1!$A", "Expected row number after 'A' in range"},
        {"=$A", "Expected row number after 'A'"},
        {"=$1", "Expected column letters after '$'"},
        {"=$A$99999999999", "number too large to fit in target type"},
        // Row 0 is off the grid in every form; a second "=" is no formula.
        {"=A0", "Row 0 is outside the grid"},
        {"=$B$0+1", "Row 0 is outside the grid"},
        {"=SUM(A0:A3)", "Row 0 is outside the grid"},
        {"=SUM(A1:C0)", "Row 0 is outside the grid"},
        {"==1", "Unexpected character: '='"},
        {"=1+\v2", "Unexpected character: '\v'"},
        {"=" + std::string(300, '-') + "1", "Formula nesting exceeds the maximum depth of 256"},
        {"=1.2.3", "Unexpected input at position 3: '.3'"},
        {"=LAMBDA(x,x)(1)(2)", "Unexpected input at position 14: '(2)'"},
        {"=€+1", "Unexpected character: '€'"},
        {"=A1 & €", "Unexpected character: '€'"},
        {"=\"é\" 5", "Unexpected input at position 4: '5'"},
        {"=" + std::string(400, '9'), "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        // ASSERT rather than EXPECT: the next line reads the error, which is there only when
        // parsing failed.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// Another workbook's cells and names as files write them: "[N]" is the
// file's N-th link, "[0]" this workbook; a workbook named by its file is
// what a user would type, and no link stands for it.
TEST(FormulaParser, OtherWorkbooks) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // Link 0 is this workbook, so its prefix vanishes from the tree: "[0]Sheet1!A1" dumps like
    // "Sheet1!A1", and "[0]!Local" keeps just the "!". A name may follow "[1]!" directly but a
    // cell may not, since a cell needs a sheet.
    const Case cases[] = {
        {"=[1]Sheet1!A1", "[1]Sheet1!1/1"},
        {"=VLOOKUP(B1,[3]Sheet1!A1:B5,2)", "VLOOKUP(2/1,[3]Sheet1!1/1:2/5,N2)"},
        {"=[1]!NR_Global_B2", "[1]!NR_GLOBAL_B2"},
        {"=[1]Sheet1!Rate*2", "([1]Sheet1!RATE*N2)"},
        {"='[1]My Sheet'!$A$1+'[1]It''s'!B2", "([1]My Sheet!$1/$1+[1]It's!2/2)"},
        {"=SUM([2]Data!A:A)", "SUM([2]Data!C1/0:1/0)"},
        {"=[0]!Local+[0]Sheet1!A1", "(!LOCAL+Sheet1!1/1)"},
        {"='[0]My Sheet'!A1", "My Sheet!1/1"},
        // A bracket with no sheet after it is a table's column.
        {"=[1]*2", "([D;1]*N2)"},
        {"=[1]Sheet1!#REF!", "#REF!"},
        {"=[Book2.xlsx]Sheet1!A1", "ERR A reference to another workbook by its file name cannot be entered: [Book2.xlsx]Sheet1"},
        {"='C:\\x\\[Book2.xlsx]Sheet1'!A1",
         "ERR A reference to another workbook by its file name cannot be entered: C:\\x\\[Book2.xlsx]Sheet1"},
        {"='[1]a[2]b'!A1", "ERR A reference to another workbook by its file name cannot be entered: [1]a[2]b"},
        {"=[1]!A1", "ERR Expected a defined name after '[1]!'"},
        {"=[99999999999]Sheet1!A1", "ERR number too large to fit in target type"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text), c.tree) << c.text;

    // Without the "=", the first qualifier covers 0 to 9, "A1" 10 to 12, the quoted qualifier 13
    // to 26, "B2:C3" 27 to 32, "[1]!Rate" 33 to 41 and "[0]!Local" 42 to 51.
    auto p = parse_with_refs("=[1]Sheet1!A1+'[2]My Sheet'!B2:C3+[1]!Rate+[0]!Local");
    ASSERT_TRUE(p) << p.error();
    // Cells and ranges land in refs, and the two defined names in a list of their own. The count
    // is asserted first because the lines below index into the list.
    ASSERT_EQ(p->refs.size(), 2u);
    const SheetQualifier& a = *p->refs[0].sheet;
    EXPECT_EQ(a.book, 1u);
    // The name keeps the "[1]" so that it differs from this workbook's Sheet1; book_sheet() gives
    // the part after the bracket.
    EXPECT_EQ(a.name, "[1]Sheet1");
    EXPECT_EQ(a.book_sheet(), "Sheet1");
    EXPECT_EQ(a.raw, "[1]Sheet1");
    EXPECT_EQ(a.start, 0u);
    EXPECT_EQ(a.end, 9u);
    // A reference's span starts after the "!", and the qualifier has its own start and end. A
    // name's span, checked further down, takes in its qualifier.
    EXPECT_EQ(p->refs[0].span, (formula::parser::Span{10, 12}));
    const SheetQualifier& b = *p->refs[1].sheet;
    EXPECT_EQ(b.book, 2u);
    // raw is the source text with its quotes, and it is the text that start and end enclose.
    EXPECT_EQ(b.raw, "'[2]My Sheet'");
    EXPECT_EQ(b.book_sheet(), "My Sheet");
    ASSERT_EQ(p->names.size(), 2u);
    EXPECT_EQ(p->names[0].sheet.book, 1u);
    // "[1]!" names a workbook but no sheet, so the sheet part is empty while the book number stays
    // 1.
    EXPECT_EQ(p->names[0].sheet.book_sheet(), "");
    EXPECT_EQ(p->names[1].sheet.book, 0u);
    EXPECT_EQ(p->names[1].sheet.name, "");
    EXPECT_EQ(p->names[1].span, (formula::parser::Span{42, 51}));
}

// Equality works on parsed trees, so letter case and blanks do not matter to a plain cell. A
// qualifier, however, takes its source position into the comparison.
TEST(FormulaParser, EqualityFollowsQualifierPositions) {
    EXPECT_EQ(*parse("=a1"), *parse("A1"));
    EXPECT_EQ(*parse("=a1"), *parse("= A1"));
    // The blank moves the qualifier from 0..1 to 1..2, which is enough to make the trees differ
    // even though both mean the same cell.
    EXPECT_FALSE(*parse("=S!A1") == *parse("= S!A1"));
    EXPECT_FALSE(*parse("=1+2") == *parse("=1-2"));
    // A trailing comma adds an empty second argument, so these calls have one and two arguments.
    EXPECT_FALSE(*parse("=F(1)") == *parse("=F(1,)"));
    // F() is always the function; F alone a name or a table.
    EXPECT_FALSE(*parse("=F()") == *parse("=F"));
    auto neg = parse("=-2");
    // The sign stays a node of its own above a positive 2, not a number of -2. The kind is
    // asserted before as<Neg>() relies on it.
    ASSERT_EQ(neg->kind(), FormulaExpr::Kind::Neg);
    EXPECT_EQ(neg->as<Neg>().operand->as<Number>().value, 2.0);
}

TEST(FormulaParser, ReferenceOccurrencesAndSpans) {
    // Places in this text, without the "=": the quoted sheet 0 to 10, "A1" 11 to 13, "Data" 14 to
    // 18, "$B$7" 19 to 23, "c9" 26 to 28, the quoted "é" 29 to 32 and "x1" 33 to 35.
    auto p = parse_with_refs("='My Sheet'!A1+Data!$B$7 : c9+\"é\"&x1");
    ASSERT_TRUE(p) << p.error();
    // The range counts as one occurrence, not as two cells, and the list follows the order of the
    // text.
    ASSERT_EQ(p->refs.size(), 3u);
    const RefOccurrence& a = p->refs[0];
    ASSERT_TRUE(a.sheet);
    EXPECT_EQ(a.sheet->raw, "'My Sheet'");
    EXPECT_EQ(a.sheet->name, "My Sheet");
    EXPECT_EQ(a.sheet->start, 0u);
    EXPECT_EQ(a.sheet->end, 10u);
    EXPECT_EQ(a.span, (formula::parser::Span{11, 13}));
    EXPECT_FALSE(a.is_range());

    const RefOccurrence& b = p->refs[1];
    EXPECT_TRUE(b.is_range());
    EXPECT_EQ(b.sheet->raw, "Data");
    EXPECT_EQ(b.sheet->start, 14u);
    EXPECT_EQ(b.sheet->end, 18u);
    EXPECT_EQ(b.start_span, (formula::parser::Span{19, 23}));
    EXPECT_EQ(b.end_span, (formula::parser::Span{26, 28}));
    // The whole span runs from the first corner to the end of the second, so it takes in the ":"
    // and the blanks around it. Each corner also has a span of its own, for replacing one without
    // the other.
    EXPECT_EQ(b.span, (formula::parser::Span{19, 28}));
    EXPECT_EQ(b.start_col, 2u);
    EXPECT_EQ(b.end_row, 9u);
    // The dollar flags are held per corner and per axis: "$B$7" sets both of its own and leaves
    // those of "c9" unset.
    EXPECT_TRUE(b.start_col_abs && b.start_row_abs && !b.end_col_abs);

    // Positions count code points: "é" is one.
    const RefOccurrence& c = p->refs[2];
    EXPECT_FALSE(c.sheet);
    // Counted in bytes this would be 34 to 36, as "é" takes two in UTF-8.
    EXPECT_EQ(c.span, (formula::parser::Span{33, 35}));

    auto q = parse_with_refs("='It''s'!B2");
    // raw keeps the doubled quote as written, while name holds the sheet's real name with a single
    // one.
    EXPECT_EQ(q->refs[0].sheet->raw, "'It''s'");
    EXPECT_EQ(q->refs[0].sheet->name, "It's");

    // #REF! is no reference.
    EXPECT_TRUE(parse_with_refs("=Data!#REF!+#REF!")->refs.empty());
}

// A defined name's text: references joined by "," at the top level are
// their union, written without the parentheses a cell's formula needs.
TEST(FormulaParser, NameTextsOfSeveralAreas) {
    struct Case {
        std::string text;
        std::string tree;  // "ERR message" when it does not read
    };
    // A union of more than two areas grows to the left, so "A1, B2 ,C3" is (A1,B2) joined with C3.
    // A comma needs an area on both sides: a trailing one runs into the end of the text, and a
    // leading one is an unexpected character.
    const Case cases[] = {
        {"Data!$A$1:$A$2,Data!$C$3:$C$4", "(Data!$1/$1:$1/$2,Data!$3/$3:$3/$4)"},
        {"=A1, B2 ,C3", "((1/1,2/2),3/3)"},
        {"'OP PLAN'!$9:$10,'OP PLAN'!#REF!", "(OP PLAN!R0/$9:0/$10,#REF!)"},
        // Commas inside a call or parentheses stay where they were.
        {"SUM(A1,B1),C3", "(SUM(1/1,2/1),3/3)"},
        {"(A1,B1)", "(1/1,2/1)"},
        {"Sheet1!$A$1", "Sheet1!$1/$1"},
        {"A1,", "ERR Unexpected end of formula"},
        {",A1", "ERR Unexpected character: ','"},
    };
    for (const auto& c : cases) {
        // parse_name() differs from parse() in taking a top-level "," as a union; the check after
        // this loop shows parse() refusing it.
        auto r = formula::parser::parse_name(c.text);
        EXPECT_EQ(r ? dump(*r) : "ERR " + r.error(), c.tree) << c.text;
    }
    // A cell's formula keeps needing them.
    EXPECT_EQ(parse_dump("=A1,B2"), "ERR Unexpected input at position 2: ',B2'");

    // Every area is a reference at its place; a deleted one keeps its sheet's
    // prefix, which renames and removals patch.
    auto p = formula::parser::parse_name_with_refs("Data!$A$1:$A$2,'Q 1'!C3,Data!#REF!");
    ASSERT_TRUE(p) << p.error();
    // Two and not three: the deleted area goes to its own list. This text has no "=", so position
    // 0 is its first character.
    ASSERT_EQ(p->refs.size(), 2u);
    EXPECT_EQ(p->refs[0].span, (formula::parser::Span{5, 14}));
    EXPECT_EQ(p->refs[1].sheet->name, "Q 1");
    EXPECT_EQ(p->refs[1].span, (formula::parser::Span{21, 23}));
    ASSERT_EQ(p->deleted.size(), 1u);
    EXPECT_EQ(p->deleted[0].sheet.name, "Data");
    // Starts at the "D" of "Data" and not after the "!" as the spans in refs do, because the
    // prefix belongs to the deleted reference's text.
    EXPECT_EQ(p->deleted[0].span, (formula::parser::Span{24, 34}));
}

TEST(FormulaParser, TableReferences) {
    struct Case {
        std::string text;
        std::string tree;
    };
    // The dump puts the table's parts before the ";" and its columns after it: H for headers, D
    // for data, T for totals, "@" for this row. With no part given the data is meant, so
    // "Table1[Amount]" is "D;Amount", and "#All" becomes HDT. A table's name keeps its case, as
    // "table1" shows, unlike defined names, which are dumped in capitals.
    const Case cases[] = {
        {"=Table1[Amount]", "Table1[D;Amount]"},
        {"=SUM(Sales[Amount])", "SUM(Sales[D;Amount])"},
        {"=Table1[]", "Table1[D;]"},
        {"=Table1[#All]", "Table1[HDT;]"},
        {"=table1[#data]", "table1[D;]"},
        {"=Table1[#Headers]", "Table1[H;]"},
        {"=Table1[#Totals]", "Table1[T;]"},
        {"=Table1[#This Row]", "Table1[@;]"},
        {"=Table1[[#Headers],[Amount]]", "Table1[H;Amount]"},
        {"=Table1[[#Totals],[Amount]]", "Table1[T;Amount]"},
        {"=Table1[[#This Row],[Amount]]", "Table1[@;Amount]"},
        {"=Table1[ [#Headers] , [#Data] , [Amount] ]", "Table1[HD;Amount]"},
        {"=Table1[[#Data],[#Totals],[Jan]:[Mar]]", "Table1[DT;Jan:Mar]"},
        {"=Table1[[Jan]:[Mar]]", "Table1[D;Jan:Mar]"},
        {"=Table1[[Unit Price]]", "Table1[D;Unit Price]"},
        {"=Table1[@Amount]", "Table1[@;Amount]"},
        {"=Table1[@]", "Table1[@;]"},
        {"=Table1[@[Unit Price]]", "Table1[@;Unit Price]"},
        {"=Table1[@[Jan]:[Mar]]", "Table1[@;Jan:Mar]"},
        {"=[@Amount]*2", "([@;Amount]*N2)"},
        {"=[Amount]", "[D;Amount]"},
        {"=[[#This Row],[Amount]]", "[@;Amount]"},
        // "'" takes the next character as it is: brackets, "#" and "'" in names.
        {"=T[Price '[USD']]", "T[D;Price [USD]]"},
        {"=T[['#Items]]", "T[D;#Items]"},
        {"=T[[Bob''s]]", "T[D;Bob's]"},
        {"=Umsätze[Betrag]+_T.x\\y[a]", "(Umsätze[D;Betrag]+_T.x\\y[D;a])"},
        {"=T[A]:T[B]", "(T[D;A]:T[D;B])"},
        {"=T[A] T[[#Totals],[A]:[B]]", "(T[D;A] T[T;A:B])"},
        {"=SUM(T[A],T[B])", "SUM(T[D;A],T[D;B])"},
        {"=\"T[A]\"&T[A]", "(\"T[A]\"&T[D;A])"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text), c.tree) << c.text;

    // Here tree holds the bare message, and the loop adds the "ERR " prefix. The position is where
    // the whole table reference starts, not the piece at fault: "=1+T[[#Headers],[#Totals]]"
    // reports 2, the place of the "T". Refused are headers with totals, "#All" with another part,
    // a part given twice, a column ahead of a part, and two columns not joined by ":".
    const Case failures[] = {
        {"=T[A", "Unterminated table reference (missing closing ])"},
        {"=T[[A]", "Unterminated table reference (missing closing ])"},
        {"=T[#Everything]", "Invalid table reference at position 0"},
        {"=1+T[[#Headers],[#Totals]]", "Invalid table reference at position 2"},
        {"=T[[#All],[#Data]]", "Invalid table reference at position 0"},
        {"=T[[#Data],[#Data]]", "Invalid table reference at position 0"},
        {"=T[[A],[#Data]]", "Invalid table reference at position 0"},
        {"=T[[A],[B]]", "Invalid table reference at position 0"},
        {"=T[A[B]]", "Invalid table reference at position 0"},
        {"=T[@[A]x]", "Invalid table reference at position 0"},
    };
    for (const auto& c : failures) EXPECT_EQ(parse_dump(c.text), "ERR " + c.tree) << c.text;

    // Spans of the table name and of each column name, for renames; cell
    // references beside them keep their own list.
    auto p = parse_with_refs("=A1+Sales[[#Totals],[Jan]:[Feb '#]]*[@Amount]");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->refs.size(), 1u);
    ASSERT_EQ(p->tables.size(), 2u);
    using formula::parser::Span;
    // "Sales" starts at 3 after "A1+", and the closing "]]" ends at 34. A reference's span covers
    // the name and all its brackets.
    EXPECT_EQ(p->tables[0].span, (Span{3, 34}));
    EXPECT_EQ(p->tables[0].table, (Span{3, 8}));
    ASSERT_EQ(p->tables[0].columns.size(), 2u);
    EXPECT_EQ(p->tables[0].columns[0], (Span{20, 23}));
    // Covers the six characters "Feb '#" as written, escape included. A rename replaces this
    // stretch, so the new name must be put in escaped as well.
    EXPECT_EQ(p->tables[0].columns[1], (Span{26, 32}));
    // A reference without a table name gets an empty span at its opening bracket, here 35, just
    // after the "*".
    EXPECT_EQ(p->tables[1].table, (Span{35, 35}));
    EXPECT_EQ(p->tables[1].columns.at(0), (Span{37, 43}));
}

TEST(FormulaParser, Limits) {
    // n pairs of parentheses around a single number. The limits are tested on both sides: 256
    // levels must read and 257 must not.
    auto nested = [](int n) { return "=" + std::string(n, '(') + "1" + std::string(n, ')'); };
    EXPECT_TRUE(parse(nested(256)));
    EXPECT_EQ(parse(nested(257)).error(), "Formula nesting exceeds the maximum depth of 256");

    // The same depth made of calls, "F(F(1))" for n = 2, to show that arguments count as nesting
    // just as parentheses do.
    auto calls = [](int n) {
        std::string s = "=";
        for (int i = 0; i < n; ++i) s += "F(";
        return s + "1" + std::string(n, ')');
    };
    EXPECT_TRUE(parse(calls(256)));
    EXPECT_EQ(parse(calls(257)).error(), "Formula nesting exceeds the maximum depth of 256");

    // A chain of operators is no nesting, however long; operators nested on
    // their right operands are, two levels per parenthesis here.
    auto chain = [](int ops, const char* op) {
        std::string s = "=A1";
        for (int i = 0; i < ops; ++i) s += std::string(op) + "A1";
        return s;
    };
    // 50,000 operators between 50,001 cells stay below the limits on nodes and on references, so
    // only a wrong count of depth could refuse them.
    for (const char* op : {"+", "-", "*", "/", "&", "=", "^", ":"}) EXPECT_TRUE(parse(chain(50'000, op))) << op;
    // substr(1) drops the "=" that chain() puts first, since the union has to stand inside the
    // parentheses.
    EXPECT_TRUE(parse("=(" + chain(50'000, ",").substr(1) + ")"));
    auto right = [](int n) {
        std::string s = "=";
        for (int i = 0; i < n; ++i) s += "1+1*(";
        return s + "1" + std::string(n, ')');
    };
    // Each round adds a "+" and a "*" on the right, two levels of tree for one parenthesis: 128
    // rounds make 256 levels, 129 make 258. With only 129 parentheses the nesting check is not
    // reached, so the error comes from the tree's own depth.
    EXPECT_TRUE(parse(right(128)));
    EXPECT_EQ(parse(right(129)).error(), "Formula AST exceeds the maximum depth of 256");

    // Joins n copies of one argument. The comma goes before each argument but the first, because a
    // trailing one would add an empty argument and upset the counts.
    auto args = [](int n, const char* each) {
        std::string s = "=F(";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(each);
        return s + ")";
    };
    // The call is a node too: 199,999 arguments and the call make exactly 200,000, and one more
    // argument goes over.
    EXPECT_TRUE(parse(args(199'999, "1")));
    EXPECT_EQ(parse(args(200'000, "1")).error(), "Formula AST is too large (maximum is 200000 nodes)");
    // 100,000 cells and the call are about half the allowed nodes, so it is the limit on
    // references that stops the next one.
    EXPECT_TRUE(parse(args(100'000, "A1")));
    EXPECT_EQ(parse(args(100'001, "A1")).error(), "Formula has too many references (maximum is 100000)");

    // Two quotes and 1,048,575 letters are 1,048,577 bytes; the "=" is not counted against the
    // limit.
    std::string long_text = "=\"" + std::string(1'048'575, 'x') + "\"";
    EXPECT_EQ(parse(long_text).error(), "Formula is too long (1048577 bytes; maximum is 1048576)");
    // Index 2 is the first "x", after the "=" and the opening quote. Removing it leaves exactly
    // 1,048,576 counted bytes, the longest text allowed.
    long_text.erase(2, 1);
    EXPECT_TRUE(parse(long_text));
}

TEST(FormulaAst, DeepTreesCopyCompareAndDieWithoutRecursion) {
    // Far deeper than any parsed tree: building, copying, comparing and
    // destroying it must not use the call stack per level.
    FormulaExpr e = make_number(1);
    // Each round wraps the tree so far in one more level, taking turns between a sign, a sum and a
    // call, so the three kinds of nodes with children are all met. The moves matter: copying the
    // tree in each round would make the work grow with the square of the depth.
    for (int i = 0; i < 1'000'000; ++i) {
        if (i % 3 == 0) e = make_neg(std::move(e));
        else if (i % 3 == 1) e = make_binop(BinaryOp::Add, std::move(e), make_number(i));
        else e = make_call("F", [&] {
            // Filled by push_back because a braced list would copy its elements, and with them the
            // whole tree.
            std::vector<FormulaExpr> v;
            v.push_back(std::move(e));
            return v;
        }());
    }
    FormulaExpr copy = e;
    EXPECT_TRUE(copy == e);
    // Assigning over the copy destroys its million levels while e stays alive. Comparing a single
    // number with the deep tree must then give false.
    copy = make_number(2);
    EXPECT_FALSE(copy == e);
    // The validator counts nodes into this variable, so it has to start at 0.
    uint64_t nodes = 0;
    // The tree breaks the limits on both depth and nodes, so the shape must be refused, again
    // without one stack frame per level.
    EXPECT_FALSE(formula::parser::validate_expr_shape(e, 0, nodes));
}

// Nothing is expected of a particular text: it either reads or fails with a message. A crash or an
// endless loop is what the test would catch beyond that.
TEST(FormulaParser, FuzzedTextFailsCleanly) {
    const std::vector<std::string> seeds = {
        "=SUM(A1:B2,3)*-C4&\"x\"",   "='My ''S'!$A$1:B$2+LAMBDA(x,x*2)(3)", "=IF(A1<>1,\"a\"\"b\",F(,))",
        "=NORM.S.DIST(1,TRUE)/2.5", "=Data!#REF!+LOG10(100)>=0",             "=x<=y&TRUE()",
    };
    // Characters are picked byte by byte, and "é" takes two bytes in UTF-8, so the texts can hold
    // half a character. The parser has to cope with such broken input.
    const std::string alphabet = "AZaz09$:!'\"(),.+-*/&<>= \t_#é{}%^;\n";
    // A fixed seed, so that a failing text comes back on the next run.
    std::mt19937 rng(12345);
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        const std::string& seed = seeds[i % seeds.size()];
        switch (i % 3) {
        // The "+ 1" lets the cut fall at the very end too, giving anything from an empty text to
        // the whole seed.
        case 0: text = seed.substr(0, rng() % (seed.size() + 1)); break;
        case 1: {
            text = seed;
            // Overwrites in place, so the length stays the same; the same byte may be hit more
            // than once.
            for (int k = 0; k < 3; ++k) text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
            break;
        }
        default: {
            // From 0 to 39 bytes with no seed behind them, the empty text included.
            size_t n = rng() % 40;
            for (size_t k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
        }
        }
        auto r = parse_with_refs(text);
        if (r) {
            // Every tree copies to an equal tree.
            FormulaExpr copy = r->expr;
            EXPECT_TRUE(copy == r->expr) << text;
        } else {
            // A failure has to carry a message, since that is all a caller gets to show.
            EXPECT_FALSE(r.error().empty()) << text;
        }
    }
}

// The short way INDIRECT reads a lone cell gives what parse() gives, or
// leaves the text to it: texts near the grid's edges, with dollars, lower
// case, leading zeros, names and stray characters.
TEST(FormulaParser, LoneCellsReadAsParseReadsThem) {
    // Picked around the rules: the last column and row and the ones just past them, row 0, leading
    // zeros, misplaced dollars, ranges, sheet prefixes and blanks.
    const char* fixed[] = {"A1",      "$a$1",    "xfd1048576", "XFE1",  "XFD1048577", "A0",  "A01",  "AB$12",
                           "$ZZ9",    "ABCD1",   "A1B",        "1A",    "A",          "$",   "A$",   "",
                           "A1:B2",   "Sheet1!A1", "R1C1",     "LOG10", "a 1",        "A1 ", "$$A1", "A12345678"};
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    std::mt19937 rng(126);
    // Just a few letters, so that short draws often look like cells and columns near XFD turn up.
    // "$" is listed twice to make it more frequent, 2 draws in 22.
    const std::string pieces = "AaXxFfDdZz$$0123456789";
    for (int k = 0; k < 4000; ++k) {
        std::string t;
        for (size_t n = 1 + rng() % 10; n > 0; --n) t += pieces[rng() % pieces.size()];
        texts.push_back(t);
    }
    int short_reads = 0;
    for (const std::string& t : texts) {
        const std::optional<CellRef> fast = formula::parser::lone_cell_ref(t);
        // An empty result means the text is left to parse(), which is always allowed, so there is
        // nothing to compare.
        if (!fast) continue;
        ++short_reads;
        auto full = parse(t);
        // Where the short way gives a cell, the full parser must read the text as well; the dumps
        // then compare column, row and dollars.
        ASSERT_TRUE(full.ok()) << t;
        EXPECT_EQ(dump(*full), dump(FormulaExpr(*fast))) << t;
    }
    // Without this the loop would pass even if the short way declined every text.
    EXPECT_GT(short_reads, 100);
    // The grid's last cell, in lower case and with both dollars, must go the short way and not
    // merely agree when it does.
    EXPECT_TRUE(formula::parser::lone_cell_ref("$xfd$1048576").has_value());
}
