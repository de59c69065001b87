// Lookup worksheet functions: VLOOKUP, HLOOKUP, LOOKUP, MATCH, XLOOKUP and
// XMATCH. The reference functions (INDEX, OFFSET, INDIRECT, ...) live in
// references.cpp and register through this family's hook.
#include "formula/functions/lookup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formula/eval/collect.h"
#include "formula/eval/dispatch.h"
#include "formula/eval/evaluate.h"
#include "formula/eval/reference.h"
#include "formula/eval/tail.h"
#include "formula/functions/element_shape.h"
#include "formula/eval/pass_cache.h"
#include "formula/functions/criteria.h"
#include "formula/functions/text.h"
#include "types/deadline.h"
#include "types/number.h"
#include "types/unicode.h"
#include "types/keyed_hash.h"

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

const Variant& empty_value() {
    static const Variant EMPTY;
    return EMPTY;
}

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

// Texts in the one order of comparisons and sorts (types/unicode.h).
int text_order(std::string_view a, std::string_view b) { return verdamo_types::collate_text(a, b); }

// A key as the approximate and binary searches compare it, read once: a
// number (a Boolean as 0 or 1, an Empty lookup value as 0) or a text, and
// its kind (wanted_kind's for a lookup value, key_kind's for a key).
struct SortKey {
    uint64_t pos = 0;
    double num = 0;
    const std::string* text = nullptr;
    KeyKind kind = KeyKind::None;
};

SortKey sort_key(uint64_t pos, const Variant& v) {
    SortKey k;
    k.pos = pos;
    k.kind = wanted_kind(v);
    if (v.is_str()) {
        k.text = &v.as_str();
    } else if (v.is_bool()) {
        k.num = v.as_bool() ? 1 : 0;
    } else {
        k.num = as_f64(v).value_or(0);  // Empty and Null: 0
    }
    return k;
}

// -1, 0 or 1 for two keys of one kind, or nothing for a NaN.
inline std::optional<int> key_order(const SortKey& a, const SortKey& b) {
    if (a.text) return text_order(*a.text, *b.text);
    if (std::isnan(a.num) || std::isnan(b.num)) return std::nullopt;
    return a.num < b.num ? -1 : a.num > b.num ? 1 : 0;
}

// The order of XLOOKUP's and XMATCH's nearest and binary searches, across
// kinds as the common application sorts them: numbers (dates included)
// before texts before Booleans (the order of KeyKind), each kind in its own
// order.
inline std::optional<int> cross_order(const SortKey& a, const SortKey& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    return key_order(a, b);
}

// Equality of the exact searches (VLOOKUP and HLOOKUP with range_lookup
// FALSE, MATCH type 0): a text holding "*", "?" or "~" is a pattern against
// text keys, ignoring case as "=" does; every other value finds the keys
// equal to it (variant_eq: a text the same texts).
class ExactKey {
public:
    explicit ExactKey(const Variant& wanted) : wanted_(wanted) {
        if (wanted.is_str() && wanted.as_str().find_first_of("*?~") != std::string::npos) {
            pattern_ = true;
            folded_ = verdamo_types::fold_key(wanted.as_str());
        }
    }

    // Calls `body` with the test of this lookup value, chosen once, so a
    // search loop does not ask for the mode at every key.
    template <typename Body>
    auto with_test(Body&& body) const {
        if (pattern_)
            return body([this](const Variant& key) {
                return key.is_str() && wildcard_match_folded(key.as_str(), folded_);
            });
        return body([this](const Variant& key) { return variant_eq(key, wanted_); });
    }

    bool is_pattern() const { return pattern_; }

private:
    const Variant& wanted_;
    bool pattern_ = false;
    std::string folded_;
};

// ---------------------------------------------------------------------------
// Searched lists

// A stored (non-empty) value and its position in its list.
struct Key {
    uint64_t pos;
    const Variant* value;
};

bool two_dimensional(const Shape& s) { return s.rows > 1 && s.cols > 1; }

// Positions probed ahead of the one tested, so the hash index is in cache by
// the time a key is read.
constexpr uint64_t PROBE_AHEAD = 16;

// The values a lookup searches, by position: a rectangle of cells read in
// place row by row (so a search that stops early reads no further, and a
// range far longer than the sheet's data costs no more than its stored
// cells), or a gathered list.
class SearchList {
public:
    SearchList() = default;
    // Moves keep gathered values where Key pointers expect them; copies would not.
    SearchList(SearchList&&) = default;
    SearchList& operator=(SearchList&&) = default;
    SearchList(const SearchList&) = delete;
    SearchList& operator=(const SearchList&) = delete;

    // rows x cols cells from (row, col); the caller keeps the last row and
    // column within 32 bits.
    static SearchList in_place(const CellMap& cells, uint32_t row, uint32_t col, uint64_t rows, uint64_t cols) {
        SearchList list;
        list.cells_ = &cells;
        list.row_ = row;
        list.col_ = col;
        list.cols_ = std::max<uint64_t>(cols, 1);
        list.size_ = rows * cols;
        return list;
    }

    static SearchList owned(std::vector<Variant> values) {
        SearchList list;
        list.size_ = values.size();
        list.values_ = std::move(values);
        return list;
    }

    // `values`, then `repeat` positions each holding `tail`: a list whose
    // last positions are alike (an array's tail, tail.h), searched as a run.
    static SearchList with_run(std::vector<Variant> values, Variant tail, uint64_t repeat) {
        SearchList list = owned(std::move(values));
        list.size_ += repeat;
        list.tail_ = std::move(tail);
        return list;
    }


    uint64_t size() const { return size_; }
    bool read_in_place() const { return cells_ != nullptr; }

    // For a list read in place along one column or row: the positions from
    // this one on hold no cell the sheet ever stored. Others: the size.
    uint64_t used_end() const {
        if (!cells_) return size_;
        auto reach = [&](uint32_t first, uint32_t used) {
            return used < first ? 0 : std::min<uint64_t>(size_, uint64_t(used) - first + 1);
        };
        if (cols_ == 1) return reach(row_, cells_->max_row());
        if (size_ == cols_) return reach(col_, cells_->max_col());
        return size_;
    }

    // The cells a list read in place covers, for the pass's cache.
    std::optional<CachedRange> where() const {
        if (!cells_ || size_ == 0 || size_ % cols_ != 0) return std::nullopt;
        const uint64_t rows = size_ / cols_;
        return CachedRange{cells_, row_, col_, uint32_t(row_ + rows - 1), uint32_t(col_ + cols_ - 1)};
    }

    // The value at `pos` (Empty for an absent cell).
    const Variant& at(uint64_t pos) const {
        if (!cells_) return pos < values_.size() ? values_[pos] : tail_;
        const Variant* v = cell_ptr(*cells_, uint32_t(row_ + pos / cols_), uint32_t(col_ + pos % cols_));
        return v ? *v : empty_value();
    }

    // Calls visit(position, value) in visiting order (last to first when
    // `reverse`) until it answers true, and gives that position. A list with
    // more positions than the sheet stores cells is walked by its stored
    // cells instead, each run of empty positions visited once, at its first
    // position in visiting order. The walk ticks the running job and ends,
    // finding nothing, once it has stopped: callers ask work_state().
    template <typename Visit>
    std::optional<uint64_t> find(bool reverse, Visit&& visit) const {
        if (sparse()) return find_sparse(reverse, visit);
        if (!cells_) {
            // The run of alike positions is visited once, at its first
            // position in visiting order.
            const uint64_t listed = values_.size();
            if (reverse && size_ > listed && visit(size_ - 1, tail_)) return size_ - 1;
            for (uint64_t k = 0; k < listed; ++k) {
                if (!verdamo_types::work_tick_at(k).ok()) return std::nullopt;
                const uint64_t i = reverse ? listed - 1 - k : k;
                if (visit(i, values_[i])) return i;
            }
            if (!reverse && size_ > listed && visit(listed, tail_)) return listed;
            return std::nullopt;
        }
        if (size_ == 0) return std::nullopt;
        // Cells by (row, column) stepped along, with no division per cell.
        Walk here = walk_from(reverse ? size_ - 1 : 0);
        Walk ahead = walk_from(reverse ? size_ - 1 - std::min(size_ - 1, PROBE_AHEAD) : std::min(size_ - 1, PROBE_AHEAD));
        for (uint64_t k = 0; k < size_; ++k) {
            if (!verdamo_types::work_tick_at(k).ok()) return std::nullopt;
            const uint64_t i = reverse ? size_ - 1 - k : k;
            if (k + PROBE_AHEAD < size_) {
                cells_->prefetch(cell_key(ahead.row, ahead.col));
                step(ahead, reverse);
            }
            const Variant* v = cell_ptr(*cells_, here.row, here.col);
            if (visit(i, v ? *v : empty_value())) return i;
            step(here, reverse);
        }
        return std::nullopt;
    }

