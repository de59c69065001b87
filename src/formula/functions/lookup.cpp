// Lookup and reference worksheet functions; sets the OFFSET hook.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/functions/lookup.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/functions/criteria.h"
#include "types/unicode.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;

Result<int32_t> lookup_mode(const Variant& v) {
    const double d = VD_TRY(to_float(v));
    if (!std::isfinite(d) || d != std::trunc(d) || d < -2147483648.0 || d > 2147483647.0)
        return fail("lookup mode must be an integer");
    return static_cast<int32_t>(d);
}

namespace {

Variant error(ExcelError e) { return Variant::error(e); }

// ---------------------------------------------------------------------------
// Ordering of keys in approximate searches: a lookup value is compared only
// with keys of its own kind (numbers and dates together, texts ignoring case,
// Booleans); keys of any other kind, empty positions included, are passed
// over. An Empty lookup value searches as the number 0.

enum class KeyKind { None, Number, Text, Boolean };

KeyKind key_kind(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Float:
    case Variant::Kind::Date: return KeyKind::Number;
    case Variant::Kind::Str: return KeyKind::Text;
    case Variant::Kind::Boolean: return KeyKind::Boolean;
    default: return KeyKind::None;
    }
}

KeyKind wanted_kind(const Variant& v) {
    return v.is_empty() || v.is_null() ? KeyKind::Number : key_kind(v);
}

double number_of(const Variant& v) {
    if (v.is_integer()) return double(v.as_int());
    if (v.is_float()) return v.as_float();
    if (v.is_date()) return double(v.as_date().serial);
    return 0;  // Empty and Null
}

