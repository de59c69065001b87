// Dynamic-array worksheet functions: reshaping (TOCOL, TOROW, WRAPCOLS,
// WRAPROWS, TRANSPOSE), slicing (TAKE, DROP, CHOOSECOLS, CHOOSEROWS,
// TRIMRANGE), stacking (HSTACK, VSTACK, EXPAND) and SEQUENCE, plus the shared
// pieces of arrays.h. FILTER, SORT, SORTBY and UNIQUE live in
// arrays_select.cpp.
//
// Every result carries the block it builds, so a nested call sees its rows
// and columns. Every array built here is bounded by MAX_COLLECTED_VALUES before it
// is allocated; a larger one answers #NUM!.
#include "formula/functions/arrays.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/tail.h"
#include "formula/functions/element_shape.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/work_memory.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

// ---------------------------------------------------------------------------
// Shared pieces

Result<ShapedValues> read_array_arg(const FormulaExpr& expr, const CellMap& cells) {
    // Collecting and opening are kept apart so that a caller already holding the collected Array
    // can call opened_array on it without evaluating the argument a second time.
    return opened_array(VD_TRY(collect_array(expr, cells)));
}

// On return rows * cols equals the number of values. TOCOL, TAKE, CHOOSECOLS, TRIMRANGE, the
// stacking functions and EXPAND index values[r * cols + c] on the strength of that, so a change
// here must keep it.
Result<ShapedValues> opened_array(Variant array) {
    ShapedValues got = VD_TRY(written_values(std::move(array)));
    // Nesting is tested before flattening, because afterwards no trace of it need remain.
    const bool nested = std::any_of(got.values.begin(), got.values.end(), [](const Variant& v) { return v.is_array(); });
    if (nested) got.values = flatten_array_vals(std::move(got.values));
    // Once a nested array has been opened, the old corners no longer say which value sits where,
    // so the shape is dropped even if the count happens to match. A 2 x 1 block whose second value
    // is an array of 3 becomes 4 values and reads as 1 x 4.
    if (nested || got.shape.rows * got.shape.cols != got.values.size()) got.shape = Shape{1, got.values.size()};
    return got;
}

void stable_merge_sort(std::vector<size_t>& items, const std::function<bool(size_t, size_t)>& before) {
    const size_t n = items.size();
    std::vector<size_t> buf(n);
    uint64_t merged = 0;
    // Bottom-up merging: runs of 1 are merged into runs of 2, then 4, and so on until one run
    // covers the list. Each pass reads `items` and writes `buf`, so a return in the middle of a
    // pass leaves `items` as the last full pass made it, with no item lost or doubled.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            // A stopped job leaves the items half sorted; the caller's
            // formula is abandoned with it.
            merged += 2 * width;
            // The job is asked only after about 1024 items of merging, counted across passes, so
            // short sorts do not pay for a tick at each merge.
            if (merged >= 1024) {
                merged = 0;
                if (!verdamo_types::work_tick().ok()) return;
            }
            // Both bounds are clipped to n for the tail of the list. With n = 5 and width = 2 the
            // last round has lo = 4 and mid = hi = 5: the right run is empty and item 4 is copied
            // across unchanged.
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t i = lo, j = mid, k = lo;
            // The right run's head goes first only when strictly before: ties
            // keep input order, and each step moves exactly one item.
            while (i < mid && j < hi) buf[k++] = before(items[j], items[i]) ? items[j++] : items[i++];
            while (i < mid) buf[k++] = items[i++];
            while (j < hi) buf[k++] = items[j++];
        }
        // The merged pass becomes the input of the next one, and the old storage is reused as its
        // buffer.
        items.swap(buf);
    }
}