    // At least as many as the stored values, a run of alike ones counting one.
    uint64_t stored_bound() const {
        return cells_ ? std::min<uint64_t>(size_, cells_->size()) : values_.size() + (size_ > values_.size());
    }

    // Calls take(position, value) for each stored value, in position order;
    // a run of alike ones at the end (with_run) goes to take_run(first
    // position, end position, value) at once.
    template <typename Take, typename TakeRun>
    void stored(Take&& take, TakeRun&& take_run) const {
        if (!cells_) {
            const uint64_t listed = values_.size();
            for (uint64_t i = 0; i < listed; ++i)
                if (!values_[i].is_empty()) take(i, values_[i]);
            if (size_ > listed && !tail_.is_empty()) take_run(listed, size_, tail_);
            return;
        }
        stored(take);
    }

    // Calls take(position, value) for each stored value, in position order.
    // Only for a list read in place (in_place); a gathered list goes through
    // the overload above. False when the running job stopped part way.
    template <typename Take>
    bool each_stored(Take&& take) const {
        if (sparse()) {
            const std::vector<Key> ks = sparse_keys();
            for (size_t j = 0; j < ks.size(); ++j) {
                if (!verdamo_types::work_tick_at(j).ok()) return false;
                take(ks[j].pos, *ks[j].value);
            }
        } else {
            find(false, [&take](uint64_t i, const Variant& v) {
                if (!v.is_empty()) take(i, v);
                return false;
            });
        }
        return verdamo_types::work_state().ok();
    }
    template <typename Take>
    void stored(Take&& take) const {
        each_stored(take);
    }

private:
    bool sparse() const { return cells_ && size_ > cells_->size(); }

    struct Walk {
        uint32_t row, col;
    };
    Walk walk_from(uint64_t pos) const { return Walk{uint32_t(row_ + pos / cols_), uint32_t(col_ + pos % cols_)}; }
    // The next cell in visiting order (a step past either end is never read).
    void step(Walk& w, bool reverse) const {
        if (!reverse) {
            if (uint64_t(w.col) + 1 == col_ + cols_) {
                w.col = col_;
                ++w.row;
            } else {
                ++w.col;
            }
        } else if (w.col == col_) {
            w.col = uint32_t(col_ + cols_ - 1);
            --w.row;
        } else {
            --w.col;
        }
    }

    // The stored cells of a sparse list, by position.
    std::vector<Key> sparse_keys() const {
        std::vector<Key> out;
        uint64_t n = 0;
        for (const auto& e : *cells_) {
            if (!verdamo_types::work_tick_at(n++).ok()) return {};
            if (e.row() < row_ || e.col() < col_ || e.cell.value.is_empty()) continue;
            const uint64_t dr = e.row() - row_, dc = e.col() - col_;
            if (dc < cols_ && dr * cols_ + dc < size_) out.push_back({dr * cols_ + dc, &e.cell.value});
        }
        std::sort(out.begin(), out.end(), [](const Key& a, const Key& b) { return a.pos < b.pos; });
        return out;
    }

    template <typename Visit>
    std::optional<uint64_t> find_sparse(bool reverse, Visit& visit) const {
        const std::vector<Key> ks = sparse_keys();
        if (!verdamo_types::work_state().ok()) return std::nullopt;
        const Variant& empty = empty_value();
        if (!reverse) {
            uint64_t next = 0;  // first position not visited yet
            for (const Key& k : ks) {
                if (k.pos > next && visit(next, empty)) return next;
                if (visit(k.pos, *k.value)) return k.pos;
                next = k.pos + 1;
            }
            if (next < size_ && visit(next, empty)) return next;
            return std::nullopt;
        }
        uint64_t end = size_;  // positions from here on are visited
        for (size_t j = ks.size(); j-- > 0;) {
            const Key& k = ks[j];
            if (k.pos + 1 < end && visit(end - 1, empty)) return end - 1;
            if (visit(k.pos, *k.value)) return k.pos;
            end = k.pos;
        }
        if (end > 0 && visit(end - 1, empty)) return end - 1;
        return std::nullopt;
    }

    const CellMap* cells_ = nullptr;
    uint32_t row_ = 0, col_ = 0;
    uint64_t cols_ = 1, size_ = 0;
    std::vector<Variant> values_;
    Variant tail_;  // every position of a gathered list past values_
};

// ---------------------------------------------------------------------------
// Searches

// The first and last position a key is found at (NONE: nowhere).
struct KeySpan {
    static constexpr uint64_t NONE = UINT64_MAX;
    uint64_t first = NONE, last = NONE;
    void add(uint64_t pos) {
        if (first == NONE) first = pos;
        last = pos;
    }
};

// The first and last position of each key of a list read in place, for the
// exact searches of a recalculation pass that look up the same cells again:
// texts by their fold_key (the same texts as "="), numbers by value (all
// three kinds are numbers: one value matches any of them) and Booleans.
// Empty positions match nothing. A kept index (pass_cache.h) outlives its
// pass: a write into its cells takes each changed position out of the key it
// held and files it under the one it holds now, so the index of a long list
// is never built again for an edit of a few keys.
struct ExactIndex : PassCacheEntry {
    static constexpr uint64_t NONE = KeySpan::NONE;
    using Span = KeySpan;
    static constexpr Span NO_SPAN{};
    static constexpr uint32_t NO_KEY = UINT32_MAX;
    // Lists longer than this keep no key per position, and are indexed
    // again when a key changes.
    static constexpr uint64_t MAX_PATCHED_LENGTH = uint64_t(1) << 22;
    bool built = false;
    // Integers or serials beyond 2^53 share doubles: such lists are searched.
    bool exact_numbers = true;
    // Each key's id, and by id the positions holding it.
    verdamo_types::TextMap<uint32_t> texts;
    verdamo_types::KeyedMap<double, uint32_t> numbers;
    uint32_t trues = NO_KEY, falses = NO_KEY;
    struct Held {
        Span span;
        uint64_t count = 0;
    };
    std::vector<Held> held;
    // The key id at each position (NO_KEY: none); empty when not kept.
    std::vector<uint32_t> at;
    uint64_t cols = 1;  // of the list, whose positions run row by row
    // The bytes the index was weighed at when kept, and what patches added.
    size_t weighed = 0, grown = 0;

    static double norm(double d) { return d == 0 ? 0.0 : d; }  // -0 keys as 0

