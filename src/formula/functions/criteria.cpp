// Criteria matching, conditional aggregates, database functions, SUBTOTAL, AGGREGATE.
// Register each implementation by its op id (see formula/eval/dispatch.h).
#include "formula/functions/criteria.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/reference.h"
#include "types/deadline.h"
#include "types/address.h"
#include "formula/eval/date_system.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/dynamic_reads.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/pass_cache.h"
#include "formula/functions/criteria_family.h"
#include "formula/functions/criteria_index.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/work_memory.h"
#include "types/keyed_hash.h"

namespace formula::eval {

using namespace formula::ast;
using verdamo_types::fail;
using verdamo_types::failf;
using verdamo_types::Status;

// ---------------------------------------------------------------------------
// Wildcard matching

std::vector<WildcardToken> wildcard_tokens(std::string_view pattern) {
    std::vector<WildcardToken> out;
    const bool escapes = pattern.find('~') != std::string_view::npos;
    size_t pos = 0;
    while (pos < pattern.size()) {
        char32_t c = verdamo_types::utf8_next(pattern, pos);
        if (escapes && c == U'~') {
            // "~" makes the next character literal; a trailing one is itself.
            if (pos < pattern.size()) c = verdamo_types::utf8_next(pattern, pos);
            out.push_back({c, false, false});
            continue;
        }
        out.push_back({c, c == U'*', c == U'?'});
    }
    return out;
}

namespace {

// Greedy matching that backtracks to the last star only: equivalent to the
// full table of (text x pattern) states, without allocating it. `keep_going`
// is asked every WILDCARD_CHECK_STEPS steps; false abandons the match.
template <typename Text, typename KeepGoing>
bool match_tokens(const Text& text, size_t n, const std::vector<WildcardToken>& tok, KeepGoing&& keep_going) {
    const size_t m = tok.size(), none = std::numeric_limits<size_t>::max();
    size_t t = 0, p = 0, star = none, mark = 0;
    uint32_t steps = 0;
    while (t < n) {
        if (++steps == WILDCARD_CHECK_STEPS) {
            steps = 0;
            if (!keep_going()) return false;
        }
        if (p < m && !tok[p].star && (tok[p].any || tok[p].ch == char32_t(text[t]))) {
            ++t;
            ++p;
        } else if (p < m && tok[p].star) {
            star = p++;
            mark = t;
        } else if (star != none) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < m && tok[p].star) ++p;
    return p == m;
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

namespace {

// An ASCII text read with A to Z as a to z, without a copy.
struct AsciiFolded {
    const unsigned char* bytes;
    char32_t operator[](size_t i) const { return bytes[i] >= 'A' && bytes[i] <= 'Z' ? bytes[i] + 32 : bytes[i]; }
};

// `fold`: both sides folded as same_text folds them, character by character.
template <typename KeepGoing>
bool match_text(std::string_view text, std::vector<WildcardToken> tok, bool fold, KeepGoing&& keep_going) {
    if (fold)
        for (WildcardToken& t : tok)
            if (!t.star && !t.any) t.ch = verdamo_types::simple_case_fold(t.ch);
    if (is_ascii(text)) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        if (fold) return match_tokens(AsciiFolded{bytes}, text.size(), tok, keep_going);
        return match_tokens(bytes, text.size(), tok, keep_going);
    }
    const std::u32string chars = fold ? verdamo_types::simple_case_fold_u32(text) : verdamo_types::utf8_to_u32(text);
    return match_tokens(chars, chars.size(), tok, keep_going);
}

bool plain_match(std::string_view text, std::string_view pattern, bool fold) {
    return fold ? verdamo_types::same_text(text, pattern) : text == pattern;
}

Result<bool> checked_match(std::string_view text, std::string_view pattern, bool fold, const WildcardCheck& check) {
    if (pattern.find_first_of("*?~") == std::string_view::npos) return plain_match(text, pattern, fold);
    std::optional<verdamo_types::Failure> stopped;
    const bool hit = match_text(text, wildcard_tokens(pattern), fold, [&] {
        if (!check) return true;
        verdamo_types::Status st = check();
        if (st.ok()) return true;
        stopped = std::move(st).failure();
        return false;
    });
    if (stopped) return std::move(*stopped);
    return hit;
}

bool unchecked_match(std::string_view text, std::string_view pattern, bool fold) {
    if (pattern.find_first_of("*?~") == std::string_view::npos) return plain_match(text, pattern, fold);
    return match_text(text, wildcard_tokens(pattern), fold, [] { return true; });
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern) { return unchecked_match(text, pattern, false); }

bool wildcard_match_folded(std::string_view text, std::string_view pattern) {
    return unchecked_match(text, pattern, true);
}

Result<bool> wildcard_match(std::string_view text, std::string_view pattern, const WildcardCheck& check) {
    return checked_match(text, pattern, false, check);
}

Result<bool> wildcard_match_folded(std::string_view text, std::string_view pattern, const WildcardCheck& check) {
    return checked_match(text, pattern, true, check);
}

// ---------------------------------------------------------------------------
// Criteria

namespace {

ParsedCriteria number_criterion(double n) {
    ParsedCriteria c;
    c.kind = ParsedCriteria::Number;
    c.value = as_integer_if_whole(n);
    c.operand = n;
    return c;
}

// A criterion text naming an error ("#N/A", "#div/0!"): it asks for that
// error value, never for the text.
std::optional<ExcelError> named_error(std::string_view s) {
    if (!s.starts_with('#')) return std::nullopt;
    return verdamo_types::error_from_str(verdamo_types::to_upper(s));
}

// A criterion text without operator: an error's name, a pattern, a number, a
// Boolean or a plain text.
ParsedCriteria parse_plain(std::string_view s) {
    ParsedCriteria c;
    if (auto e = named_error(s)) {
        c.value = Variant::error(*e);
    } else if (s.find_first_of("*?") != std::string_view::npos) {
        c.kind = ParsedCriteria::Wildcard;
        c.text = verdamo_types::fold_key(s);
    } else if (auto d = text_number(s)) {
        c = number_criterion(*d);
    } else if (auto b = logical_text(s)) {
        // "TRUE" counts the Boolean TRUE only, never the text "TRUE".
        c.value = Variant(*b);
    } else {
        c.kind = ParsedCriteria::TextEqual;
        c.text = std::string(s);
    }
    return c;
}

// ">", ">=", "<", "<=": a number operand compares numbers, TRUE or FALSE
// Booleans (FALSE before TRUE), any other compares texts. With nothing
// after the operator (">"&A1 with A1 empty) the criterion matches nothing.
ParsedCriteria parse_ordering(ParsedCriteria::Op op, std::string_view rest) {
    ParsedCriteria c;
    c.op = op;
    if (rest.empty()) {
        c.kind = ParsedCriteria::Compare;
        c.operand = std::numeric_limits<double>::quiet_NaN();
    } else if (auto b = logical_text(rest)) {
        c.kind = ParsedCriteria::LogicalCompare;
        c.operand = *b ? 1 : 0;
    } else if (auto d = text_number(rest)) {
        c.kind = ParsedCriteria::Compare;
        c.operand = *d;
    } else {
        c.kind = ParsedCriteria::TextCompare;
        c.text = std::string(rest);
    }
    return c;
}

// The pattern of the texts that begin with `s`: `s` and a star. A text
// without "*" or "?" is literal, so its every "~" is escaped; in a pattern a
// trailing "~" stands for itself and must not escape the star.
std::string begins_with_pattern(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    const bool literal = s.find_first_of("*?") == std::string_view::npos;
    for (size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        if (s[i] != '~') continue;
        if (literal || i + 1 == s.size()) out += '~';
        else out += s[++i];  // the character it escapes
    }
    out += '*';
    return out;
}

}  // namespace

ParsedCriteria parse_criteria(const Variant& criterion) {
    // A number matches what its text would: 1 and "1" select the same cells.
    if (is_number(criterion)) {
        ParsedCriteria c = number_criterion(*to_float(criterion));
        c.value = criterion;
        return c;
    }
    // A criterion taken from an empty cell is the number 0.
    if (criterion.is_empty() || criterion.is_null()) return number_criterion(0);
    if (!criterion.is_str()) {
        ParsedCriteria c;
        c.kind = ParsedCriteria::Value;
        c.value = criterion;
        return c;
    }
    const std::string_view sv(criterion.as_str());
    if (sv.starts_with(">=")) return parse_ordering(ParsedCriteria::Op::Ge, sv.substr(2));
    if (sv.starts_with("<=")) return parse_ordering(ParsedCriteria::Op::Le, sv.substr(2));
    if (sv.starts_with("<>")) {
        ParsedCriteria c;
        if (auto e = named_error(sv.substr(2))) {
            c.kind = ParsedCriteria::NotValue;
            c.value = Variant::error(*e);
        } else if (auto d = text_number(sv.substr(2))) {
            c.kind = ParsedCriteria::Compare;
            c.op = ParsedCriteria::Op::Ne;
            c.operand = *d;
        } else if (sv.find_first_of("*?", 2) != std::string_view::npos) {
            c.kind = ParsedCriteria::NotWildcard;
            c.text = verdamo_types::fold_key(sv.substr(2));
        } else if (auto b = logical_text(sv.substr(2))) {
            c.kind = ParsedCriteria::NotValue;
            c.value = Variant(*b);
        } else {
            c.kind = ParsedCriteria::TextNotEqual;
            c.text = std::string(sv.substr(2));
        }
        return c;
    }
    if (sv.starts_with("<")) return parse_ordering(ParsedCriteria::Op::Lt, sv.substr(1));
    if (sv.starts_with(">")) return parse_ordering(ParsedCriteria::Op::Gt, sv.substr(1));
    // "=" is the equals operator, and what follows it is read as a plain
    // criterion ("==x" is the text "=x"); "=" alone asks for empty cells,
    // which is what "="&A1 means when A1 is empty.
    if (sv.starts_with("=")) {
        if (sv.size() == 1) return ParsedCriteria{};
        return parse_plain(sv.substr(1));
    }
    return parse_plain(sv);
}

ParsedCriteria parse_criteria_cell(const Variant& criterion) {
    ParsedCriteria c = parse_criteria(criterion);
    if (!criterion.is_str() || (c.kind != ParsedCriteria::TextEqual && c.kind != ParsedCriteria::Wildcard))
        return c;
    const std::string_view s(criterion.as_str());
    // The empty text and texts after "=" keep their whole-text meaning.
    if (s.empty() || s.front() == '=') return c;
    return parse_plain(begins_with_pattern(s));
}

namespace {

bool text_equal(const Variant& v, const std::string& text) {
    if (v.is_str()) return verdamo_types::same_text(v.as_str(), text);
    if (v.is_empty()) return text.empty();
    return verdamo_types::same_text(to_str(v), text);
}

bool ordered(int cmp, ParsedCriteria::Op op) {
    switch (op) {
    case ParsedCriteria::Op::Gt: return cmp > 0;
    case ParsedCriteria::Op::Ge: return cmp >= 0;
    case ParsedCriteria::Op::Lt: return cmp < 0;
    case ParsedCriteria::Op::Le: return cmp <= 0;
    case ParsedCriteria::Op::Ne: return cmp != 0;
    }
    return false;
}

// "<>" with a number holds for every value but the numbers equal to it:
// blanks, Booleans, errors and every text (the text "23" too, for "<>23")
// hold. The orderings hold for numbers only, never for blanks, texts or
// Booleans. Numbers agreeing to 15 significant digits are equal.
bool compare_matches(const Variant& v, ParsedCriteria::Op op, double c) {
    if (std::isnan(c)) return false;
    const auto x = as_f64(v);
    const bool number = x && !std::isnan(*x);
    if (op == ParsedCriteria::Op::Ne) return !number || !verdamo_types::equal_15_digits(*x, c);
    if (!number) return false;
    return ordered(verdamo_types::compare_15_digits(*x, c), op);
}

// Texts only, in the order of the operators (collate_text), whose equal
// texts are the same texts as for "=".
bool text_compare_matches(const Variant& v, ParsedCriteria::Op op, std::string_view operand) {
    if (!v.is_str()) return false;
    return ordered(verdamo_types::collate_text(v.as_str(), operand), op);
}

}  // namespace

bool equals_number(const Variant& v, double n) {
    std::optional<double> x = as_f64(v);
    if (!x && v.is_str()) x = text_number(v.as_str());
    return x && !std::isnan(*x) && verdamo_types::equal_15_digits(*x, n);
}

namespace {

// An error value as the criterion, or named in it, matches the cells holding
// that error.
bool value_matches(const Variant& value, const Variant& criterion) {
    if (criterion.is_error()) return value.is_error() && value.as_error() == criterion.as_error();
    return variant_eq(value, criterion);
}

}  // namespace

bool matches_parsed(const Variant& value, const ParsedCriteria& criteria) {
    switch (criteria.kind) {
    case ParsedCriteria::Value: return value_matches(value, criteria.value);
    case ParsedCriteria::NotValue: return !value_matches(value, criteria.value);
    case ParsedCriteria::Number: return equals_number(value, criteria.operand);
    case ParsedCriteria::TextEqual: return text_equal(value, criteria.text);
    // "<>" alone asks for every cell that is not blank, an empty text included.
    case ParsedCriteria::TextNotEqual:
        return criteria.text.empty() ? !value.is_empty() : !text_equal(value, criteria.text);
    // A pattern matches texts only: never a blank, a number, a Boolean or an
    // error, whatever its text would be.
    case ParsedCriteria::Wildcard: return value.is_str() && wildcard_match_folded(value.as_str(), criteria.text);
    // Its negation: blanks, numbers, Booleans and errors are never matched
    // by a pattern, so "<>" + a pattern always takes them.
    case ParsedCriteria::NotWildcard: return !value.is_str() || !wildcard_match_folded(value.as_str(), criteria.text);
    case ParsedCriteria::Compare: return compare_matches(value, criteria.op, criteria.operand);
    case ParsedCriteria::TextCompare: return text_compare_matches(value, criteria.op, criteria.text);
    case ParsedCriteria::LogicalCompare:
        return value.is_bool() && ordered((value.as_bool() ? 1 : 0) - int(criteria.operand), criteria.op);
    }
    return false;
}

// ---------------------------------------------------------------------------
// Conditional aggregates

namespace {

// The stored cells of a range in position order (row, then column), with
// each position's value by number when the pass caches them.
struct RangeValues : PassCacheEntry {
    struct Item {
        size_t pos;
        const Variant* value;
    };
    std::vector<Item> items;
    // By position up to the last stored one (null: empty); only for cached
    // ranges. A whole column holds its used rows, not 1,048,576.
    std::vector<const Variant*> dense;
    size_t size = 0;
};

// One argument's values with every array among them opened one more level,
// held as the positions that store something, in position (row, then
// column) order; every other position below size() reads as Empty. A range
// whose cells hold no array is read in place, so large ranges are neither
// copied nor walked cell by cell where they are mostly empty; anything else
// is gathered and owned. Within a recalculation pass a range read in place is
// kept for the next formula that reads it (pass_cache.h).
class ValueList {
public:
    using Item = RangeValues::Item;

    // Moves keep the owned values where the pointers expect them; copies would not.
    ValueList() = default;
    ValueList(ValueList&&) = default;
    ValueList& operator=(ValueList&&) = default;
    ValueList(const ValueList&) = delete;
    ValueList& operator=(const ValueList&) = delete;

    size_t size() const { return data_ ? data_->size : 0; }
    // The error the argument is instead of a reference.
    std::optional<ExcelError> error() const { return error_; }
    const std::vector<Item>& stored() const { return data_ ? data_->items : no_items(); }
    // The pass's cache and the range it holds, when this list is cached there.
    PassCache* cache() const { return cache_; }
    const CachedRange& where() const { return where_; }
    // The value at a position, null when empty; cached lists only.
    const Variant* at(size_t pos) const { return pos < data_->dense.size() ? data_->dense[pos] : nullptr; }

    // The cells a range argument names: the criteria functions take
    // references only (an array or a value is #VALUE!, a union too). With
    // `resize`, the range of that shape from the reference's top-left cell
    // (SUMIF's sum range), cut at the grid's edge.
    static Result<ValueList> of(const FormulaExpr& expr, const CellMap& cells, Shape* shape = nullptr,
                                const Shape* resize = nullptr) {
        ValueList list;
        const AreaArg arg = VD_TRY(area_arg(expr, cells));
        if (!arg.is_area()) {
            list.error_ = arg.error ? *arg.error : arg.value.is_error() ? arg.value.as_error() : ExcelError::Value;
            return list;
        }
        Area a = *arg.area;
        if (resize) {
            a.bottom = uint32_t(std::min<uint64_t>(verdamo_types::MAX_ROWS, a.top + resize->rows - 1));
            a.right = uint32_t(std::min<uint64_t>(verdamo_types::MAX_COLS, a.left + resize->cols - 1));
            // Cells past those the argument names, which a formula whose
            // arguments are no plain references reaches only now.
            note_dynamic_area(a);
        }
        const Shape s{a.rows(), a.cols()};
        if (shape) *shape = s;
        if (list.read_range(a, s)) return list;
        // Gathered: the used part of whole columns and rows; the positions
        // past it are blank, as every position past the items reads.
        std::vector<Variant> raw = std::move(VD_TRY(used_area_values(a)).values);
        bool opened = false;
        for (auto& v : raw) {
            if (v.is_array() || v.is_vba_array()) {
                auto& items = v.is_array() ? v.as_array().values : v.as_vba_array().elements;
                for (auto& e : items) list.owned_.push_back(std::move(e));
                opened = true;
            } else {
                list.owned_.push_back(std::move(v));
            }
        }
        auto data = std::make_unique<RangeValues>();
        verdamo_types::reserve_asked(data->items, list.owned_.size());
        for (const auto& v : list.owned_) data->items.push_back({data->items.size(), &v});
        data->size = opened ? list.owned_.size() : size_t(s.rows * s.cols);
        list.data_ = data.get();
        list.own_ = std::move(data);
        return list;
    }

    // The cells of an area read in place and kept by the pass's cache, or a
    // list that cache() shows is not kept (no cache, an array in the area).
    static ValueList kept_area(const Area& a) {
        ValueList list;
        if (!list.read_range(a, Shape{a.rows(), a.cols()})) list.data_ = nullptr;
        return list;
    }

private:
    static const std::vector<Item>& no_items() {
        static const std::vector<Item> NONE;
        return NONE;
    }

    // In place, from the pass's cache when it has the range; false when the
    // range must be gathered instead.
    bool read_range(const Area& a, const Shape& s) {
        // Up to a whole column is read in place; wider whole columns and rows
        // are gathered as far as the sheet's cells go.
        constexpr uint64_t IN_PLACE = verdamo_types::MAX_ROWS;
        if (s.rows > IN_PLACE || s.cols > IN_PLACE || s.rows * s.cols > IN_PLACE) return false;
        const CellMap& cells = *a.cells;
        PassCache* pc = active_pass_cache();
        const CachedRange where{&cells, a.top, a.left, a.bottom, a.right};
        if (pc && PassCache::cacheable(where)) {
            if (auto* e = pc->find(PassCacheKind::RangeValues, where, {})) {
                data_ = static_cast<const RangeValues*>(e);
                cache_ = pc;
                where_ = where;
                return true;
            }
        } else {
            pc = nullptr;
        }
        auto data = std::make_unique<RangeValues>();
        if (!read_in_place(*data, where.first_row, where.first_col, s, cells)) return false;
        if (pc) {
            data->dense.assign(data->items.empty() ? 0 : data->items.back().pos + 1, nullptr);
            for (const Item& it : data->items) data->dense[it.pos] = it.value;
            const size_t bytes = data->items.size() * sizeof(Item) + data->dense.size() * sizeof(const Variant*);
            std::unique_ptr<PassCacheEntry> entry = std::move(data);
            if (auto* e = pc->put(PassCacheKind::RangeValues, where, {}, entry, bytes)) {
                data_ = static_cast<const RangeValues*>(e);
                cache_ = pc;
                where_ = where;
                return true;
            }
            data.reset(static_cast<RangeValues*>(entry.release()));
        }
        data_ = data.get();
        own_ = std::move(data);
        return true;
    }

    // False when the range holds an array (it is gathered instead).
    static bool read_in_place(RangeValues& out, uint32_t r0, uint32_t c0, const Shape& s, const CellMap& cells) {
        const uint64_t area = s.rows * s.cols;
        auto& items = out.items;
        auto add = [&](uint64_t dr, uint64_t dc, const Variant& v) {
            if (v.is_array() || v.is_vba_array()) return false;
            items.push_back({size_t(dr * s.cols + dc), &v});
            return true;
        };
        if (cells.size() < area) {
            // Fewer stored cells on the sheet than positions in the range:
            // walk the cells instead, then put them in position order.
            for (const auto& e : cells) {
                const uint64_t dr = uint64_t(e.row()) - r0, dc = uint64_t(e.col()) - c0;
                if (e.row() < r0 || e.col() < c0 || dr >= s.rows || dc >= s.cols) continue;
                if (!add(dr, dc, e.cell.value)) return false;
            }
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.pos < b.pos; });
        } else {
            for (uint64_t dr = 0; dr < s.rows; ++dr)
                for (uint64_t dc = 0; dc < s.cols; ++dc) {
                    const Variant* v = cell_ptr(cells, uint32_t(r0 + dr), uint32_t(c0 + dc));
                    if (v && !add(dr, dc, *v)) return false;
                }
        }
        out.size = size_t(area);
        return true;
    }

    std::vector<Variant> owned_;
    std::optional<ExcelError> error_;
    std::unique_ptr<RangeValues> own_;
    const RangeValues* data_ = nullptr;
    PassCache* cache_ = nullptr;
    CachedRange where_;
};

// A criterion argument. A range given in a plain formula is read by implicit
// intersection; where the formula's row or column misses it, its first cell
// is the criterion, as the common application takes it.
Result<Variant> criterion_arg(const CallContext& ctx, size_t i) {
    Variant v = VD_TRY(ctx.eval(i));
    if (eval_env().arrays() || !v.is_error() || v.as_error() != ExcelError::Value) return v;
    if (ctx.arg(i).kind() != FormulaExpr::Kind::Range) return v;
    const AreaArg arg = VD_TRY(area_arg(ctx.arg(i), ctx.cells));
    if (!arg.is_area()) return v;
    const Variant* first = area_cell(*arg.area, arg.area->top, arg.area->left);
    return first ? *first : Variant();
}

const Variant& empty_value() {
    static const Variant EMPTY;
    return EMPTY;
}

// The identity of a criterion for the pass cache; none for a criterion
// holding an array or a record.
std::optional<std::string> criterion_key(const ParsedCriteria& c) {
    std::string k;
    k.push_back(char(c.kind));
    k.push_back(char(c.op));
    k.append(reinterpret_cast<const char*>(&c.operand), sizeof(c.operand));
    const Variant& v = c.value;
    k.push_back(char(v.index()));
    auto bytes = [&k](const auto& x) { k.append(reinterpret_cast<const char*>(&x), sizeof(x)); };
    switch (v.kind()) {
    case Variant::Kind::Integer: bytes(v.as_int()); break;
    case Variant::Kind::Float: bytes(v.as_float()); break;
    case Variant::Kind::Str: k.append(v.as_str()); break;
    case Variant::Kind::Boolean: k.push_back(v.as_bool() ? 1 : 0); break;
    case Variant::Kind::Date: bytes(v.as_date().serial); break;
    case Variant::Kind::Error: k.push_back(char(v.as_error())); break;
    case Variant::Kind::Empty:
    case Variant::Kind::Null: break;
    default: return std::nullopt;
    }
    k.push_back('\0');
    k.append(c.text);
    return k;
}

// The positions of a cached range whose stored value matches a criterion,
// ascending, found once per pass.
struct CriterionHits : PassCacheEntry {
    std::vector<uint32_t> pos;
};

// The positions of a cached range's texts by their fold_key, so each text
// criterion (TextEqual) finds the same texts without a scan; the other
// stored values are tested one by one.
struct TextPositions : PassCacheEntry {
    bool built = false;  // a range met once is scanned; the second criterion pays for the index
    verdamo_types::TextMap<std::vector<uint32_t>> by_text;
    std::vector<uint32_t> others;
};

const TextPositions* text_positions(PassCache& pc, const ValueList& range) {
    return built_on_second_use<TextPositions>(
        pc, PassCacheKind::TextPositions, range.where(), {}, [&](TextPositions& made) -> std::optional<size_t> {
            size_t bytes = 64;
            uint64_t n = 0;
            for (const auto& it : range.stored()) {
                if (!verdamo_types::work_tick_slow_at(n++).ok()) return std::nullopt;
                if (it.value->is_str()) {
                    const std::string& t = it.value->as_str();
                    made.by_text[verdamo_types::fold_key(t)].push_back(uint32_t(it.pos));
                    bytes += t.size() + 4 + 64;
                } else {
                    made.others.push_back(uint32_t(it.pos));
                    bytes += 4;
                }
            }
            return bytes;
        });
}

// The positions of a cached range's numbers, and texts that read as
// numbers, by their value rounded to 15 significant digits: the numbers a
// number criterion can equal (equals_number) are among those of its own
// rounded value. One sorted list, so a range of distinct numbers costs no
// allocation per value.
struct NumberPositions : PassCacheEntry {
    bool built = false;  // as TextPositions
    struct Filed {
        double value;
        uint32_t pos;
    };
    std::vector<Filed> by_value;  // by value, then position

