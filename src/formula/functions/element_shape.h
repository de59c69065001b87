#pragma once
// Shapes of element-wise results: a result built element by element from an
// array value keeps that value's rows and columns.
#include <vector>

#include "formula/eval/value.h"

namespace formula::eval {

// Rows and columns of an array value of `n` elements: an Array's own shape, a
// two-dimensional VbaArray's bounds, else one row of n.
inline Shape element_shape(const Variant& v, uint64_t n) {
    if (v.is_array()) {
        const auto& a = v.as_array();
        if (a.rows * a.cols == n && a.values.size() == n) return Shape{a.rows, a.cols};
    } else if (v.is_vba_array()) {
        const auto& a = v.as_vba_array();
        if (a.bounds.size() == 2 && a.bounds[0].len() * a.bounds[1].len() == n) {
            return Shape{a.bounds[0].len(), a.bounds[1].len()};
        }
    }
    return Shape{1, n};
}

// An Array of `values` in shape `s`, or one row when `s` does not fit them.
inline Variant shaped_array(std::vector<Variant> values, Shape s) {
    if (s.rows * s.cols != values.size()) s = Shape{1, values.size()};
    return Variant(verdamo_types::Array::shaped(s.rows, s.cols, std::move(values)));
}

// The wrapping rule of the array results: no value is the empty array's
// error, #CALC! (DROP({1;2},2), TAKE(x,0)); one value itself; more an Array
// in shape `s` (one row when it does not fit).
inline Variant wrap_shaped(std::vector<Variant> values, Shape s) {
    if (values.empty()) return Variant::error(ExcelError::Calc);
    if (values.size() == 1) return std::move(values[0]);
    return shaped_array(std::move(values), s);
}

// The answer of a function that builds its array out of cells (UNIQUE,
// FILTER, SORT, SORTBY, VSTACK, HSTACK, TOCOL, TOROW): its blanks are entries
// of the array (Array::blanks_are_entries), so a lone blank stays an array
// of one for COUNTA to count. Any other answer (an error) is unchanged.
inline Variant built_from_cells(Variant v) {
    if (v.is_empty()) v = Variant(verdamo_types::Array::shaped(1, 1, std::vector<Variant>(1)));
    if (v.is_array()) v.as_array().blanks_are_entries = true;
    return v;
}

}  // namespace formula::eval