// Items that items_equal accepts must hash alike, or distinct_items would look in the wrong chain
// and open a second entry. That rests on variant_eq_hash agreeing with variant_eq, so the two have
// to change together.
std::optional<uint64_t> item_hash(const Items& items, uint64_t item) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (uint64_t p = 0; p < items.length; ++p) {
        const auto e = variant_eq_hash(items.at(item, p));
        if (!e) return std::nullopt;  // equals nothing, so neither does the item
        // The running hash is shifted into each step, so the position of a value counts: the rows
        // (1, 2) and (2, 1) normally get different hashes.
        h ^= *e + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}

bool items_equal(const Items& items, uint64_t a, uint64_t b) {
    for (uint64_t p = 0; p < items.length; ++p)
        if (!variant_eq(items.at(a, p), items.at(b, p))) return false;
    return true;
}

// Single pass: each item is hashed, looked up in the chain of that hash, and either joins an entry
// or opens one. For the single values 7, 9, 7 the result is first = {0, 1}, count = {2, 1} and
// entry_of = {0, 1, 0}.
DistinctItems distinct_items(const Items& items) {
    DistinctItems out;
    // Items not reached because the job stopped keep NO_ENTRY, so a reader of entry_of has to
    // allow for it.
    out.entry_of.assign(items.count, NO_ENTRY);
    auto& chains = out.chains;
    for (uint64_t i = 0; i < items.count; ++i) {
        // A stopped job leaves the rest unsorted into entries; the caller's
        // formula is abandoned with it (work_state()).
        if (!verdamo_types::work_tick_slow_at(i).ok()) break;
        const auto h = item_hash(items, i);
        auto chain = chains.end();
        if (h) {
            chain = chains.find(*h);
            if (chain != chains.end()) {
                // The walk starts at the oldest entry of the hash and compares with the item that
                // opened each entry, not with later members. Sharing a hash is not enough to join,
                // since different items can collide.
                uint64_t d = chain->second.first;
                while (d != NO_ENTRY && !items_equal(items, i, out.first[d])) d = out.next[d];
                if (d != NO_ENTRY) {
                    ++out.count[d];
                    out.entry_of[i] = d;
                    continue;
                }
            }
        }
        // `first`, `count` and `next` grow together, so an entry number indexes all three.
        const uint64_t d = out.first.size();
        out.first.push_back(i);
        out.count.push_back(1);
        out.next.push_back(NO_ENTRY);
        out.entry_of[i] = d;
        // An item without a hash keeps an entry of its own but is left out of the chains, so no
        // later item can find it or join it.
        if (!h) continue;
        if (chain == chains.end()) {
            chains.emplace(*h, std::make_pair(d, d));
        } else {
            // The old tail is linked to the new entry before the tail is overwritten; the other
            // way round the entry would point to itself and the walks along the chain would not
            // end.
            out.next[chain->second.second] = d;
            chain->second.second = d;
        }
    }
    return out;
}

// Unlike the search in distinct_items this does not stop at the first match, so an item may be
// listed under several entries. An item without a hash gives an empty list, even though it has an
// entry of its own.
void DistinctItems::equal_entries(const Items& items, uint64_t item, std::vector<uint64_t>& out) const {
    out.clear();
    const auto h = item_hash(items, item);
    if (!h) return;
    const auto chain = chains.find(*h);
    if (chain == chains.end()) return;
    for (uint64_t d = chain->second.first; d != NO_ENTRY; d = next[d])
        if (items_equal(items, item, first[d])) out.push_back(d);
}