    // The positions filed under `rounded`, ascending.
    std::span<const Filed> at(double rounded) const {
        auto [first, last] = std::equal_range(by_value.begin(), by_value.end(), Filed{rounded, 0},
                                              [](const Filed& a, const Filed& b) { return a.value < b.value; });
        return {first, last};
    }
};

const NumberPositions* number_positions(PassCache& pc, const ValueList& range) {
    return built_on_second_use<NumberPositions>(
        pc, PassCacheKind::NumberPositions, range.where(), {}, [&](NumberPositions& made) -> std::optional<size_t> {
            uint64_t n = 0;
            for (const auto& it : range.stored()) {
                // A position filed costs about a microsecond.
                if (!verdamo_types::work_tick_slow_at(n++).ok()) return std::nullopt;
                std::optional<double> x = as_f64(*it.value);
                if (!x && it.value->is_str()) x = text_number(it.value->as_str());
                if (!x || std::isnan(*x)) continue;
                made.by_value.push_back({verdamo_types::round_15_digits(*x), uint32_t(it.pos)});
            }
            // Stored cells come in position order: a stable sort by value
            // keeps each value's positions ascending.
            std::stable_sort(made.by_value.begin(), made.by_value.end(),
                             [](const auto& a, const auto& b) { return a.value < b.value; });
            return made.by_value.size() * sizeof(NumberPositions::Filed) + 64;
        });
}

// The positions of a range whose stored value matches a criterion that no
// empty position matches, ascending; null when the range is not cached.
// A number or a text criterion takes its candidates from the range's index:
// a few are tested at each call, into `local`, and many (a key that repeats
// down the range) once per pass, the answer kept for the next formula that
// asks. Any other criterion is found once per pass and kept.
const std::vector<uint32_t>* cached_hits(const ValueList& range, const ParsedCriteria& c,
                                         std::vector<uint32_t>& local) {
    // Candidates up to this many cost less to test again than to keep.
    constexpr size_t FEW = 16;
    PassCache* pc = range.cache();
    if (!pc) return nullptr;
    const auto key = criterion_key(c);
    if (!key) return nullptr;
    std::span<const NumberPositions::Filed> numbers;
    const TextPositions* texts = nullptr;
    const std::vector<uint32_t>* equal = nullptr;
    size_t candidates = SIZE_MAX;
    if (c.kind == ParsedCriteria::Number && !std::isnan(c.operand)) {
        if (const NumberPositions* index = number_positions(*pc, range)) {
            numbers = index->at(verdamo_types::round_15_digits(c.operand));
            candidates = numbers.size();
        }
    } else if (c.kind == ParsedCriteria::TextEqual) {
        if ((texts = text_positions(*pc, range))) {
            static const std::vector<uint32_t> NONE;
            auto it = texts->by_text.find(verdamo_types::fold_key(c.text));
            equal = it == texts->by_text.end() ? &NONE : &it->second;
            candidates = equal->size() + texts->others.size();
        }
    }
    std::vector<uint32_t>* out = &local;
    std::unique_ptr<CriterionHits> hits;
    if (candidates > FEW) {
        if (auto* e = pc->find(PassCacheKind::CriterionMatches, range.where(), *key))
            return &static_cast<const CriterionHits*>(e)->pos;
        hits = std::make_unique<CriterionHits>();
        out = &hits->pos;
    }
    out->clear();
    if (candidates != SIZE_MAX && !texts) {
        // Candidates of the criterion's rounded value, each tested as a scan would.
        for (const auto& f : numbers)
            if (matches_parsed(*range.at(f.pos), c)) out->push_back(f.pos);
    } else if (texts) {
        // The same texts are those whose fold keys are equal; any other
        // value is turned into text and compared.
        size_t j = 0;
        for (uint32_t p : texts->others) {
            if (!matches_parsed(*range.at(p), c)) continue;
            while (j < equal->size() && (*equal)[j] < p) out->push_back((*equal)[j++]);
            out->push_back(p);
        }
        out->insert(out->end(), equal->begin() + ptrdiff_t(j), equal->end());
    } else {
        for (const auto& it : range.stored())
            if (matches_parsed(*it.value, c)) out->push_back(uint32_t(it.pos));
    }
    if (!hits) return out;
    const size_t bytes = hits->pos.size() * sizeof(uint32_t) + key->size() + 64;
    std::unique_ptr<PassCacheEntry> entry = std::move(hits);
    if (auto* e = pc->put(PassCacheKind::CriterionMatches, range.where(), *key, entry, bytes))
        return &static_cast<const CriterionHits*>(e)->pos;
    // Not kept (the cache is full): the answer serves this call alone.
    local = std::move(static_cast<CriterionHits&>(*entry).pos);
    return &local;
}

// Which of n positions are kept: all of them, those flagged in a vector of n,
// or an ascending list. A criterion that an empty cell fails narrows the
// selection to stored cells, so from then on only those are visited.
class Selection {
public:
    explicit Selection(size_t n = 0) : n_(n) {}

