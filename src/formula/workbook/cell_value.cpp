#include "formula/workbook/cell_value.h"

#include <cmath>
#include <string>

#include "types/unicode.h"

namespace formula::workbook {

using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

// How the evaluator's limit messages state their limit ("Too many values
// collected (…); maximum is 10,000,000", "Formula evaluation nests too deeply
// (…)", MAKEARRAY's "… exceed the element limit", "SEQUENCE dimension
// is too large", …), and the prefix of the interpreter's budget messages.
constexpr std::string_view LIMIT_PHRASES[] = {"maximum is", "too large", "too many", "too deeply", "element limit"};
constexpr std::string_view BUDGET_PREFIX = "BUDGET:";
// Messages that carry text of a formula or a value unquoted; what follows
// their fixed part never reads as a limit. Quoted text ('…') never does either.
constexpr std::string_view CARRY_TEXT[] = {"Unary minus on non-numeric value: ", "INDIRECT: expected string, got ",
                                           "named range has an invalid address: "};
constexpr std::string_view PATTERN_ERROR = ": invalid pattern";  // a regular-expression library's own words
constexpr std::string_view UNKNOWN_SHEET_PREFIX = "unknown worksheet in formula reference: ";

bool reports_limit(std::string_view message) {
    if (message.starts_with(BUDGET_PREFIX)) return true;
    if (message.find(PATTERN_ERROR) != std::string_view::npos) return false;
    for (std::string_view p : CARRY_TEXT)
        if (message.starts_with(p)) return false;
    const std::string fixed = verdamo_types::ascii_lower(message.substr(0, message.find('\'')));
    for (std::string_view phrase : LIMIT_PHRASES)
        if (fixed.find(phrase) != std::string::npos) return true;
    return false;
}

}  // namespace

Variant formula_cell_value(Variant v) {
    if (v.is_empty()) return Variant(int64_t(0));
    if (v.is_float() && !std::isfinite(v.as_float())) return Variant::error(ExcelError::Num);
    if (v.is_array()) {
        for (Variant& e : v.as_array().values)
            if (e.is_float() && !std::isfinite(e.as_float())) e = Variant::error(ExcelError::Num);
    }
    return v;
}

bool ends_recalculation(std::string_view message) { return message == TOO_MANY_SHEETS || message == ROW_OVERFLOW; }

ExcelError failure_error(std::string_view message) {
    if (auto e = verdamo_types::error_from_str(message)) return *e;
    if (message.starts_with(UNKNOWN_SHEET_PREFIX)) return ExcelError::Ref;
    if (reports_limit(message)) return ExcelError::Num;
    return ExcelError::Value;
}

}  // namespace formula::workbook
