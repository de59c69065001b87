#include "formula/workbook/cell_value.h"

#include <cmath>

namespace formula::workbook {

using verdamo_types::ExcelError;
using verdamo_types::Variant;

namespace {

// The evaluator's limit messages, by the fixed text they start with; none
// starts with text a formula supplies, so a text such as "limit" in a formula
// never reads as one.
constexpr std::string_view LIMIT_PREFIXES[] = {
    "Too many values collected (",          "Formula evaluation nests too deeply",
    "Range too large (",                    "MAKEARRAY dimensions exceed the element limit",
    "MAKEARRAY dimensions are too large",   "SEQUENCE dimension is too large",
    "BUDGET:",  // the interpreter's budgets
};
// "{FUNCTION}: range too large ({} cells); maximum is 1,000,000".
constexpr std::string_view NAMED_RANGE_LIMIT = ": range too large (";
constexpr std::string_view UNKNOWN_SHEET_PREFIX = "unknown worksheet in formula reference: ";

bool is_function_name(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

bool reports_limit(std::string_view message) {
    for (std::string_view p : LIMIT_PREFIXES)
        if (message.starts_with(p)) return true;
    const size_t at = message.find(NAMED_RANGE_LIMIT);
    return at != std::string_view::npos && is_function_name(message.substr(0, at));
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
