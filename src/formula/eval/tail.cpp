#include "formula/eval/tail.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "types/limits.h"
#include "types/number.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::failf;


const Variant* array_at(const Array& a, uint64_t r, uint64_t c) {
    const ArrayTail* t = a.tail.get();
    if (!t || (!t->by_columns && r < t->kept)) {
        const uint64_t k = r * a.cols + c;
        return k < a.values.size() ? &a.values[k] : nullptr;
    }
    if (!t->by_columns) return c < t->line.size() ? &t->line[c] : nullptr;
    if (c < t->kept) {
        const uint64_t k = r * t->kept + c;
        return k < a.values.size() ? &a.values[k] : nullptr;
    }
    return r < t->line.size() ? &t->line[r] : nullptr;
}

namespace {

// The same value to the bit (a float's sign too).
bool alike(const Variant& a, const Variant& b) {
    if (a.is_float() && b.is_float()) return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    return a == b;
}

}  // namespace

Variant tailed_array(uint64_t rows, uint64_t cols, bool by_columns, uint64_t kept, std::vector<Variant> head,
                     std::vector<Variant> line) {
    const uint64_t extent = by_columns ? cols : rows, width = by_columns ? rows : cols;
    if (kept < extent && line.size() == width && head.size() == kept * width) {
        // Kept rows (columns) at the end alike the line join the tail: the
        // tail starts where the values end, wherever the sheet's used part
        // ended, so sums over it add the same numbers in the same order.
        auto at = [&](uint64_t k, uint64_t j) -> const Variant& {
            return by_columns ? head[j * kept + k] : head[k * width + j];
        };
        uint64_t k = kept;
        while (k > 0) {
            uint64_t j = 0;
            while (j < width && alike(at(k - 1, j), line[j])) ++j;
            if (j < width) break;
            --k;
        }
        if (k < kept && !by_columns) {
            head.resize(k * width);
        } else if (k < kept) {
            std::vector<Variant> fewer;
            fewer.reserve(k * width);
            for (uint64_t r = 0; r < width; ++r)
                for (uint64_t c = 0; c < k; ++c) fewer.push_back(std::move(head[r * kept + c]));
            head = std::move(fewer);
        }
        kept = k;
    }
    Array a = Array::shaped(rows, cols, std::move(head));
    if (kept < extent) {
        auto t = std::make_shared<ArrayTail>();
        t->by_columns = by_columns;
        t->kept = kept;
        t->line = std::move(line);
        a.tail = std::move(t);
    }
    return Variant(std::move(a));
}

verdamo_types::Failure too_many_elements(std::optional<uint64_t> n) {
    return failf(limits::ARRAY_ELEMENTS.message, n ? *n : UINT64_MAX);
}

verdamo_types::Status write_out(Variant& v) {
    if (!has_tail(v)) return {};
    Array& a = v.as_array();
    const auto n = verdamo_types::checked_mul_u64(a.rows, a.cols);
    if (!n || *n > limits::ARRAY_ELEMENTS.value) return too_many_elements(n);
    const std::shared_ptr<const ArrayTail> tail = std::move(a.tail);
    std::vector<Variant> out;
    if (!tail->by_columns) {
        // The rows kept, then the line once per row of the tail.
        out = std::move(a.values);
        VD_CHECK(verdamo_types::reserve_admitted(out, *n));
        for (uint64_t r = tail->kept; r < a.rows; ++r) {
            VD_CHECK(verdamo_types::work_tick_at(r));
            out.insert(out.end(), tail->line.begin(), tail->line.end());
        }
    } else {
        VD_CHECK(verdamo_types::reserve_admitted(out, *n));
        for (uint64_t r = 0; r < a.rows; ++r) {
            VD_CHECK(verdamo_types::work_tick_at(r));
            for (uint64_t c = 0; c < tail->kept; ++c) out.push_back(std::move(a.values[r * tail->kept + c]));
            out.insert(out.end(), a.cols - tail->kept, tail->line[r]);
        }
    }
    a.values = std::move(out);
    return {};
}

Result<TailPlan> tail_plan(std::vector<const Variant*>& values, std::vector<Variant>& owned) {
    bool down = false, across = false;
    for (const Variant* v : values)
        if (v && has_tail(*v)) (v->as_array().tail->by_columns ? across : down) = true;
    if (down && across) {
        // Tails along both axes meet in no one tail: every element is computed.
        owned.reserve(values.size());
        for (const Variant*& v : values) {
            if (!v || !has_tail(*v)) continue;
            owned.push_back(*v);
            VD_CHECK(write_out(owned.back()));
            v = &owned.back();
        }
        down = across = false;
    }
    TailPlan p;
    for (const Variant* v : values) {
        if (!v || !v->is_array()) continue;
        const Array& a = v->as_array();
        // An array without elements spreads to nothing.
        if (element_total(a) == 0) return TailPlan{0, 0, false, 0};
        p.rows = std::max(p.rows, a.rows);
        p.cols = std::max(p.cols, a.cols);
    }
    p.by_columns = across;
    const uint64_t extent = across ? p.cols : p.rows;
    const uint64_t width = across ? p.rows : p.cols;
    p.kept = extent;
    if (down || across) {
        // The first row (column) from which every value is alike: a value's
        // tail, or the end of a value that reaches less far (#N/A after it);
        // a single row (column) or value spreads alike everywhere.
        p.kept = 0;
        for (const Variant* v : values) {
            if (!v || !v->is_array()) continue;
            const Array& a = v->as_array();
            const uint64_t n = across ? a.cols : a.rows;
            uint64_t from = n == 1 ? 0 : n;
            if (a.tail && (n >= extent || n == 1)) from = a.tail->kept;
            p.kept = std::max(p.kept, std::min(from, extent));
        }
    }
    const uint64_t lines = p.kept + (p.kept < extent ? 1 : 0);
    const auto computed = verdamo_types::checked_mul_u64(lines, width);
    if (!computed || *computed > limits::ARRAY_ELEMENTS.value) return too_many_elements(computed);
    return p;
}

}  // namespace formula::eval