namespace {

Variant too_large() { return Variant::error(ExcelError::Num); }

// rows x cols within MAX_COLLECTED_VALUES.
bool fits(uint64_t rows, uint64_t cols) {
    // A product that overflows counts as too large. Callers test this before they multiply the
    // same two numbers for a reservation, so that later product cannot wrap.
    auto n = verdamo_types::checked_mul_u64(rows, cols);
    return n && *n <= MAX_COLLECTED_VALUES;
}

// A whole number (Integer or Date) above 0, or a finite whole Float above 0
// (saturating at the largest count).
std::optional<uint64_t> positive_count(const Variant& v) {
    if (v.is_float()) {
        const double d = v.as_float();
        if (std::isfinite(d) && d > 0 && d == std::trunc(d)) return verdamo_types::sat_f64_to_u64(d);
        return std::nullopt;
    }
    const auto n = whole_number(v);
    return n && *n > 0 ? std::optional<uint64_t>(uint64_t(*n)) : std::nullopt;
}

// Position of a 1-based index (negative from the end) in a list of n, or
// nothing when it falls outside.
std::optional<uint64_t> resolve_index(int64_t i, uint64_t n) {
    // With n = 3, index 1 gives position 0 and index 3 gives 2, while 4 is outside. Subtracting
    // before comparing keeps the test in unsigned range.
    if (i >= 1) return uint64_t(i) - 1 < n ? std::optional<uint64_t>(uint64_t(i) - 1) : std::nullopt;
    // With n = 3, index -1 gives back = 1 and position 2, and -3 gives position 0. Index 0 ends
    // here with back = 0 and is refused. Negating after the cast also covers the lowest int64_t,
    // whose magnitude does not fit in int64_t.
    const uint64_t back = 0 - uint64_t(i);  // |i| without overflow
    if (back == 0 || back > n) return std::nullopt;
    return n - back;
}

// ---------------------------------------------------------------------------
// TOCOL and TOROW

// Column by column when asked and the values fill a real grid.
std::vector<Variant> scan_array_values(std::vector<Variant> values, uint64_t rows, uint64_t cols, bool by_col) {
    // A single row or column reads the same in both directions, so it is returned untouched. A 2 x
    // 3 grid a b c / d e f comes out as a d b e c f.
    if (!by_col || rows < 2 || cols < 2 || rows * cols != values.size()) return values;
    std::vector<Variant> out;
    verdamo_types::reserve_asked(out, values.size());
    for (uint64_t c = 0; c < cols; ++c)
        for (uint64_t r = 0; r < rows; ++r) out.push_back(std::move(values[r * cols + c]));
    return out;
}

// Mode 1 leaves out Empty values, 2 error values, 3 both.
std::vector<Variant> ignore_filter(std::vector<Variant> values, int mode) {
    if (mode == 0) return values;
    // The mode works as two bits, so 3 applies both tests. Kept values stay in their scan order.
    std::erase_if(values, [mode](const Variant& v) {
        return ((mode & 1) && v.is_empty()) || ((mode & 2) && v.is_error());
    });
    return values;
}

Result<Variant> to_list(const CallContext& ctx, std::string_view name, bool column) {
    if (ctx.argc() < 1 || ctx.argc() > 3) return failf("{} requires 1 to 3 arguments", name);
    int mode = 0;
    if (ctx.argc() >= 2) {
        const double d = VD_TRY(ctx.number(1));
        // The finite test comes first and d is known to be whole and within 0 to 3 before the cast
        // to int, which is undefined for NaN or a value out of range.
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 3) return Variant::error(ExcelError::Value);
        mode = int(d);
    }
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    bool by_col = false;
    if (ctx.argc() == 3) by_col = is_truthy(VD_TRY(ctx.value(2)));
    // Scanning has to come before filtering: once values are left out, the list no longer fills
    // rows x cols and column order could not be worked out.
    std::vector<Variant> out =
        ignore_filter(scan_array_values(std::move(data.values), data.shape.rows, data.shape.cols, by_col), mode);
    const uint64_t n = out.size();
    return wrap_shaped(std::move(out), column ? Shape{n, 1} : Shape{1, n});
}

Result<Variant> func_tocol(const CallContext& ctx) { return to_list(ctx, "TOCOL", true); }
Result<Variant> func_torow(const CallContext& ctx) { return to_list(ctx, "TOROW", false); }

// ---------------------------------------------------------------------------
// WRAPCOLS and WRAPROWS

