#include "formula/eval/pass_cache.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_map>
#include "types/keyed_hash.h"

namespace formula::eval {

namespace {

thread_local PassCache* ACTIVE = nullptr;

// Writes are stamped per column and block of rows, so an entry checks a few
// stamps, not every cell it covers.
constexpr unsigned BLOCK_SHIFT = 16;
// Entries whose range covers more (column, block) pairs are not cached.
constexpr uint64_t MAX_TRACKED_SPANS = 256;
// Data the caches of one pass may hold.
constexpr size_t MAX_PASS_BYTES = size_t(256) << 20;
// Data a kept cache may hold while formulas run (a recalculation pass uses
// it as a pass's), and what it keeps between uses: it lives as long as its
// model, so what only a pass gains from goes first.
constexpr size_t MAX_KEPT_BYTES = MAX_PASS_BYTES;
constexpr size_t KEPT_BETWEEN_USES_BYTES = size_t(128) << 20;
// Cells written into ranges that kept entries cover, remembered so an entry
// can bring itself up to date; past this many the oldest are forgotten and
// the entries made before them are dropped instead.
constexpr size_t MAX_LOGGED_WRITES = size_t(1) << 16;
// More changed cells than this and an entry is made again instead.
constexpr size_t MAX_PATCHED_CELLS = 4096;
// What the write bookkeeping of one covered span costs.
constexpr size_t SPAN_BYTES = 64;

struct SpanKey {
    const CellMap* map;
    uint32_t col, block;
    bool operator==(const SpanKey&) const = default;
};
struct SpanKeyHash {
    size_t operator()(const SpanKey& k) const {
        uint64_t h = reinterpret_cast<uintptr_t>(k.map) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(k.col) << 32 | k.block) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 29));
    }
};

// A span some entry covers: how many do, and the stamp of its last write.
struct Span {
    uint64_t written = 0;
    uint32_t refs = 0;
};


struct Stored {
    PassCacheKind kind;
    uint64_t stamp;
    CachedRange range;
    std::unique_ptr<PassCacheEntry> entry;
    size_t bytes;
    // The other ranges the entry was derived from.
    std::vector<CachedRange> also;

    template <typename F>
    void each_range(F&& f) const {
        f(range);
        for (const CachedRange& r : also) f(r);
    }
};

// Into `out`, reusing its room.
void full_key(PassCacheKind kind, const CachedRange& r, std::string_view key, std::string& out) {
    out.clear();
    out.push_back(char(kind));
    const uint32_t corners[4] = {r.first_row, r.first_col, r.last_row, r.last_col};
    out.append(reinterpret_cast<const char*>(&r.map), sizeof(r.map));
    out.append(reinterpret_cast<const char*>(corners), sizeof(corners));
    out.append(key);
}

// Calls f(key) for each span of the range (a cacheable one).
template <typename F>
void each_span(const CachedRange& r, F&& f) {
    for (uint64_t c = r.first_col; c <= r.last_col; ++c)
        for (uint32_t b = r.first_row >> BLOCK_SHIFT; b <= r.last_row >> BLOCK_SHIFT; ++b)
            f(SpanKey{r.map, uint32_t(c), b});
}

uint64_t span_count(const CachedRange& r) {
    const uint64_t cols = uint64_t(r.last_col) - r.first_col + 1;
    const uint64_t blocks = uint64_t(r.last_row >> BLOCK_SHIFT) - (r.first_row >> BLOCK_SHIFT) + 1;
    return cols * blocks;
}

}  // namespace

struct PassCache::Impl final : verdamo_types::CellMapWatcher {
    using Entries = verdamo_types::TextMap<Stored>;

    explicit Impl(Lifetime l) : lifetime(l), budget(l == Lifetime::Kept ? MAX_KEPT_BYTES : MAX_PASS_BYTES) {}
    ~Impl() { clear(); }