int ascii_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool ascii_only(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

int text_order(std::string_view a, std::string_view b) {
    if (ascii_only(a) && ascii_only(b)) {
        const size_t n = std::min(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const int x = ascii_fold(static_cast<unsigned char>(a[i]));
            const int y = ascii_fold(static_cast<unsigned char>(b[i]));
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }
    const int c = verdamo_types::to_lower(a).compare(verdamo_types::to_lower(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// -1, 0 or 1 for two values of kind `k`, or nothing for a NaN.
std::optional<int> same_kind_order(const Variant& a, const Variant& b, KeyKind k) {
    switch (k) {
    case KeyKind::Number: {
        const double x = number_of(a), y = number_of(b);
        if (std::isnan(x) || std::isnan(y)) return std::nullopt;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case KeyKind::Text: return text_order(a.as_str(), b.as_str());
    case KeyKind::Boolean: return int(a.as_bool()) - int(b.as_bool());
    case KeyKind::None: break;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// A run of keys: its length and its non-empty keys by position. Empty
// positions are implied, so a table reaching far below its data costs no more
// than its stored cells.

struct KeyRun {
    uint64_t length = 0;
    std::vector<std::pair<uint64_t, const Variant*>> keys;  // by position
};

KeyRun run_of(const std::vector<Variant>& values) {
    KeyRun run;
    run.length = values.size();
    for (size_t i = 0; i < values.size(); ++i)
        if (!values[i].is_empty()) run.keys.emplace_back(i, &values[i]);
    return run;
}

// The cells of column `fixed` (vertical) or row `fixed` from `from` to `to`.
KeyRun run_of_cells(const CellMap& cells, bool vertical, uint32_t fixed, uint32_t from, uint32_t to) {
    KeyRun run;
    if (to < from) return run;
    run.length = uint64_t(to - from) + 1;
    if (run.length <= cells.size()) {
        for (uint64_t i = 0; i < run.length; ++i) {
            const uint32_t at = uint32_t(from + i);
            const Variant* v = vertical ? cell_ptr(cells, at, fixed) : cell_ptr(cells, fixed, at);
            if (v && !v->is_empty()) run.keys.emplace_back(i, v);
        }
        return run;
    }
    for (const auto& e : cells) {
        const uint32_t line = vertical ? e.col() : e.row(), at = vertical ? e.row() : e.col();
        if (line != fixed || at < from || at > to || e.cell.value.is_empty()) continue;
        run.keys.emplace_back(at - from, &e.cell.value);
    }
    std::sort(run.keys.begin(), run.keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return run;
}

// Equality of the exact searches (VLOOKUP and HLOOKUP with range_lookup
// FALSE, MATCH type 0): a text holding "*", "?" or "~" is a pattern against
// text keys; another text equals texts ignoring case by the full Unicode
// mapping; every other value keys by formula equality. Only a pattern pays
// for upper-casing each key it meets.
class ExactKey {
public:
    explicit ExactKey(const Variant& wanted) : wanted_(wanted) {
        if (!wanted.is_str()) return;
        mode_ = wanted.as_str().find_first_of("*?~") != std::string::npos ? Mode::Pattern : Mode::Text;
        upper_ = verdamo_types::to_upper(wanted.as_str());
    }

    // Calls `body` with the test of this lookup value, chosen once, so a
    // search loop does not ask for the mode at every key.
    template <typename Body>
    auto with_test(Body&& body) const {
        switch (mode_) {
        case Mode::Text:
            return body([this](const Variant& key) { return key.is_str() && upper_equals(key.as_str()); });
        case Mode::Pattern:
            return body([this](const Variant& key) {
                return key.is_str() && wildcard_match(verdamo_types::to_upper(key.as_str()), upper_);
            });
        case Mode::Value: break;
        }
        return body([this](const Variant& key) { return variant_eq(key, wanted_); });
    }

    bool matches(const Variant& key) const {
        return with_test([&](auto test) { return test(key); });
    }

private:
    bool upper_equals(std::string_view key) const {
        if (!ascii_only(key)) return verdamo_types::to_upper(key) == upper_;
        // An ASCII key upper-cases byte by byte, without a copy.
        if (key.size() != upper_.size()) return false;
        for (size_t i = 0; i < key.size(); ++i) {
            const char c = key[i] >= 'a' && key[i] <= 'z' ? char(key[i] - 32) : key[i];
            if (c != upper_[i]) return false;
        }
        return true;
    }

    enum class Mode { Value, Text, Pattern };
    const Variant& wanted_;
    Mode mode_ = Mode::Value;
    std::string upper_;
};

const Variant& empty_value() {
    static const Variant EMPTY;
    return EMPTY;
}

// First position whose key matches (an empty position when Empty matches).
std::optional<uint64_t> exact_position(const KeyRun& run, const ExactKey& wanted) {
    std::optional<uint64_t> found;
    if (wanted.matches(empty_value())) {
        uint64_t expected = 0;
        for (const auto& [pos, key] : run.keys) {
            if (pos != expected) break;
            ++expected;
        }
        if (expected < run.length) found = expected;
    }
    for (const auto& [pos, key] : run.keys) {
        if (found && pos > *found) break;
        if (wanted.matches(*key)) return pos;
    }
    return found;
}

// Positions probed ahead of the one tested, so the hash index is in cache by
// the time a key is read.
constexpr uint64_t PROBE_AHEAD = 16;

// exact_position over cells, stopping at the first match when the run is
// probed address by address.
std::optional<uint64_t> exact_in_cells(const CellMap& cells, bool vertical, uint32_t line, uint32_t from,
                                       uint32_t to, const ExactKey& wanted) {
    if (to < from) return std::nullopt;
    const uint64_t length = uint64_t(to - from) + 1;
    if (length > cells.size()) return exact_position(run_of_cells(cells, vertical, line, from, to), wanted);
    const bool empty_matches = wanted.matches(empty_value());
    return wanted.with_test([&](auto test) -> std::optional<uint64_t> {
        for (uint64_t i = 0; i < length; ++i) {
            const uint32_t at = uint32_t(from + i);
            if (i + PROBE_AHEAD < length) {
                const uint32_t next = uint32_t(at + PROBE_AHEAD);
                cells.prefetch(vertical ? cell_key(next, line) : cell_key(line, next));
            }
            const Variant* key = vertical ? cell_ptr(cells, at, line) : cell_ptr(cells, line, at);
            if (key ? test(*key) : empty_matches) return i;
        }
        return std::nullopt;
    });
}

struct Approx {
    std::optional<uint64_t> pos;
    ExcelError error = ExcelError::NA;  // when no position
};

// Approximate search among the keys of `v`'s kind, which must be in
// ascending (or, `descending`, descending) order: the last key not greater
// (not smaller) than `v`. An order that cannot be checked gives #VALUE!, a
// broken one #N/A.
Approx approx_position(const KeyRun& run, const Variant& v, bool descending) {
    Approx out;
    const KeyKind kind = wanted_kind(v);
    if (kind == KeyKind::None) return out;
    const Variant* previous = nullptr;
    for (const auto& [pos, key] : run.keys) {
        if (key_kind(*key) != kind) continue;
        if (previous) {
            const auto c = same_kind_order(*previous, *key, kind);
            if (!c) return {std::nullopt, ExcelError::Value};
            if (descending ? *c < 0 : *c > 0) return out;
        }
        previous = key;
    }
    for (const auto& [pos, key] : run.keys) {
        if (key_kind(*key) != kind) continue;
        // After the order check only a NaN `v` (or a lone NaN key) fails
        // here: nothing can be found then.
        const auto c = same_kind_order(*key, v, kind);
        if (!c) return out;
        if (descending ? *c < 0 : *c > 0) break;
        out.pos = pos;
    }
    return out;
}

// ---------------------------------------------------------------------------
// VLOOKUP and HLOOKUP

Result<Variant> table_lookup(const CallContext& ctx, bool vertical) {
    const char* name = vertical ? "VLOOKUP" : "HLOOKUP";
    if (ctx.argc() != 3 && ctx.argc() != 4) return failf("{} requires 3 or 4 arguments", name);
    const Variant wanted = VD_TRY(ctx.eval(0));
    const Range* t = ctx.arg(1).get_if<Range>();
    if (!t) return failf("{}: table argument must be a range", name);
    const Variant index_value = VD_TRY(ctx.eval(2));
    const auto index = lookup_mode(index_value);
    if (!index || *index < 1) return error(ExcelError::Value);
    const int64_t offset = int64_t(*index) - 1;
    if (!vertical && offset >= int64_t(t->end_row) - int64_t(t->start_row) + 1) return error(ExcelError::Ref);
    bool approximate = true;
    if (ctx.argc() == 4) {
        const Variant flag = VD_TRY(ctx.eval(3));
        approximate = is_truthy(flag);
    }
    if (vertical && int64_t(t->start_col) + offset > int64_t(t->end_col)) return error(ExcelError::Ref);

    const uint32_t line = vertical ? t->start_col : t->start_row;
    const uint32_t from = vertical ? t->start_row : t->start_col, to = vertical ? t->end_row : t->end_col;
    std::optional<uint64_t> pos;
    if (approximate) {
        const Approx a = approx_position(run_of_cells(ctx.cells, vertical, line, from, to), wanted, false);
        if (!a.pos) return error(a.error);
        pos = a.pos;
    } else {
        pos = exact_in_cells(ctx.cells, vertical, line, from, to, ExactKey(wanted));
        if (!pos) return error(ExcelError::NA);
    }
    if (vertical) return cell_val(ctx.cells, uint32_t(t->start_row + *pos), uint32_t(t->start_col + offset));
    return cell_val(ctx.cells, uint32_t(t->start_row + offset), uint32_t(t->start_col + *pos));
}

Result<Variant> func_vlookup(const CallContext& ctx) { return table_lookup(ctx, true); }
Result<Variant> func_hlookup(const CallContext& ctx) { return table_lookup(ctx, false); }

// ---------------------------------------------------------------------------
// LOOKUP and MATCH

Shape corners_shape(const Range& r) {
    auto span = [](uint32_t a, uint32_t b) { return uint64_t(a > b ? a - b : b - a) + 1; };
    return Shape{span(r.start_row, r.end_row), span(r.start_col, r.end_col)};
}

bool two_dimensional(const Shape& s) { return s.rows > 1 && s.cols > 1; }

// Values of a vector argument and its shape (a range by its corners, anything
// else one column of its values).
struct Vector {
    std::vector<Variant> values;
    Shape shape;
};

Result<Vector> gather_vector(const FormulaExpr& expr, const CellMap& cells) {
    Vector v;
    v.values = VD_TRY(collect_values(expr, cells));
    const Range* r = expr.get_if<Range>();
    v.shape = r ? corners_shape(*r) : Shape{v.values.size(), 1};
    return v;
}

Result<Variant> func_lookup(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("LOOKUP requires 2 or 3 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (const Range* r = ctx.arg(1).get_if<Range>(); r && two_dimensional(corners_shape(*r)))
        return error(ExcelError::Value);
    const Vector keys = VD_TRY(gather_vector(ctx.arg(1), ctx.cells));
    Vector results;
    if (ctx.argc() == 3) {
        if (const Range* r = ctx.arg(2).get_if<Range>(); r && corners_shape(*r) != keys.shape)
            return error(ExcelError::Value);
        results = VD_TRY(gather_vector(ctx.arg(2), ctx.cells));
        if (results.shape != keys.shape || results.values.size() != keys.values.size())
            return error(ExcelError::Value);
    }
    const Approx a = approx_position(run_of(keys.values), wanted, false);
    if (!a.pos) return error(a.error);
    return ctx.argc() == 3 ? results.values[*a.pos] : keys.values[*a.pos];
}

Result<Variant> func_match_fn(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("MATCH requires 2 or 3 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (const Range* r = ctx.arg(1).get_if<Range>(); r && two_dimensional(corners_shape(*r)))
        return error(ExcelError::Value);
    const std::vector<Variant> values = VD_TRY(collect_values(ctx.arg(1), ctx.cells));
    int type = 1;
    if (ctx.argc() == 3) {
        const Variant t = VD_TRY(ctx.eval(2));
        std::optional<double> d;
        if (t.is_integer()) d = double(t.as_int());
        else if (t.is_float() && std::isfinite(t.as_float())) d = t.as_float();
        if (!d || (*d != -1 && *d != 0 && *d != 1)) return error(ExcelError::Value);
        type = int(*d);
    }
    if (type != 0) {
        const Approx a = approx_position(run_of(values), wanted, type < 0);
        if (!a.pos) return error(a.error);
        return Variant(int64_t(*a.pos) + 1);
    }
    const ExactKey key(wanted);
    for (size_t i = 0; i < values.size(); ++i)
        if (key.matches(values[i])) return Variant(int64_t(i) + 1);
    return error(ExcelError::NA);
}

}  // namespace

void register_lookup_functions(Registry& r) {
    r.add(Op::Vlookup, func_vlookup);
    r.add(Op::Hlookup, func_hlookup);
    r.add(Op::Lookup, func_lookup);
    r.add(Op::MatchFn, func_match_fn);
}

}  // namespace formula::eval
