// What each worksheet function's parameters take: for element-wise
// evaluation (the dispatcher maps a function over the elements of arrays
// given where it takes single values, and evaluates the parameters that take
// arrays as array formulas do), and for the rules every argument of one kind
// follows, whatever the function.
//
// One letter per parameter; the last letter stands for every further one, and
// a "*" starts a group that repeats (COUNTIFS: "*vs" is range, criterion,
// range, criterion, ...).
//   s  a single value, taken as it is (a lookup value, a criterion, what
//      ISERROR tests): an array here maps the function over its elements
//   n  a single number, used as given
//   w  a single whole number: a fraction is truncated toward zero
//   f  a single logical flag: read as logical_value reads it (TRUE/FALSE
//      texts count, any other text is #VALUE!)
//   t  a single text
//   b  a branch (IF's values): evaluated only when the call maps over
//      elements, and then spread with the values it maps over
//   a  an array: evaluated as an array formula evaluates, never mapped over
//   v  values or references the function reads itself (SUM's numbers)
//   l  left entirely to the function (LAMBDA bodies, LET names, ...)
// Arguments are converted in order and the first failure is the call's
// answer, before the function runs: an error value given for an n, w, f or t
// parameter, a text that reads as no number for an n or w one, a text that is
// no flag for an f one. So FLOOR("eight",1/0) is #VALUE! and
// FLOOR(1/0,"eight") #DIV/0!.
// Functions not listed take their arguments as they are.
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "types/small_stack.h"