    Lifetime lifetime;
    size_t budget;
    uint64_t clock = 1;
    size_t bytes = 0;
    // A put found the budget spent: a kept cache starts over at its next use.
    bool spent = false;
    std::optional<uint64_t> context;
    std::unordered_map<SpanKey, Span, SpanKeyHash> spans;
    // The maps entries read (the ones a kept cache watches): how many
    // entries read each, and the stamp of the last write met in a span they
    // cover, so an entry made after it needs no look at its spans.
    struct MapUse {
        size_t entries = 0;
        uint64_t written = 0;
    };
    std::unordered_map<const CellMap*, MapUse> maps;
    Entries entries;
    // A kept cache's writes into covered spans since `log_from`, in order.
    struct Logged {
        const CellMap* map;
        uint32_t row, col;
        uint64_t at;
    };
    std::vector<Logged> log;
    uint64_t log_from = 0;
    verdamo_types::TextMap<std::optional<verdamo_types::NumberFormat>> formats;
    std::string scratch;

    bool kept() const { return lifetime == Lifetime::Kept; }

    bool written_since(const CachedRange& r, uint64_t stamp) const {
        auto m = maps.find(r.map);
        if (m == maps.end() || m->second.written < stamp) return false;
        bool hit = false;
        each_span(r, [&](const SpanKey& k) {
            if (hit) return;
            auto it = spans.find(k);
            hit = it != spans.end() && it->second.written >= stamp;
        });
        return hit;
    }

    // False when the range's map is another's to watch.
    bool take_map(const CellMap* map) {
        if (kept()) {
            verdamo_types::CellMapWatcher* w = map->watcher();
            if (w && w != this) return false;
            if (!w) map->watch(this);
        }
        ++maps[map].entries;
        return true;
    }

    void release_map(const CellMap* map, bool watched) {
        auto it = maps.find(map);
        if (it == maps.end() || --it->second.entries > 0) return;
        maps.erase(it);
        if (kept() && watched && map->watcher() == this) map->watch(nullptr);
    }

    bool written_since(const Stored& st) const {
        bool hit = false;
        st.each_range([&](const CachedRange& r) { hit = hit || written_since(r, st.stamp); });
        return hit;
    }

    // `gone`: a map being destroyed, which is no longer to be told anything.
    void erase(Entries::iterator it, const CellMap* gone = nullptr) {
        Stored st = std::move(it->second);
        entries.erase(it);
        bytes -= st.bytes;
        st.each_range([&](const CachedRange& r) {
            each_span(r, [&](const SpanKey& k) {
                auto s = spans.find(k);
                if (s != spans.end() && --s->second.refs == 0) spans.erase(s);
            });
            release_map(r.map, r.map != gone);
        });
    }

    // Every entry over `map`; `gone` when the map is being destroyed.
    void drop_map(const CellMap* map, bool gone) {
        if (!maps.count(map)) return;
        for (auto it = entries.begin(); it != entries.end();) {
            auto next = std::next(it);
            bool over = false;
            it->second.each_range([&](const CachedRange& r) { over = over || r.map == map; });
            if (over) erase(it, gone ? map : nullptr);
            it = next;
        }
    }

    void drop_entries() {
        for (const auto& [key, stored] : entries) bytes -= stored.bytes;
        entries.clear();
        spans.clear();
        if (kept())
            for (const auto& [map, use] : maps)
                if (map->watcher() == this) map->watch(nullptr);
        maps.clear();
    }

    // Entries and parsed formats, all the bytes there are.
    void clear() {
        drop_entries();
        formats.clear();
        bytes = 0;
        spent = false;
    }

    void note(const CellMap* map, uint32_t row, uint32_t col) {
        if (spans.empty()) return;
        auto it = spans.find(SpanKey{map, col, row >> BLOCK_SHIFT});
        if (it == spans.end()) return;
        it->second.written = clock;
        // A covered span has entries, so its map is listed.
        if (auto m = maps.find(map); m != maps.end()) m->second.written = clock;
        if (kept()) {
            if (log.size() == MAX_LOGGED_WRITES) {
                log.clear();
                log_from = clock + 1;
            } else {
                log.push_back({map, row, col, clock});
            }
        }
        ++clock;
    }