    uint32_t new_key(uint32_t& slot) {
        if (slot == NO_KEY) {
            slot = uint32_t(held.size());
            held.emplace_back();
        }
        return slot;
    }
    // The id a stored value is filed under (made when new), or NO_KEY.
    uint32_t key_of(const Variant& v, size_t& bytes) {
        constexpr double EXACT = 9007199254740992.0;  // 2^53
        switch (v.kind()) {
        case Variant::Kind::Str: {
            const std::string& t = v.as_str();
            bytes += t.size() + 64;
            return new_key(texts.try_emplace(verdamo_types::fold_key(t), NO_KEY).first->second);
        }
        case Variant::Kind::Integer:
        case Variant::Kind::Date: {
            const double d = *as_f64(v);
            if (std::fabs(d) >= EXACT) exact_numbers = false;
            bytes += 56;
            return new_key(numbers.try_emplace(norm(d), NO_KEY).first->second);
        }
        case Variant::Kind::Float:
            bytes += 56;
            if (std::isnan(v.as_float())) return NO_KEY;
            return new_key(numbers.try_emplace(norm(v.as_float()), NO_KEY).first->second);
        case Variant::Kind::Boolean: return new_key(v.as_bool() ? trues : falses);
        default: return NO_KEY;
        }
    }

    void add(uint32_t id, uint64_t pos) {
        Held& h = held[id];
        ++h.count;
        if (h.span.first == NONE || pos < h.span.first) h.span.first = pos;
        if (h.span.last == NONE || pos > h.span.last) h.span.last = pos;
    }
    void remove(uint32_t id, uint64_t pos) {
        Held& h = held[id];
        if (--h.count == 0) {
            h.span = NO_SPAN;
            return;
        }
        // The key's next position on that side, which holds it still.
        if (pos == h.span.first)
            for (uint64_t q = pos + 1; q <= h.span.last; ++q)
                if (at[q] == id) {
                    h.span.first = q;
                    break;
                }
        if (pos == h.span.last)
            for (uint64_t q = pos; q-- > h.span.first;)
                if (at[q] == id) {
                    h.span.last = q;
                    break;
                }
    }

    // The bytes held, or nothing when the running job stopped meanwhile.
    std::optional<size_t> build(const SearchList& list) {
        size_t bytes = 64;
        if (const auto where = list.where(); where && list.size() <= MAX_PATCHED_LENGTH) {
            cols = uint64_t(where->last_col) - where->first_col + 1;
            at.assign(list.size(), NO_KEY);
            bytes += at.size() * sizeof(uint32_t);
        }
        uint64_t n = 0;
        const bool whole = list.each_stored([&](uint64_t pos, const Variant& v) {
            // A key filed costs about a microsecond: the walk's own ticks
            // would read the clock only every quarter of a second.
            if (!verdamo_types::work_tick_slow_at(n++).ok()) return;
            const uint32_t id = key_of(v, bytes);
            if (id == NO_KEY) return;
            add(id, pos);
            if (!at.empty()) at[pos] = id;
        });
        if (!whole) return std::nullopt;
        weighed = bytes + held.size() * sizeof(Held);
        return weighed;
    }

    bool patches() const override { return !at.empty(); }
    bool patch(const CachedRange& r, const std::vector<verdamo_types::CellKey>& changed) override {
        if (at.empty()) return false;
        size_t& bytes = grown;
        for (const verdamo_types::CellKey k : changed) {
            const uint32_t row = key_row(k), col = key_col(k);
            const uint64_t pos = uint64_t(row - r.first_row) * cols + (col - r.first_col);
            if (pos >= at.size()) return false;
            if (at[pos] != NO_KEY) remove(at[pos], pos);
            const Variant* v = cell_ptr(*r.map, row, col);
            const uint32_t id = v ? key_of(*v, bytes) : NO_KEY;
            at[pos] = id;
            if (id != NO_KEY) add(id, pos);
        }
        // Grown well past what it was weighed at, it is made again.
        return grown <= weighed / 2 + 4096;
    }

    Span span_of(uint32_t id) const { return id == NO_KEY ? NO_SPAN : held[id].span; }
    template <typename Map, typename Key>
    Span in(const Map& m, const Key& k) const {
        auto it = m.find(k);
        return it == m.end() ? NO_SPAN : held[it->second].span;
    }

    // The positions equal to `wanted`; nothing when the index cannot answer
    // and the list must be searched.
    std::optional<Span> find(const Variant& wanted) const {
        switch (wanted.kind()) {
        case Variant::Kind::Str: return in(texts, verdamo_types::fold_key(wanted.as_str()));
        case Variant::Kind::Integer:
        case Variant::Kind::Date: {
            if (!exact_numbers) return std::nullopt;
            const double d = *as_f64(wanted);
            if (std::fabs(d) >= 9007199254740992.0) return std::nullopt;
            return in(numbers, norm(d));
        }
        case Variant::Kind::Float: {
            const double d = wanted.as_float();
            if (std::isnan(d)) return NO_SPAN;
            if (!exact_numbers) return std::nullopt;
            return in(numbers, norm(d));
        }
        case Variant::Kind::Boolean: return span_of(wanted.as_bool() ? trues : falses);
        case Variant::Kind::Error:
        case Variant::Kind::Null:
        case Variant::Kind::Array:
        case Variant::Kind::VbaArray:
        case Variant::Kind::Record: return NO_SPAN;
        default: return std::nullopt;  // Empty: found at an empty position, which the index does not list
        }
    }
};

// The pass's exact index of a list read in place, once the list has been
// searched before in the pass; null while the search must run.
const ExactIndex* exact_index(const SearchList& list) {
    PassCache* pc = active_pass_cache();
    const auto where = pc ? list.where() : std::nullopt;
    if (!where || !PassCache::cacheable(*where)) return nullptr;
    return built_on_second_use<ExactIndex>(*pc, PassCacheKind::ExactIndex, *where, "",
                                           [&](ExactIndex& made) { return made.build(list); });
}

// The answer of the pass's index for an exact search of `wanted` (not
// Empty), once the list has been searched before in the pass; nothing when
// the search must run.
std::optional<ExactIndex::Span> indexed_exact(const SearchList& list, const Variant& wanted) {
    const ExactIndex* index = exact_index(list);
    if (!index) return std::nullopt;
    return index->find(wanted);
}

// First position whose value the exact test accepts. An empty lookup value
// looks for 0; an empty key equals nothing, so an empty cell of the list is
// never found.
std::optional<uint64_t> exact_position(const SearchList& list, const Variant& value) {
    static const Variant ZERO{int64_t(0)};
    const Variant& wanted = value.is_empty() || value.is_null() ? ZERO : value;
    const ExactKey key(wanted);
    if (!key.is_pattern()) {
        if (const auto hit = indexed_exact(list, wanted))
            return hit->first == ExactIndex::NONE ? std::nullopt : std::optional<uint64_t>(hit->first);
    }
    return key.with_test(
        [&](auto test) { return list.find(false, [&](uint64_t, const Variant& v) { return test(v); }); });
}

// The keys of a list whose kind `accept` takes, in position order;
// `stored_end`, when asked, gets the position after the last stored value
// of any kind.
template <typename Accept>
std::vector<SortKey> keys_where(const SearchList& list, Accept accept, uint64_t* stored_end = nullptr) {
    std::vector<SortKey> out;
    out.reserve(list.stored_bound());
    list.stored(
        [&](uint64_t pos, const Variant& v) {
            if (accept(key_kind(v))) out.push_back(sort_key(pos, v));
            if (stored_end) *stored_end = pos + 1;
        },
        [&](uint64_t first, uint64_t end, const Variant& v) {
            // A run of a kind not taken holds no key: only where it ends counts.
            if (accept(key_kind(v)))
                for (uint64_t pos = first; pos < end; ++pos) out.push_back(sort_key(pos, v));
            if (stored_end) *stored_end = end;
        });
    return out;
}

// The keys a list's binary searches compare, in position order, and the
// position after its last stored value. Reading them is the whole cost of a
// search over a long list, so a list read in place that the pass searches
// again keeps them: each later search of those cells is a binary search.
struct KeyList : PassCacheEntry {
    bool built = false;
    std::vector<SortKey> keys;
    uint64_t stored_end = 0;
};