Result<Variant> wrap_list(const CallContext& ctx, std::string_view name, bool by_rows) {
    if (ctx.argc() < 2) return failf("{} requires 2 arguments", name);
    std::vector<Variant> values = flatten_array_vals(VD_TRY(collect_values(ctx.arg(0), ctx.cells)));
    const double d = VD_TRY(ctx.number(1));
    // NaN and negative counts become 0 and are refused below, as is a fraction under 1 once
    // truncated. A huge count saturates instead of overflowing the cast, and `fits` then judges
    // the size.
    const uint64_t k = std::isnan(d) || d < 0 ? 0 : verdamo_types::sat_f64_to_u64(std::trunc(d));
    if (k == 0) return failf("{}: wrap_count must be > 0", name);
    // Number of lines needed, rounded up without forming n + k - 1, which could overflow. With n =
    // 7 and k = 3 this is 6 / 3 + 1 = 3.
    const uint64_t n = values.size(), m = n == 0 ? 0 : (n - 1) / k + 1;
    if (!fits(m, k)) return too_large();
    // Places past the values hold #N/A unless a pad value is given.
    const Variant pad = ctx.omitted(2) ? Variant::error(ExcelError::NA) : VD_TRY(ctx.eval(2));
    if (by_rows) {
        // The values are already in row order, so only the end needs filling. m * k is never below
        // n, so the resize cannot cut values off.
        values.resize(m * k, pad);
        return wrap_shaped(std::move(values), Shape{m, k});
    }
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, m * k));
    for (uint64_t i = 0; i < k; ++i)
        for (uint64_t j = 0; j < m; ++j) {
            // Output goes row by row while the input runs down the columns, so row i of column j
            // comes from i + j * k. With 7 values and k = 3 the rows take inputs 0 3 6, then 1 4
            // and a pad, then 2 5 and a pad.
            const uint64_t at = i + j * k;
            out.push_back(at < n ? std::move(values[at]) : pad);
        }
    return wrap_shaped(std::move(out), Shape{k, m});
}

Result<Variant> func_wrapcols(const CallContext& ctx) { return wrap_list(ctx, "WRAPCOLS", false); }
Result<Variant> func_wraprows(const CallContext& ctx) { return wrap_list(ctx, "WRAPROWS", true); }

// ---------------------------------------------------------------------------
// TRANSPOSE

std::vector<Variant> transposed(std::vector<Variant>& values, uint64_t rows, uint64_t cols) {
    // Walks the source by column and appends, which gives the rows of the turned block. The source
    // values are moved out, so callers must not read them afterwards, and rows * cols must not
    // exceed their number.
    std::vector<Variant> out;
    verdamo_types::reserve_asked(out, values.size());
    for (uint64_t c = 0; c < cols; ++c)
        for (uint64_t r = 0; r < rows; ++r) out.push_back(std::move(values[r * cols + c]));
    return out;
}

Result<Variant> func_transpose(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("TRANSPOSE requires 1 argument");
    if (reads_cells(ctx.arg(0))) {
        ShapedValues got = VD_TRY(collect_shaped(ctx.arg(0), ctx.cells));
        return wrap_shaped(transposed(got.values, got.shape.rows, got.shape.cols), Shape{got.shape.cols, got.shape.rows});
    }
    Variant v = VD_TRY(ctx.eval(0));
    // A single value is its own transpose and goes back as it is, without being wrapped in an
    // array.
    if (!v.is_array() && !v.is_vba_array()) return v;
    // The count and the shape are taken while `v` is still whole, because variant_values is given
    // `v` by move further down.
    const uint64_t n = v.is_array() ? v.as_array().values.size() : v.as_vba_array().elements.size();
    const Shape s = element_shape(v, n);
    // A list turns too: a row becomes a column and the reverse.
    std::vector<Variant> values = variant_values(std::move(v));
    return wrap_shaped(transposed(values, s.rows, s.cols), Shape{s.cols, s.rows});
}

// ---------------------------------------------------------------------------
// TAKE and DROP

