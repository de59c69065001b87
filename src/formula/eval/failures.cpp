// The table of what each failure message inside a formula stands for, and
// its lookup. Rows are grouped by where the message arises; each names a
// formula that fails with it (empty where no formula reaches the message:
// guards of states the evaluator never builds, or failures a caller turns
// into a value itself). A unit test walks every row through its formula and
// finds every message of the sources here.
#include "formula/eval/failures.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "types/limits.h"
#include "types/keyed_hash.h"

namespace formula::eval {

namespace {

using verdamo_types::ExcelError;

// These constants give the rows below a short second column of a single type: an error value, or
// nothing for a limit. failure_value hands that column back unchanged, so what is written in a row
// is what its caller receives.
constexpr std::optional<ExcelError> DIV0 = ExcelError::DivZero;
constexpr std::optional<ExcelError> NA = ExcelError::NA;
// This is also what failure_value falls back to for a message it cannot place. A row that says
// VALUE still matters: failure_row then finds the message, and a literal row keeps a looser
// pattern from answering in its place.
constexpr std::optional<ExcelError> VALUE = ExcelError::Value;
constexpr std::optional<ExcelError> REF = ExcelError::Ref;
constexpr std::optional<ExcelError> NAME = ExcelError::Name;
constexpr std::optional<ExcelError> NUM = ExcelError::Num;
// Spelt without the second L because NULL is a macro of the standard headers, so a constant of
// that name could not be declared here.
constexpr std::optional<ExcelError> NUL = ExcelError::Null;
constexpr std::optional<ExcelError> SPILL = ExcelError::Spill;
constexpr std::optional<ExcelError> CALC = ExcelError::Calc;
constexpr std::optional<ExcelError> GETTING_DATA = ExcelError::GettingData;
// An empty optional, not an error value: the failure has no spreadsheet error to stand for it. It
// differs from a message that has no row at all, for which failure_row gives nullptr and
// failure_value normally ends at #VALUE!.
constexpr std::optional<ExcelError> LIMIT = std::nullopt;

// A division by zero is #DIV/0!; an argument outside a function's domain, a
// result that is not finite, a search that does not converge or an index out
// of a function's range #NUM!; an argument of the wrong kind or a text that
// does not read as a number or date #VALUE!; nothing found #N/A; a reference
// off the grid or to a missing sheet #REF!. A call with a wrong argument
// count cannot be computed as written: #VALUE!.
constexpr FailureRow ROWS[] = {
    // An error value met where a number was needed: the message is its
    // literal, and the failure is that error.
    {"#DIV/0!", DIV0, "=ROUND(1/0,1)"},
    {"#N/A", NA, "=ROUND(NA(),1)"},
    {"#VALUE!", VALUE, "=ROUND(SUM(\"a\"),1)"},
    {"#REF!", REF, "=ROUND(INDIRECT(\"?\"),1)"},
    {"#NAME?", NAME, "=ROUND(NOSUCH(),1)"},
    {"#NUM!", NUM, "=ROUND(SQRT(-1),1)"},
    {"#NULL!", NUL, "=ROUND(D2,1)"},
    {"#SPILL!", SPILL, "=ROUND(D3,1)"},
    {"#CALC!", CALC, "=UPPER(FILTER(A1:A3,A1:A3>5))"},
    {"#GETTING_DATA", GETTING_DATA, "=ROUND(D4,1)"},

    // Limits: the formula stops. The collected-values limit takes more memory
    // to cross than a unit test should; the nesting limit lies past LAMBDA's
    // own recursion bound (#NUM!), so no formula reaches it.
    {limits::RANGE_CELLS.message, LIMIT, "=COUNT(A1:B600000)"},
    {limits::FUNCTION_RANGE_CELLS.message, LIMIT, "=ISFORMULA(A1:B600000)"},
    {limits::MAKEARRAY_ELEMENTS.message, LIMIT, "=MAKEARRAY(10000,10000,LAMBDA(r,c,1))"},
    {limits::ARRAY_ELEMENTS.message, LIMIT, "=SEQUENCE(4000)*SEQUENCE(1,4000)"},
    {limits::COLLECTED_VALUES.message, LIMIT, ""},
    {limits::FORMULA_EVAL_NESTING.message, LIMIT, ""},

    // The evaluator, its coercions and the workbook's references.
    {"Cannot convert '{}' to a number", VALUE, "=ROUND(\"abc\",1)"},
    {"Cannot convert array to number", VALUE, "=MUNIT({1,2})"},
    {"Cannot convert record to number", VALUE, ""},
    {"Cannot convert value to number", VALUE, ""},
    {"Cannot compare NaN values", NUM, "=XLOOKUP(1,L1:L2,L1:L2,,0,2)"},
    {"Unary minus without operand", VALUE, ""},
    {"Operator without operand", VALUE, ""},
    {"Unknown formula node", VALUE, ""},
    {"cross-sheet formula evaluation requires a workbook context", REF, ""},
    {"named range has an invalid address: {}", REF, ""},
    {"Defined name refers to itself: {}", REF, ""},
    {limits::FORMULA_NAME_NESTING.message, LIMIT, ""},

    // The function families.
    {"{}: no numeric values", NUM, "=GEOMEAN(B1:B3)"},
    {"KURT: no numeric values", DIV0, "=KURT(B1:B3)"},
    {"SKEW: no numeric values", DIV0, "=SKEW(B1:B3)"},
    {"SKEW.P: no numeric values", DIV0, "=SKEW.P(B1:B3)"},
    {"{}: values must be positive", NUM, "=GEOMEAN(-1)"},
    {"{} requires at least {} values", DIV0, "=KURT(1,2,3)"},
    {"{}: standard deviation is zero", DIV0, "=KURT(1,1,1,1)"},
    {"SKEW.P requires at least 2 values", DIV0, "=SKEW.P(1)"},
    {"SKEW.P: standard deviation is zero", DIV0, "=SKEW.P(1,1)"},
    {"MEDIAN: no numeric values", NUM, "=MEDIAN(B1:B3)"},
    {"MODE.MULT: no numeric values", NUM, "=MODE(B1:B3)"},
    {"{}: k out of range", NUM, "=LARGE(A1:A3,5)"},
    {"PERCENTILE: k must be 0 to 1", NUM, "=PERCENTILE(A1:A3,2)"},
    {"PERCENTILE: no numeric values", NUM, "=PERCENTILE(B1:B3,0.5)"},
    {"PERCENTILE: no numeric values or invalid k", NUM, "=QUARTILE(B1:B3,1)"},
    {"PERCENTILE: k is out of range", NUM, "=PERCENTILE.EXC(A1:A3,0.01)"},
    {"QUARTILE: quart must be an integer from 0 to 4", NUM, "=QUARTILE(A1:A3,5)"},
    {"PERCENTRANK: no values", NUM, "=PERCENTRANK(B1:B3,1)"},
    {"PERCENTRANK.EXC: invalid argument", NUM, "=PERCENTRANK.EXC(B1:B3,1)"},
    {"TRIMMEAN: percent must be in [0, 1)", NUM, "=TRIMMEAN(A1:A3,1)"},
    {"TRIMMEAN: trimming removes all values", NUM, ""},
    {"PROB: value and probability arrays must have equal non-zero length", NA, "=PROB(A1:A3,F1:F2,1)"},
    {"PROB: probabilities must lie in (0, 1] and sum to 1", NUM, "=PROB(A1:A3,A1:A3,1)"},
    {"PROB: invalid lower or upper limit", NUM, ""},
    {"{}: arrays must have equal length", NA, "=CORREL(A1:A3,A1:A2)"},
    {"regression requires two equal arrays with at least 2 values", DIV0, "=SLOPE(A1,A1)"},
    {"regression: known_x values must vary", DIV0, "=SLOPE(A1:A3,E1:E3)"},
    {"{}: known arrays must have compatible dimensions", REF, "=TREND(A1:A3,A1:A2)"},
    {"{}: known arrays must have equal length", REF, "=LINEST(A1:A3,A1:A2)"},
    {"{}: known_y must contain positive finite values", NUM, ""},
    {"{}: known_x values must vary", DIV0, "=LINEST(A1:A3,E1:E3)"},
    {"{}: known_x values must not all be zero", DIV0, "=LINEST(A1:A3,J1:J3,FALSE)"},
    {"{}: insufficient degrees of freedom", NUM, "=LINEST(A1:A2,A1:A2,TRUE,TRUE)"},
    {"{}: insufficient observations", NUM, "=LINEST(A1:A2,E1:F2)"},
    {"{}: singular design matrix", NUM, "=TREND(A1:A2,E1:F2)"},
    {"{}: non-finite regression result", NUM, ""},
    {"{}: known_y must have non-zero length", VALUE, "=TREND(B1:B3,A1:A3)"},
    {"{}: new_x must not be empty", VALUE, "=TREND(A1:A3,A1:A3,B1:B3)"},
    {"{}: new_x must have the same column count as known_x", REF, "=TREND(A1:A3,A1:A3,E1:F2)"},
    {"LINEST: known_y must contain at least 2 numeric values", VALUE, "=LINEST(A1,A1)"},
    {"LOGEST: known_y must contain at least 2 positive values", NUM, "=LOGEST(A1,A1)"},
    {"GROWTH: values must be positive", NUM, "=GROWTH(G1:G3,A1:A3)"},
    {"{}: values and timeline must have equal length >= 2", NA, "=FORECAST.ETS(4,A1:A3,A1:A2)"},
    {"{}: values and timeline must be finite", NUM, ""},
    {"{}: timeline must have a constant positive step", NUM, "=FORECAST.ETS(5,A1:A3,I1:I3)"},
    {"{}: data_completion must be 0 or 1", NUM, "=FORECAST.ETS.SEASONALITY(A1:A3,A1:A3,5)"},
    {"{}: aggregation must be an integer from 0 to 7", NUM, "=FORECAST.ETS.SEASONALITY(A1:A3,A1:A3,1,9)"},
    {"{}: seasonality must be 0 or a positive integer <= 8760", NUM, "=FORECAST.ETS(4,A1:A3,A1:A3,-1)"},
    {"{}: seasonality exceeds the values length", NUM, "=FORECAST.ETS.STAT(A1:A3,A1:A3,1,5)"},
    {"{}: array must be rectangular", VALUE, "=MDETERM(K1:K2)"},
    {"{}: matrix must be square", VALUE, "=MDETERM(A1:A3)"},
    {"Bessel series overflow", NUM, "=BESSELI(2000,1)"},
    {"complex value is empty", NUM, "=IMABS(\"\")"},
    {"invalid complex real part", NUM, "=IMABS(\"x\")"},
    {"invalid complex imaginary part", NUM, "=IMABS(\"1+xi\")"},
    {"COMPLEX: suffix must be i or j", VALUE, "=COMPLEX(1,1,\"k\")"},
    {"RANDBETWEEN: bottom > top", NUM, "=RANDBETWEEN(2,1)"},
    {"RANDARRAY dimensions must be positive integers", VALUE, "=RANDARRAY(0)"},
    {"RANDARRAY dimension is too large", NUM, "=RANDARRAY(100000000000000000000)"},
    {"RANDARRAY dimensions are too large", NUM, "=RANDARRAY(10000000000000000000,10000000000000000000)"},
    {"RANDARRAY: max must be >= min", VALUE, "=RANDARRAY(1,1,2,1)"},
    {"SUBTOTAL: unsupported function_num {}", VALUE, "=SUBTOTAL(30,A1:A3)"},
    {"AGGREGATE: unsupported function_num {}", VALUE, "=AGGREGATE(30,6,A1:A3)"},
    {"{}: unsupported function_num {}", VALUE, ""},
    {"AGGREGATE: k out of range", NUM, "=AGGREGATE(14,6,A1:A3,5)"},
    {"AGGREGATE: invalid significance", NUM, "=AGGREGATE(20,6,A1:A3,2,-1)"},
    {"AGGREGATE: invalid percent rank input", NUM, "=AGGREGATE(20,6,B1:B3,1)"},
    {"AGGREGATE: x is out of range", NA, "=AGGREGATE(20,6,A1:A3,9)"},
    {"IFS: no condition matched", NA, "=IFS(FALSE,1)"},
    {"SWITCH: no match found", NA, "=SWITCH(1,2,3)"},
    {"lookup mode must be an integer", VALUE, ""},
    {"XLOOKUP: unsupported match_mode {}", VALUE, "=XLOOKUP(1,A1:A3,A1:A3,,5)"},
    {"{}: unsupported match_mode {}", VALUE, "=XMATCH(1,A1:A3,5)"},
    {"{}: unsupported search_mode {}", VALUE, "=XMATCH(1,A1:A3,0,5)"},
    {"{}: wildcard match_mode is incompatible with binary search", VALUE, "=XMATCH(\"a\",C1:C2,2,2)"},
    {"{}: regular expression match_mode is incompatible with binary search", VALUE, "=XMATCH(\"a\",C1:C2,3,2)"},
    {"{}: table argument must be a range", VALUE, "=DSUM(1,1,A1:A2)"},
    {"DGET: field index must be >= 1", VALUE, "=DGET(A1:A3,0,A1:A2)"},
    {"DGET: field '{}' not found in database header", VALUE, "=DGET(A1:A3,\"zz\",A1:A2)"},
    {"DGET: field argument must be a column number or field name string", VALUE, "=DGET(A1:A3,Z9,A1:A2)"},
    {"{}: ranges must have the same shape", VALUE, ""},
    {"GETPIVOTDATA: Grand Total is not visible", REF, ""},
    {"GROUPBY: unsupported aggregate {}", VALUE, ""},
    {"FILTER: data has {} rows but include has {} elements", VALUE, "=FILTER(A1:A3,A1:A2>0)"},
    {"FILTER: 2D data requires a {}-row or {}-column include vector", VALUE, "=FILTER(MUNIT(2),A1:A3>0)"},
    {"composite FILTER conditions must have equal length", VALUE, "=FILTER(A1:A3,(A1:A3>0)*(A1:A2>0))"},
    {"array comparison operands must have equal length", VALUE, "=FILTER(A1:A3,A1:A3=A1:A2)"},
    {"SORTBY: data and sort-by arrays must have equal length", VALUE, "=SORTBY(A1:A3,A1:A2)"},
    {"SORTBY: 2D data requires one-column sort-by arrays with equal rows", VALUE, "=SORTBY(A1:B3,A1:A2)"},
    {"{}: wrap_count must be > 0", NUM, "=WRAPROWS(A1:A3,0)"},
    {"TAKE/DROP row or column count must be an integer", VALUE, "=TAKE(A1:A3,-0.5)"},
    {"TRIMRANGE {} must be an integer from 0 to 3", VALUE, "=TRIMRANGE(A1:A3,5)"},
    {"EXPAND {} must be a positive integer", VALUE, "=EXPAND(A1:A3,0)"},
    {"SEQUENCE dimensions must be positive integers", VALUE, "=SEQUENCE(-1)"},
    {"SEQUENCE dimension is too large", NUM, "=SEQUENCE(100000000000000000000)"},
    {"SEQUENCE dimensions are too large", NUM, "=SEQUENCE(10000000000000000000,10000000000000000000)"},
    {"MAKEARRAY dimensions must be positive integers", VALUE, "=MAKEARRAY(0,1,LAMBDA(r,c,1))"},
    {"MAP: all array arguments must have equal length", VALUE, "=MAP(A1:A3,A1:A2,LAMBDA(a,b,a))"},
    {"expected a LAMBDA expression", VALUE, "=MAP(A1:A3,1)"},
    {"LAMBDA: expected at most {} args, got {}", VALUE, "=LAMBDA(x,x)(1,2)"},
    {"LAMBDA: parameter names must be identifiers", VALUE, "=LAMBDA(1,2)(3)"},
    {"LET: name arguments must be identifiers", VALUE, "=LET(1,2,3)"},
    {"CHAR: invalid code {}", VALUE, "=CHAR(55296)"},
    {"CODE: empty string", VALUE, "=CODE(\"\")"},
    {"FIND: value not found", VALUE, "=FIND(\"z\",\"abc\")"},
    {"SEARCH: value not found", VALUE, "=SEARCH(\"z\",\"abc\")"},
    {"FINDB: invalid start position", VALUE, "=FINDB(\"a\",\"abc\",0)"},
    {"FINDB: value not found", VALUE, "=FINDB(\"z\",\"abc\")"},
    {"SEARCHB: invalid start position", VALUE, "=SEARCHB(\"a\",\"abc\",0)"},
    {"SEARCHB: value not found", VALUE, "=SEARCHB(\"z\",\"abc\")"},
    {"REPLACEB: invalid byte position or length", VALUE, "=REPLACEB(\"abc\",0,1,\"x\")"},
    {"FIXED: invalid number of decimals", VALUE, "=FIXED(1,200)"},
    {"DOLLAR: {}", VALUE, "=DOLLAR(1,200)"},
    {"TEXTSPLIT: delimiter cannot be empty", VALUE, "=TEXTSPLIT(\"a\",H1:H2)"},
    {"TEXTSPLIT: at least one delimiter is required", VALUE, "=TEXTSPLIT(\"a\",,)"},
    {"{}: case_sensitivity must be 0 or 1", VALUE, "=REGEXTEST(\"a\",\"a\",5)"},
    {"{}: invalid pattern", VALUE, ""},
    {"{}: invalid pattern: {}", VALUE, "=REGEXTEST(\"a\",\"(\")"},
    {"DATE: serial overflow", NUM, "=DATE(2000,1,9223372036854775807)"},
    {"DATEDIF: start_date > end_date", NUM, "=DATEDIF(2,1,\"d\")"},
    {"DATEDIF: unknown unit '{}'", NUM, "=DATEDIF(1,2,\"q\")"},
    {"WEEKDAY: unsupported return_type {}", NUM, "=WEEKDAY(1,9)"},
    {"{}: return_type must be an integer", NUM, "=WEEKNUM(1,-0.5)"},
    {"NETWORKDAYS.INTL: weekend mask must contain seven 0/1 characters", VALUE, "=NETWORKDAYS.INTL(1,10,\"11\")"},
    {"NETWORKDAYS.INTL: weekend code must be an integer", NUM, "=NETWORKDAYS.INTL(1,10,-0.5)"},
    {"NETWORKDAYS.INTL: invalid weekend {}", NUM, "=NETWORKDAYS.INTL(1,10,99)"},
    {"PMT: nper cannot be 0", NUM, "=PMT(0.1,0,100)"},
    {"{}: invalid bond arguments", NUM, "=PRICE(2,1,0.05,0.05,100,2)"},
    {"{}: invalid security arguments", NUM, "=INTRATE(2,1,100,110)"},
    {"{}: invalid odd-first bond arguments", NUM, "=ODDFPRICE(1,2,0,3,0.05,0.05,100,3)"},
    {"{}: invalid odd-last bond arguments", NUM, "=ODDLPRICE(1,2,0,0.05,0.05,100,3)"},
    {"{}: invalid settlement, maturity, frequency, or basis", NUM, "=COUPDAYS(2,1,2)"},

    // Argument counts.
    {"ABS requires 1 argument", VALUE, "=ABS()"},
    {"ACCRINT requires 6 to 8 arguments", VALUE, "=ACCRINT()"},
    {"ACCRINTM requires 3 to 5 arguments", VALUE, "=ACCRINTM()"},
    {"ADDRESS requires at least 2 arguments", VALUE, "=ADDRESS()"},
    {"AGGREGATE LARGE/SMALL requires ref and k", VALUE, "=AGGREGATE(14,6,A1:A3)"},
    {"AGGREGATE PERCENTRANK requires ref, x, and optional significance", VALUE, "=AGGREGATE(20,6,A1:A3)"},
    {"AGGREGATE percentile mode requires ref and k", VALUE, "=AGGREGATE(16,6,A1:A3)"},
    {"AGGREGATE requires at least 3 arguments", VALUE, "=AGGREGATE()"},
    {"AMORDEGRC requires 7 arguments", VALUE, "=AMORDEGRC()"},
    {"AMORLINC requires 7 arguments", VALUE, "=AMORLINC()"},
    {"ARABIC requires 1 argument", VALUE, "=ARABIC()"},
    {"AREAS requires 1 argument", VALUE, "=AREAS()"},
    {"ARRAYTOTEXT requires 1 or 2 arguments", VALUE, "=ARRAYTOTEXT()"},
    {"ASC requires 1 argument", VALUE, "=ASC()"},
    {"ATAN2 requires 2 arguments", VALUE, "=ATAN2()"},
    {"AVERAGEIFS requires avg_range then pairs", VALUE, "=AVERAGEIFS(A1:A3)"},
    {"BAHTTEXT requires 1 argument", VALUE, "=BAHTTEXT()"},
    {"BASE requires 2 or 3 arguments", VALUE, "=BASE()"},
    {"BETA.DIST requires 4 to 6 arguments", VALUE, "=BETA.DIST()"},
    {"BETA.INV requires 3 to 5 arguments", VALUE, "=BETA.INV()"},
    {"BETADIST requires 3 to 5 arguments", VALUE, "=BETADIST()"},
    {"BINOM.DIST requires 4 arguments", VALUE, "=BINOM.DIST()"},
    {"BINOM.DIST.RANGE requires 3 or 4 arguments", VALUE, "=BINOM.DIST.RANGE()"},
    {"BINOM.INV requires 3 arguments", VALUE, "=BINOM.INV()"},
    {"CELL requires 1 or 2 arguments", VALUE, "=CELL()"},
    {"CHAR requires 1 argument", VALUE, "=CHAR()"},
    {"CHIDIST requires 2 arguments", VALUE, "=CHIDIST()"},
    {"CHISQ.DIST requires 3 arguments", VALUE, "=CHISQ.DIST()"},
    {"CHISQ.DIST.RT requires 2 arguments", VALUE, "=CHISQ.DIST.RT()"},
    {"CHISQ.INV requires 2 arguments", VALUE, "=CHISQ.INV()"},
    {"CHISQ.INV.RT requires 2 arguments", VALUE, "=CHISQ.INV.RT()"},
    {"CHITEST requires 2 arguments", VALUE, "=CHITEST()"},
    {"CHOOSE requires at least 2 arguments", VALUE, "=CHOOSE()"},
    {"CLEAN requires 1 argument", VALUE, "=CLEAN()"},
    {"CODE requires 1 argument", VALUE, "=CODE()"},
    {"COMBIN requires 2 arguments", VALUE, "=COMBIN()"},
    {"COMBINA requires 2 arguments", VALUE, "=COMBINA()"},
    {"COMPLEX requires 2 or 3 arguments", VALUE, "=COMPLEX()"},
    {"CONFIDENCE.NORM requires 3 arguments", VALUE, "=CONFIDENCE.NORM()"},
    {"CONFIDENCE.T requires 3 arguments", VALUE, "=CONFIDENCE.T()"},
    {"CONVERT requires 3 arguments", VALUE, "=CONVERT()"},
    {"COUNTIF requires 2 arguments", VALUE, "=COUNTIF()"},
    {"COUNTIFS requires pairs of (range,criteria)", VALUE, "=COUNTIFS(A1:A3)"},
    {"DATE requires 3 arguments", VALUE, "=DATE()"},
    {"DATEDIF requires 3 arguments", VALUE, "=DATEDIF()"},
    {"DATEVALUE requires 1 argument", VALUE, "=DATEVALUE()"},
    {"DAY requires 1 argument", VALUE, "=DAY()"},
    {"DAYS requires 2 arguments", VALUE, "=DAYS()"},
    {"DAYS360 requires 2 or 3 arguments", VALUE, "=DAYS360()"},
    {"DB requires 4 or 5 arguments", VALUE, "=DB()"},
    {"DDB requires 4 or 5 arguments", VALUE, "=DDB()"},
    {"DECIMAL requires 2 arguments", VALUE, "=DECIMAL()"},
    {"DETECTLANGUAGE requires 1 argument", VALUE, "=DETECTLANGUAGE()"},
    {"DISC requires 4 or 5 arguments", VALUE, "=DISC()"},
    {"DOLLAR requires 1 or 2 arguments", VALUE, "=DOLLAR()"},
    {"EDATE requires 2 arguments", VALUE, "=EDATE()"},
    {"EFFECT requires 2 arguments", VALUE, "=EFFECT()"},
    {"ENCODEURL requires 1 argument", VALUE, "=ENCODEURL()"},
    {"EOMONTH requires 2 arguments", VALUE, "=EOMONTH()"},
    {"ERF requires 1 or 2 arguments", VALUE, "=ERF()"},
    {"ERFC requires 1 argument", VALUE, "=ERFC()"},
    {"ERROR.TYPE requires 1 argument", VALUE, "=ERROR.TYPE()"},
    {"EUROCONVERT requires 3 to 5 arguments", VALUE, "=EUROCONVERT()"},
    {"EXACT requires 2 arguments", VALUE, "=EXACT()"},
    {"EXP requires 1 argument", VALUE, "=EXP()"},
    {"EXPAND requires 2 to 4 arguments", VALUE, "=EXPAND()"},
    {"EXPON.DIST requires 3 arguments", VALUE, "=EXPON.DIST()"},
    {"F.DIST requires 4 arguments", VALUE, "=F.DIST()"},
    {"F.DIST.2T requires 3 arguments", VALUE, "=F.DIST.2T()"},
    {"F.DIST.RT requires 3 arguments", VALUE, "=F.DIST.RT()"},
    {"F.INV requires 3 arguments", VALUE, "=F.INV()"},
    {"F.INV.RT requires 3 arguments", VALUE, "=F.INV.RT()"},
    {"FACT requires 1 argument", VALUE, "=FACT()"},
    {"FACTDOUBLE requires 1 argument", VALUE, "=FACTDOUBLE()"},
    {"FDIST requires 3 arguments", VALUE, "=FDIST()"},
    {"FILTER requires at least 2 arguments", VALUE, "=FILTER()"},
    {"FILTERXML requires 2 arguments", VALUE, "=FILTERXML()"},
    {"FIND requires 2 or 3 arguments", VALUE, "=FIND()"},
    {"FINDB requires 2 or 3 arguments", VALUE, "=FINDB()"},
    {"FISHER requires 1 argument", VALUE, "=FISHER()"},
    {"FISHERINV requires 1 argument", VALUE, "=FISHERINV()"},
    {"FIXED requires 1 to 3 arguments", VALUE, "=FIXED()"},
    {"FORECAST.ETS requires 3 to 6 arguments", VALUE, "=FORECAST.ETS()"},
    {"FORECAST.ETS.CONFINT requires 3 to 7 arguments", VALUE, "=FORECAST.ETS.CONFINT()"},
    {"FORECAST.ETS.SEASONALITY requires 2 to 4 arguments", VALUE, "=FORECAST.ETS.SEASONALITY()"},
    {"FORECAST.ETS.STAT requires 3 to 6 arguments", VALUE, "=FORECAST.ETS.STAT()"},
    {"FORECAST.LINEAR requires 3 arguments", VALUE, "=FORECAST.LINEAR()"},
    {"FORMULATEXT requires 1 argument", VALUE, "=FORMULATEXT()"},
    {"FREQUENCY requires 2 arguments", VALUE, "=FREQUENCY()"},
    {"FTEST requires 2 arguments", VALUE, "=FTEST()"},
    {"FV requires 3 to 5 arguments", VALUE, "=FV()"},
    {"FVSCHEDULE requires 2 arguments", VALUE, "=FVSCHEDULE()"},
    {"GAMMA requires 1 argument", VALUE, "=GAMMA()"},
    {"GAMMA.DIST requires 4 arguments", VALUE, "=GAMMA.DIST()"},
    {"GAMMA.INV requires 3 arguments", VALUE, "=GAMMA.INV()"},
    {"GAMMALN requires 1 argument", VALUE, "=GAMMALN()"},
    {"GAUSS requires 1 argument", VALUE, "=GAUSS()"},
    {"GCD requires at least 1 argument", VALUE, "=GCD()"},
    {"GETPIVOTDATA requires 2 to 254 arguments with field/item pairs", VALUE, "=GETPIVOTDATA(1)"},
    {"GROUPBY requires 3 to 8 arguments", VALUE, "=GROUPBY()"},
    {"HOUR requires 1 argument", VALUE, "=HOUR()"},
    {"HSTACK requires at least 1 argument", VALUE, "=HSTACK()"},
    {"HYPERLINK requires 1 or 2 arguments", VALUE, "=HYPERLINK()"},
    {"HYPGEOM.DIST requires 5 arguments", VALUE, "=HYPGEOM.DIST()"},
    {"HYPGEOMDIST requires 4 arguments", VALUE, "=HYPGEOMDIST()"},
    {"IF requires 2 or 3 arguments", VALUE, "=IF()"},
    {"IFERROR requires 2 arguments", VALUE, "=IFERROR()"},
    {"IFNA requires 2 arguments", VALUE, "=IFNA()"},
    {"IFS requires an even number of arguments", VALUE, "=IFS(TRUE)"},
    {"INDEX requires 2 to 4 arguments", VALUE, "=INDEX()"},
    {"ANCHORARRAY requires 1 argument", VALUE, "=ANCHORARRAY(A1,B1)"},
    {"INDIRECT requires 1 or 2 arguments", VALUE, "=INDIRECT()"},
    {"INFO requires 1 argument", VALUE, "=INFO()"},
    {"INT requires 1 argument", VALUE, "=INT()"},
    {"IPMT requires 4 to 6 arguments", VALUE, "=IPMT()"},
    {"IRR requires 1 to 2 arguments", VALUE, "=IRR()"},
    {"ISBLANK requires 1 argument", VALUE, "=ISBLANK()"},
    {"ISERROR requires 1 argument", VALUE, "=ISERROR()"},
    {"ISFORMULA requires 1 argument", VALUE, "=ISFORMULA()"},
    {"ISLOGICAL requires 1 argument", VALUE, "=ISLOGICAL()"},
    {"ISNA requires 1 argument", VALUE, "=ISNA()"},
    {"ISNONTEXT requires 1 argument", VALUE, "=ISNONTEXT()"},
    {"ISNUMBER requires 1 argument", VALUE, "=ISNUMBER()"},
    {"ISOMITTED requires 1 argument", VALUE, "=ISOMITTED()"},
    {"ISOWEEKNUM requires 1 argument", VALUE, "=ISOWEEKNUM()"},
    {"ISPMT requires 4 arguments", VALUE, "=ISPMT()"},
    {"ISREF requires 1 argument", VALUE, "=ISREF()"},
    {"ISTEXT requires 1 argument", VALUE, "=ISTEXT()"},
    {"JIS requires 1 argument", VALUE, "=JIS()"},
    {"LAMBDA requires at least 1 argument", VALUE, "=MAP(A1:A3,LAMBDA())"},
    {"LCM requires at least 1 argument", VALUE, "=LCM()"},
    {"LEN requires 1 argument", VALUE, "=LEN()"},
    {"LENB requires 1 argument", VALUE, "=LENB()"},
    {"LET requires an odd number of arguments: LET(name, val, ..., result)", VALUE, "=LET(x,1)"},
    {"LN requires 1 argument", VALUE, "=LN()"},
    {"LOG requires at least 1 argument", VALUE, "=LOG()"},
    {"LOG10 requires 1 argument", VALUE, "=LOG10()"},
    {"LOGNORM.DIST requires 4 arguments", VALUE, "=LOGNORM.DIST()"},
    {"LOGNORM.INV requires 3 arguments", VALUE, "=LOGNORM.INV()"},
    {"LOGNORMDIST requires 3 arguments", VALUE, "=LOGNORMDIST()"},
    {"LOOKUP requires 2 or 3 arguments", VALUE, "=LOOKUP()"},
    {"LOWER requires 1 argument", VALUE, "=LOWER()"},
    {"MAKEARRAY requires 3 arguments", VALUE, "=MAKEARRAY()"},
    {"MAP requires at least 2 arguments", VALUE, "=MAP()"},
    {"MATCH requires 2 or 3 arguments", VALUE, "=MATCH()"},
    {"MDETERM requires 1 argument", VALUE, "=MDETERM()"},
    {"MEDIAN requires at least 1 argument", VALUE, "=MEDIAN()"},
    {"MID requires 3 arguments", VALUE, "=MID()"},
    {"MIDB requires 3 arguments", VALUE, "=MIDB()"},
    {"MINUTE requires 1 argument", VALUE, "=MINUTE()"},
    {"MINVERSE requires 1 argument", VALUE, "=MINVERSE()"},
    {"MIRR requires 3 arguments", VALUE, "=MIRR()"},
    {"MMULT requires 2 arguments", VALUE, "=MMULT()"},
    {"MOD requires 2 arguments", VALUE, "=MOD()"},
    {"MODE.MULT requires at least 1 argument", VALUE, "=MODE.MULT()"},
    {"MONTH requires 1 argument", VALUE, "=MONTH()"},
    {"MROUND requires 2 arguments", VALUE, "=MROUND()"},
    {"MULTINOMIAL requires at least 1 argument", VALUE, "=MULTINOMIAL()"},
    {"MUNIT requires 1 argument", VALUE, "=MUNIT()"},
    {"N requires 1 argument", VALUE, "=N()"},
    {"NA takes no arguments", VALUE, "=NA(1)"},
    {"NEGBINOM.DIST requires 4 arguments", VALUE, "=NEGBINOM.DIST()"},
    {"NEGBINOMDIST requires 3 arguments", VALUE, "=NEGBINOMDIST()"},
    {"NETWORKDAYS requires 2 or 3 arguments", VALUE, "=NETWORKDAYS()"},
    {"NETWORKDAYS.INTL requires 2 to 4 arguments", VALUE, "=NETWORKDAYS.INTL()"},
    {"NOMINAL requires 2 arguments", VALUE, "=NOMINAL()"},
    {"NORM.DIST requires 4 arguments", VALUE, "=NORM.DIST()"},
    {"NORM.INV requires 3 arguments", VALUE, "=NORM.INV()"},
    {"NORM.S.DIST requires 2 arguments", VALUE, "=NORM.S.DIST()"},
    {"NORM.S.INV requires 1 argument", VALUE, "=NORM.S.INV()"},
    {"NORMSDIST requires 1 argument", VALUE, "=NORMSDIST()"},
    {"NOT requires 1 argument", VALUE, "=NOT()"},
    {"NOW takes no arguments", VALUE, "=NOW(1)"},
    {"NPER requires 3 to 5 arguments", VALUE, "=NPER()"},
    {"NPV requires at least 2 arguments", VALUE, "=NPV()"},
    {"NUMBERVALUE requires 1 to 3 arguments", VALUE, "=NUMBERVALUE()"},
    {"OFFSET requires 3 to 5 arguments", VALUE, "=OFFSET()"},
    {"PDURATION requires 3 arguments", VALUE, "=PDURATION()"},
    {"PERCENTILE requires 2 arguments", VALUE, "=PERCENTILE()"},
    {"PERCENTILE.EXC requires 2 arguments", VALUE, "=PERCENTILE.EXC()"},
    {"PERCENTOF requires 2 arguments", VALUE, "=PERCENTOF()"},
    {"PERCENTRANK requires 2 or 3 arguments", VALUE, "=PERCENTRANK()"},
    {"PERCENTRANK.EXC requires 2 or 3 arguments", VALUE, "=PERCENTRANK.EXC()"},
    {"PERMUT requires 2 arguments", VALUE, "=PERMUT()"},
    {"PERMUTATIONA requires 2 arguments", VALUE, "=PERMUTATIONA()"},
    {"PHI requires 1 argument", VALUE, "=PHI()"},
    {"PHONETIC requires 1 argument", VALUE, "=PHONETIC()"},
    {"PI takes no arguments", VALUE, "=PI(1)"},
    {"PIVOTBY requires 4 to 11 arguments", VALUE, "=PIVOTBY()"},
    {"PMT requires 3 to 5 arguments", VALUE, "=PMT()"},
    {"POISSON.DIST requires 3 arguments", VALUE, "=POISSON.DIST()"},
    {"POWER requires 2 arguments", VALUE, "=POWER()"},
    {"PPMT requires 4 to 6 arguments", VALUE, "=PPMT()"},
    {"PRICEDISC requires 4 or 5 arguments", VALUE, "=PRICEDISC()"},
    {"PRICEMAT requires 5 or 6 arguments", VALUE, "=PRICEMAT()"},
    {"PROB requires 3 or 4 arguments", VALUE, "=PROB()"},
    {"PROPER requires 1 argument", VALUE, "=PROPER()"},
    {"PV requires 3 to 5 arguments", VALUE, "=PV()"},
    {"QUARTILE requires 2 arguments", VALUE, "=QUARTILE()"},
    {"QUOTIENT requires 2 arguments", VALUE, "=QUOTIENT()"},
    {"RAND takes no arguments", VALUE, "=RAND(1)"},
    {"RANDBETWEEN requires 2 arguments", VALUE, "=RANDBETWEEN()"},
    {"RANK requires 2 or 3 arguments", VALUE, "=RANK()"},
    {"RANK.AVG requires 2 or 3 arguments", VALUE, "=RANK.AVG()"},
    {"RATE requires 3 to 6 arguments", VALUE, "=RATE()"},
    {"RECEIVED requires 4 or 5 arguments", VALUE, "=RECEIVED()"},
    {"REDUCE requires 3 arguments: REDUCE(initial, array, LAMBDA(acc,x,body))", VALUE, "=REDUCE()"},
    {"REGEXEXTRACT requires 2 to 4 arguments", VALUE, "=REGEXEXTRACT()"},
    {"REGEXREPLACE requires 3 arguments", VALUE, "=REGEXREPLACE()"},
    {"REGEXTEST requires 2 or 3 arguments", VALUE, "=REGEXTEST()"},
    {"REPLACE requires 4 arguments", VALUE, "=REPLACE()"},
    {"REPLACEB requires 4 arguments", VALUE, "=REPLACEB()"},
    {"REPT requires 2 arguments", VALUE, "=REPT()"},
    {"ROMAN requires 1 or 2 arguments", VALUE, "=ROMAN()"},
    {"ROUNDDOWN requires 2 arguments", VALUE, "=ROUNDDOWN()"},
    {"RRI requires 3 arguments", VALUE, "=RRI()"},
    {"SCAN requires 3 arguments: SCAN(initial, array, LAMBDA(acc,x,body))", VALUE, "=SCAN()"},
    {"SEARCH requires 2 or 3 arguments", VALUE, "=SEARCH()"},
    {"SEARCHB requires 2 or 3 arguments", VALUE, "=SEARCHB()"},
    {"SECOND requires 1 argument", VALUE, "=SECOND()"},
    {"SEQUENCE requires at least 1 argument", VALUE, "=SEQUENCE()"},
    {"SERIESSUM requires 4 arguments", VALUE, "=SERIESSUM()"},
    {"SHEET requires 0 or 1 argument", VALUE, "=SHEET(1,2)"},
    {"SHEETS requires 0 or 1 argument", VALUE, "=SHEETS(1,2)"},
    {"SIGN requires 1 argument", VALUE, "=SIGN()"},
    {"SINGLE requires 1 argument", VALUE, "=SINGLE()"},
    {"SLN requires 3 arguments", VALUE, "=SLN()"},
    {"SORT requires 1 argument", VALUE, "=SORT()"},
    {"SORTBY requires at least 2 arguments", VALUE, "=SORTBY()"},
    {"SQRT requires 1 argument", VALUE, "=SQRT()"},
    {"SQRTPI requires 1 argument", VALUE, "=SQRTPI()"},
    {"STANDARDIZE requires 3 arguments", VALUE, "=STANDARDIZE()"},
    {"SUBSTITUTE requires 3 or 4 arguments", VALUE, "=SUBSTITUTE()"},
    {"SUBTOTAL requires at least 2 arguments", VALUE, "=SUBTOTAL()"},
    {"SUMIFS requires sum_range then pairs of (range,criteria)", VALUE, "=SUMIFS(A1:A3)"},
    {"SUMPRODUCT requires at least 1 argument", VALUE, "=SUMPRODUCT()"},
    {"SWITCH requires at least 3 arguments", VALUE, "=SWITCH()"},
    {"SYD requires 4 arguments", VALUE, "=SYD()"},
    {"T requires 1 argument", VALUE, "=T()"},
    {"T.DIST requires 3 arguments", VALUE, "=T.DIST()"},
    {"T.DIST.2T requires 2 arguments", VALUE, "=T.DIST.2T()"},
    {"T.DIST.RT requires 2 arguments", VALUE, "=T.DIST.RT()"},
    {"T.INV requires 2 arguments", VALUE, "=T.INV()"},
    {"T.INV.2T requires 2 arguments", VALUE, "=T.INV.2T()"},
    {"TBILLEQ requires 3 arguments", VALUE, "=TBILLEQ()"},
    {"TBILLPRICE requires 3 arguments", VALUE, "=TBILLPRICE()"},
    {"TBILLYIELD requires 3 arguments", VALUE, "=TBILLYIELD()"},
    {"TDIST requires 3 arguments", VALUE, "=TDIST()"},
    {"TEXT requires 2 arguments", VALUE, "=TEXT()"},
    {"TEXTJOIN requires at least 3 arguments", VALUE, "=TEXTJOIN()"},
    {"TEXTSPLIT requires 2 to 6 arguments", VALUE, "=TEXTSPLIT()"},
    {"TIME requires 3 arguments", VALUE, "=TIME()"},
    {"TIMEVALUE requires 1 argument", VALUE, "=TIMEVALUE()"},
    {"TODAY takes no arguments", VALUE, "=TODAY(1)"},
    {"TRANSPOSE requires 1 argument", VALUE, "=TRANSPOSE()"},
    {"TRIM requires 1 argument", VALUE, "=TRIM()"},
    {"TRIMMEAN requires 2 arguments", VALUE, "=TRIMMEAN()"},
    {"TRIMRANGE requires 1 to 3 arguments", VALUE, "=TRIMRANGE()"},
    {"TRUNC requires 1 or 2 arguments", VALUE, "=TRUNC()"},
    {"TTEST requires 4 arguments", VALUE, "=TTEST()"},
    {"TYPE requires 1 argument", VALUE, "=TYPE()"},
    {"Trig function requires 1 argument", VALUE, "=SIN()"},
    {"UNICHAR requires 1 argument", VALUE, "=UNICHAR()"},
    {"UNICODE requires 1 argument", VALUE, "=UNICODE()"},
    {"UNIQUE requires 1 argument", VALUE, "=UNIQUE()"},
    {"UPPER requires 1 argument", VALUE, "=UPPER()"},
    {"VALUE requires 1 argument", VALUE, "=VALUE()"},
    {"VALUETOTEXT requires at least 1 argument", VALUE, "=VALUETOTEXT()"},
    {"VDB requires 5 to 7 arguments", VALUE, "=VDB()"},
    {"VSTACK requires at least 1 argument", VALUE, "=VSTACK()"},
    {"WEEKDAY requires 1 or 2 arguments", VALUE, "=WEEKDAY()"},
    {"WEEKNUM requires 1 or 2 arguments", VALUE, "=WEEKNUM()"},
    {"WEIBULL.DIST requires 4 arguments", VALUE, "=WEIBULL.DIST()"},
    {"WORKDAY requires 2 or 3 arguments", VALUE, "=WORKDAY()"},
    {"WORKDAY.INTL requires 2 to 4 arguments", VALUE, "=WORKDAY.INTL()"},
    {"XIRR requires 2 to 3 arguments", VALUE, "=XIRR()"},
    {"XLOOKUP requires 3 to 6 arguments", VALUE, "=XLOOKUP()"},
    {"XMATCH requires 2 to 4 arguments", VALUE, "=XMATCH()"},
    {"XNPV requires 3 arguments", VALUE, "=XNPV()"},
    {"XOR requires at least 1 argument", VALUE, "=XOR()"},
    {"YEAR requires 1 argument", VALUE, "=YEAR()"},
    {"YEARFRAC requires 2 or 3 arguments", VALUE, "=YEARFRAC()"},
    {"YIELD requires 6 or 7 arguments", VALUE, "=YIELD()"},
    {"YIELDDISC requires 4 or 5 arguments", VALUE, "=YIELDDISC()"},
    {"YIELDMAT requires 5 or 6 arguments", VALUE, "=YIELDMAT()"},
    {"Z.TEST requires 2 or 3 arguments", VALUE, "=Z.TEST()"},
    {"base conversion requires 1 or 2 arguments", VALUE, "=BIN2HEX()"},
    {"{} requires 1 argument", VALUE, "=ISEVEN()"},
    {"{} requires 0 or 1 arguments", VALUE, "=ROW(A1,A2)"},
    {"{} requires 1 or 2 arguments", VALUE, "=CEILING.PRECISE()"},
    {"{} requires 1 to 3 arguments", VALUE, "=TOCOL()"},
    {"{} requires 1 to 4 arguments", VALUE, "=LINEST()"},
    {"{} requires 2 arguments", VALUE, "=LARGE()"},
    {"{} requires 2 or 3 arguments", VALUE, "=SUMIF()"},
    {"{} requires 3 arguments", VALUE, "=DSUM()"},
    {"{} requires 3 or 4 arguments", VALUE, "=COUPDAYS()"},
    {"{} requires 4 or 5 arguments", VALUE, "=INTRATE()"},
    {"{} requires 5 or 6 arguments", VALUE, "=DURATION()"},
    {"{} requires 6 arguments", VALUE, "=CUMIPMT()"},
    {"{} requires 6 or 7 arguments", VALUE, "=PRICE()"},
    {"{} requires 7 or 8 arguments", VALUE, "=ODDLPRICE()"},
    {"{} requires 8 or 9 arguments", VALUE, "=ODDFPRICE()"},
    {"{} requires at least 1 argument", VALUE, "=IMSUM()"},
    {"{} requires at least 2 arguments", VALUE, "=TEXTBEFORE()"},
    {"{} requires {} then pairs", VALUE, "=MAXIFS(A1:A3)"},
    {"{} takes no arguments", VALUE, "=TRUE(1)"},
};

// Fixed bytes before the first "{}", and in all.
struct Specificity {
    // The first sort key. A pattern that opens with a function's own name has a long start, while
    // one that opens with "{}" has 0, so the named one is tried earlier. "XLOOKUP: unsupported
    // match_mode {}" has a start of 32, "{}: unsupported match_mode {}" has 0.
    size_t start = 0;
    // The second sort key, which separates patterns with equal starts. "{}: invalid pattern: {}"
    // is 23 bytes with two holes, so 19 are fixed; "{}: invalid pattern" has 17. Both start at 0,
    // and the one with 19 goes first.
    size_t fixed = 0;
};

// Measures how narrowly a pattern describes a message, for the ordering in Index. For "{} requires
// at least {} values", 30 bytes long, the first hole is at 0 and there are two holes, so the
// result is start 0 and fixed 26.
Specificity specificity(std::string_view pattern) {
    Specificity s;
    const size_t first = pattern.find("{}");
    // Without a hole the whole text counts as the start. Index passes in patterns that have at
    // least one, so this branch keeps the function complete for any text: storing npos itself
    // would make start a huge number.
    s.start = first == std::string_view::npos ? pattern.size() : first;
    size_t holes = 0;
    // The search resumes two bytes on, just past the hole it found, so each hole is counted once
    // and adjacent holes count separately. Resuming at the same place would find the same hole
    // again and the loop would not end. A search that begins at the end of the text gives npos, so
    // a hole in last place is no special case.
    for (size_t at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", at + 2)) ++holes;
    // A hole takes two bytes of the pattern and the holes do not overlap, so the subtraction
    // cannot go below zero.
    s.fixed = pattern.size() - 2 * holes;
    return s;
}

// Messages without "{}" by their text; the rest, most specific first, tried
// in turn. Built once, then only read.
struct Index {
    // Keyed by views of the rows' own message text. ROWS has static storage, so the keys and the
    // row pointers stay valid for as long as the index lives. Rows built at run time could not be
    // added here without also keeping them alive.
    verdamo_types::KeyedMap<std::string_view, const FailureRow*> exact;
    // Pointers into ROWS, in the order failure_row tries them. That order is part of the lookup's
    // result, because the first pattern that fits ends the search: adding to this list after the
    // sort would break it.
    std::vector<const FailureRow*> patterns;

    // Splits the table by whether a message has a hole, then orders the part that does. Literal
    // rows need no order, since a message can equal just one text, whereas several patterns may
    // fit the same message.
    Index() {
        for (const FailureRow& r : ROWS) {
            // The text of the row alone decides where it goes, whatever its error. The limit rows
            // take their text from types/limits.h, so giving such a message a "{}" there moves its
            // row from one container to the other with no change here.
            if (r.message.find("{}") == std::string_view::npos) {
                // A literal row is found by its complete text, byte for byte. A message whose
                // wording changes where it is raised no longer meets its row here, and must then
                // fit a pattern or take the fallback in failure_value.
                exact.emplace(r.message, &r);
            } else {
                // Collected in table order for now; the sort below relies on that order to settle
                // ties.
                patterns.push_back(&r);
            }
        }
        // Stable, so patterns that are equal in both keys stay in table order and the earlier row
        // wins if both fit a message. With an unstable sort, which of them answers could depend on
        // the library. The keys are worked out anew at each comparison, a cost paid once, when the
        // index is built.
        std::stable_sort(patterns.begin(), patterns.end(), [](const FailureRow* a, const FailureRow* b) {
            const Specificity x = specificity(a->message), y = specificity(b->message);
            // Larger start first, then larger fixed. Both comparisons are strict, as the sort
            // requires: for two equal patterns neither may come before the other, and using >=
            // here would make the sort's behaviour undefined. Comparing fixed first would let a
            // long pattern that opens with a hole go ahead of a shorter one that names its
            // function.
            return x.start != y.start ? x.start > y.start : x.fixed > y.fixed;
        });
    }
};

// Gives the one index shared by all lookups. It is handed out as const, so callers on several
// threads can read it together without a lock.
const Index& index() {
    // Built at the first call. The language guarantees that a function's static is initialised
    // once even when several threads arrive together: the others wait until the constructor is
    // done. Being made on demand, it also does not depend on the order in which globals of other
    // sources are initialised.
    static const Index INDEX;
    return INDEX;
}

}  // namespace

// The rows in the order they are written, not the order in which lookups try them. The span owns
// nothing; it points at the static table and stays valid for the whole run.
std::span<const FailureRow> failure_rows() { return ROWS; }

// Tells whether the whole message can be made from the pattern by putting some text, possibly
// none, into each hole. Both ends are anchored: the text before the first hole must open the
// message and the text after the last must close it. With "{}: k out of range", the message
// "LARGE: k out of range" fits with "LARGE" in the hole. A pattern without holes fits just its own
// text, so limit messages of either kind can be tested with it.
bool fills_pattern(std::string_view pattern, std::string_view message) {
    // Glob matching with "{}" as the wildcard: the last wildcard seen takes
    // one more byte whenever the fixed text after it does not match.
    size_t p = 0, m = 0;
    // star is the place in the pattern just after the latest hole, npos while none has been met.
    // resume is the place in the message where that hole's text currently ends. Returning to the
    // latest hole is enough: earlier fixed pieces were matched as far left as they can be, which
    // leaves the most text for the rest, so lengthening an earlier hole could not help.
    size_t star = std::string_view::npos, resume = 0;
    // Runs until the message is used up. An empty message skips the loop, and then fits if the
    // pattern is empty or made of holes alone. Each round either moves forward or lengthens a
    // hole, so the loop ends; in the worst case the work grows with the product of the two
    // lengths, which is small for messages of this size.
    while (m < message.size()) {
        // The hole is tested before the plain byte, so "{}" in a pattern is a hole even where the
        // message itself holds those two characters. p can reach the pattern's size but not pass
        // it, since it moves by two only over a matched hole and by one only below the size. That
        // matters because compare throws for a position beyond the end; at the end it just sees an
        // empty piece and reports a difference.
        if (pattern.compare(p, 2, "{}") == 0) {
            // p moves past the hole first and star then takes the new value, so both stand at the
            // fixed text that follows the hole.
            star = p += 2;
            // The hole begins empty: the fixed text after it is tried at this very byte before the
            // hole is given any.
            resume = m;
        } else if (p < pattern.size() && pattern[p] == message[m]) {
            // A matching byte is accepted provisionally. If a later byte of the same fixed piece
            // differs, the branch below sets both positions back.
            ++p;
            ++m;
        } else if (star != std::string_view::npos) {
            // Takes up the fixed text after the hole from its beginning, since a partial match of
            // it counts for nothing. This branch is also reached when the pattern is used up but
            // the message goes on, which is what ties the last fixed piece to the end of the
            // message.
            p = star;
            // m may move backwards here, to one byte after the previous try. For "{}: k out of
            // range" and "A: B: k out of range", the colon and blank after "A" match, "B" does not
            // equal "k", and m goes from 3 back to 2. The hole then grows to "A: B" and the rest
            // fits. Going on from m instead of resume could skip over the right starting point.
            m = ++resume;
        } else {
            // A difference before any hole cannot be mended, because nothing in front of it may
            // stretch.
            return false;
        }
    }
    while (pattern.compare(p, 2, "{}") == 0) p += 2;
    // Holes left at the end stand for empty text and were skipped just above, so "DOLLAR: {}" fits
    // "DOLLAR: ". Fixed text still left over means the message stopped too early, as "LARGE: k
    // out" does for "{}: k out of range".
    return p == pattern.size();
}

// Finds the row for a message as it was raised, with its holes already filled in. Literal rows are
// asked first, then the patterns from the most to the least specific. The result points into the
// static table, so the caller neither frees it nor needs to copy it, and it is nullptr when no row
// fits.
const FailureRow* failure_row(std::string_view message) {
    const Index& ix = index();
    // The literal rows must come before the patterns, as some of them are exceptions to one.
    // "KURT: no numeric values" is #DIV/0!, but it also fits "{}: no numeric values", which is
    // #NUM!. Asked in the other order, KURT over cells without numbers would give the wrong error,
    // while GEOMEAN rightly falls through to the pattern.
    if (auto it = ix.exact.find(message); it != ix.exact.end()) return it->second;
    // The first pattern that fits decides. "XLOOKUP: unsupported match_mode 5" fits both the row
    // naming XLOOKUP and the general "{}: unsupported match_mode {}"; the sort has put the former
    // ahead, so its row is the one returned.
    for (const FailureRow* r : ix.patterns) {
        // Cheap refusals first: the fixed start and the fixed end.
        const std::string_view m = r->message;
        // Not npos, because the constructor of Index put a row into this list just when its
        // message has a hole. The position is also the length of the fixed start, 0 for a pattern
        // that opens with the hole.
        const size_t first = m.find("{}");
        // The bytes after the last hole, 0 when the pattern ends with one. For "{} requires 1
        // argument" first is 0 and tail is 20. Text between two holes is in neither number and is
        // left to fills_pattern.
        const size_t tail = m.size() - (m.rfind("{}") + 2);
        // The length test has to stand first. It keeps message.size() - tail from wrapping round
        // to a huge position, for which compare would throw, and it keeps the fixed start and end
        // from claiming the same bytes. "TRIMRANGE {} must be an integer from 0 to 3" has a first
        // of 10 and a tail of 31, so a message under 41 bytes is refused without its text being
        // looked at.
        if (message.size() < first + tail || message.compare(0, first, m, 0, first) != 0 ||
            message.compare(message.size() - tail, tail, m, m.size() - tail, tail) != 0)
            continue;
        // With a single hole the tests above have already settled the match. Patterns with more,
        // such as "FILTER: data has {} rows but include has {} elements", still need their middle
        // text found, in order, between the two ends.
        if (fills_pattern(m, message)) return r;
    }
    // No row at all, which callers must keep apart from a row whose error is empty: that one marks
    // a known limit.
    return nullptr;
}

// Recognises a limit's message by going through the list of limits itself instead of the table
// above, so a limit that has no row in ROWS is recognised too.
bool is_limit_message(std::string_view message) {
    // Each message is used as a pattern, since a limit's text may carry its number in a hole.
    // Limits with an empty message are passed over: an empty pattern fits an empty text, so an
    // empty failure message would otherwise be taken for a limit.
    for (const limits::Limit* l : limits::ALL)
        if (!l->message.empty() && fills_pattern(l->message, message)) return true;
    return false;
}

// Turns a failure message into the error value it stands for, or nothing when the formula has to
// stop. "LARGE: k out of range" has no literal row, fits "{}: k out of range" and gives #NUM!. An
// empty result means a limit, not an unknown message, so callers can tell the two apart without
// looking at the text.
std::optional<ExcelError> failure_value(std::string_view message) {
    // A row that is found has the last word, also when its error is empty: a limit listed in ROWS
    // returns from here with nothing and does not go on to the fallback.
    if (const FailureRow* r = failure_row(message)) return r->error;
    // Has to come before the fallback. Without it, a limit listed in limits::ALL but not in ROWS
    // would turn into #VALUE!, and a formula that ought to stop would carry on with an ordinary
    // error value.
    if (is_limit_message(message)) return std::nullopt;
    // Whatever is left is treated as an argument of the wrong kind. A new message that means
    // another error therefore needs its own row, and a new limit needs a row or a place in
    // limits::ALL; otherwise both end here as #VALUE! with nothing to point out the omission.
    return ExcelError::Value;
}

}  // namespace formula::eval
