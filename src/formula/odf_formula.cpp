#include "formula/odf_formula.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "formula/eval/dispatch.h"
#include "formula/external_books.h"
#include "formula/parser.h"
#include "formula/rewrite.h"
#include "formula/text_scan.h"
#include "types/address.h"
#include "types/unicode.h"

namespace formula {

namespace {

// Model name -> OpenDocument name, where the two differ.
struct NamePair {
    std::string_view model;
    std::string_view odf;
};
constexpr NamePair RENAMED[] = {
    {"AGGREGATE", "COM.MICROSOFT.AGGREGATE"},
    {"BAHTTEXT", "COM.MICROSOFT.BAHTTEXT"},
    {"BETA.DIST", "COM.MICROSOFT.BETA.DIST"},
    {"BETA.INV", "COM.MICROSOFT.BETA.INV"},
    {"BINOM.DIST", "COM.MICROSOFT.BINOM.DIST"},
    {"BINOM.INV", "COM.MICROSOFT.BINOM.INV"},
    {"CEILING", "COM.MICROSOFT.CEILING"},
    {"CEILING.MATH", "COM.MICROSOFT.CEILING.MATH"},
    {"CEILING.PRECISE", "COM.MICROSOFT.CEILING.PRECISE"},
    {"CHIDIST", "LEGACY.CHIDIST"},
    // The file's own CEILING and FLOOR mean otherwise than the model's.
    {"ODF.CEILING", "CEILING"},
    {"ODF.FLOOR", "FLOOR"},
    {"CHIINV", "LEGACY.CHIINV"},
    {"CHISQ.DIST", "COM.MICROSOFT.CHISQ.DIST"},
    {"CHISQ.DIST.RT", "COM.MICROSOFT.CHISQ.DIST.RT"},
    {"CHISQ.INV", "COM.MICROSOFT.CHISQ.INV"},
    {"CHISQ.INV.RT", "COM.MICROSOFT.CHISQ.INV.RT"},
    {"CHISQ.TEST", "COM.MICROSOFT.CHISQ.TEST"},
    {"CHITEST", "LEGACY.CHITEST"},
    {"CONCAT", "COM.MICROSOFT.CONCAT"},
    {"CONFIDENCE.NORM", "COM.MICROSOFT.CONFIDENCE.NORM"},
    {"CONFIDENCE.T", "COM.MICROSOFT.CONFIDENCE.T"},
    {"COVARIANCE.P", "COM.MICROSOFT.COVARIANCE.P"},
    {"COVARIANCE.S", "COM.MICROSOFT.COVARIANCE.S"},
    {"ENCODEURL", "COM.MICROSOFT.ENCODEURL"},
    {"ERF.PRECISE", "COM.MICROSOFT.ERF.PRECISE"},
    {"ERFC.PRECISE", "COM.MICROSOFT.ERFC.PRECISE"},
    {"EXPON.DIST", "COM.MICROSOFT.EXPON.DIST"},
    {"F.DIST", "FDIST"},
    {"F.DIST.RT", "COM.MICROSOFT.F.DIST.RT"},
    {"F.INV", "FINV"},
    {"F.INV.RT", "COM.MICROSOFT.F.INV.RT"},
    {"F.TEST", "COM.MICROSOFT.F.TEST"},
    {"FDIST", "LEGACY.FDIST"},
    {"FILTERXML", "COM.MICROSOFT.FILTERXML"},
    {"FINV", "LEGACY.FINV"},
    {"FLOOR", "COM.MICROSOFT.FLOOR"},
    {"FLOOR.MATH", "COM.MICROSOFT.FLOOR.MATH"},
    {"FLOOR.PRECISE", "COM.MICROSOFT.FLOOR.PRECISE"},
    {"FORECAST.ETS", "COM.MICROSOFT.FORECAST.ETS"},
    {"FORECAST.ETS.CONFINT", "COM.MICROSOFT.FORECAST.ETS.CONFINT"},
    {"FORECAST.ETS.SEASONALITY", "COM.MICROSOFT.FORECAST.ETS.SEASONALITY"},
    {"FORECAST.ETS.STAT", "COM.MICROSOFT.FORECAST.ETS.STAT"},
    {"FORECAST.LINEAR", "COM.MICROSOFT.FORECAST.LINEAR"},
    {"FORMULATEXT", "FORMULA"},
    {"GAMMA.DIST", "COM.MICROSOFT.GAMMA.DIST"},
    {"GAMMA.INV", "COM.MICROSOFT.GAMMA.INV"},
    {"GAMMALN.PRECISE", "COM.MICROSOFT.GAMMALN.PRECISE"},
    {"HYPGEOM.DIST", "COM.MICROSOFT.HYPGEOM.DIST"},
    {"IFS", "COM.MICROSOFT.IFS"},
    {"ISO.CEILING", "COM.MICROSOFT.ISO.CEILING"},
    {"LOGNORM.DIST", "COM.MICROSOFT.LOGNORM.DIST"},
    {"LOGNORM.INV", "COM.MICROSOFT.LOGNORM.INV"},
    {"MAXIFS", "COM.MICROSOFT.MAXIFS"},
    {"MINIFS", "COM.MICROSOFT.MINIFS"},
    {"MODE.MULT", "COM.MICROSOFT.MODE.MULT"},
    {"MODE.SNGL", "COM.MICROSOFT.MODE.SNGL"},
    {"NEGBINOM.DIST", "COM.MICROSOFT.NEGBINOM.DIST"},
    {"NETWORKDAYS.INTL", "COM.MICROSOFT.NETWORKDAYS.INTL"},
    {"NORM.DIST", "COM.MICROSOFT.NORM.DIST"},
    {"NORM.INV", "COM.MICROSOFT.NORM.INV"},
    {"NORM.S.DIST", "COM.MICROSOFT.NORM.S.DIST"},
    {"NORM.S.INV", "COM.MICROSOFT.NORM.S.INV"},
    {"NORMSDIST", "LEGACY.NORMSDIST"},
    {"NORMSINV", "LEGACY.NORMSINV"},
    {"PERCENTILE.EXC", "COM.MICROSOFT.PERCENTILE.EXC"},
    {"PERCENTILE.INC", "COM.MICROSOFT.PERCENTILE.INC"},
    {"PERCENTRANK.EXC", "COM.MICROSOFT.PERCENTRANK.EXC"},
    {"PERCENTRANK.INC", "COM.MICROSOFT.PERCENTRANK.INC"},
    {"POISSON.DIST", "COM.MICROSOFT.POISSON.DIST"},
    {"QUARTILE.EXC", "COM.MICROSOFT.QUARTILE.EXC"},
    {"QUARTILE.INC", "COM.MICROSOFT.QUARTILE.INC"},
    {"RANK.AVG", "COM.MICROSOFT.RANK.AVG"},
    {"RANK.EQ", "COM.MICROSOFT.RANK.EQ"},
    {"SKEW.P", "SKEWP"},
    {"STDEV.P", "COM.MICROSOFT.STDEV.P"},
    {"STDEV.S", "COM.MICROSOFT.STDEV.S"},
    {"SWITCH", "COM.MICROSOFT.SWITCH"},
    {"T.DIST", "COM.MICROSOFT.T.DIST"},
    {"T.DIST.2T", "COM.MICROSOFT.T.DIST.2T"},
    {"T.DIST.RT", "COM.MICROSOFT.T.DIST.RT"},
    {"T.INV", "COM.MICROSOFT.T.INV"},
    {"T.INV.2T", "COM.MICROSOFT.T.INV.2T"},
    {"T.TEST", "COM.MICROSOFT.T.TEST"},
    {"TDIST", "LEGACY.TDIST"},
    {"TEXTJOIN", "COM.MICROSOFT.TEXTJOIN"},
    {"VAR.P", "COM.MICROSOFT.VAR.P"},
    {"VAR.S", "COM.MICROSOFT.VAR.S"},
    {"WEBSERVICE", "COM.MICROSOFT.WEBSERVICE"},
    {"WEIBULL.DIST", "COM.MICROSOFT.WEIBULL.DIST"},
    {"WORKDAY.INTL", "COM.MICROSOFT.WORKDAY.INTL"},
    {"Z.TEST", "COM.MICROSOFT.Z.TEST"},
};

// Arguments the file's functions may leave out where the model's of the
// same name require them: the file's value of each, appended to a call that
// stops before it so the call computes as LibreOffice computes it. Some take
// one argument more than the model's of the name: called with it, they are
// the model's function of another name.
struct OdfDefaults {
    std::string_view name;  // the model's name of the file's function
    size_t first;           // the first argument the file may leave out
    std::array<std::string_view, 2> values;
    size_t wider_args = 0;  // a call of this many arguments is the function `wider`
    std::string_view wider = {};
};
constexpr size_t NONE = SIZE_MAX;
constexpr OdfDefaults DEFAULTS[] = {
    {"ROUND", 1, {"0"}},
    {"ROUNDUP", 1, {"0"}},
    {"ROUNDDOWN", 1, {"0"}},
    {"IF", 1, {"TRUE"}},
    {"NORMDIST", 3, {"TRUE"}},
    {"POISSON", 2, {"TRUE"}},
    {"GAMMADIST", 3, {"TRUE"}},
    {"F.DIST", 3, {"TRUE"}},  // the file's FDIST
    {"LOGNORMDIST", 1, {"0", "1"}, 4, "LOGNORM.DIST"},
    {"HYPGEOMDIST", NONE, {}, 5, "HYPGEOM.DIST"},
};

const OdfDefaults* odf_defaults(std::string_view written) {
    for (const OdfDefaults& d : DEFAULTS)
        if (verdamo_types::ascii_iequals(written, d.name)) return &d;
    return nullptr;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Spacing, as both sides' parsers skip it: a long formula is often broken
// over lines.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Defined names may also hold a backslash and letters beyond ASCII (any byte
// of a multi-byte character).
bool is_name_start(char c) { return is_letter(c) || c == '_' || c == '\\' || static_cast<unsigned char>(c) >= 0x80; }
bool is_defined_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '.'; }

// The end of a sheet prefix at `i` ("Data!", "'My data'!", a span of sheets
// "Jan:Mar!") that a deleted reference follows ("#REF!"); npos for anything
// else. The prefix means nothing: Data!#REF! is #REF!, as the parser reads it.
size_t deleted_ref_prefix(std::string_view t, size_t i) {
    size_t end = i;
    auto bare = [&] {
        const size_t from = end;
        while (end < t.size() && (is_defined_name_char(t[end]) || is_digit(t[end]))) ++end;
        return end > from;
    };
    if (t[i] == '\'') {
        for (++end; end < t.size(); ++end) {
            if (t[end] != '\'') continue;
            if (end + 1 < t.size() && t[end + 1] == '\'') {
                ++end;
                continue;
            }
            break;
        }
        if (end >= t.size()) return std::string_view::npos;
        ++end;
    } else if (bare() && end < t.size() && t[end] == ':') {
        ++end;
        if (!bare()) return std::string_view::npos;
    }
    constexpr std::string_view REF = "!#REF!";
    if (end == i || t.size() - end < REF.size() || !verdamo_types::ascii_iequals(t.substr(end, REF.size()), REF))
        return std::string_view::npos;
    return end + 1;
}

// A bare word of a formula that is a defined name, not a function or a
// logical constant. One the model would read as a reference (A1, R1C1) is
// not, nor one ending in a sheet's reference written bare (Sheet2.A1).
bool reads_as_name(std::string_view word) {
    const std::string upper = verdamo_types::ascii_upper(word);
    if (upper == "TRUE" || upper == "FALSE") return false;
    if (const size_t dot = word.rfind('.'); dot != std::string_view::npos) {
        auto tail = parser::parse_with_refs(word.substr(dot + 1));
        if (tail.ok() && !tail->refs.empty()) return false;
    }
    auto parsed = parser::parse_with_refs(word);
    return parsed.ok() && parsed->refs.empty() && parsed->tables.empty();
}

// A sheet name the file's syntax may write bare: letters, digits and "_".
bool odf_bare_sheet_name(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size();) {
        const char32_t cp = verdamo_types::utf8_next(name, i);
        if (cp != U'_' && !verdamo_types::is_alphabetic(cp) && !verdamo_types::is_numeric(cp)) return false;
    }
    return true;
}

// A sheet as a reference of the file writes it: "$" marks it absolute.
std::string odf_sheet(std::string_view name, bool absolute) {
    std::string q = absolute ? "$" : "";
    if (odf_bare_sheet_name(name)) return q + std::string(name);
    q += '\'';
    for (char ch : name) {
        q += ch;
        if (ch == '\'') q += '\'';
    }
    return q + "'";
}

// The model's name of a function an OpenDocument file calls; none when the
// model has no such function.
std::optional<std::string> model_function(std::string_view written) {
    std::string name = verdamo_types::ascii_upper(written);
    // The model's names of the file's own functions are no names of the file.
    if (name.starts_with("ODF.")) return std::nullopt;
    for (std::string_view prefix : {"_XLFN._XLWS.", "_XLFN.", "_XLWS."})
        if (name.starts_with(prefix)) name.erase(0, prefix.size());
    for (const NamePair& p : RENAMED)
        if (name == p.odf) {
            name = p.model;
            break;
        }
    if (name.starts_with("COM.MICROSOFT.")) name.erase(0, 14);
    if (!eval::find_function(name)) return std::nullopt;
    return name;
}

// The older syntax of these files ("oooc:=") differs from the current one
// only in the names of some functions. Those it spells otherwise, by the
// current spelling, which model_function reads:
constexpr std::pair<std::string_view, std::string_view> OLDER_SPELLINGS[] = {
    {"CONVERT", "ORG.OPENOFFICE.CONVERT"},  // the currency conversion, not the units'
    {"DURATION", "PDURATION"},              // the periods to reach a value, not a bond's
    {"FDIST", "LEGACY.FDIST"},
    {"FINV", "LEGACY.FINV"},
};
// Names it does not know: the analysis functions, which it writes by their
// add-in's names (com.sun.star.sheet.addin.Analysis.getEomonth), functions
// it spells otherwise (FORMULA, SKEWP) and newer ones. Sorted.
constexpr std::string_view OLDER_UNKNOWN[] = {
    "ACCRINT", "ACCRINTM", "AMORDEGRC", "AMORLINC", "ARRAYTOTEXT", "BESSELI", "BESSELJ", "BESSELK", "BESSELY",
    "BIN2DEC", "BIN2HEX", "BIN2OCT", "BINOM.DIST.RANGE", "BYCOL", "BYROW", "CALL", "CHOOSECOLS", "CHOOSEROWS",
    "COMPLEX", "COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD", "CUBEKPIMEMBER", "CUBEMEMBER",
    "CUBEMEMBERPROPERTY", "CUBERANKEDMEMBER", "CUBESET", "CUBESETCOUNT", "CUBEVALUE", "DBCS", "DEC2BIN", "DEC2HEX",
    "DEC2OCT", "DELTA", "DETECTLANGUAGE", "DISC", "DOLLARDE", "DOLLARFR", "DROP", "ECMA.CEILING", "EDATE", "EOMONTH",
    "ERF", "ERFC", "EXPAND", "F.DIST.2T", "FACTDOUBLE", "FILTER", "FORECAST.ETS", "FORECAST.ETS.CONFINT",
    "FORECAST.ETS.STAT", "FORMULATEXT", "FVSCHEDULE", "GESTEP", "GROUPBY", "HEX2BIN", "HEX2DEC", "HEX2OCT", "HSTACK",
    "IMABS", "IMACOS", "IMACOSH", "IMACOT", "IMAGE", "IMAGINARY", "IMARGUMENT", "IMASIN", "IMASINH", "IMATAN",
    "IMATANH", "IMCONJUGATE", "IMCOS", "IMCOSH", "IMCOT", "IMCOTH", "IMCSC", "IMCSCH", "IMDIV", "IMEXP", "IMLN",
    "IMLOG10", "IMLOG2", "IMPOWER", "IMPRODUCT", "IMREAL", "IMSEC", "IMSECH", "IMSIN", "IMSINH", "IMSQRT", "IMSUB",
    "IMSUM", "IMTAN", "IMTANH", "INTRATE", "ISO.FLOOR", "ISOMITTED", "LAMBDA", "LET", "MAKEARRAY", "MAP", "MDURATION",
    "MROUND", "MULTINOMIAL", "OCT2BIN", "OCT2DEC", "OCT2HEX", "ODDFPRICE", "ODDFYIELD", "ODDLPRICE", "ODDLYIELD",
    "PDURATION", "PERCENTOF", "PHONETIC", "PIVOTBY", "PRICE", "PRICEDISC", "PRICEMAT", "QUOTIENT", "RANDARRAY",
    "RANDBETWEEN", "RECEIVED", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST", "REGISTER.ID", "RRI", "RTD",
    "SCAN", "SEQUENCE", "SERIESSUM", "SINGLE", "SKEW.P", "SORT", "SORTBY", "SQRTPI", "STOCKHISTORY", "TAKE",
    "TBILLEQ", "TBILLPRICE", "TBILLYIELD", "TEXTAFTER", "TEXTBEFORE", "TEXTSPLIT", "TOCOL", "TOROW", "TRANSLATE",
    "TRIMRANGE", "UNIQUE", "VALUETOTEXT", "VSTACK", "WORKDAY", "WRAPCOLS", "WRAPROWS", "XIRR", "XLOOKUP", "XMATCH",
    "XNPV", "YEARFRAC", "YIELD", "YIELDDISC", "YIELDMAT",
};
constexpr std::string_view ANALYSIS_ADDIN = "COM.SUN.STAR.SHEET.ADDIN.ANALYSIS.GET";

// The model's name of a function a formula of the older syntax calls; none
// when the model has no such function, or the older syntax no such name.
std::optional<std::string> older_model_function(std::string_view written) {
    const std::string name = verdamo_types::ascii_upper(written);
    if (name.starts_with(ANALYSIS_ADDIN)) return model_function(std::string_view(name).substr(ANALYSIS_ADDIN.size()));
    if (std::binary_search(std::begin(OLDER_UNKNOWN), std::end(OLDER_UNKNOWN), std::string_view(name)))
        return std::nullopt;
    for (const auto& [older, current] : OLDER_SPELLINGS)
        if (name == older) return model_function(current);
    return model_function(name);
}

std::string odf_function(std::string_view model) {
    const std::string upper = verdamo_types::ascii_upper(model);
    for (const NamePair& p : RENAMED)
        if (upper == p.model) return std::string(p.odf);
    return std::string(model);
}

// The name a quoted run ('My ''data''', from its opening quote to past its
// closing one) stands for.
std::string unquoted(std::string_view quoted) {
    std::string name;
    for (size_t j = 1; j + 1 < quoted.size(); ++j) {
        name += quoted[j];
        if (quoted[j] == '\'') ++j;
    }
    return name;
}

// What an address of a reference names: a cell, or the column or the row
// of a whole-column or whole-row range.
enum class AddressKind : uint8_t { Cell, Column, Row };

struct OdfAddress {
    std::optional<std::string> sheet;  // unquoted
    std::string cell;                  // "$A$1", "$A" or "$1" as written
    AddressKind kind = AddressKind::Cell;
};

// "$'Sheet 2'.A1", "Sheet1.$B$2", ".C3", ".$A", ".1".
std::optional<OdfAddress> odf_address(std::string_view t) {
    OdfAddress out;
    size_t i = 0;
    if (i < t.size() && t[i] == '$') ++i;
    if (i < t.size() && t[i] == '\'') {
        const size_t end = skip_quoted(t, i);
        if (end == std::string_view::npos) return std::nullopt;
        out.sheet = unquoted(t.substr(i, end - i));
        i = end;
    } else {
        const size_t dot = t.find('.', i);
        if (dot == std::string_view::npos) return std::nullopt;
        if (dot > i) out.sheet = std::string(t.substr(i, dot - i));
        i = dot;
    }
    if (i >= t.size() || t[i] != '.') return std::nullopt;
    std::string_view cell = t.substr(i + 1);
    // $A$1: column letters and row digits, each optionally absolute; a whole
    // column or row has one of the two.
    size_t j = 0;
    if (j < cell.size() && cell[j] == '$') ++j;
    const size_t letters = j;
    while (j < cell.size() && is_letter(cell[j])) ++j;
    const bool has_letters = j > letters;
    if (has_letters && j < cell.size() && cell[j] == '$') ++j;
    const size_t digits = j;
    while (j < cell.size() && is_digit(cell[j])) ++j;
    const bool has_digits = j > digits;
    if ((!has_letters && !has_digits) || j != cell.size()) return std::nullopt;
    out.kind = !has_digits ? AddressKind::Column : !has_letters ? AddressKind::Row : AddressKind::Cell;
    if (out.sheet && (out.sheet->empty() || out.sheet->find_first_of("#/") != std::string::npos)) return std::nullopt;
    out.cell = std::string(cell);
    return out;
}

// The first `c` outside quoted sheet names (npos when there is none); none
// when a quote is not closed.
std::optional<size_t> find_unquoted(std::string_view t, char c) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\'') {
            i = skip_quoted(t, i);
            if (i == std::string_view::npos) return std::nullopt;
            --i;
        } else if (t[i] == c) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A reference that was deleted: "[#REF!]" as the office suite writes one,