    size_t size() const { return n_; }
    // About how many positions narrowing and visiting have walked.
    size_t work() const { return work_; }

    size_t count() const {
        switch (mode_) {
        case Mode::All: return n_;
        case Mode::Flags: return size_t(std::count(flags_.begin(), flags_.end(), char(1)));
        case Mode::List: return list_.size();
        }
        return 0;
    }

    // Keeps a position below range.size() only if its value matches; the
    // positions beyond the range stay as they are.
    void narrow(const ValueList& range, const ParsedCriteria& c) {
        const size_t lim = std::min(range.size(), n_);
        const bool empty_matches = matches_parsed(empty_value(), c);
        if (!empty_matches) {
            std::vector<uint32_t> local;
            if (const auto* hits = cached_hits(range, c, local)) return narrow_to(*hits, lim);
        }
        const auto& stored = range.stored();
        work_ += stored.size() + (mode_ == Mode::List ? list_.size() : n_ - lim);
        if (mode_ == Mode::List) {
            std::vector<size_t> out;
            verdamo_types::reserve_asked(out, list_.size());
            size_t j = 0;
            for (size_t k : list_) {
                if (k >= lim) {
                    out.push_back(k);
                    continue;
                }
                while (j < stored.size() && stored[j].pos < k) ++j;
                const bool hit = j < stored.size() && stored[j].pos == k ? matches_parsed(*stored[j].value, c)
                                                                          : empty_matches;
                if (hit) out.push_back(k);
            }
            list_ = std::move(out);
            return;
        }
        if (!empty_matches) {
            std::vector<size_t> out;
            for (const auto& it : stored) {
                if (it.pos >= lim) break;
                if (kept(it.pos) && matches_parsed(*it.value, c)) out.push_back(it.pos);
            }
            for (size_t k = lim; k < n_; ++k)
                if (kept(k)) out.push_back(k);
            list_ = std::move(out);
            flags_.clear();
            mode_ = Mode::List;
            return;
        }
        for (const auto& it : stored) {
            if (it.pos >= lim) break;
            if (!kept(it.pos) || matches_parsed(*it.value, c)) continue;
            if (mode_ == Mode::All) {
                flags_.assign(n_, 1);
                mode_ = Mode::Flags;
            }
            flags_[it.pos] = 0;
        }
    }

