#pragma once
// An index of criteria columns, built once per pass and kept while none of
// its ranges is written: the positions of a table filed by one combined key
// of its equality columns (a category, an id, a region and product
// together), each key's positions sorted by an order column's numbers when
// the criteria compare one (">="&C2, "<"&F2), with running counts, sums,
// least and greatest values and first errors of the values aggregated. Then
// a per-row SUMIFS, COUNTIFS, AVERAGEIFS, MAXIFS or COUNTIF is a hash look-up
// and a pair of binary searches, whatever the order of its criteria, and a
// range that grows with the row ($A$1:A2) is a binary search in its key's
// positions.
//
// Answers are those of a walk over the positions in order: the first error
// in position order, and sums added in position order. A sum over positions
// chosen by value is taken from running sums only where that gives the same
// double: every sum is exact (whole numbers, or fractions of a power of two,
// small enough that no addition rounds), or the positions chosen are the
// first of the key's positions in position order; otherwise the chosen
// positions are added in position order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/eval/pass_cache.h"
#include "formula/eval/value.h"
#include "types/keyed_hash.h"

namespace formula::eval {

// What the positions criteria select hold, as a walk over them in position
// order finds it: how many they are and, up to the first error value among
// their values (which ends the walk), the sum, count, least and greatest of
// their numbers (numeric text, Booleans and empty cells are left out).
struct SelectedTotals {
    int64_t selected = 0;
    double sum = 0;
    int64_t count = 0;
    std::optional<double> least, greatest;
    std::optional<ExcelError> error;
};

class CriteriaIndex : public PassCacheEntry {
public:
    // A range met once is searched as it stands; the second meeting builds.
    bool built = false;
    // False when the columns hold what the index cannot file (see Builder).
    bool usable = false;

    // Positions go in ascending: each with its key (the equality columns'
    // keys joined), its order value when the index has an order column (a
    // position whose order cell holds no number is never selected, so it
    // is not added), and the value aggregated there (null: blank).
    void add(uint32_t pos, std::string_view key, double order, const Variant* value);
    // After the last add: sorts, sums and answers its bytes; usable is false
    // when a value aggregated is a NaN.
    size_t finish(bool has_order);

    // An ordering criterion on the order column: Gt ">", Ge ">=", Lt "<",
    // Le "<=", numbers agreeing to 15 significant digits being equal.
    enum class Op : uint8_t { Gt, Ge, Lt, Le };
    struct Bound {
        Op op;
        double operand;
    };

    // What the positions below `limit` with the key and within the bounds
    // hold (SelectedTotals); nothing when the index cannot tell (an order
    // column with positions at or past the limit).
    std::optional<SelectedTotals> answer(std::string_view key, const std::vector<Bound>& bounds,
                                         size_t limit) const;

private:
    struct Entry {
        uint32_t pos;
        uint32_t group;
        double order;
        const Variant* value;
    };
    struct Group {
        uint32_t start = 0, end = 0;
        // The order of the group's positions within it: ascending (also
        // without an order column), descending, or neither.
        enum : uint8_t { Ascending, Descending, Mixed } by_pos = Ascending;
    };
    // Least (or greatest, with a negated fold) over spans of entries.
    struct SpanFold {
        std::vector<double> tree;
        size_t size = 0;
        void build(const std::vector<double>& leaves);
        double least(size_t first, size_t last) const;  // [first, last); +inf when empty
    };

    double sum_of(const Group& g, size_t first, size_t last) const;

    verdamo_types::TextMap<uint32_t> group_of_;
    std::vector<Group> groups_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> numbers_before_;  // numbers among entries [0, i)
    std::vector<double> sums_before_;       // exact_: sum of entries [0, i)
    // Running sums in position order within each group: ascending groups
    // from their start (entry i: start..i), descending ones from their end
    // (entry i: end-1 down to i).
    std::vector<double> running_;
    SpanFold least_, greatest_, first_error_;
    bool exact_ = false;
    bool errors_ = false;
    bool has_order_ = false;
    uint32_t last_pos_ = 0;
};

}  // namespace formula::eval