// or one with a sheet or a corner left ("[.#REF!]", "[$Data.A1:.#REF!]").
// Its one "#" outside quoted names starts the error (another file's
// reference has one of its own).
bool deleted_reference(std::string_view inside) {
    std::optional<size_t> hash;
    for (size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\'') {
            i = skip_quoted(inside, i);
            if (i == std::string_view::npos) return false;
            --i;
        } else if (inside[i] == '#') {
            if (hash) return false;
            hash = i;
        }
    }
    return hash && inside.substr(*hash) == "#REF!" &&
           (*hash == 0 || std::string_view(".:$").find(inside[*hash - 1]) != std::string_view::npos);
}

// The file a reference into another file names ("'file:///x.ods'#$Sheet1.A1"
// names file:///x.ods), and where the reference goes on past its "#"; none
// for any other reference.
std::optional<std::pair<std::string, size_t>> other_file(std::string_view inside) {
    const size_t i = inside.starts_with('$') ? 1 : 0;
    if (i >= inside.size() || inside[i] != '\'') return std::nullopt;
    const size_t close = skip_quoted(inside, i);
    if (close == std::string_view::npos || close >= inside.size() || inside[close] != '#') return std::nullopt;
    return std::pair{unquoted(inside.substr(i, close - i)), close + 1};
}