// A row or column count; nothing when written empty (TAKE keeps all, DROP
// removes none). TAKE of 0 keeps nothing, which is #CALC!.
Result<std::optional<int64_t>> slice_count(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return std::optional<int64_t>();
    const Variant v = VD_TRY(ctx.value(i));
    const auto n = whole_number(v);
    if (!n) return fail("TAKE/DROP row or column count must be an integer");
    return n;
}

// Half-open range of rows or columns: `first` is included, `end` is not, and first == end means
// nothing is kept.
struct Span {
    uint64_t first, end;
};

// With len = 5, TAKE 2 gives 0 to 2, TAKE -2 gives 3 to 5, DROP 2 gives 2 to 5 and DROP -2 gives 0
// to 3. A count of 0 goes down the negative branch: TAKE gets the empty range 5 to 5 and DROP the
// full 0 to 5.
Span slice_span(std::optional<int64_t> n, uint64_t len, bool take) {
    if (!n) return Span{0, len};
    // The magnitude is capped at len, so asking for more than there is takes or drops the whole
    // length and len - k cannot go below 0. The unsigned negation also holds for the lowest
    // int64_t.
    const uint64_t k = std::min<uint64_t>(*n > 0 ? uint64_t(*n) : 0 - uint64_t(*n), len);
    if (take) return *n > 0 ? Span{0, k} : Span{len - k, len};
    return *n > 0 ? Span{k, len} : Span{0, len - k};
}

Result<Variant> slice_array(std::vector<Variant> values, uint64_t rows, uint64_t cols, const CallContext& ctx,
                            bool take) {
    const auto nr = VD_TRY(slice_count(ctx, 1));
    // Without a third argument this stays empty, and slice_span then keeps the full width.
    std::optional<int64_t> nc;
    if (ctx.argc() == 3) nc = VD_TRY(slice_count(ctx, 2));
    const Span rs = slice_span(nr, rows, take), cs = slice_span(nc, cols, take);
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, (rs.end - rs.first) * (cs.end - cs.first)));
    for (uint64_t r = rs.first; r < rs.end; ++r)
        for (uint64_t c = cs.first; c < cs.end; ++c) out.push_back(std::move(values[r * cols + c]));
    return wrap_shaped(std::move(out), Shape{rs.end - rs.first, cs.end - cs.first});
}

Result<Variant> take_or_drop(const CallContext& ctx, std::string_view name, bool take) {
    if (ctx.argc() < 2 || ctx.argc() > 3) return failf("{} requires 2 or 3 arguments", name);
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    return slice_array(std::move(data.values), data.shape.rows, data.shape.cols, ctx, take);
}

Result<Variant> func_take(const CallContext& ctx) { return take_or_drop(ctx, "TAKE", true); }
Result<Variant> func_drop(const CallContext& ctx) { return take_or_drop(ctx, "DROP", false); }

// ---------------------------------------------------------------------------
// CHOOSECOLS and CHOOSEROWS

// An index argument, a fraction truncated: an unusable value is nothing; an
// error value is the call's answer.
Result<std::optional<int64_t>> index_arg(const CallContext& ctx, size_t i) {
    const Variant v = VD_TRY(ctx.whole(i));
    return whole_number(v);
}