// The keys of the list that `accept` takes, `which` naming that choice in
// the cache; `local` holds them when the cache does not.
template <typename Accept>
const KeyList& key_list(const SearchList& list, std::string_view which, Accept accept, KeyList& local) {
    PassCache* pc = active_pass_cache();
    const auto where = pc ? list.where() : std::nullopt;
    if (where && PassCache::cacheable(*where)) {
        const KeyList* kept = built_on_second_use<KeyList>(
            *pc, PassCacheKind::LookupKeys, *where, which, [&](KeyList& made) -> std::optional<size_t> {
                made.keys = keys_where(list, accept, &made.stored_end);
                // Keys read part way (the job stopped) are no list to keep.
                if (!verdamo_types::work_state().ok()) return std::nullopt;
                return made.keys.size() * sizeof(SortKey) + 64;
            });
        if (kept) return *kept;
    }
    local.keys = keys_where(list, accept, &local.stored_end);
    return local;
}

// What the cache names the keys of one kind by.
const char* keys_named(KeyKind kind) {
    static const char* const WHICH[] = {"", "number", "text", "logical"};
    return WHICH[size_t(kind)];
}

// The keys of `kind` in a list (the approximate lookups').
const KeyList& keys_of_kind(const SearchList& list, KeyKind kind, KeyList& local) {
    if (kind == KeyKind::None) return local;
    return key_list(list, keys_named(kind), [kind](KeyKind k) { return k == kind; }, local);
}

// The list's keys named `which` when the cache keeps them built; null
// otherwise (nothing is marked).
const KeyList* kept_keys(const SearchList& list, std::string_view which) {
    PassCache* pc = active_pass_cache();
    const auto where = pc ? list.where() : std::nullopt;
    if (!where || !PassCache::cacheable(*where)) return nullptr;
    const auto* kept = static_cast<const KeyList*>(pc->find(PassCacheKind::LookupKeys, *where, which));
    return kept && kept->built ? kept : nullptr;
}

const KeyList* kept_keys(const SearchList& list, KeyKind kind) {
    return kind == KeyKind::None ? nullptr : kept_keys(list, keys_named(kind));
}

// Every number, text and Boolean of a list (XLOOKUP's and XMATCH's binary
// search); blanks and errors take no part.
const KeyList& ranked_keys(const SearchList& list, KeyList& local) {
    return key_list(list, "ranked", [](KeyKind k) { return k != KeyKind::None; }, local);
}

struct Approx {
    std::optional<uint64_t> pos;
    ExcelError error = ExcelError::NA;  // when no position
};

// The reads of a binary search over a list read in place: a probe reads
// from its position to the nearest key it wants, so a sorted list costs a
// few reads per halving. Past a budget (long runs of blanks) nothing more is
// read and `over` is set: the search over the list's keys answers then.
class InPlaceReads {
  public:
    explicit InPlaceReads(const SearchList& list)
        : list_(list), budget_(4096 + 64 * uint64_t(std::bit_width(list.size()))) {}
    const Variant* operator()(uint64_t pos) {
        if (budget_ == 0) {
            over = true;
            return nullptr;
        }
        --budget_;
        return &list_.at(pos);
    }
    // The position after the last stored value that is not blank; none past the budget.
    std::optional<uint64_t> stored_end() {
        uint64_t end = list_.used_end();
        for (; end > 0; --end) {
            const Variant* x = (*this)(end - 1);
            if (!x) return std::nullopt;
            if (!x->is_empty()) break;
        }
        return end;
    }
    bool over = false;

  private:
    const SearchList& list_;
    uint64_t budget_;
};

// The approximate search of VLOOKUP, HLOOKUP, LOOKUP and MATCH: a binary
// search over the whole list, as the common application searches, so data
// that is not sorted gives what its probes meet ("Apples" among Apples,
// Oranges, Bananas, Lemons is found at once) rather than #N/A. Only keys of
// the lookup value's kind are compared; a probe on a position of another
// kind (or empty) moves to the nearest key of that kind at or after it
// within the bounds, else the nearest before it. Empty positions after the
// last value are not searched. A key equal to `v` ends the search, at the
// last of the equal keys that follow it (so a run of equal sorted keys gives
// its last, and unsorted keys give the one the probes meet); otherwise the
// answer is the last key met not greater than `v` (not smaller,
// `descending`). A NaN met gives #VALUE!.
// approx_position's search over a list read in place, reading the cells it
// probes where they are: a probe reads from its position to the nearest key
// of the wanted kind, so a list of keys without long gaps costs a few reads
// per halving, not one per key (a lookup over a million sorted rows reads
// some dozens of cells). Nothing past the reads' budget: the search
// over the list's keys answers then, as it would have.
std::optional<Approx> approx_in_place(const SearchList& list, const Variant& v, KeyKind kind, bool descending) {
    constexpr uint64_t NONE = UINT64_MAX;
    if (!list.read_in_place()) return std::nullopt;
    InPlaceReads read(list);
    const bool& over = read.over;
    // The first key of the kind in [from, to), or the last one (`last`).
    auto key_in = [&](uint64_t from, uint64_t to, bool last) -> uint64_t {
        for (uint64_t k = 0; k < to - from; ++k) {
            const uint64_t q = last ? to - 1 - k : from + k;
            const Variant* x = read(q);
            if (!x) return NONE;
            if (key_kind(*x) == kind) return q;
        }
        return NONE;
    };
    // Past the last stored value of any kind nothing is searched.
    const auto last = read.stored_end();
    if (!last) return std::nullopt;
    const uint64_t stored_end = *last;
    Approx out;
    const SortKey wanted = sort_key(0, v);
    uint64_t lo = 0, end = stored_end;
    while (lo < end) {
        const uint64_t mid = lo + (end - lo - 1) / 2;
        uint64_t at = key_in(mid, end, false);
        bool before_mid = false;
        if (at == NONE && !over) {
            // Nothing of the kind from the probe to the end: the nearest before it.
            at = key_in(lo, mid, true);
            before_mid = true;
        }
        if (over) return std::nullopt;
        if (at == NONE) break;
        const auto c = key_order(sort_key(at, list.at(at)), wanted);
        if (!c) return Approx{std::nullopt, ExcelError::Value};
        if (*c == 0) {
            // The last of the equal keys that follow.
            for (uint64_t next = at + 1;;) {
                const uint64_t q = key_in(next, stored_end, false);
                if (over) return std::nullopt;
                if (q == NONE || key_order(sort_key(q, list.at(q)), wanted) != 0) break;
                at = q;
                next = q + 1;
            }
            out.pos = at;
            break;
        }
        if (descending ? *c >= 0 : *c <= 0) {
            out.pos = at;
            // With nothing of the kind after it in bounds, the search ends here.
            if (before_mid) break;
            lo = at + 1;
        } else {
            end = before_mid ? at : mid;
        }
    }
    return out;
}

Approx approx_position(const SearchList& list, const Variant& v, bool descending) {
    Approx out;
    const KeyKind kind = wanted_kind(v);
    if (kind == KeyKind::None || list.size() == 0) return out;
    if (!kept_keys(list, kind))
        if (auto a = approx_in_place(list, v, kind, descending)) return *a;
    KeyList local;
    const KeyList& of_kind = keys_of_kind(list, kind, local);
    const std::vector<SortKey>& keys = of_kind.keys;
    const uint64_t stored_end = of_kind.stored_end;
    const SortKey wanted = sort_key(0, v);
    auto after = [&](uint64_t pos) {
        return std::lower_bound(keys.begin(), keys.end(), pos,
                                [](const SortKey& k, uint64_t p) { return k.pos < p; });
    };
    // Bounds inclusive, as positions; hi + 1 keeps them unsigned.
    uint64_t lo = 0, end = stored_end;
    while (lo < end) {
        const uint64_t mid = lo + (end - lo - 1) / 2;
        auto it = after(mid);
        bool before_mid = false;
        if (it == keys.end() || it->pos >= end) {
            // Nothing of the kind from the probe to the end: the nearest before it.
            if (it == keys.begin() || std::prev(it)->pos < lo) break;
            --it;
            before_mid = true;
        }
        const auto c = key_order(*it, wanted);
        if (!c) return {std::nullopt, ExcelError::Value};
        if (*c == 0) {
            while (std::next(it) != keys.end() && key_order(*std::next(it), wanted) == 0) ++it;
            out.pos = it->pos;
            break;
        }
        if (descending ? *c >= 0 : *c <= 0) {
            out.pos = it->pos;
            // With nothing of the kind after it in bounds, the search ends here.
            if (before_mid) break;
            lo = it->pos + 1;
        } else {
            end = before_mid ? it->pos : mid;
        }
    }
    return out;
}