// The inside of "[...]" naming a cell or range of another file's sheet as
// the model's link to that file ([2]Sheet1!A1:B2), where `links` holds it.
std::optional<std::string> odf_external_reference(std::string_view inside, const ExternalBooks* links) {
    const auto file = other_file(inside);
    if (!file || !links) return std::nullopt;
    const auto book = std::find_if(links->books.begin(), links->books.end(),
                                   [&](const ExternalBook& b) { return !b.target.empty() && b.target == file->first; });
    if (book == links->books.end()) return std::nullopt;
    const std::string_view rest = inside.substr(file->second);
    const auto colon = find_unquoted(rest, ':');
    if (!colon) return std::nullopt;
    const auto first = odf_address(rest.substr(0, *colon));
    if (!first || !first->sheet) return std::nullopt;
    std::string cells = first->cell;
    if (*colon != std::string_view::npos) {
        const auto second = odf_address(rest.substr(*colon + 1));
        if (!second || second->kind != first->kind ||
            (second->sheet && verdamo_types::sheet_key(*second->sheet) != verdamo_types::sheet_key(*first->sheet)))
            return std::nullopt;
        cells += ":" + second->cell;
    } else if (first->kind != AddressKind::Cell) {
        return std::nullopt;
    }
    // [1]Sheet1!A1, or quoted whole: '[1]My Sheet'!A1.
    const std::string link = "[" + std::to_string(book - links->books.begin() + 1) + "]";
    const bool plain = rewrite::format_sheet_qualifier(*first->sheet) == *first->sheet;
    return (plain ? link + *first->sheet : rewrite::format_sheet_qualifier(link + *first->sheet)) + "!" + cells;
}