// The chosen columns (rows) whole, whatever the array's shape: a single
// column is one column to choose from, not a list of values.
Result<Variant> choose_elements(const CallContext& ctx) {
    // Both functions are registered under one operation, so the name in the call decides which
    // axis is picked.
    const bool cols_wanted = ctx.name == "CHOOSECOLS";
    if (ctx.argc() < 2) return failf("{} requires at least 2 arguments", cols_wanted ? "CHOOSECOLS" : "CHOOSEROWS");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols, picks = ctx.argc() - 1;
    const uint64_t limit = cols_wanted ? cols : rows;
    std::vector<uint64_t> chosen;
    VD_CHECK(verdamo_types::reserve_admitted(chosen, picks));
    for (size_t i = 1; i < ctx.argc(); ++i) {
        const auto at = VD_TRY(index_arg(ctx, i));
        // Positions count from 0 and may repeat: for 3 columns, the indexes 3, -1, 1 give 2, 2, 0.
        // An index of 0, one outside the array or one that is no number makes the whole call
        // #VALUE!.
        const auto pos = at ? resolve_index(*at, limit) : std::nullopt;
        if (!pos) return Variant::error(ExcelError::Value);
        chosen.push_back(*pos);
    }
    // Repeated picks can make the result larger than the array it is taken from, so the size is
    // tested here and not taken from the input.
    if (!fits(picks, cols_wanted ? rows : cols)) return too_large();
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, picks * (cols_wanted ? rows : cols)));
    // The picked values are copied, not moved, because the same row or column may be picked again.
    if (cols_wanted) {
        for (uint64_t r = 0; r < rows; ++r)
            for (uint64_t c : chosen) out.push_back(data.values[r * cols + c]);
        return wrap_shaped(std::move(out), Shape{rows, picks});
    }
    for (uint64_t r : chosen)
        for (uint64_t c = 0; c < cols; ++c) out.push_back(data.values[r * cols + c]);
    return wrap_shaped(std::move(out), Shape{picks, cols});
}

// ---------------------------------------------------------------------------
// TRIMRANGE

// A trim mode: 3 when absent or written empty, else a whole number 0 to 3.
Result<int> trim_mode(const CallContext& ctx, size_t i, std::string_view what) {
    // The mode is read as two bits: 1 trims the leading side, 2 the trailing side, so the default
    // 3 trims both and 0 neither.
    if (ctx.omitted(i)) return 3;
    const double d = VD_TRY(ctx.number(i));
    if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d > 3)
        return failf("TRIMRANGE {} must be an integer from 0 to 3", what);
    return int(d);
}

Result<Variant> func_trimrange(const CallContext& ctx) {
    if (ctx.argc() < 1 || ctx.argc() > 3) return fail("TRIMRANGE requires 1 to 3 arguments");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    if (rows == 0 || cols == 0 || data.values.empty()) return Variant();
    const int trim_rows = VD_TRY(trim_mode(ctx, 1, "trim_rows"));
    const int trim_cols = VD_TRY(trim_mode(ctx, 2, "trim_cols"));
    const auto& v = data.values;
    auto row_blank = [&](uint64_t r) {
        for (uint64_t c = 0; c < cols; ++c)
            if (!v[r * cols + c].is_empty()) return false;
        return true;
    };
    // The kept rows are top up to but not including bottom. With 5 rows of which only rows 1 to 3
    // (from 0) hold values, mode 3 ends with top = 1 and bottom = 4. If every row is blank, any
    // mode but 0 leaves an empty range.
    uint64_t top = 0, bottom = rows;
    if (trim_rows & 1)
        while (top < rows && row_blank(top)) ++top;
    if ((trim_rows & 2) && top < rows)
        while (bottom > top && row_blank(bottom - 1)) --bottom;
    // Looks only at the kept rows. The rows cut off were blank throughout, so they could not
    // change the answer for a column. When no row is left, each column counts as blank.
    auto col_blank = [&](uint64_t c) {
        for (uint64_t r = top; r < bottom; ++r)
            if (!v[r * cols + c].is_empty()) return false;
        return true;
    };
    uint64_t left = 0, right = cols;
    if (trim_cols & 1)
        while (left < cols && col_blank(left)) ++left;
    if ((trim_cols & 2) && left < cols)
        while (right > left && col_blank(right - 1)) --right;
    // Values are moved out only now, since both blank tests read the same storage through `v`.
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, (bottom - top) * (right - left)));
    for (uint64_t r = top; r < bottom; ++r)
        for (uint64_t c = left; c < right; ++c) out.push_back(std::move(data.values[r * cols + c]));
    return wrap_shaped(std::move(out), Shape{bottom - top, right - left});
}

// ---------------------------------------------------------------------------
// HSTACK, VSTACK and EXPAND

