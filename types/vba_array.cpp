/*
 * Gives VBA arrays their shape and element lookup: a list of inclusive bounds per dimension sits
 * beside one flat vector of elements. Subscripts are checked against the bounds and folded into a
 * position in that vector, and failures come back as a Result.
 */
#include "types/variant.h"

#include "types/deadline.h"

namespace verdamo_types {

uint64_t ArrayBound::len() const {
    if (upper < lower) return 0;
    // Subtracting as unsigned avoids signed overflow: -1 to 2 gives 3, so 4 elements. The full
    // int64 range would wrap to 0 on the +1, so it stays at UINT64_MAX.
    uint64_t span = static_cast<uint64_t>(upper) - static_cast<uint64_t>(lower);
    return span == UINT64_MAX ? UINT64_MAX : span + 1;
}

Result<VbaArray> VbaArray::new_zeroed(std::vector<ArrayBound> bounds) {
    if (bounds.empty()) return fail("array must have at least one dimension");
    // The running product is checked, so a huge early dimension fails even
    // when a later one is empty. Callers hold it to their budgets first;
    // this only keeps a size no allocation could give from being tried.
    const uint64_t most = std::vector<Variant>().max_size();
    uint64_t total = 1;
    for (const auto& b : bounds) {
        uint64_t len = b.len();
        uint64_t next = 0;
        if (__builtin_mul_overflow(total, len, &next) || next > most)
            return failf("array is too large to allocate (more than {} elements)", most);
        total = next;
    }
    VbaArray a;
    a.bounds = std::move(bounds);
    VD_CHECK(grow_weighed(a.elements, total));
    return a;
}

VbaArray VbaArray::from_vec(std::vector<Variant> values) {
    VbaArray a;
    // The size must be read before the move below empties `values`. An empty list gets bounds 0 to
    // -1, whose length is 0.
    a.bounds.push_back(ArrayBound{0, static_cast<int64_t>(values.size()) - 1});
    a.elements = std::move(values);
    return a;
}

Result<size_t> VbaArray::linear_index_for(const std::vector<ArrayBound>& bounds,
                                          const std::vector<int64_t>& indices) {
    if (indices.size() != bounds.size()) return fail("Subscript out of range");
    uint64_t pos = 0;
    for (size_t d = 0; d < bounds.size(); ++d) {
        const auto& b = bounds[d];
        int64_t i = indices[d];
        // An empty dimension rejects every subscript here, and passing means the offset below
        // cannot be negative.
        if (i < b.lower || i > b.upper) return fail("Subscript out of range");
        // The last dimension varies fastest: with bounds 0 to 2 and 1 to 3, subscripts (1, 3) give
        // 1, then 1 * 3 + 2 = 5.
        pos = pos * b.len() + (static_cast<uint64_t>(i) - static_cast<uint64_t>(b.lower));
    }
    return static_cast<size_t>(pos);
}

Result<size_t> VbaArray::linear_index(const std::vector<int64_t>& indices) const {
    return linear_index_for(bounds, indices);
}

Result<const Variant*> VbaArray::get(const std::vector<int64_t>& indices) const {
    size_t pos = VD_TRY(linear_index(indices));
    // Catches an array without dimensions, where no subscripts yield position 0 but `elements` may
    // be empty.
    if (pos >= elements.size()) return fail("Subscript out of range");
    return &elements[pos];
}

Result<int64_t> VbaArray::lbound(uint32_t d) const {
    // Dimensions count from 1, so 0 is refused before `d - 1` could wrap.
    if (d == 0 || d > bounds.size()) return fail("Subscript out of range");
    return bounds[d - 1].lower;
}

Result<int64_t> VbaArray::ubound(uint32_t d) const {
    if (d == 0 || d > bounds.size()) return fail("Subscript out of range");
    return bounds[d - 1].upper;
}

}  // namespace verdamo_types