// The inside of "[...]" as an A1 reference.
std::optional<std::string> odf_reference(std::string_view inside) {
    // The colon of a range lies outside quoted sheet names.
    const auto found = find_unquoted(inside, ':');
    if (!found) return std::nullopt;
    const size_t colon = *found;
    const auto first = odf_address(inside.substr(0, colon));
    if (!first) return std::nullopt;
    if (colon == std::string_view::npos) {
        if (first->kind != AddressKind::Cell) return std::nullopt;
        return (first->sheet ? rewrite::format_sheet_qualifier(*first->sheet) + "!" : std::string()) + first->cell;
    }
    const auto second = odf_address(inside.substr(colon + 1));
    if (!second || second->kind != first->kind) return std::nullopt;
    std::string out;
    if (second->sheet && (!first->sheet || verdamo_types::sheet_key(*second->sheet) !=
                                               verdamo_types::sheet_key(*first->sheet))) {
        // Across sheets: every sheet from the first to the second.
        if (!first->sheet) return std::nullopt;
        out = rewrite::format_sheet_span_qualifier(*first->sheet, *second->sheet) + "!";
        // One cell on each sheet reads as that cell.
        if (first->kind == AddressKind::Cell && first->cell == second->cell) return out + first->cell;
    } else if (first->sheet) {
        out = rewrite::format_sheet_qualifier(*first->sheet) + "!";
    }
    return out + first->cell + ":" + second->cell;
}

// Past a number starting at `i`: digits and points, then an exponent.
size_t skip_number(std::string_view t, size_t i) {
    size_t end = i;
    while (end < t.size() && (is_digit(t[end]) || t[end] == '.')) ++end;
    if (end < t.size() && (t[end] == 'e' || t[end] == 'E')) {
        size_t e = end + 1;
        if (e < t.size() && (t[e] == '+' || t[e] == '-')) ++e;
        if (e < t.size() && is_digit(t[e])) {
            end = e;
            while (end < t.size() && is_digit(t[end])) ++end;
        }
    }
    return end;
}

constexpr std::string_view ERROR_LITERALS[] = {"#DIV/0!", "#N/A",    "#VALUE!", "#REF!",  "#NAME?",
                                               "#NUM!",   "#NULL!", "#SPILL!", "#CALC!", "#GETTING_DATA"};