    // Brings an entry a write met up to date from the log; false when it
    // cannot be (the log does not reach back to it, too many cells changed,
    // or the entry does not patch).
    bool patch(Stored& st) {
        if (!kept() || st.stamp < log_from || !st.also.empty() || !st.entry->patches()) return false;
        const CachedRange& r = st.range;
        std::vector<verdamo_types::CellKey> changed;
        // The log is in stamp order: only what came after the entry is read.
        auto from = std::lower_bound(log.begin(), log.end(), st.stamp,
                                     [](const Logged& w, uint64_t stamp) { return w.at < stamp; });
        for (const Logged& w : std::span(from, log.end())) {
            if (w.map != r.map || w.row < r.first_row || w.row > r.last_row || w.col < r.first_col ||
                w.col > r.last_col)
                continue;
            changed.push_back(cell_key(w.row, w.col));
            if (changed.size() > 2 * MAX_PATCHED_CELLS) return false;
        }
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        if (changed.size() > MAX_PATCHED_CELLS || !st.entry->patch(r, changed)) return false;
        st.stamp = clock++;
        return true;
    }

    // Between uses a kept cache holds its indexes, and what a pass alone
    // gains from (blocks of cells, criteria, totals) only while there is room.
    void trim() {
        if (bytes <= KEPT_BETWEEN_USES_BYTES) return;
        for (auto it = entries.begin(); it != entries.end();) {
            auto next = std::next(it);
            const PassCacheKind k = it->second.kind;
            if (k != PassCacheKind::ExactIndex && k != PassCacheKind::LookupKeys &&
                k != PassCacheKind::NearestIndex && k != PassCacheKind::SortedNumbers)
                erase(it);
            it = next;
        }
        if (bytes > KEPT_BETWEEN_USES_BYTES) clear();
    }

    void cell_changed(const CellMap& map, uint32_t row, uint32_t col) noexcept override { note(&map, row, col); }
    void cells_replaced(const CellMap& map) noexcept override { drop_map(&map, false); }
    void map_gone(const CellMap& map) noexcept override { drop_map(&map, true); }
};

PassCache::PassCache(Lifetime lifetime) : impl_(std::make_unique<Impl>(lifetime)) {}
PassCache::~PassCache() = default;

bool PassCache::cacheable(const CachedRange& r) {
    if (!r.map || r.first_row > r.last_row || r.first_col > r.last_col) return false;
    return span_count(r) <= MAX_TRACKED_SPANS;
}

PassCacheEntry* PassCache::find(PassCacheKind kind, const CachedRange& r, std::string_view key) {
    if (!cacheable(r)) return nullptr;
    Impl& m = *impl_;
    full_key(kind, r, key, m.scratch);
    auto it = m.entries.find(m.scratch);
    if (it == m.entries.end()) return nullptr;
    if (m.written_since(it->second) && !m.patch(it->second)) {
        m.erase(it);
        return nullptr;
    }
    return it->second.entry.get();
}

PassCacheEntry* PassCache::put(PassCacheKind kind, const CachedRange& r, std::string_view key,
                               std::unique_ptr<PassCacheEntry>& entry, size_t bytes,
                               const std::vector<CachedRange>& also) {
    if (!cacheable(r) || !entry) return nullptr;
    for (const CachedRange& o : also)
        if (!cacheable(o)) return nullptr;
    Impl& m = *impl_;
    std::string k;
    full_key(kind, r, key, k);
    if (auto it = m.entries.find(k); it != m.entries.end()) m.erase(it);
    Stored st{kind, 0, r, nullptr, 0, also};
    st.each_range([&](const CachedRange& o) { bytes += size_t(span_count(o)) * SPAN_BYTES; });
    bytes += also.size() * sizeof(CachedRange);
    if (bytes > m.budget - m.bytes) {
        m.spent = true;
        return nullptr;
    }
    // Every map the entry reads, or none: a kept cache watches them all.
    size_t taken = 0;
    bool refused = false;
    st.each_range([&](const CachedRange& o) {
        if (refused) return;
        if (m.take_map(o.map)) ++taken;
        else refused = true;
    });
    if (refused) {
        st.each_range([&](const CachedRange& o) {
            if (taken > 0) --taken, m.release_map(o.map, true);
        });
        return nullptr;
    }
    st.each_range([&](const CachedRange& o) { each_span(o, [&](const SpanKey& s) { ++m.spans[s].refs; }); });
    m.bytes += bytes;
    PassCacheEntry* out = entry.get();
    st.stamp = m.clock++;
    st.entry = std::move(entry);
    st.bytes = bytes;
    m.entries.emplace(std::move(k), std::move(st));
    return out;
}

