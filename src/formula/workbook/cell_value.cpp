#include "formula/workbook/cell_value.h"

#include <cmath>

#include "formula/eval/failures.h"
#include "formula/eval/tail.h"

namespace formula::workbook {

using verdamo_types::ExcelError;
using verdamo_types::Variant;

Variant formula_cell_value(Variant v) {
    if (v.is_empty()) return Variant(int64_t(0));
    if (v.is_float() && !std::isfinite(v.as_float())) return Variant::error(ExcelError::Num);
    if (v.is_array()) {
        eval::each_stored(v.as_array(), [](Variant& e) {
            if (e.is_float() && !std::isfinite(e.as_float())) e = Variant::error(ExcelError::Num);
        });
    }
    return v;
}

ExcelError failure_error(std::string_view message) {
    // A limit gives #NUM!, the error of a result too large to compute.
    return eval::failure_value(message).value_or(ExcelError::Num);
}

}  // namespace formula::workbook