// The error literal at `i` of `t`, matched in any case, or nothing.
std::optional<std::string_view> error_literal_at(std::string_view t, size_t i) {
    for (std::string_view e : ERROR_LITERALS)
        if (t.size() - i >= e.size() && verdamo_types::ascii_iequals(t.substr(i, e.size()), e)) return e;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> odf_to_a1(std::string_view odf, const ExternalBooks* links) {
    // The older syntax writes references, operators and constants as the
    // current one does; only names of functions differ.
    const bool older = odf.starts_with("oooc:");
    if (!older && !odf.starts_with("of:")) return std::nullopt;
    std::string_view t = odf.substr(older ? 5 : 3);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (t.empty() || t.front() != '=') return std::nullopt;
    std::string out = "=";
    size_t i = 1;
    bool in_array = false;
    // The model writes a union inside parentheses of its own, where
    // OpenDocument may write it bare as an argument or the whole formula.
    // Each frame is the argument being read at one level of parentheses.
    struct Frame {
        bool group = false;    // "(" that only groups; else an argument list or the formula
        size_t arg_start = 0;  // where the argument begins in `out`
        bool has_union = false;
        bool has_other = false;  // a value or an operator other than a reference operator
        const OdfDefaults* defaults = nullptr;  // of the call whose arguments these are
        size_t args_before = 0;                  // arguments of that call before this one
        size_t name_at = 0, name_size = 0;       // where `out` holds that call's name
    };
    std::vector<Frame> frames{Frame{false, out.size()}};
    std::vector<std::pair<size_t, size_t>> names;  // byte ranges of the defined names written to `out`
    bool pending_call = false;  // a function name was just written
    const OdfDefaults* pending_defaults = nullptr;  // that function's arguments the file may leave out
    size_t pending_at = 0, pending_size = 0;        // and where `out` holds its name
    // A ")" was just written: a "(" now opens the arguments of a call of
    // what it closed, LAMBDA(x;y;x*y)(1;2).
    bool after_close = false;
    auto close_arg = [&](Frame& f) {
        if (!f.has_union) return true;
        if (f.has_other) return false;  // the model's "," would bind looser than the file's "~"
        if (!f.group) {
            out.insert(f.arg_start, "(");
            out += ')';
        }
        return true;
    };
    while (i < t.size()) {
        const char c = t[i];
        if (!is_blank(c) && c != '(') pending_call = false;
        const bool was_closed = after_close;
        if (!is_blank(c)) after_close = false;
        if (c == '"') {
            const size_t end = skip_quoted(t, i);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(t.substr(i, end - i));
            frames.back().has_other = true;
            i = end;
        } else if (c == '[') {
            size_t end = i + 1;
            while (end < t.size() && t[end] != ']') {
                if (t[end] == '\'') {
                    end = skip_quoted(t, end);
                    if (end == std::string_view::npos) return std::nullopt;
                } else {
                    ++end;
                }
            }
            if (end >= t.size()) return std::nullopt;
            if (deleted_reference(t.substr(i + 1, end - i - 1))) {
                // A deleted reference is still a reference: a union may hold it.
                out += "#REF!";
                i = end + 1;
                continue;
            }
            const std::string_view inside = t.substr(i + 1, end - i - 1);
            auto ref = other_file(inside) ? odf_external_reference(inside, links) : odf_reference(inside);
            if (!ref) return std::nullopt;
            out += *ref;
            i = end + 1;
        } else if (c == ';') {
            if (!in_array) {
                if (frames.size() < 2 || frames.back().group || !close_arg(frames.back())) return std::nullopt;
                const Frame call = frames.back();
                frames.back() = Frame{false, out.size() + 1};
                frames.back().defaults = call.defaults;
                frames.back().args_before = call.args_before + 1;
                frames.back().name_at = call.name_at;
                frames.back().name_size = call.name_size;
            }
            out += ',';
            ++i;
        } else if (c == '|' && in_array) {
            // Rows of an inline array.
            out += ';';
            ++i;
        } else if (c == '{' || c == '}') {
            if ((c == '{') == in_array) return std::nullopt;
            in_array = c == '{';
            frames.back().has_other = true;
            out += c;
            ++i;
        } else if (c == '#') {
            const auto lit = error_literal_at(t, i);
            if (!lit) return std::nullopt;
            out += *lit;
            // #REF! stands where a reference was deleted: a union may hold it
            // ("([$Data.$A$1:.$A$2]~#REF!)").
            if (*lit != "#REF!") frames.back().has_other = true;
            i += lit->size();
        } else if (is_digit(c) || (c == '.' && i + 1 < t.size() && is_digit(t[i + 1]))) {
            const size_t end = skip_number(t, i);
            out.append(t.substr(i, end - i));
            frames.back().has_other = true;
            i = end;
        } else if (is_name_start(c)) {
            size_t end = i;
            while (end < t.size() && is_defined_name_char(t[end])) ++end;
            const std::string_view name = t.substr(i, end - i);
            size_t next = end;
            while (next < t.size() && is_blank(t[next])) ++next;
            if (next < t.size() && t[next] == '(') {
                // A function the model does not know stands as written: it
                // computes #NAME? and goes back to either file as it came.
                // The older syntax's name of it may be another function's
                // in the current one: that formula stays the file's text.
                auto fn = older ? older_model_function(name) : model_function(name);
                if (!fn && older) return std::nullopt;
                pending_at = out.size();
                out += fn ? *fn : std::string(name);
                pending_size = out.size() - pending_at;
                pending_call = true;
                pending_defaults = fn ? odf_defaults(*fn) : nullptr;
            } else {
                // The two logical constants, or a defined name as written.
                const std::string upper = verdamo_types::ascii_upper(name);
                if (upper == "TRUE" || upper == "FALSE") {
                    out += upper;
                } else if (reads_as_name(name)) {
                    names.emplace_back(out.size(), out.size() + name.size());
                    out += name;
                } else {
                    return std::nullopt;
                }
                frames.back().has_other = true;
            }
            i = end;
        } else if (c == '(') {
            frames.push_back(Frame{!pending_call && !was_closed, out.size() + 1});
            if (pending_call) {
                frames.back().defaults = pending_defaults;
                frames.back().name_at = pending_at;
                frames.back().name_size = pending_size;
            }
            pending_call = false;
            out += c;
            ++i;
        } else if (c == ')') {
            if (frames.size() < 2 || !close_arg(frames.back())) return std::nullopt;
            // A call that stops where the file's function lets it gets the
            // file's values of the rest; an empty call stays as it is.
            if (const Frame& f = frames.back(); f.defaults && (f.args_before > 0 || out.size() > f.arg_start)) {
                const OdfDefaults& d = *f.defaults;
                const size_t given = f.args_before + 1;
                for (size_t k = given; given >= d.first && k - d.first < d.values.size(); ++k) {
                    if (d.values[k - d.first].empty()) break;
                    out += ',';
                    out += d.values[k - d.first];
                }
                if (given == d.wider_args) {
                    out.replace(f.name_at, f.name_size, d.wider);
                    const size_t grown = d.wider.size() - f.name_size;
                    for (auto& [b0, b1] : names)
                        if (b0 > f.name_at) b0 += grown, b1 += grown;
                }
            }
            frames.pop_back();
            after_close = true;
            out += c;
            ++i;
        } else if (c == '\'') {
            // A name of one sheet: 'Data'.Rate.
            const size_t end = skip_quoted(t, i);
            if (end == std::string_view::npos || end + 1 >= t.size() || t[end] != '.' || !is_name_start(t[end + 1]))
                return std::nullopt;
            const std::string sheet = unquoted(t.substr(i, end - i));
            size_t name_end = end + 1;
            while (name_end < t.size() && is_defined_name_char(t[name_end])) ++name_end;
            const std::string_view name = t.substr(end + 1, name_end - end - 1);
            if (sheet.empty() || !reads_as_name(name)) return std::nullopt;
            const std::string prefix = rewrite::format_sheet_qualifier(sheet) + "!";
            names.emplace_back(out.size(), out.size() + prefix.size() + name.size());
            out += prefix;
            out += name;
            frames.back().has_other = true;
            i = name_end;
        } else if (c == '~') {
            // Union.
            frames.back().has_union = true;
            out += ',';
            ++i;
        } else if (c == '!') {
            // Intersection.
            out += ' ';
            ++i;
        } else if (is_blank(c) || std::string_view("+-*/^&=<>%:").find(c) != std::string_view::npos) {
            if (!is_blank(c) && c != ':') frames.back().has_other = true;
            out += c;
            ++i;
        } else {
            // Inline arrays' other forms and anything else.
            return std::nullopt;
        }
    }
    if (frames.size() != 1 || !close_arg(frames.back())) return std::nullopt;
    if (names.empty()) {
        if (!parser::parse(out).ok()) return std::nullopt;
        return out;
    }
    auto parsed = parser::parse_with_refs(out);
    if (!parsed.ok()) return std::nullopt;
    // A name must stay a name: "jan:[$Mar.A:.A]" would read as the span of
    // sheets Jan:Mar.
    {
        const std::string_view body = parser::formula_body(out);
        const size_t at = size_t(body.data() - out.data());
        auto cp = [&](size_t byte) { return verdamo_types::cp_count(body.substr(0, byte - std::min(byte, at))); };
        for (const parser::RefOccurrence& ref : parsed->refs) {
            const size_t start = ref.sheet ? ref.sheet->start : ref.span.start;
            for (const auto& [b0, b1] : names)
                if (cp(b0) < ref.span.end && start < cp(b1)) return std::nullopt;
        }
        if (!parsed->tables.empty()) return std::nullopt;
    }
    return out;
}

std::optional<std::string> a1_to_odf(std::string_view a1, bool absolute_sheets, const ExternalBooks* links) {
    auto parsed = parser::parse_with_refs(a1);
    if (!parsed.ok()) return std::nullopt;
    // The file gets no tables, so a formula naming one is not written; nor
    // has it a form for the range a formula spills into (A1#).
    if (!parsed->tables.empty()) return std::nullopt;
    if (std::any_of(parsed->refs.begin(), parsed->refs.end(), [](const auto& r) { return r.spilled; }))
        return std::nullopt;
    // Another workbook's cells ([1]Sheet1!A1) are written as that file's
    // address where the link came from such a file, which keeps its cache
    // of them; any other link's, and its names ([1]!Name), have no form the
    // file reads as they read here.
    auto target = [&](uint32_t book) -> const std::string* {
        if (!links || book == 0 || book > links->books.size() || links->books[book - 1].target.empty()) return nullptr;
        return &links->books[book - 1].target;
    };
    if (std::any_of(parsed->refs.begin(), parsed->refs.end(),
                    [&](const auto& r) { return r.sheet && r.sheet->other_book() && (r.sheet->is_span() || !target(r.sheet->book)); }) ||
        std::any_of(parsed->names.begin(), parsed->names.end(), [](const auto& n) { return n.sheet.other_book(); }))
        return std::nullopt;
    const std::string_view body = parser::formula_body(a1);
    // Reference spans count code points; walk bytes with a code-point counter.
    std::vector<size_t> byte_at;  // code point index -> byte offset
    for (size_t b = 0; b < body.size(); ++b)
        if ((static_cast<unsigned char>(body[b]) & 0xC0) != 0x80) byte_at.push_back(b);
    byte_at.push_back(body.size());
    auto cp_byte = [&](uint32_t cp) { return byte_at[std::min<size_t>(cp, byte_at.size() - 1)]; };

    auto corner = [&](parser::Span s) {
        return std::string(body.substr(cp_byte(s.start), cp_byte(s.end) - cp_byte(s.start)));
    };

    // "," separates the arguments of a call and joins the areas of a union
    // inside parentheses that only group; blanks between two references
    // intersect them. OpenDocument writes those two operators "~" and "!".
    struct Frame {
        bool call = false;
        bool lambda = false;  // LAMBDA(...): a second list may follow
    };
    std::vector<Frame> frames;
    bool pending_call = false, pending_lambda = false;  // a function name was just written
    bool operand_end = false;                           // a reference or ")" was just written
    bool lambda_closed = false;                         // that ")" closed LAMBDA(...)
    size_t unions = 0, intersections = 0;

    std::string out = "of:=";
    size_t i = 0;
    bool in_array = false;
    auto ref = parsed->refs.begin();
    auto qualified = parsed->names.begin();
    while (i < body.size()) {
        const size_t ref_start = ref == parsed->refs.end()
                                     ? std::string_view::npos
                                     : cp_byte(ref->sheet ? ref->sheet->start : ref->span.start);
        if (qualified != parsed->names.end() && i == cp_byte(qualified->sheet.start)) {
            // A name of one sheet ("Defines!Rate") is the sheet's name and
            // the name joined by ".", the sheet always quoted: unquoted the
            // two would read as one dotted name.
            if (qualified->sheet.is_span()) return std::nullopt;
            // "[0]!Rate" is this workbook's Rate, a name of no sheet.
            if (!qualified->sheet.name.empty()) {
                out += '\'';
                for (char ch : qualified->sheet.name) {
                    out += ch;
                    if (ch == '\'') out += '\'';
                }
                out += "'.";
            }
            const size_t name_at = cp_byte(qualified->sheet.end + 1), end = cp_byte(qualified->span.end);
            out.append(body.substr(name_at, end - name_at));
            i = end;
            ++qualified;
            operand_end = true;
            lambda_closed = false;
            continue;
        }
        if (i == ref_start) {
            out += '[';
            if (ref->sheet && ref->sheet->is_span()) {
                // Across sheets: both ends name their sheet.
                out += odf_sheet(ref->sheet->name, absolute_sheets);
                out += '.';
                out += corner(ref->start_span);
                out += ':';
                out += odf_sheet(ref->sheet->last, absolute_sheets);
                out += '.';
                out += corner(ref->is_range() ? ref->end_span : ref->start_span);
            } else {
                if (ref->sheet && ref->sheet->other_book()) {
                    // ['file:///x/base.ods'#$Sheet1.A1]
                    out += '\'';
                    for (char ch : *target(ref->sheet->book)) {
                        out += ch;
                        if (ch == '\'') out += '\'';
                    }
                    out += "'#";
                    out += odf_sheet(ref->sheet->book_sheet(), true);
                } else if (ref->sheet) {
                    out += odf_sheet(ref->sheet->name, absolute_sheets);
                }
                out += '.';
                out += corner(ref->start_span);
                if (ref->is_range()) {
                    out += ":.";
                    out += corner(ref->end_span);
                }
            }
            out += ']';
            i = cp_byte(ref->span.end);
            ++ref;
            operand_end = true;
            lambda_closed = false;
            continue;
        }
        const char c = body[i];
        if (is_blank(c)) {
            size_t end = i;
            while (end < body.size() && is_blank(body[end])) ++end;
            const char next = end < body.size() ? body[end] : '\0';
            const bool starts_reference = next == '$' || next == '\'' || next == '(' || next == '_' ||
                                          is_letter(next) || is_digit(next) ||
                                          static_cast<unsigned char>(next) >= 0x80;
            if (operand_end && starts_reference && !(lambda_closed && next == '(')) {
                out += '!';
                ++intersections;
                operand_end = false;
            } else {
                out.append(body.substr(i, end - i));
            }
            i = end;
            continue;
        }
        if (c == '\'' || is_name_start(c)) {
            if (const size_t end = deleted_ref_prefix(body, i); end != std::string_view::npos) {
                i = end;
                continue;
            }
        }
        const bool was_pending = pending_call, was_lambda = pending_lambda;
        const bool after_lambda = lambda_closed;
        pending_call = pending_lambda = false;
        operand_end = lambda_closed = false;
        if (c == '"') {
            const size_t end = skip_quoted(body, i);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(body.substr(i, end - i));
            i = end;
        } else if (c == ',') {
            if (in_array) {
                out += ';';
            } else if (!frames.empty() && frames.back().call) {
                out += ';';
            } else {
                out += '~';
                ++unions;
            }
            ++i;
        } else if (c == '@') {
            // The file's formulas are plain ones, which take a reference's
            // cell in their row or column, and an array's first element, as
            // "@" asks; what a function gives may stay a reference there.
            if (i + 1 != ref_start && (i + 1 >= body.size() || body[i + 1] != '{')) return std::nullopt;
            ++i;
        } else if (c == ';' && in_array) {
            out += '|';
            ++i;
        } else if (c == '{' || c == '}') {
            in_array = c == '{';
            out += c;
            ++i;
        } else if (c == '(') {
            // LAMBDA(x,x)(1): the second list is its call's arguments.
            frames.push_back(Frame{was_pending || after_lambda, was_lambda});
            out += c;
            ++i;
        } else if (c == ')') {
            if (!frames.empty()) {
                lambda_closed = frames.back().lambda;
                frames.pop_back();
            }
            operand_end = true;
            out += c;
            ++i;
        } else if (c == '#' && error_literal_at(body, i)) {
            const auto lit = error_literal_at(body, i);
            out += *lit;
            i += lit->size();
        } else if (is_digit(c) || (c == '.' && i + 1 < body.size() && is_digit(body[i + 1]))) {
            const size_t end = std::min(skip_number(body, i), ref_start);
            out.append(body.substr(i, end - i));
            i = end;
        } else if (is_name_start(c)) {
            size_t end = i;
            while (end < body.size() && end != ref_start && is_defined_name_char(body[end])) ++end;
            const std::string_view name = body.substr(i, end - i);
            size_t next = end;
            while (next < body.size() && is_blank(body[next])) ++next;
            if (next < body.size() && body[next] == '(') {
                out += odf_function(name);
                pending_call = true;
                pending_lambda = verdamo_types::ascii_upper(name) == "LAMBDA";
            } else {
                const std::string upper = verdamo_types::ascii_upper(name);
                if (upper == "TRUE" || upper == "FALSE") {
                    out += upper;
                } else {
                    // A defined name as written; one qualified by a sheet has no form in the file.
                    if (next < body.size() && body[next] == '!') return std::nullopt;
                    out += name;
                    operand_end = true;
                }
            }
            i = end;
        } else if (c == '\'') {
            // A quoted sheet outside a reference qualifies a name.
            return std::nullopt;
        } else {
            out += c;
            ++i;
        }
    }
    // Every "," and blank taken for an operator must be one of the parser's.
    size_t tree_unions = 0, tree_intersections = 0;
    std::vector<const ast::FormulaExpr*> stack{&parsed->expr};
    while (!stack.empty()) {
        const ast::FormulaExpr* e = stack.back();
        stack.pop_back();
        if (const auto* b = e->get_if<ast::BinOp>()) {
            tree_unions += b->op == ast::BinaryOp::Union;
            tree_intersections += b->op == ast::BinaryOp::Intersect;
        }
        ast::push_operands(*e, stack);
    }
    if (unions != tree_unions || intersections != tree_intersections) return std::nullopt;
    return out;
}

}  // namespace formula

