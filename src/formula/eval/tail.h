#pragma once
// Arrays with a uniform tail: a whole column has all 1,048,576 rows (a whole
// row all 16,384 columns), but its cells past the sheet's used rows are all
// blank, so an array read from it keeps those rows once (ArrayTail,
// types/variant.h) and the element-wise code computes them once: =A:A="" is
// the comparison of the used rows and one more row standing for the rest.
//
// Only code that says it reads tails ever meets one. Each evaluation result
// is written out (every element stored) before it reaches code that does not:
// evaluate(), eval_operand() and reference_value() write out a tail unless
// the code asking opened a TailsScope accepting them. A scope holds for the
// evaluations made at its own nesting depth of evaluate(), so the body of a
// function evaluated for such a reader (one level deeper) receives none it
// did not ask for itself. The operators, the element-wise mapping of the
// dispatcher and the formula's own evaluation accept them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "formula/eval/value.h"
#include "types/deadline.h"
#include "types/work_memory.h"

namespace formula::eval {

using verdamo_types::Array;
using verdamo_types::ArrayTail;

// Whether the code evaluating now reads arrays with tails. The answer
// belongs to a nesting depth of evaluate() (evaluate.cpp keeps both): a
// scope accepts tails for what the code at its own depth evaluates, so the
// body of a function called deeper never receives one it did not ask for.
bool tails_accepted();

// Accepts (or refuses) tails while it lives, for what the code at this
// depth evaluates; the previous answer comes back.
class TailsScope {
public:
    // With `when` false it changes nothing (a reader that knows no tail can
    // reach it).
    explicit TailsScope(bool accept, bool when = true);
    ~TailsScope();
    TailsScope(const TailsScope&) = delete;
    TailsScope& operator=(const TailsScope&) = delete;

private:
    uint32_t saved_;
    bool active_;
};

inline bool has_tail(const Variant& v) { return v.is_array() && v.as_array().tail != nullptr; }

// The elements of an array, tail included (an array without one: its values).
inline uint64_t element_total(const Array& a) { return a.tail ? a.rows * a.cols : a.values.size(); }
inline uint64_t element_total(const Variant& v) { return v.is_array() ? element_total(v.as_array()) : 1; }

// The element at (r, c), r < rows and c < cols, tail included; nullptr where
// an array without a tail holds no value.
const Variant* array_at(const Array& a, uint64_t r, uint64_t c);

// The array of shape rows x cols whose rows from `kept` on (columns, with
// `by_columns`) each are `line`, given the rows (columns) before them in
// `head`, row-major. Rows of `head` at its end that are the line to the bit
// join the tail, so where the tail starts depends on the values only. Without
// any such row (column) it is a plain array.
Variant tailed_array(uint64_t rows, uint64_t cols, bool by_columns, uint64_t kept, std::vector<Variant> head,
                     std::vector<Variant> line);

// The array with its tail written out, at most limits::ARRAY_ELEMENTS
// elements (else that limit's failure, before anything is allocated).
verdamo_types::Status write_out(Variant& v);
// The failure of an array of `n` elements (none: more than 64 bits count),
// over limits::ARRAY_ELEMENTS.
verdamo_types::Failure too_many_elements(std::optional<uint64_t> n);

// write_out() unless tails are accepted.
inline verdamo_types::Status settle(Variant& v) {
    if (has_tail(v) && !tails_accepted()) return write_out(v);
    return {};
}

// Calls f(element) on every element an array stores, its tail's line
// included (the tail is shared between copies: it is copied first).
template <typename F>
void each_stored(Array& a, F&& f) {
    for (Variant& v : a.values) f(v);
    if (!a.tail) return;
    auto t = std::make_shared<ArrayTail>(*a.tail);
    for (Variant& v : t->line) f(v);
    a.tail = std::move(t);
}

// Calls f(value, count) for the elements in row-major order, each run of
// tail elements once with its length, until f answers false.
template <typename F>
void each_run(const Array& a, F&& f) {
    if (!a.tail) {
        for (const Variant& v : a.values)
            if (!f(v, uint64_t(1))) return;
        return;
    }
    const ArrayTail& t = *a.tail;
    if (!t.by_columns) {
        for (const Variant& v : a.values)
            if (!f(v, uint64_t(1))) return;
        const uint64_t repeat = a.rows - t.kept;
        for (const Variant& v : t.line)
            if (!f(v, repeat)) return;
        return;
    }
    const uint64_t repeat = a.cols - t.kept;
    for (uint64_t r = 0; r < a.rows; ++r) {
        for (uint64_t c = 0; c < t.kept; ++c)
            if (!f(a.values[r * t.kept + c], uint64_t(1))) return;
        if (!f(t.line[r], repeat)) return;
    }
}

// How many elements of a value `pred` holds for: an Array's (a tail's alike
// elements counted at once), a VbaArray's, else the value itself as one.
template <typename Pred>
uint64_t count_elements(const Variant& v, Pred pred) {
    if (v.is_array()) {
        uint64_t n = 0;
        each_run(v.as_array(), [&](const Variant& e, uint64_t k) {
            if (pred(e)) n += k;
            return true;
        });
        return n;
    }
    if (v.is_vba_array()) {
        const auto& items = v.as_vba_array().elements;
        return uint64_t(std::count_if(items.begin(), items.end(), pred));
    }
    return pred(v) ? 1 : 0;
}

// Element-wise evaluation over values spread together (spread_shape,
// evaluate.h): the shape, and where the rows (columns) begin whose elements
// are alike in every value, so one of them stands for all.
struct TailPlan {
    uint64_t rows = 1, cols = 1;
    bool by_columns = false;
    uint64_t kept = 1;  // rows (columns) computed one by one; the rest once
};
// Bounded by limits::ARRAY_ELEMENTS on what is computed. Values with tails
// along both axes are written out first (into `owned`) and spread as they are.
Result<TailPlan> tail_plan(std::vector<const Variant*>& values, std::vector<Variant>& owned);

// The result of `at`(r, c) -> Result<Variant> over a plan: every element of
// the rows (columns) before the tail, and those of its first row (column)
// once for the rest.
template <typename F>
Result<Variant> map_planned(const TailPlan& p, F&& at) {
    std::vector<Variant> head;
    std::vector<Variant> line;
    // The texts the elements make ask for memory too.
    verdamo_types::AllocTally texts;
    auto element = [&](uint64_t r, uint64_t c) -> Result<Variant> {
        Variant v = VD_TRY(at(r, c));
        if (v.is_str()) VD_CHECK(texts.add(v.as_str().size()));
        return v;
    };
    if (!p.by_columns) {
        VD_CHECK(verdamo_types::reserve_admitted(head, p.kept * p.cols));
        for (uint64_t r = 0; r < p.kept; ++r)
            for (uint64_t c = 0; c < p.cols; ++c) {
                VD_CHECK(verdamo_types::work_tick_slow_at(head.size()));
                head.push_back(VD_TRY(element(r, c)));
            }
        if (p.kept < p.rows) {
            line.reserve(p.cols);
            for (uint64_t c = 0; c < p.cols; ++c) line.push_back(VD_TRY(at(p.kept, c)));
        }
    } else {
        VD_CHECK(verdamo_types::reserve_admitted(head, p.rows * p.kept));
        for (uint64_t r = 0; r < p.rows; ++r)
            for (uint64_t c = 0; c < p.kept; ++c) {
                VD_CHECK(verdamo_types::work_tick_slow_at(head.size()));
                head.push_back(VD_TRY(element(r, c)));
            }
        if (p.kept < p.cols) {
            line.reserve(p.rows);
            for (uint64_t r = 0; r < p.rows; ++r) line.push_back(VD_TRY(at(r, p.kept)));
        }
    }
    return tailed_array(p.rows, p.cols, p.by_columns, p.kept, std::move(head), std::move(line));
}

// Calls f(r, c, count) for the positions of a plan in row-major order, the
// one row (column) computed for the tail standing for `count` alike ones.
template <typename F>
verdamo_types::Status walk_planned(const TailPlan& p, F&& f) {
    uint64_t i = 0;
    if (!p.by_columns) {
        for (uint64_t r = 0; r < p.kept; ++r)
            for (uint64_t c = 0; c < p.cols; ++c) {
                VD_CHECK(verdamo_types::work_tick_at(i++));
                f(r, c, uint64_t(1));
            }
        if (p.kept < p.rows)
            for (uint64_t c = 0; c < p.cols; ++c) f(p.kept, c, p.rows - p.kept);
        return {};
    }
    for (uint64_t r = 0; r < p.rows; ++r) {
        for (uint64_t c = 0; c < p.kept; ++c) {
            VD_CHECK(verdamo_types::work_tick_at(i++));
            f(r, c, uint64_t(1));
        }
        if (p.kept < p.cols) f(r, p.kept, p.cols - p.kept);
    }
    return {};
}

}  // namespace formula::eval