Result<std::vector<ShapedValues>> read_parts(const CallContext& ctx) {
    std::vector<ShapedValues> parts;
    parts.reserve(ctx.argc());
    // Arguments are read from left to right and the first failure ends the call.
    for (const auto& a : ctx.args) parts.push_back(VD_TRY(read_array_arg(a, ctx.cells)));
    return parts;
}

// Adding up the sizes of many parts stops at the largest count instead of wrapping round to a
// small one that `fits` would accept.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

Result<Variant> func_hstack(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("HSTACK requires at least 1 argument");
    std::vector<ShapedValues> parts = VD_TRY(read_parts(ctx));
    // The height is that of the tallest part and at least 1; the widths add up.
    uint64_t rows = 1, cols = 0;
    for (const auto& p : parts) {
        rows = std::max(rows, p.shape.rows);
        cols = sat_add(cols, p.shape.cols);
    }
    if (!fits(rows, cols)) return too_large();
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, rows * cols));
    const Variant na = Variant::error(ExcelError::NA);
    // Output is row-major, so each row takes its piece from each part in turn. A 2 x 1 part beside
    // a 1 x 2 part gives 2 x 3, with #N/A in the last two places of the second row.
    for (uint64_t r = 0; r < rows; ++r)
        for (auto& p : parts) {
            const uint64_t w = p.shape.cols;
            for (uint64_t j = 0; j < w; ++j) out.push_back(r < p.shape.rows ? std::move(p.values[r * w + j]) : na);
        }
    return wrap_shaped(std::move(out), Shape{rows, cols});
}

Result<Variant> func_vstack(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("VSTACK requires at least 1 argument");
    std::vector<ShapedValues> parts = VD_TRY(read_parts(ctx));
    uint64_t rows = 0, cols = 1;
    for (const auto& p : parts) {
        rows = sat_add(rows, p.shape.rows);
        cols = std::max(cols, p.shape.cols);
    }
    if (!fits(rows, cols)) return too_large();
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, rows * cols));
    const Variant na = Variant::error(ExcelError::NA);
    // Parts follow one another whole, each row filled with #N/A from the part's own width up to
    // the widest. Row-major order therefore needs no interleaving as in HSTACK.
    for (auto& p : parts) {
        const uint64_t w = p.shape.cols;
        for (uint64_t r = 0; r < p.shape.rows; ++r)
            for (uint64_t j = 0; j < cols; ++j) out.push_back(j < w ? std::move(p.values[r * w + j]) : na);
    }
    return wrap_shaped(std::move(out), Shape{rows, cols});
}

// An EXPAND target: the array's own count when absent or written empty.
Result<uint64_t> expand_target(const CallContext& ctx, size_t i, uint64_t own, std::string_view what) {
    if (ctx.omitted(i)) return own;
    const Variant v = VD_TRY(ctx.value(i));
    const auto n = positive_count(v);
    if (!n) return failf("EXPAND {} must be a positive integer", what);
    return *n;
}

Result<Variant> func_expand(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("EXPAND requires 2 to 4 arguments");
    ShapedValues data = VD_TRY(read_array_arg(ctx.arg(0), ctx.cells));
    const uint64_t rows = data.shape.rows, cols = data.shape.cols;
    const uint64_t to_rows = VD_TRY(expand_target(ctx, 1, rows, "rows"));
    const uint64_t to_cols = VD_TRY(expand_target(ctx, 2, cols, "columns"));
    // EXPAND only grows: a target below the array's own size on either axis answers #NUM!, just as
    // a result that is too large does. The pad is evaluated after this, so a refused call does not
    // evaluate it.
    if (to_rows < rows || to_cols < cols || !fits(to_rows, to_cols)) return too_large();
    const Variant pad = ctx.omitted(3) ? Variant::error(ExcelError::NA) : VD_TRY(ctx.eval(3));
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, to_rows * to_cols));
    for (uint64_t r = 0; r < to_rows; ++r)
        for (uint64_t c = 0; c < to_cols; ++c)
            out.push_back(r < rows && c < cols ? std::move(data.values[r * cols + c]) : pad);
    return wrap_shaped(std::move(out), Shape{to_rows, to_cols});
}