namespace formula {

OdfSheetMarks odf_sheet_marks(std::string_view t) {
    size_t marked = 0, unmarked = 0;
    // One end of a reference: ".A1" has no sheet, "$S.A1" a marked one; a
    // deleted one ("#REF!") none, nor one into another file, whose sheet is
    // no sheet of this workbook.
    auto end_of_ref = [&](std::string_view part) {
        if (part.empty() || part.front() == '.' || part.front() == '#' || other_file(part)) return;
        ++(part.front() == '$' ? marked : unmarked);
    };
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '"') {
            i = skip_quoted(t, i);
            if (i == std::string_view::npos) return OdfSheetMarks::Other;
            --i;
            continue;
        }
        if (t[i] != '[') continue;
        size_t start = i + 1;
        for (size_t j = start;; ++j) {
            if (j >= t.size()) return OdfSheetMarks::Other;
            if (t[j] == '\'') {
                j = skip_quoted(t, j);
                if (j == std::string_view::npos) return OdfSheetMarks::Other;
                --j;
            } else if (t[j] == ':' || t[j] == ']') {
                end_of_ref(t.substr(start, j - start));
                start = j + 1;
                if (t[j] == ']') {
                    i = j;
                    break;
                }
            }
        }
    }
    if (marked + unmarked == 0) return OdfSheetMarks::NoSheets;
    return unmarked == 0 ? OdfSheetMarks::AllAbsolute : OdfSheetMarks::Other;
}

namespace {

// A named expression's formula without its "of:" and "=", which it may or
// may not be written with.
std::string_view expression_body(std::string_view expression) {
    std::string_view t = verdamo_types::trim_ws(expression);
    if (t.starts_with("of:")) t.remove_prefix(3);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    if (!t.empty() && t.front() == '=') t.remove_prefix(1);
    return t;
}

// Whether `t` holds a "#" outside quoted names: in a reference of this
// workbook it can only be an error token ("#REF!", "$#rif!").
bool unquoted_hash(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\'' || t[i] == '"') {
            i = skip_quoted(t, i);
            if (i == std::string_view::npos) return false;
            --i;
        } else if (t[i] == '#') {
            return true;
        }
    }
    return false;
}

