#pragma once
// The format a cell takes at entry. Where it shows General, the application
// gives it a date format from what is entered: a date function's value
// (DATE, TODAY, EDATE, ... marked so in the function table) or a Date a
// macro writes, the short date; a formula reading a cell that shows a date
// format, through + and -, that format. A cell holding a date under another
// format is a number for this. Loading and recalculation change no format.
#include <cstdint>
#include <optional>
#include <string>

#include "formula/ast.h"
#include "formula/workbook/refs.h"
#include "types/value_text.h"
#include "types/variant.h"

namespace vm {

class Vm;

// The built-in short date (numFmtId 14), as the model reads that id.
const std::string& short_date_format();

// The format a cell showing General takes when `t`'s text is typed into it,
// as the application gives it: a percent, a currency, a thousands separator
// or an exponent as written (two decimals where any are typed); a time with
// or without seconds, with AM/PM, past a day, or with a fraction of a second;
// a date, a date and time. Empty for a plain number. The view stays valid.
std::string_view typed_entry_format(const verdamo_types::TextValue& t);

// The date format a formula at (row, col) of sheet `key` entered with
// `value` gives its cell (where it shows General), or none. A value that is
// no number gives none; a function that passes a value on (IF, INDEX,
// CHOOSE, ...) passes a date on where its value is one.
std::optional<std::string> entry_date_format(const Vm& vm, const std::string& key, uint32_t row, uint32_t col,
                                             const formula::ast::FormulaExpr& expr,
                                             const verdamo_types::Variant& value,
                                             const formula::workbook::TableShapes& tables);

}  // namespace vm
