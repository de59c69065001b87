// Numbers to text and back: TEXT, FIXED, DOLLAR, VALUE, NUMBERVALUE,
// VALUETOTEXT, ARRAYTOTEXT.
#include <gtest/gtest.h>

#include "formula/eval/date_system.h"
#include "formula/functions/text.h"

#include "formula_test_cells.h"

using namespace formula_test;

using Case = FormulaCase;

// Dates in a 1904 workbook count from 1904, and text values read as numbers
// and dates before they are formatted.
TEST(FormulaTextConvert, TextReadsTextAndTheWorkbookDateSystem) {
    // The currency sign and the group comma are read away first, giving 1000, and only then does
    // "0.0" apply; the result shows neither because the format asks for neither.
    EXPECT_EQ(run("=TEXT(\"$1,000\",\"0.0\")"), "Str(\"1000.0\")");
    // The text is read month first: 1/2/2020 is 2 January, not 1 February.
    EXPECT_EQ(run("=TEXT(\"1/2/2020\",\"yyyy-mm-dd\")"), "Str(\"2020-01-02\")");
    // Serial 0 is the day before 1 January 1900, so it is written with day 00.
    EXPECT_EQ(run("=TEXT(0,\"yyyy-mm-dd\")"), "Str(\"1900-01-00\")");
    // The formula text carries no date system, so the same TEXT(0,...) changes its answer once
    // this object exists. Expectations for the 1900 system must stay above this line.
    formula::eval::DateSystemScope system(true);
    EXPECT_EQ(run("=TEXT(0,\"yyyy-mm-dd\")"), "Str(\"1904-01-01\")");
}

// Expected strings are the debug text of the outcome, so each case fixes the type of the result as
// well as its value: Str for a text, Integer for a LEN, Error for an error value.
TEST(FormulaTextConvert, TextRendersTheNumberFormatLanguage) {
    // A2 and A3 hold format texts too long to write in the table. A3 asks for 30,000 decimals and
    // gives "1." plus 30,000 zeros, 30,002 characters, which still fits; A2 asks for 40,000 and
    // does not. C9 must stay unset, as one case reads it as an empty cell.
    const auto grid = cells({{"A1", F(1e300)},
                             {"A2", Variant("0." + std::string(40000, '0'))},
                             {"A3", Variant("0." + std::string(30000, '0'))},
                             {"B9", F(1234.5)}});
    // Some results worth tracing: 0.75 of a day is 18:00, hence 6:00 PM, and 1.5 days under [h] is
    // 36 hours. Serial 367.9 stays on 1901-01-01 because the time part is dropped, not rounded up.
    // Serial 60 is 29 February 1900, a day the real calendar lacks, so 61 is 1 March. 1e300 has
    // 301 digits, and ".0" makes the length 303. TEXT(TRUE,1/0) shows that an error in the format
    // wins even though a Boolean ignores the format.
    const Case cases[] = {
        // What a new user tries first.
        {"=TEXT(1234.5,\"#,##0.00\")", "Str(\"1,234.50\")"},
        {"=TEXT(45000,\"mmm d, yyyy\")", "Str(\"Mar 15, 2023\")"},
        {"=TEXT(45000,\"dddd\")", "Str(\"Wednesday\")"},
        {"=TEXT(45000.75,\"h:mm AM/PM\")", "Str(\"6:00 PM\")"},
        {"=TEXT(1.5,\"[h]:mm\")", "Str(\"36:00\")"},
        {"=TEXT(-5,\"0;(0)\")", "Str(\"(5)\")"},
        {"=TEXT(12345.678,\"0.00E+00\")", "Str(\"1.23E+04\")"},
        {"=TEXT(5,\"000\")", "Str(\"005\")"},
        {"=TEXT(3.5,\"$#,##0.00\")", "Str(\"$3.50\")"},
        {"=TEXT(2.75,\"# ?/?\")", "Str(\"2 3/4\")"},
        {"=TEXT(\"abc\",\"@\")", "Str(\"abc\")"},
        {"=\"Total: \"&TEXT(B9,\"$#,##0\")", "Str(\"Total: $1,235\")"},
        {"=TEXT(0.256,\"0.0%\")", "Str(\"25.6%\")"},
        {"=TEXT(367.9,\"yyyy-mm-dd\")", "Str(\"1901-01-01\")"},
        {"=TEXT(60,\"dd/mm/yyyy\")", "Str(\"29/02/1900\")"},
        {"=TEXT(61,\"dd/mm/yyyy\")", "Str(\"01/03/1900\")"},
        {"=TEXT(45000,\"YY.MM.DD Yy\")", "Str(\"23.03.15 23\")"},
        {"=TEXT(0.125,\"0.00\")", "Str(\"0.13\")"},
        // Every kind of value: texts that read as numbers are numbers, other
        // texts meet the text section or stay; a Boolean stays TRUE or FALSE
        // whatever the format; empty is 0.
        {"=TEXT(\"12\",\"0.00\")", "Str(\"12.00\")"},
        {"=TEXT(\"abc\",\"0\")", "Str(\"abc\")"},
        {"=TEXT(\"abc\",\"0;0;0;\"\"<\"\"@\"\">\"\"\")", "Str(\"<abc>\")"},
        {"=TEXT(TRUE,\"0.0\")", "Str(\"TRUE\")"},
        {"=TEXT(FALSE,\";;;@\")", "Str(\"FALSE\")"},
        {"=TEXT(TRUE,\"General\")", "Str(\"TRUE\")"},
        {"=TEXT(TRUE,1/0)", "Error(DivZero)"},
        {"=TEXT(C9,\"0.00\")", "Str(\"0.00\")"},
        {"=TEXT(DATE(2023,3,15),\"d mmm\")", "Str(\"15 Mar\")"},
        {"=TEXT(3.7,\"General\")", "Str(\"3.7\")"},
        {"=TEXT(-3.7,\"\")", "Str(\"-3.7\")"},
        // 15 significant digits, then zeros.
        {"=LEN(TEXT(A1,\"0.0\"))", "Integer(303)"},
        {"=LEFT(TEXT(A1,\"0.0\"),24)", "Str(\"100000000000000000000000\")"},
        // Results past the text cap are #VALUE!, as are formats that do not
        // read and dates outside 1900-01-00..9999-12-31.
        {"=LEN(TEXT(1,A3))", "Integer(30002)"},
        {"=TEXT(1,A2)", "Error(Value)"},
        {"=TEXT(1,\"0.0.0\")", "Error(Value)"},
        {"=TEXT(1,\"\"\"open\")", "Error(Value)"},
        {"=TEXT(\"abc\",\"[Red\")", "Error(Value)"},
        {"=TEXT(2958466,\"yyyy\")", "Error(Value)"},
        {"=TEXT(-1,\"yyyy\")", "Error(Value)"},
        {"=TEXT(NA(),\"0\")", "Error(NA)"},
        {"=TEXT(1)", "Error(Value)"},
    };
    // A mismatch is reported with its formula and the loop goes on, so one run lists all the
    // failing cases of the table.
    check(std::begin(cases), std::end(cases), grid);
}

