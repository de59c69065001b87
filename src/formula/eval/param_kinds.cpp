// What each worksheet function's parameters take, for element-wise
// evaluation: the dispatcher maps a function over the elements of arrays
// given where it takes single values, and evaluates the parameters that take
// arrays as array formulas do.
//
// One letter per parameter; the last letter stands for every further one, and
// a "*" starts a group that repeats (COUNTIFS: "*vs" is range, criterion,
// range, criterion, ...).
//   s  a single value: an array here maps the function over its elements
//   b  a branch (IF's values): evaluated only when the call maps over
//      elements, and then spread with the values it maps over
//   a  an array: evaluated as an array formula evaluates, never mapped over
//   v  values or references the function reads itself (SUM's numbers)
//   l  left entirely to the function (LAMBDA bodies, LET names, ...)
// Functions not listed take their arguments as they are.
#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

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
    {"ABS", "s"},           {"ACCRINT", "s"},       {"ACCRINTM", "s"},      {"ACOS", "s"},
    {"ACOSH", "s"},         {"ACOT", "s"},          {"ACOTH", "s"},         {"ADDRESS", "s"},
    {"AGGREGATE", "ssv"},   {"AMORDEGRC", "s"},     {"AMORLINC", "s"},      {"AND", "v"},
    {"ARABIC", "s"},        {"AREAS", "v"},         {"ARRAYTOTEXT", "as"},  {"ASC", "s"},
    {"ASIN", "s"},          {"ASINH", "s"},         {"ATAN", "s"},          {"ATAN2", "s"},
    {"ATANH", "s"},         {"AVEDEV", "v"},        {"AVERAGE", "v"},       {"AVERAGEA", "v"},
    {"AVERAGEIF", "vsv"},   {"AVERAGEIFS", "v*vs"}, {"BAHTTEXT", "s"},      {"BASE", "s"},
    {"BESSELI", "s"},       {"BESSELJ", "s"},       {"BESSELK", "s"},       {"BESSELY", "s"},
    {"BETA.DIST", "s"},     {"BETA.INV", "s"},      {"BETADIST", "s"},      {"BETAINV", "s"},
    {"BIN2DEC", "s"},       {"BIN2HEX", "s"},       {"BIN2OCT", "s"},       {"BINOM.DIST", "s"},
    {"BINOM.DIST.RANGE", "s"}, {"BINOM.INV", "s"},  {"BINOMDIST", "s"},     {"BITAND", "s"},
    {"BITLSHIFT", "s"},     {"BITOR", "s"},         {"BITRSHIFT", "s"},     {"BITXOR", "s"},
    {"BYCOL", "l"},         {"BYROW", "l"},         {"CEILING", "s"},       {"CEILING.MATH", "s"},
    {"CEILING.PRECISE", "s"}, {"CELL", "sv"},       {"CHAR", "s"},          {"CHIDIST", "s"},
    {"CHIINV", "s"},        {"CHISQ.DIST", "s"},    {"CHISQ.DIST.RT", "s"}, {"CHISQ.INV", "s"},
    {"CHISQ.INV.RT", "s"},  {"CHISQ.TEST", "a"},    {"CHITEST", "a"},       {"CHOOSE", "sb"},
    {"CHOOSECOLS", "a"},    {"CHOOSEROWS", "a"},    {"CLEAN", "s"},         {"CODE", "s"},
    {"COLUMN", "v"},        {"COLUMNS", "v"},       {"COMBIN", "s"},        {"COMBINA", "s"},
    {"COMPLEX", "s"},       {"CONCAT", "v"},        {"CONCATENATE", "s"},   {"CONFIDENCE", "s"},
    {"CONFIDENCE.NORM", "s"}, {"CONFIDENCE.T", "s"}, {"CONVERT", "s"},      {"CORREL", "a"},
    {"COS", "s"},           {"COSH", "s"},          {"COT", "s"},           {"COTH", "s"},
    {"COUNT", "v"},         {"COUNTA", "v"},        {"COUNTBLANK", "v"},    {"COUNTIF", "vs"},
    {"COUNTIFS", "*vs"},    {"COUPDAYBS", "s"},     {"COUPDAYS", "s"},      {"COUPDAYSNC", "s"},
    {"COUPNCD", "s"},       {"COUPNUM", "s"},       {"COUPPCD", "s"},       {"COVAR", "a"},
    {"COVARIANCE.P", "a"},  {"COVARIANCE.S", "a"},  {"CRITBINOM", "s"},     {"CSC", "s"},
    {"CSCH", "s"},          {"CUMIPMT", "s"},       {"CUMPRINC", "s"},      {"DATE", "s"},
    {"DATEDIF", "s"},       {"DATEVALUE", "s"},     {"DAVERAGE", "vsv"},    {"DAY", "s"},
    {"DAYS", "s"},          {"DAYS360", "s"},       {"DB", "s"},            {"DBCS", "s"},
    {"DCOUNT", "vsv"},      {"DCOUNTA", "vsv"},     {"DDB", "s"},           {"DEC2BIN", "s"},
    {"DEC2HEX", "s"},       {"DEC2OCT", "s"},       {"DECIMAL", "s"},       {"DEGREES", "s"},
    {"DELTA", "s"},         {"DETECTLANGUAGE", "s"}, {"DEVSQ", "v"},        {"DGET", "vsv"},
    {"DISC", "s"},          {"DMAX", "vsv"},        {"DMIN", "vsv"},        {"DOLLAR", "s"},
    {"DOLLARDE", "s"},      {"DOLLARFR", "s"},      {"DPRODUCT", "vsv"},    {"DROP", "as"},
    {"DSTDEV", "vsv"},      {"DSTDEVP", "vsv"},     {"DSUM", "vsv"},        {"DURATION", "s"},
    {"DVAR", "vsv"},        {"DVARP", "vsv"},       {"ECMA.CEILING", "s"},  {"EDATE", "s"},
    {"EFFECT", "s"},        {"ENCODEURL", "s"},     {"EOMONTH", "s"},       {"ERF", "s"},
    {"ERF.PRECISE", "s"},   {"ERFC", "s"},          {"ERFC.PRECISE", "s"},  {"ERROR.TYPE", "s"},
    {"EUROCONVERT", "s"},   {"EVEN", "s"},          {"EXACT", "s"},         {"EXP", "s"},
    {"EXPAND", "as"},       {"EXPON.DIST", "s"},    {"EXPONDIST", "s"},     {"F.DIST", "s"},
    {"F.DIST.2T", "s"},     {"F.DIST.RT", "s"},     {"F.INV", "s"},         {"F.INV.RT", "s"},
    {"F.TEST", "a"},        {"FACT", "s"},          {"FACTDOUBLE", "s"},    {"FDIST", "s"},
    {"FILTER", "aal"},      {"FILTERXML", "s"},     {"FIND", "s"},          {"FINDB", "s"},
    {"FINV", "s"},          {"FISHER", "s"},        {"FISHERINV", "s"},     {"FIXED", "s"},
    {"FLOOR", "s"},         {"FLOOR.MATH", "s"},    {"FLOOR.PRECISE", "s"}, {"FORECAST", "saa"},
    {"FORECAST.ETS", "saas"}, {"FORECAST.ETS.CONFINT", "saas"}, {"FORECAST.ETS.SEASONALITY", "aas"},
    {"FORECAST.ETS.STAT", "aas"}, {"FORECAST.LINEAR", "saa"}, {"FORMULATEXT", "v"}, {"FREQUENCY", "a"},
    {"FTEST", "a"},         {"FV", "s"},            {"FVSCHEDULE", "sa"},   {"GAMMA", "s"},
    {"GAMMA.DIST", "s"},    {"GAMMA.INV", "s"},     {"GAMMADIST", "s"},     {"GAMMAINV", "s"},
    {"GAMMALN", "s"},       {"GAMMALN.PRECISE", "s"}, {"GAUSS", "s"},       {"GCD", "v"},
    {"GEOMEAN", "v"},       {"GESTEP", "s"},        {"GROUPBY", "l"},       {"GROWTH", "aaas"},
    {"HARMEAN", "v"},       {"HEX2BIN", "s"},       {"HEX2DEC", "s"},       {"HEX2OCT", "s"},
    {"HLOOKUP", "sass"},    {"HOUR", "s"},          {"HSTACK", "a"},        {"HYPERLINK", "s"},
    {"HYPGEOM.DIST", "s"},  {"HYPGEOMDIST", "s"},   {"IF", "sbb"},          {"IFERROR", "sb"},
    {"IFNA", "sb"},         {"IFS", "*sb"},         {"IMABS", "s"},         {"IMACOS", "s"},
    {"IMACOSH", "s"},       {"IMACOT", "s"},        {"IMAGINARY", "s"},     {"IMARGUMENT", "s"},
    {"IMASIN", "s"},        {"IMASINH", "s"},       {"IMATAN", "s"},        {"IMATANH", "s"},
    {"IMCONJUGATE", "s"},   {"IMCOS", "s"},         {"IMCOSH", "s"},        {"IMCOT", "s"},
    {"IMCOTH", "s"},        {"IMCSC", "s"},         {"IMCSCH", "s"},        {"IMDIV", "s"},
    {"IMEXP", "s"},         {"IMLN", "s"},          {"IMLOG10", "s"},       {"IMLOG2", "s"},
    {"IMPOWER", "s"},       {"IMPRODUCT", "v"},     {"IMREAL", "s"},        {"IMSEC", "s"},
    {"IMSECH", "s"},        {"IMSIN", "s"},         {"IMSINH", "s"},        {"IMSQRT", "s"},
    {"IMSUB", "s"},         {"IMSUM", "v"},         {"IMTAN", "s"},         {"IMTANH", "s"},
    {"INDEX", "as"},        {"INDIRECT", "s"},      {"INFO", "s"},          {"INT", "s"},
    {"INTERCEPT", "a"},     {"INTRATE", "s"},       {"IPMT", "s"},          {"IRR", "as"},
    {"ISBLANK", "s"},       {"ISERR", "s"},         {"ISERROR", "s"},       {"ISEVEN", "s"},
    {"ISFORMULA", "v"},     {"ISLOGICAL", "s"},     {"ISNA", "s"},          {"ISNONTEXT", "s"},
    {"ISNUMBER", "s"},      {"ISO.CEILING", "s"},   {"ISO.FLOOR", "s"},     {"ISODD", "s"},
    {"ISOMITTED", "l"},     {"ISOWEEKNUM", "s"},    {"ISPMT", "s"},         {"ISREF", "v"},
    {"ISTEXT", "s"},        {"JIS", "s"},           {"KURT", "v"},          {"LAMBDA", "l"},
    {"LARGE", "as"},        {"LCM", "v"},           {"LEFT", "s"},          {"LEFTB", "s"},
    {"LEN", "s"},           {"LENB", "s"},          {"LET", "l"},           {"LINEST", "aas"},
    {"LN", "s"},            {"LOG", "s"},           {"LOG10", "s"},         {"LOGEST", "aas"},
    {"LOGINV", "s"},        {"LOGNORM.DIST", "s"},  {"LOGNORM.INV", "s"},   {"LOGNORMDIST", "s"},
    {"LOOKUP", "saa"},      {"LOWER", "s"},         {"MAKEARRAY", "l"},     {"MAP", "l"},
    {"MATCH", "sas"},       {"MAX", "v"},           {"MAXA", "v"},          {"MAXIFS", "v*vs"},
    {"MDETERM", "a"},       {"MDURATION", "s"},     {"MEDIAN", "v"},        {"MID", "s"},
    {"MIDB", "s"},          {"MIN", "v"},           {"MINA", "v"},          {"MINIFS", "v*vs"},
    {"MINUTE", "s"},        {"MINVERSE", "a"},      {"MIRR", "as"},         {"MMULT", "a"},
    {"MOD", "s"},           {"MODE", "v"},          {"MODE.MULT", "v"},     {"MODE.SNGL", "v"},
    {"MONTH", "s"},         {"MROUND", "s"},        {"MULTINOMIAL", "v"},   {"MUNIT", "l"},
    {"N", "s"},             {"NEGBINOM.DIST", "s"}, {"NEGBINOMDIST", "s"},  {"NETWORKDAYS", "ssa"},
    {"NETWORKDAYS.INTL", "sssa"}, {"NOMINAL", "s"}, {"NORM.DIST", "s"},     {"NORM.INV", "s"},
    {"NORM.S.DIST", "s"},   {"NORM.S.INV", "s"},    {"NORMDIST", "s"},      {"NORMINV", "s"},
    {"NORMSDIST", "s"},     {"NORMSINV", "s"},      {"NOT", "s"},           {"NPER", "s"},
    {"NPV", "sv"},          {"NUMBERVALUE", "s"},   {"OCT2BIN", "s"},       {"OCT2DEC", "s"},
    {"OCT2HEX", "s"},       {"ODD", "s"},           {"ODDFPRICE", "s"},     {"ODDFYIELD", "s"},
    {"ODDLPRICE", "s"},     {"ODDLYIELD", "s"},     {"OFFSET", "vs"},       {"OR", "v"},
    {"PDURATION", "s"},     {"PEARSON", "a"},       {"PERCENTILE", "as"},   {"PERCENTILE.EXC", "as"},
    {"PERCENTILE.INC", "as"}, {"PERCENTOF", "a"},   {"PERCENTRANK", "as"},  {"PERCENTRANK.EXC", "as"},
    {"PERCENTRANK.INC", "as"}, {"PERMUT", "s"},     {"PERMUTATIONA", "s"},  {"PHI", "s"},
    {"PIVOTBY", "l"},       {"PMT", "s"},           {"POISSON", "s"},       {"POISSON.DIST", "s"},
    {"POWER", "s"},         {"PPMT", "s"},          {"PRICE", "s"},         {"PRICEDISC", "s"},
    {"PRICEMAT", "s"},      {"PROB", "aas"},        {"PRODUCT", "v"},       {"PROPER", "s"},
    {"PV", "s"},            {"QUARTILE", "as"},     {"QUARTILE.EXC", "as"}, {"QUARTILE.INC", "as"},
    {"QUOTIENT", "s"},      {"RADIANS", "s"},       {"RANDARRAY", "l"},     {"RANDBETWEEN", "s"},
    {"RANK", "svs"},        {"RANK.AVG", "svs"},    {"RANK.EQ", "svs"},     {"RATE", "s"},
    {"RECEIVED", "s"},      {"REDUCE", "l"},        {"REGEXEXTRACT", "s"},  {"REGEXREPLACE", "s"},
    {"REGEXTEST", "s"},     {"REPLACE", "s"},       {"REPLACEB", "s"},      {"REPT", "s"},
    {"RIGHT", "s"},         {"RIGHTB", "s"},        {"ROMAN", "s"},         {"ROUND", "s"},
    {"ROUNDDOWN", "s"},     {"ROUNDUP", "s"},       {"ROW", "v"},           {"ROWS", "v"},
    {"RRI", "s"},           {"RSQ", "a"},           {"SCAN", "l"},          {"SEARCH", "s"},
    {"SEARCHB", "s"},       {"SEC", "s"},           {"SECH", "s"},          {"SECOND", "s"},
    {"SEQUENCE", "l"},      {"SERIESSUM", "ssa"},   {"SHEET", "v"},         {"SHEETS", "v"},
    {"SIGN", "s"},          {"SIN", "s"},           {"SINGLE", "l"},        {"SINH", "s"},
    {"SKEW", "v"},          {"SKEW.P", "v"},        {"SLN", "s"},           {"SLOPE", "a"},
    {"SMALL", "as"},        {"SORT", "as"},         {"SORTBY", "a*as"},     {"SQRT", "s"},
    {"SQRTPI", "s"},        {"STANDARDIZE", "s"},   {"STDEV", "v"},         {"STDEV.P", "v"},
    {"STDEV.S", "v"},       {"STDEVA", "v"},        {"STDEVP", "v"},        {"STDEVPA", "v"},
    {"STEYX", "a"},         {"SUBSTITUTE", "s"},    {"SUBTOTAL", "sv"},     {"SUM", "v"},
    {"SUMIF", "vsv"},       {"SUMIFS", "v*vs"},     {"SUMPRODUCT", "a"},    {"SUMSQ", "v"},
    {"SUMX2MY2", "a"},      {"SUMX2PY2", "a"},      {"SUMXMY2", "a"},       {"SWITCH", "sb"},
    {"SYD", "s"},           {"T", "s"},             {"T.DIST", "s"},        {"T.DIST.2T", "s"},
    {"T.DIST.RT", "s"},     {"T.INV", "s"},         {"T.INV.2T", "s"},      {"T.TEST", "aas"},
    {"TAKE", "as"},         {"TAN", "s"},           {"TANH", "s"},          {"TBILLEQ", "s"},
    {"TBILLPRICE", "s"},    {"TBILLYIELD", "s"},    {"TDIST", "s"},         {"TEXT", "s"},
    {"TEXTAFTER", "sas"},   {"TEXTBEFORE", "sas"},  {"TEXTJOIN", "vsv"},    {"TEXTSPLIT", "l"},
    {"TIME", "s"},          {"TIMEVALUE", "s"},     {"TINV", "s"},          {"TOCOL", "as"},
    {"TOROW", "as"},        {"TRANSLATE", "s"},     {"TRANSPOSE", "a"},     {"TREND", "aaas"},
    {"TRIM", "s"},          {"TRIMMEAN", "as"},     {"TRIMRANGE", "as"},    {"TRUNC", "s"},
    {"TTEST", "aas"},       {"TYPE", "l"},          {"UNICHAR", "s"},       {"UNICODE", "s"},
    {"UNIQUE", "as"},       {"UPPER", "s"},         {"VALUE", "s"},         {"VALUETOTEXT", "s"},
    {"VAR", "v"},           {"VAR.P", "v"},         {"VAR.S", "v"},         {"VARA", "v"},
    {"VARP", "v"},          {"VARPA", "v"},         {"VDB", "s"},           {"VLOOKUP", "sass"},
    {"VSTACK", "a"},        {"WEBSERVICE", "s"},    {"WEEKDAY", "s"},       {"WEEKNUM", "s"},
    {"WEIBULL", "s"},       {"WEIBULL.DIST", "s"},  {"WORKDAY", "ssa"},     {"WORKDAY.INTL", "sssa"},
    {"WRAPCOLS", "as"},     {"WRAPROWS", "as"},     {"XIRR", "aas"},        {"XLOOKUP", "saals"},
    {"XMATCH", "sas"},      {"XNPV", "saa"},        {"XOR", "v"},           {"YEAR", "s"},
    {"YEARFRAC", "s"},      {"YIELD", "s"},         {"YIELDDISC", "s"},     {"YIELDMAT", "s"},
    {"Z.TEST", "as"},       {"ZTEST", "as"},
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
                if (k == 's') {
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

}  // namespace formula::eval