// One corner of a reference's cells ("$A$1", "b2", "$A", "$7") as lines;
// none for a line it does not give, or one that is relative where the text
// fixes no position (`fixed` false: a name's parts count from the cell
// using it).
struct Corner {
    std::optional<uint32_t> col, row;
};

std::optional<Corner> corner_of(std::string_view cell, bool fixed) {
    size_t j = 0;
    const bool first_dollar = j < cell.size() && cell[j] == '$';
    if (first_dollar) ++j;
    uint64_t col = 0;
    const size_t letters = j;
    for (; j < cell.size() && is_letter(cell[j]); ++j) {
        col = col * 26 + uint64_t((cell[j] | 0x20) - 'a' + 1);
        if (col > verdamo_types::MAX_COLS) return std::nullopt;
    }
    const bool has_letters = j > letters;
    // "$7": a whole row's mark is its row's.
    const bool col_abs = has_letters && first_dollar;
    bool row_abs = !has_letters && first_dollar;
    if (has_letters && j < cell.size() && cell[j] == '$') {
        row_abs = true;
        ++j;
    }
    uint64_t row = 0;
    const size_t digits = j;
    for (; j < cell.size() && is_digit(cell[j]); ++j) {
        row = row * 10 + uint64_t(cell[j] - '0');
        if (row > verdamo_types::MAX_ROWS) return std::nullopt;
    }
    const bool has_digits = j > digits;
    if (j != cell.size() || (!has_letters && !has_digits) || (has_digits && row == 0)) return std::nullopt;
    Corner c;
    if (has_letters && (fixed || col_abs)) c.col = uint32_t(col);
    if (has_digits && (fixed || row_abs)) c.row = uint32_t(row);
    return c;
}

// The cells between two corners: a line either corner leaves open spans
// the grid.
verdamo_types::Rect corners_rect(const Corner& a, const Corner& b) {
    verdamo_types::Rect r{1, 1, verdamo_types::MAX_ROWS, verdamo_types::MAX_COLS};
    if (a.row && b.row) r.first_row = std::min(*a.row, *b.row), r.last_row = std::max(*a.row, *b.row);
    if (a.col && b.col) r.first_col = std::min(*a.col, *b.col), r.last_col = std::max(*a.col, *b.col);
    return r;
}

constexpr verdamo_types::Rect WHOLE_SHEET{1, 1, verdamo_types::MAX_ROWS, verdamo_types::MAX_COLS};

// What the inside of "[...]" reaches, into `reach`.
void note_reference(std::string_view inside, OdfReach& reach, bool fixed) {
    // Another file's: "'file:///x.ods'#$Sheet1.A1".
    const size_t i = inside.starts_with('$') ? 1 : 0;
    if (i < inside.size() && inside[i] == '\'') {
        const size_t close = skip_quoted(inside, i);
        if (close != std::string_view::npos && close < inside.size() && inside[close] == '#') return;
    }
    // A deleted reference reaches no cell, whatever sheet it still names.
    if (unquoted_hash(inside)) return;
    const auto colon = find_unquoted(inside, ':');
    if (!colon) {
        reach.unknown = true;
        return;
    }
    const auto first = odf_address(inside.substr(0, *colon));
    const auto second = *colon == std::string_view::npos ? first : odf_address(inside.substr(*colon + 1));
    const auto a = first ? corner_of(first->cell, fixed) : std::nullopt;
    const auto b = second ? corner_of(second->cell, fixed) : std::nullopt;
    if (!a || !b || (!first->sheet && second->sheet)) {
        reach.unknown = true;
        return;
    }
    OdfTarget t{first->sheet, std::nullopt, corners_rect(*a, *b)};
    if (second->sheet && verdamo_types::sheet_key(*second->sheet) != verdamo_types::sheet_key(*first->sheet))
        t.last = second->sheet;
    reach.targets.push_back(std::move(t));
}

// The cells of the A1 text the office suite keeps after a sheet
// ("$a$1:$b$2", "#ref!") starting at `i` of `t`, into a target on `sheet`;
// returns where the text ends. An error token reaches nothing.
size_t note_a1_cells(std::string_view t, size_t i, std::optional<std::string> sheet, OdfReach& reach) {
    size_t end = i;
    while (end < t.size() && (is_letter(t[end]) || is_digit(t[end]) || t[end] == '$' || t[end] == ':' ||
                              t[end] == '#' || t[end] == '!' || t[end] == '?' || t[end] == '/'))
        ++end;
    const std::string_view cells = t.substr(i, end - i);
    if (cells.find('#') != std::string_view::npos) return end;
    const size_t colon = cells.find(':');
    const auto a = corner_of(cells.substr(0, colon), false);
    const auto b = colon == std::string_view::npos ? a : corner_of(cells.substr(colon + 1), false);
    reach.targets.push_back(OdfTarget{std::move(sheet), std::nullopt, a && b ? corners_rect(*a, *b) : WHOLE_SHEET});
    return end;
}

// The pieces of `t` between the ";" outside quotes, brackets and
// parentheses, trimmed; none when one of those is left open. A named
// range's address list (`addresses`) is split at blanks too, and has no
// empty pieces.
std::optional<std::vector<std::string_view>> top_level_pieces(std::string_view t, bool addresses = false) {
    std::vector<std::string_view> out;
    size_t from = 0, depth = 0;
    auto piece = [&](size_t to) {
        const std::string_view p = verdamo_types::trim_ws(t.substr(from, to - from));
        if (!addresses || !p.empty()) out.push_back(p);
        from = to + 1;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\'' || c == '"') {
            const size_t end = skip_quoted(t, i);
            if (end == std::string_view::npos) return std::nullopt;
            i = end - 1;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if (c == ']' || c == ')') {
            if (depth == 0) return std::nullopt;
            --depth;
        } else if ((c == ';' || (addresses && is_blank(c))) && depth == 0) {
            piece(i);
        }
    }
    if (depth != 0) return std::nullopt;
    piece(t.size());
    return out;
}

// One area of a name's list as the office suite writes it: a reference
// ("[$Data.$A$1:.$A$2]"), or a part it kept as the text it read, in lower
// case ("data!$a$1:$a$2", "'op plan'!#ref!"). A deleted one is #REF!.
std::optional<std::string> listed_area(std::string_view piece) {
    if (piece.size() >= 2 && piece.front() == '[' && piece.back() == ']') {
        const std::string_view inside = piece.substr(1, piece.size() - 2);
        if (deleted_reference(inside)) return "#REF!";
        const auto close = find_unquoted(inside, ']');
        if (!close || *close != std::string_view::npos) return std::nullopt;
        return odf_reference(inside);
    }
    // The sheet as written, the cells in upper case.
    size_t bang = std::string_view::npos;
    for (size_t i = 0; i < piece.size(); ++i) {
        if (piece[i] == '\'') {
            i = skip_quoted(piece, i);
            if (i == std::string_view::npos) return std::nullopt;
            --i;
        } else if (piece[i] == '!') {
            bang = i;
            break;
        }
    }
    const std::string cells = verdamo_types::ascii_upper(bang == std::string_view::npos ? piece : piece.substr(bang + 1));
    if (cells == "#REF!") return cells;
    std::string text = bang == std::string_view::npos ? cells : std::string(piece.substr(0, bang + 1)) + cells;
    auto parsed = parser::parse_with_refs(text);
    if (!parsed.ok() || parsed->refs.size() != 1 || !parsed->tables.empty()) return std::nullopt;
    const auto kind = parsed->expr.kind();
    if (kind != ast::FormulaExpr::Kind::CellRef && kind != ast::FormulaExpr::Kind::Range) return std::nullopt;
    const parser::RefOccurrence& ref = parsed->refs.front();
    if (ref.spilled || (ref.sheet && (ref.sheet->is_span() || ref.sheet->other_book()))) return std::nullopt;
    return text;
}