TEST(FormulaTextConvert, FixedAndDollar) {
    // 1e300 is written with 301 digits, so with the point and ten decimals its text is 312
    // characters long.
    const auto grid = cells({{"A1", F(1e300)}});
    // Negative decimals round to the left of the point: -3 turns 1234567.891 into 1,235,000. An
    // argument left blank, as in FIXED(1,,TRUE), counts as 0 decimals, while one not given at all
    // means 2. The sign is decided after rounding, so -0.001 gives "0.00", and rounding may carry
    // into a new group, as -999999.999 does.
    const Case cases[] = {
        {"=FIXED(1234567.891)", "Str(\"1,234,567.89\")"},
        {"=FIXED(1234567.891,-3)", "Str(\"1,235,000\")"},
        {"=FIXED(-1234.5,0,TRUE)", "Str(\"-1235\")"},
        {"=FIXED(2.5,0)", "Str(\"3\")"},
        {"=FIXED(1,,TRUE)", "Str(\"1\")"},
        {"=FIXED(1,2,NA())", "Error(NA)"},
        {"=FIXED(-0.001)", "Str(\"0.00\")"},
        {"=FIXED(123)", "Str(\"123.00\")"},
        {"=FIXED(-999999.999,2)", "Str(\"-1,000,000.00\")"},
        {"=FIXED(1,101)", "Error(Value)"},
        {"=FIXED(1,-101)", "Error(Value)"},
        // Too large to scale: the number is whole and is written unrounded.
        {"=LEN(FIXED(A1,10,TRUE))", "Integer(312)"},
        {"=RIGHT(FIXED(A1,10),11)", "Str(\".0000000000\")"},
        {"=FIXED(\"x\")", "Error(Value)"},
        {"=FIXED()", "Error(Value)"},
        {"=DOLLAR(-1234.567)", "Str(\"-$1,234.57\")"},
        {"=DOLLAR(1234.567,-2)", "Str(\"$1,200\")"},
        {"=DOLLAR(0.5,0)", "Str(\"$1\")"},
        {"=DOLLAR(1,200)", "Error(Value)"},
        {"=DOLLAR(1,2,3)", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// The two functions differ on the same input: VALUE rejects an empty text and reads dates, while
// NUMBERVALUE takes an empty text as 0 and rejects dates. Keep the pairs of cases apart when
// changing a shared number reader.
TEST(FormulaTextConvert, ValueAndNumberValue) {
    // Whole results come back as Integer even from "1e3", but 9223372036854775808 is one past the
    // largest 64-bit signed integer and so becomes a Float. "9%%" is 9/100/100 = 0.0009. With the
    // separators ",;" and ",." both first characters are a comma, and equal separators are an
    // error. Group sizes are not checked: "1,23,4.5" reads as 1234.5.
    const Case cases[] = {
        {"=VALUE(\"1,234.5\")", "Float(1234.5)"},
        {"=VALUE(\"1e3\")", "Integer(1000)"},
        {"=VALUE(\"-.5\")", "Float(-0.5)"},
        {"=VALUE(\"9223372036854775808\")", "Float(9.223372036854776e18)"},
        {"=VALUE(\" 12\")", "Integer(12)"},
        {"=VALUE(TRUE)", "Error(Value)"},
        {"=VALUE(\"12%\")", "Float(0.12)"},
        {"=VALUE(\"2015-01-31 12:00\")", "Float(42035.5)"},
        {"=VALUE(DATE(2015,1,31))", "Integer(42035)"},
        {"=VALUE(\"\")", "Error(Value)"},
        {"=VALUE(Z99)", "Integer(0)"},  // an empty cell, as in arithmetic
        // No text becomes an infinity or NaN.
        {"=VALUE(\"inf\")", "Error(Value)"},
        {"=VALUE(\"-Infinity\")", "Error(Value)"},
        {"=VALUE(\"1e999\")", "Error(Value)"},
        {"=VALUE()", "Error(Value)"},
        {"=NUMBERVALUE(\"1.234,5\",\",\",\".\")", "Float(1234.5)"},
        {"=NUMBERVALUE(\"   \")", "Integer(0)"},
        {"=NUMBERVALUE(\" 12\")", "Integer(12)"},
        {"=NUMBERVALUE(\"50%\")", "Float(0.5)"},
        {"=NUMBERVALUE(\"1\",\".\",\".\")", "Error(Value)"},
        {"=NUMBERVALUE(\"1\",\"\")", "Error(Value)"},
        {"=NUMBERVALUE(\"1 000 000\",\".\",\" \")", "Integer(1000000)"},
        {"=NUMBERVALUE(\"NaN\")", "Error(Value)"},
        {"=NUMBERVALUE(\"inf\")", "Error(Value)"},
        {"=NUMBERVALUE(\"1e999\")", "Error(Value)"},
        {"=NUMBERVALUE()", "Error(Value)"},
        // As its reference documents it: blanks are ignored everywhere, each
        // trailing "%" divides by 100, group separators count only before the
        // decimal separator, and only the first character of a separator counts.
        {"=NUMBERVALUE(\" 3 000 \")", "Integer(3000)"},
        {"=NUMBERVALUE(\"9%%\")", "Float(0.0009)"},
        {"=NUMBERVALUE(\"3.5%\")", "Float(0.035)"},
        {"=NUMBERVALUE(\"5 % %\")", "Float(0.0005)"},
        {"=NUMBERVALUE(\"1%2\")", "Error(Value)"},
        {"=NUMBERVALUE(\"2.500,27\",\",\",\".\")", "Float(2500.27)"},
        {"=NUMBERVALUE(\"1,234.5\",\",\",\".\")", "Error(Value)"},
        {"=NUMBERVALUE(\"1.2.3\")", "Error(Value)"},
        {"=NUMBERVALUE(\"1,23,4.5\")", "Float(1234.5)"},
        {"=NUMBERVALUE(\"2d5\",\"dec\",\"\")", "Float(2.5)"},
        {"=NUMBERVALUE(\"1,5\",\",,\",\"xx\")", "Float(1.5)"},
        {"=NUMBERVALUE(\"1,5\",\",;\",\",.\")", "Error(Value)"},
        {"=NUMBERVALUE(\"- 1.5E+2\")", "Integer(-150)"},
        {"=NUMBERVALUE(\"1e\")", "Error(Value)"},
        {"=NUMBERVALUE(\"5-\")", "Error(Value)"},
        {"=NUMBERVALUE(\"+-5\")", "Error(Value)"},
        {"=NUMBERVALUE(\"\")", "Integer(0)"},
        {"=NUMBERVALUE(\"%\")", "Error(Value)"},
        // A date, a currency or brackets are no number here.
        {"=NUMBERVALUE(\"1/2/1900\")", "Error(Value)"},
        {"=NUMBERVALUE(\"$5\")", "Error(Value)"},
        {"=NUMBERVALUE(\"(5)\")", "Error(Value)"},
    };
    // No grid is passed, so the cases run on an empty map; the Z99 case relies on that.
    check(std::begin(cases), std::end(cases));
}

TEST(FormulaTextConvert, ValueToTextAndArrayToText) {
    // One value of each kind in a 2x2 block, so that the order of reading shows: across the first
    // row, then the second.
    const auto grid = cells({{"A1", I(1)}, {"B1", S("a")}, {"A2", F(2.5)}, {"B2", B(true)}});
    // In strict form a text is quoted and its inner quotes are doubled, so 20,000 quote characters
    // grow to 40,002 and fail. The 10,000 values of 12345 fail for length too: 50,000 digits plus
    // 9,999 two-character separators. A style of 0.5 is cut to 0, the concise form. A single value
    // gets no braces even in strict form.
    const Case cases[] = {
        {"=VALUETOTEXT(\"a\"\"b\",1)", "Str(\"\\\"a\\\"\\\"b\\\"\")"},
        {"=VALUETOTEXT(\"x\",2)", "Str(\"x\")"},
        {"=VALUETOTEXT(\"x\",1,-\"never evaluated\")", "Str(\"\\\"x\\\"\")"},
        {"=VALUETOTEXT(NA())", "Str(\"#N/A\")"},
        {"=VALUETOTEXT(0.1,1)", "Str(\"0.1\")"},
        {"=VALUETOTEXT(TRUE,1)", "Str(\"TRUE\")"},
        {"=VALUETOTEXT(C9,1)", "Str(\"\")"},
        {"=VALUETOTEXT(DATE(2021,3,5))", "Str(\"44260\")"},
        {"=VALUETOTEXT(REPT(\"\"\"\",20000),1)", "Error(Value)"},
        {"=VALUETOTEXT()", "Error(Value)"},
        {"=ARRAYTOTEXT(MAKEARRAY(1,4,LAMBDA(i,j,IF(j=4,\"x\",j))))", "Str(\"1, 2, 3, x\")"},
        {"=ARRAYTOTEXT(MAKEARRAY(1,4,LAMBDA(i,j,IF(j=4,\"x\",j))),1)", "Str(\"{1,2,3,\\\"x\\\"}\")"},
        {"=ARRAYTOTEXT(A1:B1,1)", "Str(\"{1,\\\"a\\\"}\")"},
        {"=ARRAYTOTEXT(A1:B2)", "Str(\"1, a, 2.5, TRUE\")"},
        // Strict: rows apart by ";", as an array constant is written.
        {"=ARRAYTOTEXT(A1:B2,1)", "Str(\"{1,\\\"a\\\";2.5,TRUE}\")"},
        {"=ARRAYTOTEXT({1;2;3},1)", "Str(\"{1;2;3}\")"},
        {"=ARRAYTOTEXT(A1,1)", "Str(\"1\")"},
        {"=ARRAYTOTEXT(5,1)", "Str(\"5\")"},
        {"=ARRAYTOTEXT(\"q\",1)", "Str(\"\\\"q\\\"\")"},
        {"=ARRAYTOTEXT(1,2)", "Error(Value)"},
        {"=ARRAYTOTEXT(1,0.5)", "Str(\"1\")"},
        {"=ARRAYTOTEXT(1,\"x\")", "Error(Value)"},
        {"=ARRAYTOTEXT(NA(),1)", "Error(NA)"},
        {"=ARRAYTOTEXT(MAKEARRAY(10000,1,LAMBDA(i,j,12345)))", "Error(Value)"},
        {"=ARRAYTOTEXT()", "Error(Value)"},
    };
    check(std::begin(cases), std::end(cases), grid);
}

// Calls the formatting function directly, without parsing or evaluation, so a failure here points
// at rounding or grouping and not at argument handling.
TEST(FormulaTextConvert, FixedNumberGroupsTheWholePart) {
    struct FixedCase {
        double number;
        int32_t decimals;
        bool no_commas;
        const char* expected;
    };
    // 999 and 1000 sit on either side of the first comma. Halves round away from zero on both
    // signs: 15 and -15 at -1 decimals give 20 and -20, while 0.5 is below half of ten and gives
    // 0.
    const FixedCase cases[] = {
        {0, 2, false, "0.00"},       {999, 0, false, "999"},         {1000, 0, false, "1,000"},
        {-1000.5, 1, false, "-1,000.5"}, {123456, -1, false, "123,460"}, {0.5, -1, false, "0"},
        {1e6, 0, true, "1000000"},   {15, -1, false, "20"},          {-15, -1, false, "-20"},
    };
    for (const auto& c : cases) {
        const auto r = formula::eval::fixed_number(c.number, c.decimals, c.no_commas);
        // This must be an ASSERT, since the next line dereferences the result.
        ASSERT_TRUE(r) << c.number;
        EXPECT_EQ(*r, c.expected) << c.number << " " << c.decimals;
    }
    // Infinity has no digits to write, so the caller gets an empty or failed result to handle
    // instead of a text.
    EXPECT_FALSE(formula::eval::fixed_number(std::numeric_limits<double>::infinity(), 2, false));
}