    // Calls visit(value) for each kept position below n that stores a value,
    // in position order, until it returns false. Empty positions are skipped:
    // none of the aggregates takes anything from them.
    template <typename Visit>
    void visit_stored(const ValueList& values, size_t n, Visit visit) {
        const auto& stored = values.stored();
        work_ += mode_ == Mode::List ? list_.size() : stored.size();
        if (mode_ == Mode::List && values.cache()) {
            for (size_t k : list_) {
                if (k >= n) break;
                const Variant* v = values.at(k);
                if (v && !visit(*v)) return;
            }
            return;
        }
        if (mode_ == Mode::List) {
            size_t j = 0;
            for (size_t k : list_) {
                if (k >= n) break;
                while (j < stored.size() && stored[j].pos < k) ++j;
                if (j < stored.size() && stored[j].pos == k && !visit(*stored[j].value)) return;
            }
            return;
        }
        for (const auto& it : stored) {
            if (it.pos >= n) break;
            if (kept(it.pos) && !visit(*it.value)) return;
        }
    }

private:
    enum class Mode : uint8_t { All, Flags, List };
    bool kept(size_t k) const { return mode_ == Mode::All || flags_[k] != 0; }  // All or Flags only

    // narrow() with the ascending positions below the range's size that
    // match, for a criterion that no empty position matches.
    void narrow_to(const std::vector<uint32_t>& hits, size_t lim) {
        std::vector<size_t> out;
        work_ += mode_ == Mode::List ? list_.size() : hits.size() + (n_ - lim);
        if (mode_ == Mode::List) {
            verdamo_types::reserve_asked(out, list_.size());
            // Few kept positions against many hits: search instead of merging.
            const bool search = list_.size() * 16 < hits.size();
            size_t j = 0;
            for (size_t k : list_) {
                if (k >= lim) {
                    out.push_back(k);
                    continue;
                }
                if (search) {
                    if (std::binary_search(hits.begin(), hits.end(), uint32_t(k))) out.push_back(k);
                    continue;
                }
                while (j < hits.size() && hits[j] < k) ++j;
                if (j < hits.size() && hits[j] == k) out.push_back(k);
            }
        } else {
            for (uint32_t h : hits) {
                if (h >= lim) break;
                if (kept(h)) out.push_back(h);
            }
            for (size_t k = lim; k < n_; ++k)
                if (kept(k)) out.push_back(k);
            flags_.clear();
            mode_ = Mode::List;
        }
        list_ = std::move(out);
    }

