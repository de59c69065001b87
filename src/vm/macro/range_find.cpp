// Range.Find, FindNext and FindPrevious: the next cell of a range whose text
// matches What, in the application's order (from the cell after After, by
// rows or by columns, forwards or backwards, wrapping around to After
// itself last), or Nothing. Only stored cells can match: What is never empty,
// and an empty cell shows no text.
#include <fmt/format.h>

#include "formula/functions/criteria.h"
#include "types/deadline.h"
#include "types/unicode.h"
#include "vm/macro/interp.h"

namespace vm::interp {

namespace {

using Step = ast::MemberStep;

struct Search {
    std::string what;
    bool formulas = true;  // LookIn: the formulas (and constants as typed), else the texts shown
    bool whole = false;    // LookAt: the whole text, else a part of it
    bool by_columns = false;
    bool previous = false;
    bool match_case = false;
};

// The position of a cell in the search's order.
uint64_t order_key(bool by_columns, uint32_t row, uint32_t col) {
    return by_columns ? (uint64_t(col) << 32) | row : (uint64_t(row) << 32) | col;
}

// What as a wildcard pattern over the whole text: a part is any run around
// it. A lone "~" at its end stands for itself, so it is doubled before the "*".
std::string pattern_of(const Search& s) {
    std::string p = s.what;
    if (s.whole) return p;
    size_t tildes = 0;
    for (auto it = p.rbegin(); it != p.rend() && *it == '~'; ++it) ++tildes;
    if (tildes % 2) p += '~';
    return "*" + p + "*";
}

Result<int64_t> setting(Vm& vm, const Step& s, size_t pos, std::string_view name, int64_t kept) {
    const auto v = VD_TRY(number_arg(vm, s, pos, name));
    return v ? int64_t(*v) : kept;
}

Failure invalid(std::string_view method, std::string_view arg, int64_t value) {
    return failf("{}: invalid {} {} (Error 1004)", method, arg, value);
}

Result<ObjectRef> search(Vm& vm, const RangeRef& range, const Search& s, const std::optional<RangeRef>& after,
                         std::string_view method) {
    if (range.areas.size() != 1) return refusef("{} on a range of several areas is not supported", method);
    // Values searched are the ones a recalculation gives after the writes before.
    if (!s.formulas) VD_CHECK(fresh_values(vm));
    // One cell searches the whole sheet, as the application's Find does
    // from a single selected cell.
    Rect a = range.areas.front();
    if (a.first_row == a.last_row && a.first_col == a.last_col) a = Rect{1, 1, verdamo_types::MAX_ROWS, verdamo_types::MAX_COLS};
    uint32_t from_row = range.areas.front().first_row, from_col = range.areas.front().first_col;
    if (after) {
        const Rect& c = after->areas.front();
        if (after->sheet != range.sheet || after->areas.size() != 1 || c.first_row != c.last_row ||
            c.first_col != c.last_col || c.first_row < a.first_row || c.first_row > a.last_row ||
            c.first_col < a.first_col || c.first_col > a.last_col) {
            return failf("{}: After must be one cell of the range searched (Error 1004)", method);
        }
        from_row = c.first_row;
        from_col = c.first_col;
    }
    const uint64_t from = order_key(s.by_columns, from_row, from_col);
    const std::string pattern = pattern_of(s);
    const formula::eval::WildcardCheck deadline = [&vm] { return probe_deadline_now(vm); };
    // The nearest match past After, and the first match in the search's
    // order, which the search wraps around to when none lies past After.
    std::optional<uint64_t> ahead, first;
    if (const CellMap* map = vm.cells_by_key(range.sheet)) {
        // Every stored cell is looked at, those outside the range too.
        uint64_t n = 0;
        for (const CellEntry& e : *map) {
            VD_CHECK(verdamo_types::work_tick_at(n++));
            if (e.row() < a.first_row || e.row() > a.last_row || e.col() < a.first_col || e.col() > a.last_col) continue;
            const uint64_t k = order_key(s.by_columns, e.row(), e.col());
            const bool nearer = s.previous ? k < from && (!ahead || k > *ahead) : k > from && (!ahead || k < *ahead);
            const bool earlier = !first || (s.previous ? k > *first : k < *first);
            if (!nearer && !earlier) continue;
            VD_CHECK(probe_deadline(vm));
            const std::string text = s.formulas ? cell_entry_text(vm, range.sheet, e.row(), e.col())
                                                : cell_shown_text(vm, range.sheet, e.row(), e.col());
            if (text.empty()) continue;
            const bool hit = s.match_case ? VD_TRY(formula::eval::wildcard_match(text, pattern, deadline))
                                          : VD_TRY(formula::eval::wildcard_match_folded(text, pattern, deadline));
            if (!hit) continue;
            if (nearer) ahead = k;
            if (earlier) first = k;
        }
    }
    const std::optional<uint64_t> hit = ahead ? ahead : first;
    if (!hit) return ObjectRef{};
    const uint32_t hi = uint32_t(*hit >> 32), lo = uint32_t(*hit);
    const uint32_t row = s.by_columns ? lo : hi, col = s.by_columns ? hi : lo;
    return ObjectRef{ObjectRef::Range{RangeRef::single(range.sheet, Rect{row, col, row, col})}};
}

Result<std::optional<RangeRef>> after_arg(Vm& vm, const RangeRef& range, const Step& s) {
    const ast::Expr* e = step_arg(s, 1, "after");
    if (!e) return std::optional<RangeRef>();
    return std::optional<RangeRef>(VD_TRY(range_argument(vm, *e, range.sheet, nullptr)));
}

Result<ObjectRef> find(Vm& vm, const RangeRef& range, const Step& s) {
    constexpr std::string_view M = "Range.Find";
    VD_CHECK(check_args(s, {"what", "after", "lookin", "lookat", "searchorder", "searchdirection", "matchcase",
                            "matchbyte", "searchformat"},
                        M));
    const auto what = VD_TRY(arg_value(vm, s, 0, "what"));
    if (!what) return fail("Argument not optional: What of Range.Find");
    Search q;
    q.what = vba_text(*what);
    if (q.what.empty()) return refuse("Range.Find with an empty What is not supported");
    const std::optional<RangeRef> after = VD_TRY(after_arg(vm, range, s));
    FindState kept = vm.find_state;
    kept.look_in = VD_TRY(setting(vm, s, 2, "lookin", kept.look_in));
    if (kept.look_in == XL_COMMENTS || kept.look_in == XL_COMMENTS_THREADED) {
        return refuse("Range.Find LookIn:=xlComments is not supported");
    }
    if (kept.look_in != XL_VALUES && kept.look_in != XL_FORMULAS && kept.look_in != XL_FORMULAS2) {
        return invalid(M, "LookIn", kept.look_in);
    }
    kept.look_at = VD_TRY(setting(vm, s, 3, "lookat", kept.look_at));
    if (kept.look_at != XL_WHOLE && kept.look_at != XL_PART) return invalid(M, "LookAt", kept.look_at);
    kept.search_order = VD_TRY(setting(vm, s, 4, "searchorder", kept.search_order));
    if (kept.search_order != XL_BY_ROWS && kept.search_order != XL_BY_COLUMNS) {
        return invalid(M, "SearchOrder", kept.search_order);
    }
    const int64_t direction = VD_TRY(setting(vm, s, 5, "searchdirection", XL_NEXT));
    if (direction != XL_NEXT && direction != XL_PREVIOUS) return invalid(M, "SearchDirection", direction);
    const auto match_case = VD_TRY(arg_value(vm, s, 6, "matchcase"));
    // MatchByte tells double-byte characters from single ones, which text
    // here never confuses; SearchFormat would match the FindFormat, which
    // macros cannot set here.
    VD_TRY(arg_value(vm, s, 7, "matchbyte"));
    if (const auto f = VD_TRY(arg_value(vm, s, 8, "searchformat")); f && is_truthy(*f)) {
        return refuse("Range.Find SearchFormat:=True is not supported");
    }
    kept.what = q.what;
    kept.match_case = match_case && is_truthy(*match_case);
    vm.find_state = kept;
    q.formulas = kept.look_in != XL_VALUES;
    q.whole = kept.look_at == XL_WHOLE;
    q.by_columns = kept.search_order == XL_BY_COLUMNS;
    q.previous = direction == XL_PREVIOUS;
    q.match_case = kept.match_case;
    return search(vm, range, q, after, M);
}

// FindNext([After]) and FindPrevious([After]): the last Find again, forwards
// or backwards.
Result<ObjectRef> find_again(Vm& vm, const RangeRef& range, const Step& s, bool previous) {
    const std::string_view M = previous ? "Range.FindPrevious" : "Range.FindNext";
    VD_CHECK(check_args(s, {"after"}, M));
    const FindState& kept = vm.find_state;
    if (!kept.what) return refusef("{} without a Find before it is not supported", M);
    Search q;
    q.what = *kept.what;
    q.formulas = kept.look_in != XL_VALUES;
    q.whole = kept.look_at == XL_WHOLE;
    q.by_columns = kept.search_order == XL_BY_COLUMNS;
    q.previous = previous;
    q.match_case = kept.match_case;
    std::optional<RangeRef> after;
    if (const ast::Expr* e = step_arg(s, 0, "after")) after = VD_TRY(range_argument(vm, *e, range.sheet, nullptr));
    return search(vm, range, q, after, M);
}

}  // namespace

Result<ObjectRef> range_find(Vm& vm, const RangeRef& range, const Step& call) {
    if (call.name == "find") return find(vm, range, call);
    return find_again(vm, range, call, call.name == "findprevious");
}

}  // namespace vm::interp