void PassCache::erase(PassCacheKind kind, const CachedRange& r, std::string_view key) {
    if (!cacheable(r)) return;
    Impl& m = *impl_;
    full_key(kind, r, key, m.scratch);
    if (auto it = m.entries.find(m.scratch); it != m.entries.end()) m.erase(it);
}

void PassCache::note_write(const CellMap* map, uint32_t row, uint32_t col) { impl_->note(map, row, col); }

const std::optional<verdamo_types::NumberFormat>* PassCache::number_format(std::string_view code) {
    Impl& m = *impl_;
    if (auto it = m.formats.find(code); it != m.formats.end()) return &it->second;
    auto parsed = verdamo_types::NumberFormat::parse(code);
    const size_t bytes = sizeof(parsed) + code.size() + (parsed ? parsed->memory_bytes() : 0);
    if (bytes > m.budget - m.bytes) {
        m.spent = true;
        return nullptr;
    }
    m.bytes += bytes;
    return &m.formats.emplace(std::string(code), std::move(parsed)).first->second;
}

void PassCache::reset() { impl_->drop_entries(); }

void PassCache::begin_use(uint64_t context) {
    Impl& m = *impl_;
    if (m.spent || (m.context && *m.context != context)) m.clear();
    m.context = context;
}

void PassCache::end_use() { impl_->trim(); }

bool PassCache::kept() const { return impl_->kept(); }

PassCache* active_pass_cache() { return ACTIVE; }

namespace {
struct ColumnBlock : PassCacheEntry {
    bool built = false;
    const verdamo_types::Variant* at[COLUMN_BLOCK_ROWS] = {};
};
}  // namespace

const verdamo_types::Variant* const* column_block(const CellMap& cells, uint32_t col, uint32_t block) {
    PassCache* pc = ACTIVE;
    if (!pc) return nullptr;
    const uint64_t first = uint64_t(block) * COLUMN_BLOCK_ROWS;
    const uint64_t last = std::min<uint64_t>(first + COLUMN_BLOCK_ROWS - 1, UINT32_MAX);
    if (first > UINT32_MAX) return nullptr;
    const CachedRange where{&cells, uint32_t(std::max<uint64_t>(first, 1)), col, uint32_t(last), col};
    auto* e = static_cast<ColumnBlock*>(pc->find(PassCacheKind::ColumnBlock, where, {}));
    if (e && e->built) return e->at;
    auto made = std::make_unique<ColumnBlock>();
    if (e) {
        for (uint64_t r = where.first_row; r <= last; ++r) {
            const auto* c = cells.find(uint32_t(r), col);
            made->at[r - first] = c ? &c->value : nullptr;
        }
        made->built = true;
    }
    const bool built = made->built;
    std::unique_ptr<PassCacheEntry> entry = std::move(made);
    auto* stored = static_cast<ColumnBlock*>(pc->put(PassCacheKind::ColumnBlock, where, {}, entry, sizeof(ColumnBlock)));
    return stored && built ? stored->at : nullptr;
}

PassCacheScope::PassCacheScope() {
    if (!ACTIVE) {
        cache_ = std::make_unique<PassCache>();
        ACTIVE = cache_.get();
    }
}

PassCacheScope::~PassCacheScope() {
    if (cache_) ACTIVE = nullptr;
}

KeptCacheScope::KeptCacheScope(PassCache& kept, uint64_t context) {
    if (ACTIVE) return;
    kept.begin_use(context);
    ACTIVE = &kept;
    installed_ = true;
}

KeptCacheScope::~KeptCacheScope() {
    if (!installed_) return;
    ACTIVE->end_use();
    ACTIVE = nullptr;
}

}  // namespace formula::eval