    size_t n_;
    size_t work_ = 0;
    Mode mode_ = Mode::All;
    std::vector<char> flags_;
    std::vector<size_t> list_;
};

// What the selected positions hold (criteria_index.h).
struct Totals : SelectedTotals {
    // The error is the call's answer, not a value met (a range argument
    // that is no reference, ranges of other shapes).
    bool refused = false;
};

Totals totals_of(const ValueList& values, size_t n, Selection& selected) {
    Totals t;
    t.selected = int64_t(selected.count());
    selected.visit_stored(values, n, [&](const Variant& v) {
        if (v.is_error()) {
            t.error = v.as_error();
            return false;
        }
        if (auto d = as_f64(v)) {
            t.sum += *d;
            ++t.count;
            if (!t.least || *d < *t.least) t.least = *d;
            if (!t.greatest || *d > *t.greatest) t.greatest = *d;
        }
        return true;
    });
    return t;
}

struct CachedTotals : PassCacheEntry {
    Totals totals;
};

// The selection of one *IF(S) call, given pair by pair, and the totals of
// what it keeps among the first n values. Where every range is one the pass
// keeps, the totals are those of every formula with the same ranges and
// criteria: found once per pass and read by the others (a conditional sum
// on every row, keyed by the row's own category, costs one walk per
// category). A pair over any other range narrows at once.
class Selector {
public:
    Selector(const ValueList& values, size_t n)
        : values_(values), n_(n), keep_(n), shared_(values.cache() != nullptr) {}

    // `range` must outlive the selector: `take` keeps a list that would not.
    Status add(const ValueList& range, const ParsedCriteria& c) {
        std::optional<std::string> key;
        if (shared_ && range.cache() == values_.cache()) key = criterion_key(c);
        if (!key) {
            VD_CHECK(flush());
            shared_ = false;
            return narrow(range, c);
        }
        const CachedRange& w = range.where();
        const uint32_t corners[4] = {w.first_row, w.first_col, w.last_row, w.last_col};
        key_.append(reinterpret_cast<const char*>(&w.map), sizeof(w.map));
        key_.append(reinterpret_cast<const char*>(corners), sizeof(corners));
        const uint32_t len = uint32_t(key->size());
        key_.append(reinterpret_cast<const char*>(&len), sizeof(len));
        key_.append(*key);
        pending_.push_back({&range, c});
        return {};
    }

    const ValueList& take(ValueList list) { return held_.emplace_back(std::move(list)); }