namespace formula::eval {

namespace {

struct KindsRow {
    std::string_view name;
    std::string_view kinds;
};

// Sorted by name.
constexpr KindsRow KINDS[] = {
    {"ABS", "n"},               {"ACCRINT", "wwwnnwwf"},    {"ACCRINTM", "wwnnw"},      {"ACOS", "n"},
    {"ACOSH", "n"},             {"ACOT", "n"},              {"ACOTH", "n"},             {"ADDRESS", "wwwft"},
    {"AGGREGATE", "wwv"},       {"AMORDEGRC", "nwwnwnw"},   {"AMORLINC", "nwwnwnw"},    {"AND", "v"},
    {"ARABIC", "t"},            {"AREAS", "v"},             {"ARRAYTOTEXT", "aw"},      {"ASC", "t"},
    {"ASIN", "n"},              {"ASINH", "n"},             {"ATAN", "n"},              {"ATAN2", "n"},
    {"ATANH", "n"},             {"AVEDEV", "v"},            {"AVERAGE", "v"},           {"AVERAGEA", "v"},
    {"AVERAGEIF", "vsv"},       {"AVERAGEIFS", "v*vs"},     {"BAHTTEXT", "n"},          {"BASE", "www"},
    {"BESSELI", "nw"},          {"BESSELJ", "nw"},          {"BESSELK", "nw"},          {"BESSELY", "nw"},
    {"BETA.DIST", "nnnfn"},     {"BETA.INV", "n"},          {"BETADIST", "n"},          {"BETAINV", "n"},
    {"BIN2DEC", "t"},           {"BIN2HEX", "tw"},          {"BIN2OCT", "tw"},          {"BINOM.DIST", "wwnf"},
    {"BINOM.DIST.RANGE", "wnww"},{"BINOM.INV", "wnn"},       {"BINOMDIST", "wwnf"},      {"BITAND", "n"},
    {"BITLSHIFT", "nw"},        {"BITOR", "n"},             {"BITRSHIFT", "nw"},        {"BITXOR", "n"},
    {"BYCOL", "l"},             {"BYROW", "l"},             {"CEILING", "n"},           {"CEILING.MATH", "n"},
    {"CEILING.PRECISE", "n"},   {"CELL", "sv"},             {"CHAR", "w"},              {"CHIDIST", "nw"},
    {"CHIINV", "nw"},           {"CHISQ.DIST", "nwf"},      {"CHISQ.DIST.RT", "nw"},    {"CHISQ.INV", "nw"},
    {"CHISQ.INV.RT", "nw"},     {"CHISQ.TEST", "a"},        {"CHITEST", "a"},           {"CHOOSE", "wb"},
    {"CHOOSECOLS", "a"},        {"CHOOSEROWS", "a"},        {"CLEAN", "t"},             {"CODE", "t"},
    {"COLUMN", "v"},            {"COLUMNS", "v"},           {"COMBIN", "w"},            {"COMBINA", "w"},
    {"COMPLEX", "nnt"},         {"CONCAT", "v"},            {"CONCATENATE", "t"},       {"CONFIDENCE", "nnw"},
    {"CONFIDENCE.NORM", "nnw"}, {"CONFIDENCE.T", "nnw"},    {"CONVERT", "ntt"},         {"CORREL", "a"},
    {"COS", "n"},               {"COSH", "n"},              {"COT", "n"},               {"COTH", "n"},
    {"COUNT", "v"},             {"COUNTA", "v"},            {"COUNTBLANK", "v"},        {"COUNTIF", "vs"},
    {"COUNTIFS", "*vs"},        {"COUPDAYBS", "w"},         {"COUPDAYS", "w"},          {"COUPDAYSNC", "w"},
    {"COUPNCD", "w"},           {"COUPNUM", "w"},           {"COUPPCD", "w"},           {"COVAR", "a"},
    {"COVARIANCE.P", "a"},      {"COVARIANCE.S", "a"},      {"CRITBINOM", "wnn"},       {"CSC", "n"},
    {"CSCH", "n"},              {"CUMIPMT", "n"},           {"CUMPRINC", "n"},          {"DATE", "w"},
    {"DATEDIF", "wwt"},         {"DATEVALUE", "t"},         {"DAVERAGE", "vsv"},        {"DAY", "n"},
    {"DAYS", "n"},              {"DAYS360", "nnf"},         {"DB", "nnnnw"},            {"DBCS", "t"},
    {"DCOUNT", "vsv"},          {"DCOUNTA", "vsv"},         {"DDB", "n"},               {"DEC2BIN", "nw"},
    {"DEC2HEX", "nw"},          {"DEC2OCT", "nw"},          {"DECIMAL", "tw"},          {"DEGREES", "n"},
    {"DELTA", "n"},             {"DETECTLANGUAGE", "t"},    {"DEVSQ", "v"},             {"DGET", "vsv"},
    {"DISC", "wwnnw"},          {"DMAX", "vsv"},            {"DMIN", "vsv"},            {"DOLLAR", "nw"},
    {"DOLLARDE", "nw"},         {"DOLLARFR", "nw"},         {"DPRODUCT", "vsv"},        {"DROP", "aw"},
    {"DSTDEV", "vsv"},          {"DSTDEVP", "vsv"},         {"DSUM", "vsv"},            {"DURATION", "wwnnww"},
    {"DVAR", "vsv"},            {"DVARP", "vsv"},           {"ECMA.CEILING", "n"},      {"EDATE", "ww"},
    {"EFFECT", "nw"},           {"ENCODEURL", "t"},         {"EOMONTH", "ww"},          {"ERF", "n"},
    {"ERF.PRECISE", "n"},       {"ERFC", "n"},              {"ERFC.PRECISE", "n"},      {"ERROR.TYPE", "s"},
    {"EUROCONVERT", "nttfw"},   {"EVEN", "n"},              {"EXACT", "t"},             {"EXP", "n"},
    {"EXPAND", "awws"},         {"EXPON.DIST", "nnf"},      {"EXPONDIST", "nnf"},       {"F.DIST", "nwwf"},
    {"F.DIST.2T", "nww"},       {"F.DIST.RT", "nww"},       {"F.INV", "nww"},           {"F.INV.RT", "nww"},
    {"F.TEST", "a"},            {"FACT", "w"},              {"FACTDOUBLE", "w"},        {"FDIST", "nww"},
    {"FILTER", "aal"},          {"FILTERXML", "t"},         {"FIND", "ttw"},            {"FINDB", "ttw"},
    {"FINV", "nww"},            {"FISHER", "n"},            {"FISHERINV", "n"},         {"FIXED", "nwf"},
    {"FLOOR", "n"},             {"FLOOR.MATH", "n"},        {"FLOOR.PRECISE", "n"},     {"FORECAST", "naa"},
    {"FORECAST.ETS", "naawww"}, {"FORECAST.ETS.CONFINT", "naanwww"},{"FORECAST.ETS.SEASONALITY", "aaww"},
    {"FORECAST.ETS.STAT", "aawwww"},{"FORECAST.LINEAR", "naa"}, {"FORMULATEXT", "v"},       {"FREQUENCY", "a"},
    {"FTEST", "a"},             {"FV", "n"},                {"FVSCHEDULE", "na"},       {"GAMMA", "n"},
    {"GAMMA.DIST", "nnnf"},     {"GAMMA.INV", "n"},         {"GAMMADIST", "nnnf"},      {"GAMMAINV", "n"},
    {"GAMMALN", "n"},           {"GAMMALN.PRECISE", "n"},   {"GAUSS", "n"},             {"GCD", "v"},
    {"GEOMEAN", "v"},           {"GESTEP", "n"},            {"GROUPBY", "l"},           {"GROWTH", "aaaf"},
    {"HARMEAN", "v"},           {"HEX2BIN", "tw"},          {"HEX2DEC", "t"},           {"HEX2OCT", "tw"},
    {"HLOOKUP", "sawf"},        {"HOUR", "n"},              {"HSTACK", "a"},            {"HYPERLINK", "s"},
    {"HYPGEOM.DIST", "wwwwf"},  {"HYPGEOMDIST", "w"},       {"IF", "sbb"},              {"IFERROR", "sb"},
    {"IFNA", "sb"},             {"IFS", "*sb"},             {"IMABS", "t"},             {"IMACOS", "t"},
    {"IMACOSH", "t"},           {"IMACOT", "t"},            {"IMAGINARY", "t"},         {"IMARGUMENT", "t"},
    {"IMASIN", "t"},            {"IMASINH", "t"},           {"IMATAN", "t"},            {"IMATANH", "t"},
    {"IMCONJUGATE", "t"},       {"IMCOS", "t"},             {"IMCOSH", "t"},            {"IMCOT", "t"},
    {"IMCOTH", "t"},            {"IMCSC", "t"},             {"IMCSCH", "t"},            {"IMDIV", "t"},
    {"IMEXP", "t"},             {"IMLN", "t"},              {"IMLOG10", "t"},           {"IMLOG2", "t"},
    {"IMPOWER", "tn"},          {"IMPRODUCT", "v"},         {"IMREAL", "t"},            {"IMSEC", "t"},
    {"IMSECH", "t"},            {"IMSIN", "t"},             {"IMSINH", "t"},            {"IMSQRT", "t"},
    {"IMSUB", "t"},             {"IMSUM", "v"},             {"IMTAN", "t"},             {"IMTANH", "t"},
    {"INDEX", "aw"},            {"INDIRECT", "tf"},         {"INFO", "s"},              {"INT", "n"},
    {"INTERCEPT", "a"},         {"INTRATE", "wwnnw"},       {"IPMT", "n"},              {"IRR", "an"},
    {"ISBLANK", "s"},           {"ISERR", "s"},             {"ISERROR", "s"},           {"ISEVEN", "n"},
    {"ISFORMULA", "v"},         {"ISLOGICAL", "s"},         {"ISNA", "s"},              {"ISNONTEXT", "s"},
    {"ISNUMBER", "s"},          {"ISO.CEILING", "n"},       {"ISO.FLOOR", "n"},         {"ISODD", "n"},
    {"ISOMITTED", "l"},         {"ISOWEEKNUM", "n"},        {"ISPMT", "n"},             {"ISREF", "v"},
    {"ISTEXT", "s"},            {"JIS", "t"},               {"KURT", "v"},              {"LAMBDA", "l"},
    {"LARGE", "an"},            {"LCM", "v"},               {"LEFT", "tw"},             {"LEFTB", "tw"},
    {"LEN", "t"},               {"LENB", "t"},              {"LET", "l"},               {"LINEST", "aaff"},
    {"LN", "n"},                {"LOG", "n"},               {"LOG10", "n"},             {"LOGEST", "aaff"},
    {"LOGINV", "n"},            {"LOGNORM.DIST", "nnnf"},   {"LOGNORM.INV", "n"},       {"LOGNORMDIST", "n"},
    {"LOOKUP", "saa"},          {"LOWER", "t"},             {"MAKEARRAY", "l"},         {"MAP", "l"},
    {"MATCH", "san"},           {"MAX", "v"},               {"MAXA", "v"},              {"MAXIFS", "v*vs"},
    {"MDETERM", "a"},           {"MDURATION", "wwnnww"},    {"MEDIAN", "v"},            {"MID", "tww"},
    {"MIDB", "tww"},            {"MIN", "v"},               {"MINA", "v"},              {"MINIFS", "v*vs"},
    {"MINUTE", "n"},            {"MINVERSE", "a"},          {"MIRR", "an"},             {"MMULT", "a"},
    {"MOD", "n"},               {"MODE", "v"},              {"MODE.MULT", "v"},         {"MODE.SNGL", "v"},
    {"MONTH", "n"},             {"MROUND", "n"},            {"MULTINOMIAL", "v"},       {"MUNIT", "l"},
    {"N", "s"},                 {"NEGBINOM.DIST", "wwnf"},  {"NEGBINOMDIST", "wwn"},    {"NETWORKDAYS", "wwa"},
    {"NETWORKDAYS.INTL", "wwwa"},{"NOMINAL", "nw"},          {"NORM.DIST", "nnnf"},      {"NORM.INV", "n"},
    {"NORM.S.DIST", "nf"},      {"NORM.S.INV", "n"},        {"NORMDIST", "nnnf"},       {"NORMINV", "n"},
    {"NORMSDIST", "n"},         {"NORMSINV", "n"},          {"NOT", "s"},               {"NPER", "n"},
    {"NPV", "nv"},              {"NUMBERVALUE", "t"},       {"OCT2BIN", "tw"},          {"OCT2DEC", "t"},
    {"OCT2HEX", "tw"},          {"ODD", "n"},               {"ODDFPRICE", "wwwwnnnww"}, {"ODDFYIELD", "wwwwnnnww"},
    {"ODDLPRICE", "wwwnnnww"},  {"ODDLYIELD", "wwwnnnww"},  {"ODF.CEILING", "n"},       {"ODF.FLOOR", "n"},
    {"OFFSET", "vw"},           {"OR", "v"},
    {"PDURATION", "n"},         {"PEARSON", "a"},           {"PERCENTILE", "an"},       {"PERCENTILE.EXC", "an"},
    {"PERCENTILE.INC", "an"},   {"PERCENTOF", "a"},         {"PERCENTRANK", "anw"},     {"PERCENTRANK.EXC", "anw"},
    {"PERCENTRANK.INC", "anw"}, {"PERMUT", "w"},            {"PERMUTATIONA", "w"},      {"PHI", "n"},
    {"PIVOTBY", "l"},           {"PMT", "n"},               {"POISSON", "wnf"},         {"POISSON.DIST", "wnf"},
    {"POWER", "n"},             {"PPMT", "n"},              {"PRICE", "wwnnnww"},       {"PRICEDISC", "wwnnw"},
    {"PRICEMAT", "wwwnnw"},     {"PROB", "aan"},            {"PRODUCT", "v"},           {"PROPER", "t"},
    {"PV", "n"},                {"QUARTILE", "aw"},         {"QUARTILE.EXC", "aw"},     {"QUARTILE.INC", "aw"},
    {"QUOTIENT", "n"},          {"RADIANS", "n"},           {"RANDARRAY", "l"},         {"RANDBETWEEN", "n"},
    {"RANK", "nvn"},            {"RANK.AVG", "nvn"},        {"RANK.EQ", "nvn"},         {"RATE", "n"},
    {"RECEIVED", "wwnnw"},      {"REDUCE", "l"},            {"REGEXEXTRACT", "ttww"},   {"REGEXREPLACE", "tttww"},
    {"REGEXTEST", "ttw"},       {"REPLACE", "twwt"},        {"REPLACEB", "twwt"},       {"REPT", "tw"},
    {"RIGHT", "tw"},            {"RIGHTB", "tw"},           {"ROMAN", "s"},             {"ROUND", "nw"},
    {"ROUNDDOWN", "nw"},        {"ROUNDUP", "nw"},          {"ROW", "v"},               {"ROWS", "v"},
    {"RRI", "n"},               {"RSQ", "a"},               {"SCAN", "l"},              {"SEARCH", "ttw"},
    {"SEARCHB", "ttw"},         {"SEC", "n"},               {"SECH", "n"},              {"SECOND", "n"},
    {"SEQUENCE", "l"},          {"SERIESSUM", "nnna"},      {"SHEET", "v"},             {"SHEETS", "v"},
    {"SIGN", "n"},              {"SIN", "n"},               {"SINGLE", "l"},            {"SINH", "n"},
    {"SKEW", "v"},              {"SKEW.P", "v"},            {"SLN", "n"},               {"SLOPE", "a"},
    {"SMALL", "an"},            {"SORT", "awwf"},           {"SORTBY", "a*aw"},         {"SQRT", "n"},
    {"SQRTPI", "n"},            {"STANDARDIZE", "n"},       {"STDEV", "v"},             {"STDEV.P", "v"},
    {"STDEV.S", "v"},           {"STDEVA", "v"},            {"STDEVP", "v"},            {"STDEVPA", "v"},
    {"STEYX", "a"},             {"SUBSTITUTE", "tttw"},     {"SUBTOTAL", "wv"},         {"SUM", "v"},
    {"SUMIF", "vsv"},           {"SUMIFS", "v*vs"},         {"SUMPRODUCT", "a"},        {"SUMSQ", "v"},
    {"SUMX2MY2", "a"},          {"SUMX2PY2", "a"},          {"SUMXMY2", "a"},           {"SWITCH", "sb"},
    {"SYD", "n"},               {"T", "s"},                 {"T.DIST", "nwf"},          {"T.DIST.2T", "nw"},
    {"T.DIST.RT", "nw"},        {"T.INV", "nw"},            {"T.INV.2T", "nw"},         {"T.TEST", "aaww"},
    {"TAKE", "aw"},             {"TAN", "n"},               {"TANH", "n"},              {"TBILLEQ", "wwn"},
    {"TBILLPRICE", "wwn"},      {"TBILLYIELD", "wwn"},      {"TDIST", "nww"},           {"TEXT", "st"},
    {"TEXTAFTER", "tanwws"},    {"TEXTBEFORE", "tanwws"},   {"TEXTJOIN", "vfv"},        {"TEXTSPLIT", "l"},
    {"TIME", "w"},              {"TIMEVALUE", "t"},         {"TINV", "nw"},             {"TOCOL", "awf"},
    {"TOROW", "awf"},           {"TRANSLATE", "t"},         {"TRANSPOSE", "a"},         {"TREND", "aaaf"},
    {"TRIM", "t"},              {"TRIMMEAN", "an"},         {"TRIMRANGE", "aw"},        {"TRUNC", "nw"},
    {"TTEST", "aaww"},          {"TYPE", "l"},              {"UNICHAR", "w"},           {"UNICODE", "t"},
    {"UNIQUE", "aff"},          {"UPPER", "t"},             {"VALUE", "t"},             {"VALUETOTEXT", "swl"},
    {"VAR", "v"},               {"VAR.P", "v"},             {"VAR.S", "v"},             {"VARA", "v"},
    {"VARP", "v"},              {"VARPA", "v"},             {"VDB", "nnnnnnf"},         {"VLOOKUP", "sawf"},
    {"VSTACK", "a"},            {"WEBSERVICE", "s"},        {"WEEKDAY", "nw"},          {"WEEKNUM", "nw"},
    {"WEIBULL", "nnnf"},        {"WEIBULL.DIST", "nnnf"},   {"WORKDAY", "wwa"},         {"WORKDAY.INTL", "wwwa"},
    {"WRAPCOLS", "aws"},        {"WRAPROWS", "aws"},        {"XIRR", "aan"},            {"XLOOKUP", "saalww"},
    {"XMATCH", "saww"},         {"XNPV", "naa"},            {"XOR", "v"},               {"YEAR", "n"},
    {"YEARFRAC", "www"},        {"YIELD", "wwnnnww"},       {"YIELDDISC", "wwnnw"},     {"YIELDMAT", "wwwnnw"},
    {"Z.TEST", "an"},           {"ZTEST", "an"},
};

// The engineering functions and those that came from the old analysis
// add-in: a logical value read from a cell where they take a number or a
// text is #VALUE! (a TRUE typed in the call still counts 1), and a text where
// they take a number is theirs to read (DEC2BIN("E",0) refuses its places
// before it reads the number: #NUM!). Sorted.
constexpr std::string_view ADD_IN_FUNCTIONS[] = {
    "ACCRINT", "ACCRINTM", "AMORDEGRC", "AMORLINC", "BESSELI", "BESSELJ", "BESSELK", "BESSELY", "BIN2DEC", "BIN2HEX",
    "BIN2OCT", "COMPLEX", "CONVERT", "COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD", "CUMIPMT",
    "CUMPRINC", "DEC2BIN", "DEC2HEX", "DEC2OCT", "DELTA", "DISC", "DOLLARDE", "DOLLARFR", "DURATION", "EDATE", "EFFECT",
    "EOMONTH", "ERF", "ERF.PRECISE", "ERFC", "ERFC.PRECISE", "FACTDOUBLE", "FVSCHEDULE", "GCD", "GESTEP", "HEX2BIN",
    "HEX2DEC", "HEX2OCT", "INTRATE", "ISEVEN", "ISODD", "LCM", "MDURATION", "MROUND", "MULTINOMIAL", "NETWORKDAYS",
    "NOMINAL", "OCT2BIN", "OCT2DEC", "OCT2HEX", "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD", "PRICE",
    "PRICEDISC", "PRICEMAT", "QUOTIENT", "RANDBETWEEN", "RECEIVED", "SERIESSUM", "SQRTPI", "TBILLEQ", "TBILLPRICE",
    "TBILLYIELD", "WEEKNUM", "WORKDAY", "XIRR", "XNPV", "YEARFRAC", "YIELD", "YIELDDISC", "YIELDMAT",
};

// Functions whose result may be an array though every single-value argument
// is one value, sorted by name.
constexpr std::string_view ARRAY_RESULTS[] = {
    "BYCOL",     "BYROW",    "CHOOSECOLS", "CHOOSEROWS", "DROP",         "EXPAND",    "FILTER",   "FILTERXML",
    "FREQUENCY", "GROUPBY",  "GROWTH",     "HSTACK",     "LAMBDA",       "LET",       "LINEST",   "LOGEST",
    "MAKEARRAY", "MAP",      "MINVERSE",   "MMULT",      "MODE.MULT",    "MUNIT",     "PIVOTBY",  "RANDARRAY",
    "REDUCE",    "REGEXEXTRACT", "SCAN",   "SEQUENCE",   "SORT",         "SORTBY",    "STOCKHISTORY", "TAKE",
    "TEXTSPLIT", "TOCOL",    "TOROW",      "TRANSPOSE",  "TREND",        "TRIMRANGE", "UNIQUE",   "VSTACK",
    "WRAPCOLS",  "WRAPROWS", "XLOOKUP",
};
// Functions whose result may be a reference to several cells: where a
// function reads it as a reference, it reads the same cells either way.
constexpr std::string_view REFERENCE_RESULTS[] = {"ANCHORARRAY", "INDEX", "INDIRECT", "OFFSET"};

static_assert(std::is_sorted(std::begin(ARRAY_RESULTS), std::end(ARRAY_RESULTS)));
static_assert(std::is_sorted(std::begin(REFERENCE_RESULTS), std::end(REFERENCE_RESULTS)));
static_assert(std::is_sorted(std::begin(ADD_IN_FUNCTIONS), std::end(ADD_IN_FUNCTIONS)));

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::binary_search(names.begin(), names.end(), name);
}

}  // namespace