// MATCH's search once its type is read: approximate (descending for a
// negative type) unless the type is 0, then exact. The 1-based position
// found, else the search's error (#N/A when nothing is found).
Variant match_position(const SearchList& list, const Variant& wanted, int type) {
    if (type != 0) {
        const Approx a = approx_position(list, wanted, type < 0);
        if (!a.pos) return error(a.error);
        return Variant(int64_t(*a.pos) + 1);
    }
    const auto pos = exact_position(list, wanted);
    if (!pos) return error(ExcelError::NA);
    return Variant(int64_t(*pos) + 1);
}

// Binary search of XLOOKUP and XMATCH over a list's numbers, texts and
// Booleans (sorted ascending, or descending, in the cross-kind order), by
// match mode: 0 an equal key, -1 that or the next smaller one, 1 that or
// the next larger. It is a lower bound, the first key not below `wanted`,
// over the positions before `end` (the one after the last stored value); a
// descending list is searched as its reverse, so among equal keys an
// ascending list answers the first and a descending one the last. A probe
// on a position that holds no key (blank, error) takes the first key after
// it in the order searched, within the bounds. Keys out of order are not
// refused: the search answers what its probes meet, as the common
// application documents for unsorted data.
//
// first_key(from, to) gives the first key at a search position in [from,
// to), its `pos` that search position, or none; it may give up (`over`).
// The answer is a search position.
template <typename FirstKey>
Result<std::optional<uint64_t>> bound_search(uint64_t end, FirstKey&& first_key, const SortKey& wanted,
                                             int32_t mode, const bool& over) {
    // The first key found not below `wanted` (every key after hi is one)
    // and the last found below it (every key before lo is one).
    std::optional<SortKey> bound;
    std::optional<uint64_t> below;
    uint64_t lo = 0, hi = end;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const std::optional<SortKey> k = first_key(mid, hi);
        if (over) return std::optional<uint64_t>();
        if (!k) {
            hi = mid;
            continue;
        }
        const auto c = cross_order(*k, wanted);
        if (!c) return fail("Cannot compare NaN values");
        if (*c < 0) {
            below = k->pos;
            lo = k->pos + 1;
        } else {
            bound = k;
            hi = mid;
        }
    }
    // In the order searched, keys ascend: the nearest smaller key is the one
    // before the bound, the nearest larger the bound itself.
    if (bound && (mode == 1 || cross_order(*bound, wanted) == 0)) return std::optional<uint64_t>(bound->pos);
    if (mode == -1) return below;
    return std::optional<uint64_t>();
}

// What every binary search checks first: the match mode, an empty lookup
// value (it finds `first_blank`, the list's first empty position, when there
// is one) and a lookup value no key can equal. An answer, or nothing when
// the search must run.
Result<std::optional<std::optional<uint64_t>>> binary_settled(uint64_t list_size, const Variant& v, int32_t mode,
                                                              std::optional<uint64_t> first_blank) {
    using Answer = std::optional<std::optional<uint64_t>>;
    if (list_size == 0) return Answer(std::optional<uint64_t>());
    if (mode < -1 || mode > 1) return failf("XLOOKUP: unsupported match_mode {}", mode);
    if (v.is_empty() && first_blank) return Answer(first_blank);
    if (wanted_kind(v) == KeyKind::None) return Answer(std::optional<uint64_t>());
    return Answer();
}

// bound_search over a list's keys in position order, the list's stored
// values ending at `end`.
Result<std::optional<uint64_t>> binary_position(uint64_t list_size, const std::vector<SortKey>& keys, uint64_t end,
                                                const Variant& v, bool ascending, int32_t mode,
                                                std::optional<uint64_t> first_blank) {
    if (const auto settled = VD_TRY(binary_settled(list_size, v, mode, first_blank))) return *settled;
    auto after = [&](uint64_t pos) {
        return std::lower_bound(keys.begin(), keys.end(), pos, [](const SortKey& k, uint64_t p) { return k.pos < p; });
    };
    // Search position s is position s ascending, end - 1 - s descending.
    auto first_key = [&](uint64_t from, uint64_t to) -> std::optional<SortKey> {
        if (ascending) {
            auto it = after(from);
            if (it == keys.end() || it->pos >= to) return std::nullopt;
            return *it;
        }
        // The last key before end - from, at or after end - to.
        auto it = after(end - from);
        if (it == keys.begin() || std::prev(it)->pos < end - to) return std::nullopt;
        SortKey k = *std::prev(it);
        k.pos = end - 1 - k.pos;
        return k;
    };
    const bool over = false;
    const auto at = VD_TRY(bound_search(end, first_key, sort_key(0, v), mode, over));
    if (!at) return at;
    return std::optional<uint64_t>(ascending ? *at : end - 1 - *at);
}

// The binary search over a list read in place, reading only the cells it
// probes (a search over a million sorted rows reads some dozens): a probe
// reads from its position to the nearest key in the order searched. Nothing
// past the reads' budget (long runs of blanks): the search over
// the list's keys answers then, as it would have.
Result<std::optional<std::optional<uint64_t>>> binary_in_place(const SearchList& list, const Variant& v, bool ascending,
                                                               int32_t mode, std::optional<uint64_t> first_blank) {
    using Answer = std::optional<std::optional<uint64_t>>;
    if (const auto settled = VD_TRY(binary_settled(list.size(), v, mode, first_blank))) return settled;
    InPlaceReads read(list);
    const bool& over = read.over;
    // Past the last stored value nothing is searched.
    const auto last = read.stored_end();
    if (!last) return Answer();
    const uint64_t end = *last;
    auto first_key = [&](uint64_t from, uint64_t to) -> std::optional<SortKey> {
        for (uint64_t s = from; s < to; ++s) {
            const uint64_t pos = ascending ? s : end - 1 - s;
            const Variant* x = read(pos);
            if (!x) return std::nullopt;
            if (key_kind(*x) == KeyKind::None) continue;
            SortKey k = sort_key(pos, *x);
            k.pos = s;
            return k;
        }
        return std::nullopt;
    };
    const auto at = VD_TRY(bound_search(end, first_key, sort_key(0, v), mode, over));
    if (over) return Answer();
    if (!at) return Answer(at);
    return Answer(std::optional<uint64_t>(ascending ? *at : end - 1 - *at));
}

// A list's keys in the cross-kind order, equal keys by position, for the
// nearest-value searches of a pass that look up the same cells again. A NaN
// leaves the order partial: such a list is searched instead.
struct NearestIndex : PassCacheEntry {
    bool built = false;
    bool ordered = true;
    std::vector<SortKey> sorted;