    Result<Totals> totals() {
        PassCache* pc = shared_ ? values_.cache() : nullptr;
        std::string key;
        if (pc) {
            key.append(reinterpret_cast<const char*>(&n_), sizeof(n_));
            key.append(key_);
            if (auto* e = pc->find(PassCacheKind::CriteriaTotals, values_.where(), key))
                return static_cast<const CachedTotals*>(e)->totals;
        }
        VD_CHECK(flush());
        auto made = std::make_unique<CachedTotals>();
        made->totals = totals_of(values_, n_, keep_);
        // Few positions walked cost less to walk again than to keep.
        constexpr size_t FEW = 64;
        if (!pc || keep_.work() <= FEW) return made->totals;
        std::vector<CachedRange> also;
        for (const ValueList* l : ranges_) {
            const CachedRange& w = l->where();
            if (w != values_.where() && std::find(also.begin(), also.end(), w) == also.end()) also.push_back(w);
        }
        const Totals t = made->totals;
        std::unique_ptr<PassCacheEntry> entry = std::move(made);
        pc->put(PassCacheKind::CriteriaTotals, values_.where(), key, entry, sizeof(CachedTotals) + key.size() + 64,
                also);
        return t;
    }

private:
    struct Pending {
        const ValueList* range;
        ParsedCriteria criterion;
    };

    Status narrow(const ValueList& range, const ParsedCriteria& c) {
        // A pass over the range, once per call: a function mapped over an
        // array of criteria makes one per criterion.
        VD_CHECK(verdamo_types::work_charge_elements(range.stored().size()));
        keep_.narrow(range, c);
        return {};
    }

    // Narrows by the pairs that waited; the order of narrowing does not
    // change what is kept.
    Status flush() {
        for (const Pending& p : pending_) {
            VD_CHECK(narrow(*p.range, p.criterion));
            ranges_.push_back(p.range);
        }
        pending_.clear();
        return {};
    }