bool may_differ_as_array_formula(const ast::FormulaExpr& expr) {
    using ast::FormulaExpr;
    // Where a node stands: where one value is wanted, or as an argument a
    // function reads as a reference itself (SUM's, COUNTIF's range), whose
    // cells it reads the same either way.
    enum class At : uint8_t { Value, Reference };
    // Runs once per formula set: no allocation for the usual small trees.
    verdamo_types::SmallStack<std::pair<const FormulaExpr*, At>, 32> stack;
    stack.push({&expr, At::Value});
    while (!stack.empty()) {
        const auto [e, at] = stack.pop();
        switch (e->kind()) {
        case FormulaExpr::Kind::ArrayLit:
            if (at == At::Value) return true;
            break;
        case FormulaExpr::Kind::TableRef: {
            // [@Amount] is one cell of the formula's own row.
            const ast::TableRef& t = e->as<ast::TableRef>();
            const bool one_cell = t.rows == ast::TableThisRow && !t.first_col.empty() &&
                                  (t.last_col.empty() || t.last_col == t.first_col);
            if (at == At::Value && !one_cell) return true;
            break;
        }
        case FormulaExpr::Kind::Range: {
            const ast::Range& r = e->as<ast::Range>();
            const bool one_cell = r.shape == ast::RangeShape::Cells && r.start_row == r.end_row && r.start_col == r.end_col;
            if (at == At::Value && !one_cell) return true;
            break;
        }
        case FormulaExpr::Kind::BinOp: {
            const ast::BinOp& b = e->as<ast::BinOp>();
            if (ast::is_reference_op(b.op) && at == At::Value) return true;
            const At inner = ast::is_reference_op(b.op) ? At::Reference : At::Value;
            if (b.lhs) stack.push({b.lhs.get(), inner});
            if (b.rhs) stack.push({b.rhs.get(), inner});
            break;
        }
        case FormulaExpr::Kind::Neg:
            if (e->as<ast::Neg>().operand) stack.push({e->as<ast::Neg>().operand.get(), At::Value});
            break;
        case FormulaExpr::Kind::LambdaCall: return true;
        case FormulaExpr::Kind::Call: {
            const ast::Call& c = e->as<ast::Call>();
            // A defined name or a LET binding may stand for a range or an array.
            const FunctionEntry* entry = c.sheet || c.bare ? nullptr : find_function(c.name);
            if (!entry || listed(ARRAY_RESULTS, c.name)) return true;
            if (at == At::Value && listed(REFERENCE_RESULTS, c.name)) return true;
            if (c.name == "ROW" || c.name == "COLUMN") {
                // Of several cells: each row or column in an array formula.
                if (c.args.empty() || c.args[0].kind() == FormulaExpr::Kind::CellRef) break;
                const ast::Range* r = c.args[0].get_if<ast::Range>();
                if (r && r->shape == ast::RangeShape::Cells &&
                    (c.name == "ROW" ? r->start_row == r->end_row : r->start_col == r->end_col))
                    break;
                return true;
            }
            // "@" takes one cell of a reference either way.
            if (c.name == "SINGLE") {
                for (const FormulaExpr& a : c.args) stack.push({&a, At::Reference});
                break;
            }
            const std::string_view kinds = parameter_kinds(*entry);
            // A function that takes arrays evaluates its other arguments as
            // array formulas do in any formula.
            const bool takes_arrays = kinds.find('a') != std::string_view::npos;
            for (size_t i = 0; i < c.args.size(); ++i) {
                const char k = kinds.empty() ? 's' : parameter_kind(kinds, i);
                if (single_value_kind(k)) {
                    stack.push({&c.args[i], At::Value});
                } else if (takes_arrays) {
                    continue;
                } else if (k == 'v') {
                    stack.push({&c.args[i], At::Reference});
                } else if (k == 'b') {
                    // A branch is the call's result: it stands where the call does.
                    stack.push({&c.args[i], at});
                } else {
                    stack.push({&c.args[i], At::Value});
                }
            }
            break;
        }
        default: break;
        }
    }
    return false;
}