    std::optional<size_t> build(const SearchList& list) {
        const bool whole = list.each_stored([&](uint64_t pos, const Variant& v) {
            if (key_kind(v) == KeyKind::None) return;
            sorted.push_back(sort_key(pos, v));
            if (!sorted.back().text && std::isnan(sorted.back().num)) ordered = false;
        });
        if (!whole) return std::nullopt;
        if (!ordered) {
            sorted = {};
        } else {
            // Sorted in blocks between ticks, then merged: a long list stops
            // when the job does.
            constexpr size_t BLOCK = 1 << 14;
            auto before = [](const SortKey& a, const SortKey& b) {
                const int c = *cross_order(a, b);
                return c != 0 ? c < 0 : a.pos < b.pos;
            };
            for (size_t at = 0; at < sorted.size(); at += BLOCK) {
                std::sort(sorted.begin() + ptrdiff_t(at), sorted.begin() + ptrdiff_t(std::min(sorted.size(), at + BLOCK)),
                          before);
                if (!verdamo_types::work_charge_elements(BLOCK * 14).ok()) return std::nullopt;
            }
            for (size_t width = BLOCK; width < sorted.size(); width *= 2) {
                for (size_t at = 0; at + width < sorted.size(); at += 2 * width)
                    std::inplace_merge(sorted.begin() + ptrdiff_t(at), sorted.begin() + ptrdiff_t(at + width),
                                       sorted.begin() + ptrdiff_t(std::min(sorted.size(), at + 2 * width)), before);
                if (!verdamo_types::work_charge_elements(sorted.size()).ok()) return std::nullopt;
            }
        }
        return sorted.size() * sizeof(SortKey) + 64;
    }

    // As nearest_position answers, for a lookup value that is no NaN.
    std::optional<uint64_t> find(const SortKey& wanted, int32_t mode, bool reverse) const {
        auto below = [](const SortKey& k, const SortKey& w) { return *cross_order(k, w) < 0; };
        auto above = [](const SortKey& w, const SortKey& k) { return *cross_order(w, k) < 0; };
        // The best keys: the last run not above `wanted` (mode -1), or the
        // first run not below it (1); of the run, the first position in
        // visiting order.
        std::vector<SortKey>::const_iterator first, last;
        if (mode < 0) {
            last = std::upper_bound(sorted.begin(), sorted.end(), wanted, above);
            if (last == sorted.begin()) return std::nullopt;
            first = std::lower_bound(sorted.begin(), last, *std::prev(last), below);
        } else {
            first = std::lower_bound(sorted.begin(), sorted.end(), wanted, below);
            if (first == sorted.end()) return std::nullopt;
            last = std::upper_bound(first, sorted.end(), *first, above);
        }
        return reverse ? std::prev(last)->pos : first->pos;
    }
};

// The answer of the pass's nearest-value index (nothing found included),
// once the list has been searched before in the pass; nothing when the
// search must run.
std::optional<std::optional<uint64_t>> indexed_nearest(const SearchList& list, const SortKey& wanted, int32_t mode,
                                                       bool reverse) {
    PassCache* pc = active_pass_cache();
    const auto where = pc ? list.where() : std::nullopt;
    if (!where || !PassCache::cacheable(*where) || (!wanted.text && std::isnan(wanted.num))) return std::nullopt;
    const NearestIndex* index = built_on_second_use<NearestIndex>(
        *pc, PassCacheKind::NearestIndex, *where, {}, [&](NearestIndex& made) { return made.build(list); });
    if (!index || !index->ordered) return std::nullopt;
    return index->find(wanted, mode, reverse);
}

// The nearest key to `v` on one side (mode -1: not after it, 1: not before
// it, in the cross-kind order); among equal best keys the first in visiting
// order. Empty positions and errors are passed over (an empty position is
// no 0); an empty lookup value is the number 0.
std::optional<uint64_t> nearest_position(const SearchList& list, const Variant& v, int32_t mode, bool reverse) {
    const SortKey wanted = sort_key(0, v);
    if (wanted.kind == KeyKind::None) return std::nullopt;
    if (const auto hit = indexed_nearest(list, wanted, mode, reverse)) return *hit;
    std::optional<uint64_t> best;
    SortKey best_key;
    list.find(reverse, [&](uint64_t i, const Variant& x) {
        if (key_kind(x) == KeyKind::None) return false;
        const SortKey k = sort_key(i, x);
        const auto c = cross_order(k, wanted);
        if (!c || (mode < 0 ? *c > 0 : *c < 0)) return false;
        if (!best || (mode < 0 ? cross_order(k, best_key) > 0 : cross_order(k, best_key) < 0)) {
            best = i;
            best_key = k;
        }
        return false;
    });
    return best;
}

struct XFound {
    std::optional<uint64_t> pos;
    std::optional<ExcelError> error;  // an answer of its own, before any fallback
};

XFound found_at(std::optional<uint64_t> pos) { return XFound{pos, std::nullopt}; }

// XLOOKUP and XMATCH by match mode, in visiting order (last to first when
// `reverse`): 0 the first equal value (an empty lookup value finds an empty
// position, nothing else does); -1 (1) an equal value or the nearest value
// not above (below) `v` (an empty lookup value finds an empty position, else
// it is 0); 2 a pattern over the values' texts, ignoring case as "=" does;
// 3 a regular expression found anywhere in a value's text, case-sensitive
// as REGEXTEST.
Result<XFound> linear_position(const SearchList& list, const Variant& v, int32_t mode, bool reverse,
                               std::string_view name) {
    switch (mode) {
    case 0: {
        if (!v.is_empty()) {
            if (const auto hit = indexed_exact(list, v)) {
                const uint64_t at = reverse ? hit->last : hit->first;
                return found_at(at == ExactIndex::NONE ? std::nullopt : std::optional<uint64_t>(at));
            }
        }
        return found_at(list.find(reverse, [&](uint64_t, const Variant& x) { return variant_eq(x, v); }));
    }
    case -1:
    case 1:
        // The empty value is found exactly at an empty position, before any
        // nearest value (it is 0 only where the list has none).
        if (v.is_empty())
            if (auto blank = list.find(reverse, [](uint64_t, const Variant& x) { return x.is_empty(); }))
                return found_at(blank);
        return found_at(nearest_position(list, v, mode, reverse));
    case 2: {
        const std::string pattern = to_str(v);
        return found_at(
            list.find(reverse, [&](uint64_t, const Variant& x) { return wildcard_match_folded(to_str(x), pattern); }));
    }
    case 3: {
        TextPattern re = VD_TRY(TextPattern::compile(to_str(v), name));
        bool over_limit = false;
        // One text may take the engine milliseconds: the deadline and an
        // interrupt are read before each.
        verdamo_types::Status stop;
        const auto pos = list.find(reverse, [&](uint64_t, const Variant& x) {
            stop = verdamo_types::work_check();
            if (!stop) return true;
            const auto hit = re.found_in(to_str(x));
            over_limit = !hit;
            return !hit || *hit;
        });
        VD_CHECK(std::move(stop));
        // A search past the engine's work limits is #NUM!, as in REGEXTEST.
        if (over_limit) return XFound{std::nullopt, ExcelError::Num};
        return found_at(pos);
    }
    default: return failf("{}: unsupported match_mode {}", name, mode);
    }
}

// The search of XLOOKUP and XMATCH. Binary search (search_mode 2 or -2)
// halves the list's numbers, texts and Booleans in the cross-kind order.
Result<XFound> x_search(const SearchList& list, const Variant& wanted, int32_t match_mode, int32_t search_mode,
                        std::string_view name) {
    if (search_mode == 2 || search_mode == -2) {
        if (match_mode == 2) return failf("{}: wildcard match_mode is incompatible with binary search", name);
        if (match_mode == 3) return failf("{}: regular expression match_mode is incompatible with binary search", name);
        const bool ascending = search_mode == 2;
        std::optional<uint64_t> blank;
        if (wanted.is_empty()) blank = list.find(false, [](uint64_t, const Variant& x) { return x.is_empty(); });
        // Cells are probed where they are, unless the pass keeps their keys.
        if (list.read_in_place() && !kept_keys(list, "ranked"))
            if (const auto probed = VD_TRY(binary_in_place(list, wanted, ascending, match_mode, blank)))
                return found_at(*probed);
        KeyList local;
        const KeyList& ranked = ranked_keys(list, local);
        return found_at(VD_TRY(
            binary_position(list.size(), ranked.keys, ranked.stored_end, wanted, ascending, match_mode, blank)));
    }
    if (search_mode == 1 || search_mode == -1) return linear_position(list, wanted, match_mode, search_mode < 0, name);
    return failf("{}: unsupported search_mode {}", name, search_mode);
}