// A name of several areas as the office suite writes one: its areas joined
// by ";" ("[$Data.$A$1:.$A$2];data!#ref!"), read as their union.
std::optional<std::string> odf_area_list_to_a1(std::string_view t) {
    const auto pieces = top_level_pieces(t);
    if (!pieces) return std::nullopt;
    std::string out;
    for (std::string_view piece : *pieces) {
        const auto area = listed_area(piece);
        if (!area) return std::nullopt;
        if (!out.empty()) out += ',';
        out += *area;
    }
    if (pieces->size() > 1) out = "(" + out + ")";
    if (!parser::parse(out).ok()) return std::nullopt;
    return out;
}

// What the text of a formula past its "=" reaches, into `reach`. In a name's
// expression (`name_text`) a sheet may also be written as the A1 text the
// office suite keeps for a part it could not read ("sheet1!$a$1",
// "'op plan'!#ref!"), and relative parts fix no line.
void note_formula(std::string_view t, OdfReach& reach, bool name_text) {
    // Whether the run ending at `end` is a sheet of such A1 text.
    auto a1_sheet = [&](size_t end) { return name_text && end < t.size() && t[end] == '!'; };
    for (size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            const size_t end = skip_quoted(t, i);
            if (end == std::string_view::npos) {
                reach.unknown = true;
                return;
            }
            if (c == '\'') {
                // A name of one sheet ('Data'.Rate), which follows its cells
                // itself, or a label, which is looked up among its own
                // sheet's cells.
                if (end < t.size() && t[end] == '.') {
                    reach.targets.push_back(OdfTarget{unquoted(t.substr(i, end - i)), std::nullopt, std::nullopt});
                } else if (a1_sheet(end)) {
                    i = note_a1_cells(t, end + 1, unquoted(t.substr(i, end - i)), reach);
                    continue;
                } else {
                    reach.targets.push_back(OdfTarget{std::nullopt, std::nullopt, WHOLE_SHEET});
                }
            }
            i = end;
        } else if (c == '[') {
            size_t end = i + 1;
            while (end < t.size() && t[end] != ']') end = t[end] == '\'' ? skip_quoted(t, end) : end + 1;
            if (end >= t.size()) {  // npos included
                reach.unknown = true;
                return;
            }
            note_reference(t.substr(i + 1, end - i - 1), reach, !name_text);
            i = end + 1;
        } else if (c == '#') {
            // An error literal ("#REF!"), whose "!" ends no sheet.
            const auto e = error_literal_at(t, i);
            i += e ? e->size() : 1;
        } else if (is_name_start(c) || (c == '$' && i + 1 < t.size() && is_name_start(t[i + 1]))) {
            size_t end = i + (c == '$');
            while (end < t.size() && is_defined_name_char(t[end])) ++end;
            // A reference written bare with an error token in it
            // ("$tab.$#rif!$A$1") reaches nothing.
            if (end < t.size() && (t[end] == '$' || t[end] == '#')) {
                size_t run = end;
                while (run < t.size() && (is_defined_name_char(t[run]) || t[run] == '$' || t[run] == ':' ||
                                          t[run] == '#' || t[run] == '!' || t[run] == '?'))
                    ++run;
                if (t.substr(end, run - end).find('#') != std::string_view::npos) {
                    i = run;
                    continue;
                }
            }
            size_t next = end;
            while (next < t.size() && is_blank(t[next])) ++next;
            if (c != '$' && a1_sheet(end)) {
                i = note_a1_cells(t, end + 1, std::string(t.substr(i, end - i)), reach);
                continue;
            }
            // A defined name follows its cells through every edit; a word
            // with a dot that calls nothing may be a reference written bare.
            if (t.substr(i, end - i).find('.') != std::string_view::npos && (next >= t.size() || t[next] != '('))
                reach.unknown = true;
            i = end;
        } else {
            ++i;
        }
    }
}

}  // namespace

OdfReach odf_reach(std::string_view odf) {
    OdfReach reach;
    const size_t colon = odf.find(':');
    const std::string_view ns = colon == std::string_view::npos ? std::string_view() : odf.substr(0, colon);
    if (ns != "of" && ns != "oooc") {
        reach.unknown = true;
        return reach;
    }
    note_formula(odf.substr(colon + 1), reach, false);
    return reach;
}

OdfReach odf_name_reach(std::string_view definition, bool range) {
    OdfReach reach;
    std::string_view t = verdamo_types::trim_ws(definition);
    if (!range) {
        note_formula(expression_body(t), reach, true);
        return reach;
    }
    const auto pieces = top_level_pieces(t, true);
    if (!pieces) {
        reach.unknown = true;
        return reach;
    }
    for (std::string_view piece : *pieces) {
        const auto bang = find_unquoted(piece, '!');
        if (piece.front() == '[' || !bang || *bang != std::string_view::npos)
            note_formula(piece, reach, true);  // bracketed, or A1 text
        else
            note_reference(piece, reach, false);
    }
    return reach;
}

std::optional<std::string> odf_base_sheet(std::string_view address) {
    const auto a = odf_address(verdamo_types::trim_ws(address));
    if (!a || a->kind != AddressKind::Cell || !a->sheet) return std::nullopt;
    return a->sheet;
}

std::optional<std::string> odf_base_on_sheet(std::string_view address, std::string_view sheet) {
    const auto a = odf_address(verdamo_types::trim_ws(address));
    if (!a || a->kind != AddressKind::Cell || !a->sheet) return std::nullopt;
    return odf_sheet(sheet, true) + "." + a->cell;
}

std::optional<std::string> odf_range_address_to_a1(std::string_view address) {
    address = verdamo_types::trim_ws(address);
    if (address.empty()) return std::nullopt;
    // A list of ranges (separated by blanks outside quoted sheet names) has
    // no single-reference form.
    if (find_unquoted(address, ' ') != std::string_view::npos) return std::nullopt;
    auto ref = odf_reference(address);
    if (!ref || !parser::parse(*ref).ok()) return std::nullopt;
    return ref;
}

std::optional<std::string> odf_expression_to_a1(std::string_view expression) {
    const std::string_view t = expression_body(expression);
    auto a1 = odf_to_a1("of:=" + std::string(t));
    if (!a1) return odf_area_list_to_a1(t);
    return a1->substr(1);
}

std::optional<std::pair<uint32_t, uint32_t>> odf_base_cell(std::string_view address) {
    const auto a = odf_address(verdamo_types::trim_ws(address));
    if (!a || a->kind != AddressKind::Cell) return std::nullopt;
    std::string plain;
    for (char c : a->cell)
        if (c != '$') plain += c;
    const auto cell = verdamo_types::parse_cell_addr(plain);
    if (!cell) return std::nullopt;
    return std::pair{cell->row, cell->col};
}

std::optional<std::string> a1_to_odf_range_address(std::string_view a1) {
    auto parsed = parser::parse_with_refs(a1);
    if (!parsed.ok() || parsed->refs.size() != 1 || !parsed->tables.empty()) return std::nullopt;
    const parser::RefOccurrence& ref = parsed->refs.front();
    const std::string_view body = parser::formula_body(a1);
    // The reference is the whole text, and names one sheet.
    if (!ref.sheet || ref.sheet->is_span() || ref.sheet->other_book() || ref.sheet->start != 0 ||
        ref.span.end != verdamo_types::cp_count(body))
        return std::nullopt;
    auto corner = [&](parser::Span s) { return std::string(verdamo_types::cp_substr(body, s.start, s.end - s.start)); };
    std::string out = odf_sheet(ref.sheet->name, true) + "." + corner(ref.start_span);
    if (ref.is_range()) out += ":." + corner(ref.end_span);
    return out;
}

std::optional<std::string> a1_to_odf_expression(std::string_view a1) {
    // A list of areas is the union a formula writes in parentheses.
    std::string grouped;
    if (!parser::parse_with_refs(a1) && parser::parse_name_with_refs(a1)) {
        grouped = "(" + std::string(parser::formula_body(a1)) + ")";
        a1 = grouped;
    }
    auto odf = a1_to_odf(a1, true);
    if (!odf) return std::nullopt;
    return odf->substr(4);  // past "of:="
}

}  // namespace formula