    const ValueList& values_;
    size_t n_;
    Selection keep_;
    bool shared_;
    std::string key_;
    std::vector<Pending> pending_;
    std::vector<const ValueList*> ranges_;
    std::deque<ValueList> held_;
};

// ---------------------------------------------------------------------------
// Criteria answered from an index of their columns (criteria_index.h)

// How the index files a value of an equality column: under a key that the
// equality criteria (a number, a text, TRUE or FALSE, an error) find it by,
// as never found by one (a blank), or as a value it cannot file (the index
// is then not used): a text that reads as a number only through letters,
// whose case the texts equal to it may change; a date, whose text a text
// criterion may name; NaN and infinities; an error without a name.
enum class Filing : uint8_t { Never, Keyed, Loose };

void append_key_number(std::string& key, double x) {
    // Numbers agreeing to 15 significant digits are equal; 0 and -0 too.
    x = verdamo_types::round_15_digits(x);
    if (x == 0) x = 0;
    key.push_back('N');
    key.append(reinterpret_cast<const char*>(&x), sizeof(x));
}

Filing equality_filing(const Variant* v, std::string& key) {
    if (!v || v->is_empty()) return Filing::Never;
    const size_t from = key.size();
    key.append(4, '\0');  // the length, so joined keys stay apart
    if (v->is_integer() || v->is_float()) {
        const double x = *as_f64(*v);
        if (!std::isfinite(x)) return Filing::Loose;
        append_key_number(key, x);
    } else if (v->is_str()) {
        const std::string& s = v->as_str();
        if (auto x = text_number(s)) {
            const bool letters = std::any_of(s.begin(), s.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            });
            if (letters || !std::isfinite(*x)) return Filing::Loose;
            append_key_number(key, *x);
        } else {
            key.push_back('T');
            // The same texts as "=" decides are one key.
            key.append(verdamo_types::fold_key(s));
        }
    } else if (v->is_bool()) {
        key.push_back(v->as_bool() ? 'Y' : 'F');
    } else if (v->is_error()) {
        const ExcelError e = v->as_error();
        if (named_error(to_str(*v)) != e) return Filing::Loose;
        key.push_back('E');
        key.push_back(char(e));
    } else {
        return Filing::Loose;
    }
    const auto len = uint32_t(key.size() - from - 4);
    std::memcpy(key.data() + from, &len, 4);
    return Filing::Keyed;
}

// The key of the values an equality criterion matches, as equality_filing
// files them; none for any other criterion.
std::optional<std::string> equality_key(const ParsedCriteria& c) {
    Variant probe;
    switch (c.kind) {
    case ParsedCriteria::Number:
        if (!std::isfinite(c.operand)) return std::nullopt;
        probe = Variant(c.operand);
        break;
    case ParsedCriteria::TextEqual:
        if (c.text.empty()) return std::nullopt;
        probe = Variant(c.text);
        break;
    case ParsedCriteria::Value:
        if (!c.value.is_bool() && !c.value.is_error()) return std::nullopt;
        probe = c.value;
        break;
    default: return std::nullopt;
    }
    std::string key;
    // A text criterion reads as no number, so it files as a text.
    if (equality_filing(&probe, key) != Filing::Keyed) return std::nullopt;
    return key;
}

std::optional<CriteriaIndex::Bound> ordering_bound(const ParsedCriteria& c) {
    if (c.kind != ParsedCriteria::Compare || std::isnan(c.operand)) return std::nullopt;
    switch (c.op) {
    case ParsedCriteria::Op::Gt: return CriteriaIndex::Bound{CriteriaIndex::Op::Gt, c.operand};
    case ParsedCriteria::Op::Ge: return CriteriaIndex::Bound{CriteriaIndex::Op::Ge, c.operand};
    case ParsedCriteria::Op::Lt: return CriteriaIndex::Bound{CriteriaIndex::Op::Lt, c.operand};
    case ParsedCriteria::Op::Le: return CriteriaIndex::Bound{CriteriaIndex::Op::Le, c.operand};
    case ParsedCriteria::Op::Ne: return std::nullopt;
    }
    return std::nullopt;
}

// The area an index reads for a range argument: a column from the range's
// top to the sheet's last row, so a range growing with the row ($A$1:A2,
// $A$1:A3, ...) shares one index, read below its size; a wider range as it
// is.
Area index_area(Area a) {
    if (a.left == a.right) a.bottom = verdamo_types::MAX_ROWS;
    return a;
}

CachedRange where_of(const Area& a) { return {a.cells, a.top, a.left, a.bottom, a.right}; }

// A range argument written as a range, as its area; nothing otherwise.
std::optional<Area> written_area(const CallContext& ctx, size_t i) {
    if (ctx.arg(i).kind() != FormulaExpr::Kind::Range) return std::nullopt;
    auto arg = area_arg(ctx.arg(i), ctx.cells);
    if (!arg || !arg.value().is_area()) return std::nullopt;
    return *arg.value().area;
}

// One (range, criterion) pair of a call, the range as written.
struct IndexPair {
    Area range;
    ParsedCriteria criterion;
};

// The totals of the positions below `limit` of `values` that every pair
// selects, from the pass's index of the columns; nothing when the criteria
// are not all equalities and orderings of one column, or the index is not
// there yet (the first formula to meet the columns marks them, the second
// builds).
std::optional<Totals> indexed_totals(const Area& values, size_t limit, const std::vector<IndexPair>& pairs) {
    PassCache* pc = active_pass_cache();
    if (!pc || pairs.empty()) return std::nullopt;
    struct Equal {
        Area area;
        std::string key;
    };
    std::vector<Equal> equal;
    std::optional<Area> ordered;
    std::vector<CriteriaIndex::Bound> bounds;
    for (const IndexPair& p : pairs) {
        if (matches_parsed(empty_value(), p.criterion)) return std::nullopt;
        const Area a = index_area(p.range);
        if (auto key = equality_key(p.criterion)) {
            equal.push_back({a, std::move(*key)});
        } else if (auto b = ordering_bound(p.criterion)) {
            if (ordered && where_of(*ordered) != where_of(a)) return std::nullopt;
            ordered = a;
            bounds.push_back(*b);
        } else {
            return std::nullopt;
        }
    }
    // The equality columns in one order whatever the criteria's, so
    // formulas naming them in any order share the index.
    auto rank = [](const Area& a) { return std::tuple(reinterpret_cast<uintptr_t>(a.cells), a.left, a.top, a.right); };
    std::sort(equal.begin(), equal.end(), [&](const Equal& x, const Equal& y) { return rank(x.area) < rank(y.area); });
    std::string shape, key;
    std::vector<CachedRange> also;
    const CachedRange primary = where_of(index_area(values));
    auto name = [&](const Area& a) {
        const CachedRange w = where_of(a);
        shape.append(reinterpret_cast<const char*>(&w), sizeof(w));
        if (w != primary && std::find(also.begin(), also.end(), w) == also.end()) also.push_back(w);
    };
    for (size_t i = 0; i < equal.size(); ++i) {
        if (i > 0 && where_of(equal[i].area) == where_of(equal[i - 1].area)) return std::nullopt;
        if (ordered && where_of(equal[i].area) == where_of(*ordered)) return std::nullopt;
        name(equal[i].area);
        key += equal[i].key;
    }
    shape.push_back(ordered ? 'O' : '-');
    if (ordered) name(*ordered);
    if (!PassCache::cacheable(primary)) return std::nullopt;
    for (const CachedRange& w : also)
        if (!PassCache::cacheable(w)) return std::nullopt;

    auto* index = static_cast<CriteriaIndex*>(pc->find(PassCacheKind::CriteriaIndex, primary, shape));
    if (!index || !index->built) {
        auto made = std::make_unique<CriteriaIndex>();
        size_t bytes = 64;
        if (index) {
            made->built = true;
            // Every column read in place and kept, or no index.
            std::vector<ValueList> lists;
            lists.push_back(ValueList::kept_area(index_area(values)));
            for (const Equal& e : equal) lists.push_back(ValueList::kept_area(e.area));
            if (ordered) lists.push_back(ValueList::kept_area(*ordered));
            const bool kept = std::all_of(lists.begin(), lists.end(), [](const ValueList& l) { return l.cache(); });
            if (kept) {
                const ValueList& summed = lists.front();
                const ValueList& driving = lists[1];
                std::string filed;
                uint64_t n = 0;
                bool loose = false;
                for (const auto& it : driving.stored()) {
                    if (!verdamo_types::work_tick_slow_at(n++).ok()) return std::nullopt;
                    filed.clear();
                    Filing f = Filing::Keyed;
                    for (size_t j = 0; j < equal.size() && f == Filing::Keyed; ++j)
                        f = equality_filing(lists[1 + j].at(it.pos), filed);
                    if (f == Filing::Loose) {
                        loose = true;
                        break;
                    }
                    if (f == Filing::Never) continue;
                    double order = 0;
                    if (ordered) {
                        const Variant* o = lists.back().at(it.pos);
                        const auto x = o ? as_f64(*o) : std::nullopt;
                        if (!x || std::isnan(*x)) continue;
                        order = *x;
                    }
                    made->add(uint32_t(it.pos), filed, order, summed.at(it.pos));
                }
                if (!loose) bytes = made->finish(ordered.has_value());
            }
        }
        std::unique_ptr<PassCacheEntry> entry = std::move(made);
        index = static_cast<CriteriaIndex*>(pc->put(PassCacheKind::CriteriaIndex, primary, shape, entry, bytes, also));
        if (!index || !index->built) return std::nullopt;
    }
    if (!index->usable) return std::nullopt;
    const auto a = index->answer(key, bounds, limit);
    if (!a) return std::nullopt;
    Totals t;
    static_cast<SelectedTotals&>(t) = *a;
    return t;
}

// COUNTIF over one column from the pass's kept positions of the column
// from the range's top down, cut at the range's size: the stored cells that
// match, found once per criterion, and (for a criterion a blank matches)
// the blanks. Nothing when the column is not kept.
std::optional<int64_t> column_count(const Area& a, const ParsedCriteria& c) {
    if (a.left != a.right || !active_pass_cache()) return std::nullopt;
    const ValueList column = ValueList::kept_area(index_area(a));
    if (!column.cache()) return std::nullopt;
    const size_t n = size_t(a.rows());
    // "<>" with a number holds everywhere but at the numbers equal to it,
    // which are among the positions the column's number index files under
    // its rounded value: a few of them are tested here, so a criterion
    // that differs on every row costs no pass over the column each.
    if (c.kind == ParsedCriteria::Compare && c.op == ParsedCriteria::Op::Ne && !std::isnan(c.operand)) {
        constexpr size_t FEW = 64;
        if (const NumberPositions* numbers = number_positions(*column.cache(), column)) {
            const auto candidates = numbers->at(verdamo_types::round_15_digits(c.operand));
            if (candidates.size() <= FEW) {
                int64_t equal = 0;
                for (const auto& f : candidates)
                    if (f.pos < n && !matches_parsed(*column.at(f.pos), c)) ++equal;
                return int64_t(n) - equal;
            }
        }
    }
    std::vector<uint32_t> local;
    const std::vector<uint32_t>* hits = cached_hits(column, c, local);
    if (!hits) return std::nullopt;
    auto n_hits = std::lower_bound(hits->begin(), hits->end(), n) - hits->begin();
    if (!matches_parsed(empty_value(), c)) return int64_t(n_hits);
    const auto& stored = column.stored();
    const auto n_stored = std::lower_bound(stored.begin(), stored.end(), n,
                                           [](const ValueList::Item& it, size_t l) { return it.pos < l; }) -
                          stored.begin();
    return int64_t(n_hits) + int64_t(n) - int64_t(n_stored);
}

Result<Variant> func_countif(const CallContext& ctx) {
    if (ctx.argc() != 2) return fail("COUNTIF requires 2 arguments");
    if (const auto a = written_area(ctx, 0)) {
        if (auto crit = criterion_arg(ctx, 1)) {
            const ParsedCriteria c = parse_criteria(crit.value());
            if (auto t = indexed_totals(*a, size_t(a->rows() * a->cols()), {{*a, c}})) return Variant(t->selected);
            if (auto n = column_count(*a, c)) return Variant(*n);
        }
    }
    const ValueList values = VD_TRY(ValueList::of(ctx.arg(0), ctx.cells));
    if (values.error()) return Variant::error(*values.error());
    const Variant crit = VD_TRY(criterion_arg(ctx, 1));
    const ParsedCriteria c = parse_criteria(crit);
    const bool empty_matches = matches_parsed(empty_value(), c);
    // A pass over the range, once per call (see select_ifs).
    VD_CHECK(verdamo_types::work_charge_elements(values.stored().size()));
    if (!empty_matches) {
        std::vector<uint32_t> local;
        if (const auto* hits = cached_hits(values, c, local)) return Variant(int64_t(hits->size()));
    }
    int64_t n = 0;
    for (const auto& it : values.stored())
        if (matches_parsed(*it.value, c)) ++n;
    if (empty_matches) n += int64_t(values.size() - values.stored().size());
    return Variant(n);
}

// SUMIF and AVERAGEIF from the pass's index, when their ranges are written
// as ranges and the criterion is one it answers.
std::optional<Totals> indexed_if(const CallContext& ctx) {
    const auto range = written_area(ctx, 0);
    if (!range) return std::nullopt;
    std::optional<Area> summed = range;
    if (ctx.argc() == 3) {
        summed = written_area(ctx, 2);
        if (!summed) return std::nullopt;
        // The range's shape from the sum range's top-left cell, cut at the
        // grid's edge (as ValueList::of resizes it).
        summed->bottom = uint32_t(std::min<uint64_t>(verdamo_types::MAX_ROWS, summed->top + range->rows() - 1));
        summed->right = uint32_t(std::min<uint64_t>(verdamo_types::MAX_COLS, summed->left + range->cols() - 1));
    }
    auto crit = criterion_arg(ctx, 1);
    if (!crit) return std::nullopt;
    const size_t limit = size_t(std::min(range->rows() * range->cols(), summed->rows() * summed->cols()));
    return indexed_totals(*summed, limit, {{*range, parse_criteria(crit.value())}});
}

// SUMIF and AVERAGEIF: the sum range is the range's shape from its top-left
// cell, as the common application documents; the two pair by position.
Result<Totals> totals_if(const CallContext& ctx, const char* name) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return failf("{} requires 2 or 3 arguments", name);
    if (auto t = indexed_if(ctx)) return *t;
    Shape shape;
    const ValueList range = VD_TRY(ValueList::of(ctx.arg(0), ctx.cells, &shape));
    const Variant crit = VD_TRY(criterion_arg(ctx, 1));
    const ParsedCriteria c = parse_criteria(crit);
    ValueList other;
    if (ctx.argc() == 3)
        other = VD_TRY(ValueList::of(ctx.arg(2), ctx.cells, nullptr, range.error() ? nullptr : &shape));
    for (const ValueList* l : {&range, static_cast<const ValueList*>(&other)}) {
        if (l->error()) {
            Totals t;
            t.error = l->error();
            t.refused = true;
            return t;
        }
    }
    const ValueList& summed = ctx.argc() == 3 ? other : range;
    Selector s(summed, std::min(range.size(), summed.size()));
    VD_CHECK(s.add(range, c));
    return s.totals();
}