// A mode argument: lookup_mode of its value, #VALUE! when that fails; an
// argument left empty (or absent) is `fallback`.
Result<std::optional<int32_t>> mode_arg(const CallContext& ctx, size_t i, int32_t fallback) {
    if (i >= ctx.argc() || ctx.arg(i).kind() == FormulaExpr::Kind::Empty) return std::optional<int32_t>(fallback);
    const Variant v = VD_TRY(ctx.eval(i));
    const auto mode = lookup_mode(v);
    if (!mode) return std::optional<int32_t>();
    return std::optional<int32_t>(*mode);
}

// ---------------------------------------------------------------------------
// Searched arguments

// A searched argument: a reference's one area read in place (a whole column
// costs what its stored cells cost), or the values of anything else, with its
// shape; or the error it evaluates to (several areas: #VALUE!).
struct Searched {
    SearchList list;
    Shape shape;
    std::optional<Area> area;  // the reference's area, when the list is read in place
    std::optional<ExcelError> error;
};

Result<Searched> searched(const CallContext& ctx, size_t i) {
    Operand op;
    {
        // A computed whole column ((A:A=x)*(B:B=y)) keeps its tail: one run.
        const TailsScope tails(true);
        op = VD_TRY(ctx.operand(i));
    }
    Searched s;
    if (has_tail(op.value)) {
        Array& a = op.value.as_array();
        if (a.tail->by_columns ? a.rows == 1 : a.cols == 1) {
            s.shape = Shape{a.rows, a.cols};
            const uint64_t repeat = a.rows * a.cols - a.tail->kept;
            Variant tail = a.tail->line.front();
            s.list = SearchList::with_run(std::move(a.values), std::move(tail), repeat);
            return s;
        }
        VD_CHECK(write_out(op.value));
    }
    if (op.is_ref()) {
        if (op.ref->error || op.ref->areas.size() != 1) {
            s.error = op.ref->error.value_or(ExcelError::Value);
            return s;
        }
        const Area& a = op.ref->areas.front();
        s.shape = Shape{a.rows(), a.cols()};
        s.list = SearchList::in_place(*a.cells, a.top, a.left, a.rows(), a.cols());
        s.area = a;
        return s;
    }
    if (op.value.is_error()) {
        s.error = op.value.as_error();
        return s;
    }
    const uint64_t n = op.value.is_array() ? op.value.as_array().values.size() : 1;
    s.shape = element_shape(op.value, n);
    s.list = SearchList::owned(variant_values(std::move(op.value)));
    return s;
}

// ---------------------------------------------------------------------------
// VLOOKUP and HLOOKUP

Result<Variant> table_lookup(const CallContext& ctx, bool vertical) {
    const char* name = vertical ? "VLOOKUP" : "HLOOKUP";
    if (ctx.argc() != 3 && ctx.argc() != 4) return failf("{} requires 3 or 4 arguments", name);
    // An error looked up is the answer, not a value to search for.
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (wanted.is_error()) return wanted;
    // The table: a reference read in place, or an array.
    Operand table = VD_TRY(ctx.operand(1));
    std::optional<Area> area;
    std::vector<Variant> array_values;
    Shape shape;
    if (table.is_ref()) {
        if (table.ref->error || table.ref->areas.size() != 1) return error(table.ref->error.value_or(ExcelError::Value));
        area = table.ref->areas.front();
        shape = Shape{area->rows(), area->cols()};
    } else {
        if (table.value.is_error()) return table.value;
        // A single value is no table: a text is #VALUE! (HLOOKUP(x,"Nothing",1)),
        // a number or a logical value a search that finds nothing.
        if (!table.value.is_array() && !table.value.is_vba_array())
            return error(table.value.is_str() ? ExcelError::Value : ExcelError::NA);
        const uint64_t n = table.value.is_array() ? table.value.as_array().values.size() : 1;
        shape = element_shape(table.value, n);
        array_values = variant_values(std::move(table.value));
    }
    const Variant index_value = VD_TRY(ctx.eval(2));
    if (index_value.is_error()) return index_value;
    const auto index = lookup_mode(index_value);
    if (!index || *index < 1) return error(ExcelError::Value);
    const uint64_t offset = uint64_t(*index) - 1;
    if (offset >= (vertical ? shape.cols : shape.rows)) return error(ExcelError::Ref);
    bool approximate = true;
    if (ctx.argc() == 4) {
        const Variant flag = VD_TRY(ctx.eval(3));
        approximate = is_truthy(flag);
    }
    const uint64_t length = vertical ? shape.rows : shape.cols;
    SearchList keys;
    if (area) {
        keys = vertical ? SearchList::in_place(*area->cells, area->top, area->left, length, 1)
                        : SearchList::in_place(*area->cells, area->top, area->left, 1, length);
    } else {
        std::vector<Variant> first;
        first.reserve(length);
        for (uint64_t k = 0; k < length; ++k) first.push_back(array_values[vertical ? k * shape.cols : k]);
        keys = SearchList::owned(std::move(first));
    }
    std::optional<uint64_t> pos;
    if (approximate) {
        const Approx a = approx_position(keys, wanted, false);
        if (!a.pos) return error(a.error);
        pos = a.pos;
    } else {
        pos = exact_position(keys, wanted);
        if (!pos) return error(ExcelError::NA);
    }
    const uint64_t row = vertical ? *pos : offset, col = vertical ? offset : *pos;
    if (!area) return array_values[row * shape.cols + col];
    const Variant* v = area_cell(*area, uint32_t(area->top + row), uint32_t(area->left + col));
    return v ? *v : Variant();
}

Result<Variant> func_vlookup(const CallContext& ctx) { return table_lookup(ctx, true); }
Result<Variant> func_hlookup(const CallContext& ctx) { return table_lookup(ctx, false); }

// ---------------------------------------------------------------------------
// LOOKUP and MATCH