// ---------------------------------------------------------------------------
// SEQUENCE

// A row or column count, 1 when omitted, a number given as text read as one,
// a fraction truncated; 0 gives the empty array, #CALC!, a negative count
// #VALUE!.
Result<uint64_t> sequence_count(const CallContext& ctx, size_t i) {
    if (ctx.omitted(i)) return 1;
    Variant v = VD_TRY(ctx.value(i));
    if (v.is_str()) v = as_integer_if_whole(VD_TRY(to_float(v)));
    apply_parameter_kind('w', v, false, false);
    // This has to come before positive_count, which would saturate such a number to the largest
    // count instead of failing.
    if (v.is_float() && std::isfinite(v.as_float()) && v.as_float() > 18446744073709551616.0 &&
        v.as_float() == std::trunc(v.as_float()))
        return fail("SEQUENCE dimension is too large");
    // Zero is let through here because positive_count refuses it, as EXPAND needs. The product in
    // func_sequence is then 0 and no value is built.
    if (const auto n = whole_number(v); n && *n == 0) return 0;
    const auto n = positive_count(v);
    if (!n) return fail("SEQUENCE dimensions must be positive integers");
    return *n;
}

Result<Variant> func_sequence(const CallContext& ctx) {
    if (ctx.argc() < 1) return fail("SEQUENCE requires at least 1 argument");
    const uint64_t rows = VD_TRY(sequence_count(ctx, 0));
    const uint64_t cols = VD_TRY(sequence_count(ctx, 1));
    const double start = ctx.omitted(2) ? 1.0 : VD_TRY(ctx.number(2));
    const double step = ctx.omitted(3) ? 1.0 : VD_TRY(ctx.number(3));
    // Two limits with two outcomes: a product beyond 64 bits fails the call with a message, while
    // one that can be counted but exceeds MAX_COLLECTED_VALUES answers #NUM!.
    const auto count = verdamo_types::checked_mul_u64(rows, cols);
    if (!count) return fail("SEQUENCE dimensions are too large");
    if (*count > MAX_COLLECTED_VALUES) return too_large();
    std::vector<Variant> out;
    VD_CHECK(verdamo_types::reserve_admitted(out, *count));
    for (uint64_t i = 0; i < *count; ++i) {
        VD_CHECK(verdamo_types::work_tick_at(i));
        // Each value is worked out from its index and not by adding to the one before, so rounding
        // errors of a fractional step do not pile up. With 2 rows, 3 columns, start 10 and step 5
        // the rows are 10 15 20 and 25 30 35.
        out.push_back(as_integer_if_whole(start + step * double(i)));
    }
    return wrap_shaped(std::move(out), Shape{rows, cols});
}

}  // namespace

void register_arrays_functions(Registry& r) {
    register_arrays_select_functions(r);
    register_arrays_group_functions(r);
    register_arrays_pivotdata_functions(r);
    r.add(Op::Tocol, from_cells<func_tocol>);
    r.add(Op::Torow, from_cells<func_torow>);
    r.add(Op::Wrapcols, func_wrapcols);
    r.add(Op::Wraprows, func_wraprows);
    r.add(Op::Transpose, func_transpose);
    r.add(Op::Take, func_take);
    r.add(Op::Drop, func_drop);
    // One handler serves CHOOSECOLS and CHOOSEROWS and tells them apart by ctx.name.
    r.add(Op::ChooseElements, choose_elements);
    r.add(Op::Trimrange, func_trimrange);
    r.add(Op::Hstack, from_cells<func_hstack>);
    r.add(Op::Vstack, from_cells<func_vstack>);
    r.add(Op::Expand, func_expand);
    r.add(Op::Sequence, func_sequence);
}

}  // namespace formula::eval
