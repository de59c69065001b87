/*
 * Groups entries by key, sorts each group by its order value, and answers selections over a group
 * by binary search instead of a walk. Entries go in through add in ascending position, finish then
 * sorts them and builds prefix counts, sums and min trees, and answer reads those tables, so it
 * must come after finish. An answer cuts one contiguous run out of a group, after which count,
 * least, greatest and first error come from table lookups. Sums are plain prefix differences when
 * the additions are known to be exact, and otherwise are added in position order.
 */
#include "formula/functions/criteria_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "types/number.h"

namespace formula::eval {

namespace {

// The identity of std::min: a leaf left at this value never changes a fold, and a fold over no
// leaves returns it.
constexpr double NONE = std::numeric_limits<double>::infinity();
// An error's position and kind in one double: position * ERROR_KINDS + kind,
// exact for every position, so the least is the first error.
constexpr double ERROR_KINDS = 256;

// The binary digits of x after the point: 0 for a whole number, 2 for 0.25.
int fraction_bits(double x) {
    if (x == 0) return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(x), &e);  // |x| = m * 2^e, m in [0.5, 1)
    // A double has at most 53 significant bits, so m * 2^53 is a whole number. For 0.25, m is 0.5
    // and e is -1; digits is 2^52 with 52 trailing zeros, so places is -1 - 53 + 52 = -2 and the
    // result is 2.
    const auto digits = uint64_t(std::ldexp(m, 53));
    const int places = e - 53 + std::countr_zero(digits);
    return places >= 0 ? 0 : -places;
}

}  // namespace

void CriteriaIndex::SpanFold::build(const std::vector<double>& leaves) {
    size = leaves.size();
    // Leaves occupy size to 2 * size - 1 and node i holds the lesser of nodes 2i and 2i + 1. The
    // size need not be a power of two, because the order in which minima are combined does not
    // matter.
    tree.assign(2 * size, NONE);
    std::copy(leaves.begin(), leaves.end(), tree.begin() + ptrdiff_t(size));
    for (size_t i = size; i-- > 1;) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
}

// Folds the half-open range [first, last). An odd first is a right child whose parent also covers
// a leaf outside the range, so it is taken alone; an odd last is handled likewise. With size 4,
// [1, 4) reads tree[5] and then tree[3].
double CriteriaIndex::SpanFold::least(size_t first, size_t last) const {
    double out = NONE;
    for (first += size, last += size; first < last; first /= 2, last /= 2) {
        if (first & 1) out = std::min(out, tree[first++]);
        if (last & 1) out = std::min(out, tree[--last]);
    }
    return out;
}

// The entry keeps the pointer, which finish and answer dereference later, so the value must
// outlive the index. A null value still counts as selected but adds nothing to the totals.
void CriteriaIndex::add(uint32_t pos, std::string_view key, double order, const Variant* value) {
    auto it = group_of_.find(key);
    if (it == group_of_.end()) {
        it = group_of_.emplace(std::string(key), uint32_t(groups_.size())).first;
        groups_.emplace_back();
    }
    entries_.push_back({pos, it->second, order, value});
    last_pos_ = pos;
}

size_t CriteriaIndex::finish(bool has_order) {
    has_order_ = has_order;
    // Positions came in ascending, so a stable sort keeps them ascending
    // within a group and, with an order column, among equal order values.
    std::stable_sort(entries_.begin(), entries_.end(), [has_order](const Entry& a, const Entry& b) {
        if (a.group != b.group) return a.group < b.group;
        return has_order && a.order < b.order;
    });
    const size_t n = entries_.size();
    numbers_before_.assign(n + 1, 0);
    running_.assign(n, 0);
    std::vector<double> least(n, NONE), greatest(n, NONE), first_error(n, NONE);
    double magnitude = 0;
    int bits = 0;
    bool finite = true;
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        Group& g = groups_[e.group];
        if (i == 0 || entries_[i - 1].group != e.group) g.start = uint32_t(i);
        g.end = uint32_t(i + 1);
        if (i > g.start) {
            // The second entry sets the group's direction and a later disagreement makes it Mixed
            // for good: positions 7, 4, 9 start Descending and end Mixed.
            const bool up = entries_[i - 1].pos < e.pos;
            if (i == size_t(g.start) + 1) g.by_pos = up ? Group::Ascending : Group::Descending;
            else if (g.by_pos != (up ? Group::Ascending : Group::Descending)) g.by_pos = Group::Mixed;
        }
        numbers_before_[i + 1] = numbers_before_[i];
        if (!e.value) continue;
        if (e.value->is_error()) {
            errors_ = true;
            first_error[i] = double(e.pos) * ERROR_KINDS + double(static_cast<int>(e.value->as_error()));
            continue;
        }
        const std::optional<double> x = as_f64(*e.value);
        if (!x) continue;
        // A walk keeps the first NaN as least or greatest for good: not
        // filed here.
        if (std::isnan(*x)) return 64;
        ++numbers_before_[i + 1];
        least[i] = *x;
        // Negated so that the same min tree finds the maximum: 3 and 8 are stored as -3 and -8,
        // the least is -8, and answer negates it back to 8.
        greatest[i] = -*x;
        finite = finite && std::isfinite(*x);
        if (finite) {
            magnitude += std::fabs(*x);
            bits = std::max(bits, fraction_bits(*x));
        }
    }
    // Sums in position order within each group.
    for (const Group& g : groups_) {
        // In a Descending group the walk starts at the end, so running_[i] covers i to the group's
        // end rather than its start to i.
        double s = 0;
        auto take = [&](size_t i) {
            if (auto x = entries_[i].value ? as_f64(*entries_[i].value) : std::nullopt) s += *x;
            running_[i] = s;
        };
        if (g.by_pos == Group::Descending)
            for (size_t i = g.end; i-- > g.start;) take(i);
        else
            for (size_t i = g.start; i < g.end; ++i) take(i);
    }
    // Every partial sum of every subset is a multiple of 2^-bits below
    // 2^53 of them (the bound halved for the rounding of `magnitude`):
    // each addition is exact, so sums over any positions come from the
    // sums before them.
    exact_ = finite && bits < 1000 && std::ldexp(magnitude, bits) < std::ldexp(1.0, 52);
    if (exact_) {
        // These sums run on across group borders; subtracting two of them cancels the groups
        // before.
        sums_before_.assign(n + 1, 0);
        for (size_t i = 0; i < n; ++i) {
            const Entry& e = entries_[i];
            const auto x = e.value && !e.value->is_error() ? as_f64(*e.value) : std::nullopt;
            sums_before_[i + 1] = sums_before_[i] + (x ? *x : 0);
        }
    }
    least_.build(least);
    greatest_.build(greatest);
    if (errors_) first_error_.build(first_error);
    usable = true;
    const size_t folds = (errors_ ? 3 : 2) * 2 * n * sizeof(double);
    return 64 + n * (sizeof(Entry) + sizeof(uint32_t) + 2 * sizeof(double)) + folds +
           groups_.size() * (sizeof(Group) + 48);
}