Result<Variant> func_lookup(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("LOOKUP requires 2 or 3 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (wanted.is_error()) return wanted;
    const Searched keys = VD_TRY(searched(ctx, 1));
    if (keys.error) return error(*keys.error);
    if (two_dimensional(keys.shape)) {
        // The array form: a table wider than tall is searched along its first
        // row and answers from its last row; any other along its first
        // column, answering from its last column.
        if (ctx.argc() == 3) return error(ExcelError::Value);
        const uint64_t rows = keys.shape.rows, cols = keys.shape.cols;
        const bool wide = cols > rows;
        const uint64_t n = wide ? cols : rows;
        std::vector<Variant> line;
        line.reserve(n);
        for (uint64_t k = 0; k < n; ++k) line.push_back(keys.list.at(wide ? k : k * cols));
        const Approx a = approx_position(SearchList::owned(std::move(line)), wanted, false);
        if (!a.pos) return error(a.error);
        return keys.list.at(wide ? (rows - 1) * cols + *a.pos : *a.pos * cols + cols - 1);
    }
    std::optional<Searched> results;
    if (ctx.argc() == 3) {
        results = VD_TRY(searched(ctx, 2));
        if (results->error) return error(*results->error);
        // Any vector of the keys' length: a row of results for a column of keys too.
        if (two_dimensional(results->shape) || results->list.size() != keys.list.size())
            return error(ExcelError::Value);
    }
    const Approx a = approx_position(keys.list, wanted, false);
    if (!a.pos) return error(a.error);
    return results ? results->list.at(*a.pos) : keys.list.at(*a.pos);
}

Result<Variant> func_match_fn(const CallContext& ctx) {
    if (ctx.argc() != 2 && ctx.argc() != 3) return fail("MATCH requires 2 or 3 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (wanted.is_error()) return wanted;
    const Searched in = VD_TRY(searched(ctx, 1));
    if (in.error) return error(*in.error);
    if (two_dimensional(in.shape)) return error(ExcelError::Value);
    const SearchList& values = in.list;
    int type = 1;
    if (ctx.argc() == 3) {
        // Read as a number, as every mode argument: TRUE is 1, FALSE and an
        // argument written empty 0. Only its sign counts (2 searches as 1).
        const Variant t = VD_TRY(ctx.eval(2));
        if (t.is_error()) return t;
        const auto d = to_float(t);
        if (!d) return error(ExcelError::Value);
        type = *d > 0 ? 1 : *d < 0 ? -1 : 0;
    }
    return match_position(values, wanted, type);
}

// ---------------------------------------------------------------------------
// XLOOKUP and XMATCH

Result<Variant> func_xmatch(const CallContext& ctx) {
    if (ctx.argc() < 2 || ctx.argc() > 4) return fail("XMATCH requires 2 to 4 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (wanted.is_error()) return wanted;
    const Searched in = VD_TRY(searched(ctx, 1));
    if (in.error) return error(*in.error);
    if (two_dimensional(in.shape)) return error(ExcelError::Value);
    const SearchList& values = in.list;
    const auto match_mode = VD_TRY(mode_arg(ctx, 2, 0));
    if (!match_mode) return error(ExcelError::Value);
    const auto search_mode = VD_TRY(mode_arg(ctx, 3, 1));
    if (!search_mode) return error(ExcelError::Value);
    const XFound found = VD_TRY(x_search(values, wanted, *match_mode, *search_mode, "XMATCH"));
    if (found.error) return error(*found.error);
    if (!found.pos) return error(ExcelError::NA);
    return Variant(int64_t(*found.pos) + 1);
}

// How XLOOKUP answers from its return array: along a column of keys, the
// return array's row at the found position; along a row of keys, its
// column; else (a two-dimensional lookup array, or a row against a column)
// the element at the found position of lists of equal length.
enum class XAnswer : uint8_t { Row, Column, Element };

std::optional<XAnswer> x_answer(const Searched& keys, const Searched& results) {
    if (keys.shape.cols == 1 && results.shape.rows == keys.shape.rows) return XAnswer::Row;
    if (keys.shape.rows == 1 && results.shape.cols == keys.shape.cols) return XAnswer::Column;
    if (keys.list.size() == results.list.size()) return XAnswer::Element;
    return std::nullopt;
}

// The return array's answer for the found position `p`: one value, or the
// row or column it picks. From a reference it is a reference to those
// cells, so a lookup reading it (XLOOKUP inside XLOOKUP) reads them where
// they are; taken as a value a row or column is its array, as ever.
Result<Operand> x_answer_at(const Searched& results, XAnswer how, uint64_t p) {
    const Shape s = results.shape;
    // A single column (row) of results along a column (row) of keys: its element p.
    const bool one = how == XAnswer::Element || (how == XAnswer::Row ? s.cols : s.rows) == 1;
    if (results.area) {
        Area a = *results.area;
        if (one) {
            a.top = a.bottom = uint32_t(a.top + p / s.cols);
            a.left = a.right = uint32_t(a.left + p % s.cols);
        } else if (how == XAnswer::Row) {
            a.top = a.bottom = uint32_t(a.top + p);
        } else {
            a.left = a.right = uint32_t(a.left + p);
        }
        Operand out{Reference{{a}, std::nullopt}, Variant()};
        out.whole = !one;
        return out;
    }
    if (one) {
        Variant v = results.list.at(p);
        finite_or_num(v);
        return Operand{std::nullopt, std::move(v)};
    }
    const uint64_t n = how == XAnswer::Row ? s.cols : s.rows;
    std::vector<Variant> out;
    out.reserve(n);
    for (uint64_t k = 0; k < n; ++k)
        out.push_back(results.list.at(how == XAnswer::Row ? p * s.cols + k : k * s.cols + p));
    Variant v = shaped_array(std::move(out), how == XAnswer::Row ? Shape{1, n} : Shape{n, 1});
    finite_or_num(v);
    return Operand{std::nullopt, std::move(v)};
}

Result<Operand> ref_xlookup(const CallContext& ctx) {
    auto value = [](Variant v) {
        finite_or_num(v);
        return Operand{std::nullopt, std::move(v)};
    };
    if (ctx.argc() < 3 || ctx.argc() > 6) return fail("XLOOKUP requires 3 to 6 arguments");
    const Variant wanted = VD_TRY(ctx.eval(0));
    if (wanted.is_error()) return value(wanted);
    const Searched key_arg = VD_TRY(searched(ctx, 1));
    if (key_arg.error) return value(error(*key_arg.error));
    const Searched result_arg = VD_TRY(searched(ctx, 2));
    if (result_arg.error) return value(error(*result_arg.error));
    const SearchList& keys = key_arg.list;
    const auto how = x_answer(key_arg, result_arg);
    if (!how) return value(error(ExcelError::Value));
    // if_not_found is evaluated even when not needed; left empty it is not given.
    std::optional<Variant> if_not_found;
    if (ctx.argc() >= 4 && ctx.arg(3).kind() != FormulaExpr::Kind::Empty) if_not_found = VD_TRY(ctx.eval(3));
    const auto match_mode = VD_TRY(mode_arg(ctx, 4, 0));
    if (!match_mode) return value(error(ExcelError::Value));
    const auto search_mode = VD_TRY(mode_arg(ctx, 5, 1));
    if (!search_mode) return value(error(ExcelError::Value));
    const XFound found = VD_TRY(x_search(keys, wanted, *match_mode, *search_mode, "XLOOKUP"));
    if (found.error) return value(error(*found.error));
    if (found.pos) return x_answer_at(result_arg, *how, *found.pos);
    if (if_not_found) return value(std::move(*if_not_found));
    return value(error(ExcelError::NA));
}

}  // namespace

Result<std::optional<size_t>> xlookup_binary_index(std::span<const Variant> values, const Variant& wanted,
                                                   bool ascending, int32_t match_mode) {
    if (values.empty()) return std::optional<size_t>();
    std::vector<SortKey> keys;
    std::optional<uint64_t> blank;
    uint64_t stored_end = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        if (key_kind(values[i]) != KeyKind::None) keys.push_back(sort_key(i, values[i]));
        if (!blank && values[i].is_empty()) blank = i;
        if (!values[i].is_empty()) stored_end = i + 1;
    }
    if (!wanted.is_empty()) blank.reset();
    const auto pos = VD_TRY(binary_position(values.size(), keys, stored_end, wanted, ascending, match_mode, blank));
    if (!pos) return std::optional<size_t>();
    return std::optional<size_t>(size_t(*pos));
}

Variant match_in(std::span<const Variant> values, const Variant& wanted, int type) {
    if (wanted.is_error()) return wanted;
    return match_position(SearchList::owned(std::vector<Variant>(values.begin(), values.end())), wanted, type);
}

namespace {
// A search the running job stopped part way found nothing it can answer:
// the stop is the answer.
template <FunctionImpl F>
Result<Variant> stoppable(const CallContext& ctx) {
    Result<Variant> r = F(ctx);
    VD_CHECK(verdamo_types::work_state());
    return r;
}
template <ReferenceImpl F>
Result<Operand> stoppable_ref(const CallContext& ctx) {
    Result<Operand> r = F(ctx);
    VD_CHECK(verdamo_types::work_state());
    return r;
}
}  // namespace

void register_lookup_functions(Registry& r) {
    r.add(Op::Vlookup, stoppable<func_vlookup>);
    r.add(Op::Hlookup, stoppable<func_hlookup>);
    r.add(Op::Lookup, stoppable<func_lookup>);
    r.add(Op::MatchFn, stoppable<func_match_fn>);
    r.add(Op::Xlookup, stoppable_ref<ref_xlookup>);
    r.add(Op::Xmatch, stoppable<func_xmatch>);
    register_reference_functions(r);
}

}  // namespace formula::eval
