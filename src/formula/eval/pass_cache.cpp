#include "formula/eval/pass_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace formula::eval {

namespace {

thread_local PassCache* ACTIVE = nullptr;

// Writes are stamped per column and block of rows, so an entry checks a few
// stamps, not every cell it covers.
constexpr unsigned BLOCK_SHIFT = 16;
// Entries whose range covers more (column, block) pairs are not cached.
constexpr uint64_t MAX_TRACKED_SPANS = 256;
// Data the caches of one pass may hold.
constexpr size_t MAX_CACHED_BYTES = size_t(256) << 20;

struct WriteKey {
    const CellMap* map;
    uint32_t col, block;
    bool operator==(const WriteKey&) const = default;
};
struct WriteKeyHash {
    size_t operator()(const WriteKey& k) const {
        uint64_t h = reinterpret_cast<uintptr_t>(k.map) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(k.col) << 32 | k.block) * 0xC2B2AE3D27D4EB4Full;
        return size_t(h ^ (h >> 29));
    }
};

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Stored {
    uint64_t stamp;
    CachedRange range;
    std::unique_ptr<PassCacheEntry> entry;
    size_t bytes;
};

std::string full_key(PassCacheKind kind, const CachedRange& r, std::string_view key) {
    std::string out;
    out.reserve(1 + sizeof(r.map) + 16 + key.size());
    out.push_back(char(kind));
    const uint32_t corners[4] = {r.first_row, r.first_col, r.last_row, r.last_col};
    out.append(reinterpret_cast<const char*>(&r.map), sizeof(r.map));
    out.append(reinterpret_cast<const char*>(corners), sizeof(corners));
    out.append(key);
    return out;
}

}  // namespace

struct PassCache::Impl {
    uint64_t clock = 1;
    size_t bytes = 0;
    std::unordered_map<WriteKey, uint64_t, WriteKeyHash> writes;
    std::unordered_map<std::string, Stored> entries;
    std::unordered_map<std::string, std::optional<verdamo_types::NumberFormat>, TextHash, std::equal_to<>> formats;
    std::string scratch;

    bool written_since(const CachedRange& r, uint64_t stamp) const {
        if (writes.empty()) return false;
        for (uint32_t c = r.first_col; c <= r.last_col; ++c) {
            for (uint32_t b = r.first_row >> BLOCK_SHIFT; b <= r.last_row >> BLOCK_SHIFT; ++b) {
                auto it = writes.find(WriteKey{r.map, c, b});
                if (it != writes.end() && it->second >= stamp) return true;
            }
            if (c == UINT32_MAX) break;
        }
        return false;
    }
};

PassCache::PassCache() : impl_(std::make_unique<Impl>()) {}
PassCache::~PassCache() = default;

bool PassCache::cacheable(const CachedRange& r) {
    if (!r.map || r.first_row > r.last_row || r.first_col > r.last_col) return false;
    const uint64_t cols = uint64_t(r.last_col) - r.first_col + 1;
    const uint64_t blocks = uint64_t(r.last_row >> BLOCK_SHIFT) - (r.first_row >> BLOCK_SHIFT) + 1;
    return cols * blocks <= MAX_TRACKED_SPANS;
}

PassCacheEntry* PassCache::find(PassCacheKind kind, const CachedRange& r, std::string_view key) {
    if (!cacheable(r)) return nullptr;
    Impl& m = *impl_;
    m.scratch = full_key(kind, r, key);
    auto it = m.entries.find(m.scratch);
    if (it == m.entries.end()) return nullptr;
    if (m.written_since(it->second.range, it->second.stamp)) {
        m.bytes -= it->second.bytes;
        m.entries.erase(it);
        return nullptr;
    }
    return it->second.entry.get();
}

PassCacheEntry* PassCache::put(PassCacheKind kind, const CachedRange& r, std::string_view key,
                               std::unique_ptr<PassCacheEntry>& entry, size_t bytes) {
    if (!cacheable(r) || !entry) return nullptr;
    Impl& m = *impl_;
    std::string k = full_key(kind, r, key);
    if (auto it = m.entries.find(k); it != m.entries.end()) {
        m.bytes -= it->second.bytes;
        m.entries.erase(it);
    }
    if (bytes > MAX_CACHED_BYTES - m.bytes) return nullptr;
    m.bytes += bytes;
    PassCacheEntry* out = entry.get();
    m.entries.emplace(std::move(k), Stored{m.clock++, r, std::move(entry), bytes});
    return out;
}

void PassCache::note_write(const CellMap* map, uint32_t row, uint32_t col) {
    Impl& m = *impl_;
    if (m.entries.empty()) return;
    m.writes[WriteKey{map, col, row >> BLOCK_SHIFT}] = m.clock++;
}

const std::optional<verdamo_types::NumberFormat>* PassCache::number_format(std::string_view code) {
    Impl& m = *impl_;
    if (auto it = m.formats.find(code); it != m.formats.end()) return &it->second;
    auto parsed = verdamo_types::NumberFormat::parse(code);
    const size_t bytes = sizeof(parsed) + code.size() + (parsed ? parsed->memory_bytes() : 0);
    if (bytes > MAX_CACHED_BYTES - m.bytes) return nullptr;
    m.bytes += bytes;
    return &m.formats.emplace(std::string(code), std::move(parsed)).first->second;
}

void PassCache::reset() {
    Impl& m = *impl_;
    for (const auto& [key, stored] : m.entries) m.bytes -= stored.bytes;
    m.entries.clear();
    m.writes.clear();
}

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

}  // namespace formula::eval