// Floating-point addition depends on order, so the numbers are added by ascending position. A span
// touching the group's lowest position is read straight from running_; others are added up again.
double CriteriaIndex::sum_of(const Group& g, size_t first, size_t last) const {
    if (first == last) return 0;
    auto number = [&](size_t i) {
        const auto x = entries_[i].value ? as_f64(*entries_[i].value) : std::nullopt;
        return x ? *x : 0.0;
    };
    double s = 0;
    switch (g.by_pos) {
    case Group::Ascending:
        if (first == g.start) return running_[last - 1];
        for (size_t i = first; i < last; ++i)
            if (auto x = entries_[i].value ? as_f64(*entries_[i].value) : std::nullopt) s += *x;
        return s;
    case Group::Descending:
        if (last == g.end) return running_[first];
        for (size_t i = last; i-- > first;)
            if (auto x = entries_[i].value ? as_f64(*entries_[i].value) : std::nullopt) s += *x;
        return s;
    case Group::Mixed: break;
    }
    // Neither direction of the span gives position order here, so the numbers are collected and
    // sorted by position first.
    std::vector<std::pair<uint32_t, double>> chosen;
    chosen.reserve(last - first);
    for (size_t i = first; i < last; ++i)
        if (entries_[i].value && as_f64(*entries_[i].value)) chosen.push_back({entries_[i].pos, number(i)});
    std::sort(chosen.begin(), chosen.end());
    for (const auto& c : chosen) s += c.second;
    return s;
}

// An unknown key or an empty selection gives default totals, while nullopt means the index cannot
// answer. Entries at position limit or beyond are left out.
std::optional<SelectedTotals> CriteriaIndex::answer(std::string_view key, const std::vector<Bound>& bounds,
                                                           size_t limit) const {
    SelectedTotals a;
    auto it = group_of_.find(key);
    if (it == group_of_.end()) return a;
    const Group& g = groups_[it->second];
    auto first = entries_.begin() + g.start, last = entries_.begin() + g.end;
    if (!entries_.empty() && limit <= last_pos_) {
        // Positions past the limit: by position, the group is in order
        // only without an order column.
        if (has_order_) return std::nullopt;
        last = std::lower_bound(first, last, limit, [](const Entry& e, size_t l) { return e.pos < l; });
    }
    for (const Bound& b : bounds) {
        const double c = b.operand;
        // Finds where entries below c end, or with strict false those equal to it too. For orders
        // 1, 3, 3, 7 and c = 3, strict gives index 1 and non-strict index 3, so Gt keeps only the
        // 7 and Ge keeps 3, 3, 7. Successive bounds narrow the same run, so they combine as an
        // intersection.
        auto below = [&](bool strict) {
            return std::partition_point(first, last, [&](const Entry& e) {
                const int cmp = verdamo_types::compare_15_digits(e.order, c);
                return strict ? cmp < 0 : cmp <= 0;
            });
        };
        switch (b.op) {
        case Op::Gt: first = below(false); break;
        case Op::Ge: first = below(true); break;
        case Op::Lt: last = below(true); break;
        case Op::Le: last = below(false); break;
        }
        if (first >= last) return a;
    }
    if (first >= last) return a;
    const size_t lo = size_t(first - entries_.begin()), hi = size_t(last - entries_.begin());
    a.selected = int64_t(hi - lo);
    if (errors_) {
        const double e = first_error_.least(lo, hi);
        if (e != NONE) {
            // The remainder drops the position: position 3 with kind 7 was stored as 775, and 775
            // mod 256 is 7. The totals then stay at their defaults.
            a.error = static_cast<ExcelError>(int(std::fmod(e, ERROR_KINDS)));
            return a;
        }
    }
    a.count = int64_t(numbers_before_[hi] - numbers_before_[lo]);
    // Without this test a selection holding no numbers would report infinities from the empty
    // folds.
    if (a.count > 0) {
        a.least = least_.least(lo, hi);
        a.greatest = -greatest_.least(lo, hi);
    }
    a.sum = exact_ ? sums_before_[hi] - sums_before_[lo] : sum_of(g, lo, hi);
    return a;
}

}  // namespace formula::eval