Result<Variant> func_sumif(const CallContext& ctx) {
    const Totals t = VD_TRY(totals_if(ctx, "SUMIF"));
    if (t.error) return Variant::error(*t.error);
    return as_integer_if_whole(t.sum);
}

Result<Variant> func_averageif(const CallContext& ctx) {
    const Totals t = VD_TRY(totals_if(ctx, "AVERAGEIF"));
    if (t.error) return Variant::error(*t.error);
    if (t.count == 0) return Variant::error(ExcelError::DivZero);
    return Variant(t.sum / double(t.count));
}

// The totals of a *IFS call over its first list and what every (range,
// criterion) pair kept of it; a shape mismatch is #VALUE!, and a range
// argument that is no reference its error. `first_pair` is the argument
// index of the first pair's range: 0 for COUNTIFS (whose first range is
// the first list itself), 1 for the others.
std::optional<Totals> indexed_ifs(const CallContext& ctx, size_t first_pair) {
    const auto values = written_area(ctx, 0);
    if (!values) return std::nullopt;
    std::vector<IndexPair> pairs;
    for (size_t i = first_pair; i + 1 < ctx.argc(); i += 2) {
        const auto range = written_area(ctx, i);
        // Ranges of another shape are #VALUE!, which the walk answers.
        if (!range || range->rows() != values->rows() || range->cols() != values->cols()) return std::nullopt;
        auto crit = criterion_arg(ctx, i + 1);
        if (!crit) return std::nullopt;
        pairs.push_back({*range, parse_criteria(crit.value())});
    }
    return indexed_totals(*values, size_t(values->rows() * values->cols()), pairs);
}

Result<Totals> totals_ifs(const CallContext& ctx, size_t first_pair, std::string_view name) {
    if (auto t = indexed_ifs(ctx, first_pair)) return *t;
    auto failed = [](ExcelError e) {
        Totals t;
        t.error = e;
        t.refused = true;
        return t;
    };
    Shape shape;
    const ValueList values = VD_TRY(ValueList::of(ctx.arg(0), ctx.cells, &shape));
    if (values.error()) return failed(*values.error());
    Selector s(values, values.size());
    for (size_t i = first_pair; i + 1 < ctx.argc(); i += 2) {
        const ValueList* range = &values;
        if (i != 0) {
            if (!ensure_same_shape(name, shape, ctx.arg(i), ctx.cells)) return failed(ExcelError::Value);
            ValueList other = VD_TRY(ValueList::of(ctx.arg(i), ctx.cells));
            if (other.error()) return failed(*other.error());
            range = &s.take(std::move(other));
        }
        const Variant crit = VD_TRY(criterion_arg(ctx, i + 1));
        VD_CHECK(s.add(*range, parse_criteria(crit)));
    }
    return s.totals();
}

Result<Variant> func_countifs(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() % 2 != 0) return fail("COUNTIFS requires pairs of (range,criteria)");
    const Totals t = VD_TRY(totals_ifs(ctx, 0, "COUNTIFS"));
    // Error values in the ranges are values like any other here.
    if (t.refused) return Variant::error(*t.error);
    return Variant(t.selected);
}

bool odd_pairs(const CallContext& ctx) { return ctx.argc() >= 3 && ctx.argc() % 2 == 1; }

Result<Variant> func_sumifs(const CallContext& ctx) {
    if (!odd_pairs(ctx)) return fail("SUMIFS requires sum_range then pairs of (range,criteria)");
    const Totals t = VD_TRY(totals_ifs(ctx, 1, "SUMIFS"));
    if (t.error) return Variant::error(*t.error);
    return as_integer_if_whole(t.sum);
}

Result<Variant> func_averageifs(const CallContext& ctx) {
    if (!odd_pairs(ctx)) return fail("AVERAGEIFS requires avg_range then pairs");
    const Totals t = VD_TRY(totals_ifs(ctx, 1, "AVERAGEIFS"));
    if (t.error) return Variant::error(*t.error);
    if (t.count == 0) return Variant::error(ExcelError::DivZero);
    return Variant(t.sum / double(t.count));
}

Result<Variant> extreme_ifs(const CallContext& ctx, bool largest) {
    const char* name = largest ? "MAXIFS" : "MINIFS";
    if (!odd_pairs(ctx)) return failf("{} requires {} then pairs", name, largest ? "max_range" : "min_range");
    const Totals t = VD_TRY(totals_ifs(ctx, 1, name));
    if (t.error) return Variant::error(*t.error);
    const std::optional<double>& best = largest ? t.greatest : t.least;
    // Nothing matched: 0, as MAX of no numbers.
    if (!best) return Variant(int64_t(0));
    return as_integer_if_whole(*best);
}

Result<Variant> func_maxifs(const CallContext& ctx) { return extreme_ifs(ctx, true); }
Result<Variant> func_minifs(const CallContext& ctx) { return extreme_ifs(ctx, false); }

}  // namespace

Result<void> ensure_same_shape(std::string_view name, Shape shape, const FormulaExpr& expr, const CellMap& cells) {
    const Shape got = VD_TRY(expression_shape(expr, cells));
    if (got != shape) return failf("{}: ranges must have the same shape", name);
    return {};
}

void register_criteria_functions(Registry& r) {
    r.add(Op::Countif, func_countif);
    r.add(Op::Countifs, func_countifs);
    r.add(Op::Sumif, func_sumif);
    r.add(Op::Sumifs, func_sumifs);
    r.add(Op::Averageif, func_averageif);
    r.add(Op::Averageifs, func_averageifs);
    r.add(Op::Maxifs, func_maxifs);
    r.add(Op::Minifs, func_minifs);
    register_database_functions(r);
    register_subtotal_functions(r);
}

}  // namespace formula::eval
