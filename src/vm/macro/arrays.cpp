// Array bounds and indices, and the subscript errors that macro diagnosis
// reads back.
#include <cmath>

#include "types/number.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

// Drops the fraction toward zero, so 2.7 gives 2 and -2.7 gives -2; a failed evaluation or
// conversion goes back to the caller.
Result<int64_t> truncated(Vm& vm, const Ex& e) {
    Variant v = VD_TRY(vm.eval_expr(e));
    const double d = VD_TRY(vba_to_f64(v));
    return verdamo_types::sat_f64_to_i64(std::trunc(d));
}

}  // namespace

// Zero-based position in a list of `length` elements. The fraction goes before the range test, so
// -0.5 selects element 0, and a length of 0 refuses every index.
Result<size_t> flat_position(Vm& vm, const std::string& name, const Variant& index, size_t length) {
    const double d = std::trunc(VD_TRY(vba_to_f64(index)));
    const int64_t i = verdamo_types::sat_f64_to_i64(d);
    // NaN compares false with everything, so it needs its own test.
    if (std::isnan(d) || d < 0 || static_cast<uint64_t>(i) >= length) {
        return vm.array_oob_error(name, i, 0, length);
    }
    return static_cast<size_t>(i);
}

}  // namespace vm::interp

namespace vm {

// Both bounds are inclusive: with option_base 0, a lone upper bound of 5 gives 0 to 5.
Result<std::vector<verdamo_types::ArrayBound>> Vm::eval_array_bounds(const std::vector<parser::ast::ArrayDim>& dims) {
    std::vector<verdamo_types::ArrayBound> out;
    out.reserve(dims.size());
    for (const auto& d : dims) {
        int64_t lower = option_base;
        if (d.lower) lower = VD_TRY(interp::truncated(*this, *d.lower));
        const int64_t upper = VD_TRY(interp::truncated(*this, d.upper));
        out.push_back(verdamo_types::ArrayBound{lower, upper});
    }
    return out;
}

Result<std::vector<int64_t>> Vm::eval_array_indices(const std::vector<parser::ast::Expr>& indices) {
    std::vector<int64_t> out;
    out.reserve(indices.size());
    for (const auto& e : indices) out.push_back(VD_TRY(interp::truncated(*this, e)));
    return out;
}

verdamo_types::Failure Vm::array_oob_error(const std::string& name, int64_t index, int64_t lower, uint64_t length) {
    // Unsigned arithmetic keeps a wrap defined: lower 1 and length 3 give 3, lower 0 and length 0
    // give -1.
    const int64_t upper = static_cast<int64_t>(static_cast<uint64_t>(lower) + length - 1);
    resolution_failure = resolution::ArrayIndexOutOfBounds{name, index, lower, upper};
    return verdamo_types::fail("Subscript out of range");
}

// Reports the first dimension whose index lies outside its bounds.
verdamo_types::Failure Vm::vba_array_oob_error_for(const std::string& name, const std::vector<int64_t>& indices,
                                                   const std::vector<verdamo_types::ArrayBound>& bounds) {
    if (indices.size() == bounds.size()) {
        for (size_t d = 0; d < bounds.size(); ++d) {
            if (indices[d] < bounds[d].lower || indices[d] > bounds[d].upper) {
                return array_oob_error(name, indices[d], bounds[d].lower, bounds[d].len());
            }
        }
    }
    // With a differing number of subscripts no single dimension is to blame, so an earlier
    // failure's record is cleared lest it be read as this one's.
    resolution_failure.reset();
    return verdamo_types::fail("Subscript out of range");
}

}  // namespace vm