std::string_view parameter_kinds(const FunctionEntry& entry) {
    // Aligned with the function table once, so a call costs one index.
    static const std::vector<std::string_view> by_entry = [] {
        const auto table = function_table();
        std::vector<std::string_view> out(table.size());
        for (const KindsRow& r : KINDS) {
            auto it = std::lower_bound(table.begin(), table.end(), r.name,
                                       [](const FunctionEntry& e, std::string_view n) { return e.name < n; });
            if (it != table.end() && it->name == r.name) out[size_t(it - table.begin())] = r.kinds;
        }
        return out;
    }();
    const auto table = function_table();
    if (&entry < table.data() || &entry >= table.data() + table.size()) return {};
    return by_entry[size_t(&entry - table.data())];
}

char parameter_kind(std::string_view kinds, size_t i) {
    if (kinds.empty()) return 'l';
    const size_t star = kinds.find('*');
    if (star == std::string_view::npos) return kinds[std::min(i, kinds.size() - 1)];
    if (i < star) return kinds[i];
    const std::string_view group = kinds.substr(star + 1);
    return group.empty() ? 'l' : group[(i - star) % group.size()];
}

bool add_in_function(const FunctionEntry& entry) {
    // Aligned with the function table once, so a call costs one index.
    static const std::vector<bool> by_entry = [] {
        std::vector<bool> out;
        for (const FunctionEntry& e : function_table()) out.push_back(listed(ADD_IN_FUNCTIONS, e.name));
        return out;
    }();
    const auto table = function_table();
    if (&entry < table.data() || &entry >= table.data() + table.size()) return false;
    return by_entry[size_t(&entry - table.data())];
}

std::optional<Variant> apply_parameter_kind(char kind, Variant& v, bool from_cell, bool add_in) {
    if (kind != 'n' && kind != 'w' && kind != 'f' && kind != 't') return std::nullopt;
    if (v.is_error()) return v;
    if (kind == 'f') {
        v = logical_value(v);
        if (v.is_error()) return v;
        return std::nullopt;
    }
    if (add_in && from_cell && v.is_bool()) return Variant::error(ExcelError::Value);
    // Only checked: the function converts the text itself, to the same number.
    if (!add_in && kind != 't' && v.is_str() && !text_number(v.as_str())) return Variant::error(ExcelError::Value);
    // A negative fraction above -1 stays as given: a function that takes no
    // negative count still refuses it (RIGHT("abc",-0.5) is #VALUE!), where
    // its truncation would be a harmless 0.
    if (kind == 'w' && v.is_float()) {
        const double x = v.as_float();
        if (std::isfinite(x) && x != std::trunc(x) && (x > 0 || x < -1)) v = as_integer_if_whole(std::trunc(x));
    }
    return std::nullopt;
}

}  // namespace formula::eval
